/*
 * Reads a raw message with GMime into a ParsedMail for test checks. ParseMail parses the bytes,
 * copies the decoded subject and every top-level header, unfolded and trimmed, then Collect walks
 * the MIME tree depth first. A text/plain leaf without a file name becomes the body while no body
 * encoding is set yet; every other leaf becomes an attachment with its decoded bytes. header and
 * hasHeader match names case-insensitively, and header returns the first match.
 */
#include "mail/parsed_mail.h"

#include <strings.h>

#include <stdexcept>

#include "mail/gmime_handles.h"

namespace ov::test {

using mail::detail::Adopt;

namespace {

// Writing through the part's data wrapper decodes the transfer encoding into a memory stream; the
// length comes from the byte array, so embedded NUL bytes are kept.
std::string Decoded(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    auto out = Adopt(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, out.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// A null C string yields an empty string.
std::string Text(const char* s) {
    return s == nullptr ? std::string() : std::string(s);
}

// Only the first header of that name is read. Its value is unfolded, leading spaces and tabs are
// cut and trailing CR/LF removed; an absent header gives "".
std::string RawHeader(GMimeObject* object, const char* name) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    GMimeHeader* h = g_mime_header_list_get_header(list, name);
    if (h == nullptr) {
        return {};
    }
    const mail::detail::GCharPtr value(g_mime_utils_header_unfold(g_mime_header_get_raw_value(h)));
    std::string v = Text(value.get());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.erase(0, 1);
    }
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) {
        v.pop_back();
    }
    return v;
}

void Collect(GMimeObject* object, ParsedMail& out) {
    // Multiparts recurse in part order, so attachments keep their order in the message.
    if (GMIME_IS_MULTIPART(object)) {
        const int n = g_mime_multipart_get_count(GMIME_MULTIPART(object));
        for (int i = 0; i < n; ++i) {
            Collect(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), out);
        }
        return;
    }
    if (!GMIME_IS_PART(object)) {
        return;
    }
    GMimePart* part = GMIME_PART(object);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const mail::detail::GCharPtr mime(g_mime_content_type_get_mime_type(type));
    const char* fileName = g_mime_part_get_filename(part);
    // The body slot counts as taken only once textEncoding is non-empty; a text/plain part with a
    // file name always goes to attachments.
    if (fileName == nullptr && out.textEncoding.empty() &&
        g_mime_content_type_is_type(type, "text", "plain")) {
        out.textBody = Decoded(part);
        out.textEncoding = RawHeader(object, "Content-Transfer-Encoding");
        out.textCharset = Text(g_mime_object_get_content_type_parameter(object, "charset"));
        return;
    }
    out.attachments.push_back({Text(fileName), Text(mime.get()),
                               RawHeader(object, "Content-Transfer-Encoding"), Decoded(part)});
}

}  // namespace

// Linear scan in header order, so with duplicate names the first value wins.
std::string ParsedMail::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (strcasecmp(n.c_str(), name.c_str()) == 0) {
            return v;
        }
    }
    return {};
}

bool ParsedMail::hasHeader(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

ParsedMail ParseMail(const std::string& raw) {
    // GMime is initialized before any parser or stream is created.
    mail::detail::ensureGMimeInit();
    auto stream = Adopt(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    auto parser = Adopt(g_mime_parser_new_with_stream(stream.get()));
    auto message = Adopt(g_mime_parser_construct_message(parser.get(), nullptr));
    ParsedMail out;
    out.subject = Text(g_mime_message_get_subject(message.get()));
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    for (int i = 0, n = g_mime_header_list_get_count(list); i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const std::string name = Text(g_mime_header_get_name(h));
        // Each value is looked up again by name, so a header that appears twice gets its first
        // occurrence's value in both entries.
        out.headers.emplace_back(name, RawHeader(GMIME_OBJECT(message.get()), name.c_str()));
    }
    Collect(g_mime_message_get_mime_part(message.get()), out);
    return out;
}

}  // namespace ov::test
