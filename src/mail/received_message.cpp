/*
 * Parses raw RFC 822 text with GMime into the subject, the local date and the texts that may carry
 * a form. ReadReceivedMessage first refuses deep nesting by counting the text, then parses with
 * fallback charsets. It converts the header and the text parts to UTF-8 through ToUtf8 and picks
 * the form texts by the type of the top-level body.
 */
#include "mail/received_message.h"

#include <cstddef>
#include <string>

#include "mail/form_text.h"
#include "mail/gmime_handles.h"

namespace ov::mail {

namespace {

using detail::Adopt;
using detail::GCharPtr;
using detail::GDateTimePtr;
using detail::GObjectPtr;

// GMime's parser descends into nested multiparts recursively; a message nested deeper than
// any mail program writes is refused before it is parsed.
constexpr std::size_t kMaxMultipartHeaders = 64;

struct ParserOptions {
    GMimeParserOptions* options = g_mime_parser_options_new();
    ParserOptions() {
        // 8-bit header and body text without a charset: UTF-8 when it is, else Windows-1252.
        static const char* kCharsets[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(options, kCharsets);
    }
    ParserOptions(const ParserOptions&) = delete;
    ParserOptions& operator=(const ParserOptions&) = delete;
    ~ParserOptions() { g_mime_parser_options_free(options); }
};

// Counts the positions where `what` matches case-insensitively. Only the text is lowered, so
// `what` must be given in lower case.
std::size_t CountCaseInsensitive(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < what.size() && lower(text[i + k]) == what[k]) {
            ++k;
        }
        count += k == what.size() ? 1 : 0;
    }
    return count;
}

std::string ToUtf8(const char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string s(text);
    // Valid UTF-8 passes unchanged. Otherwise windows-1252 is tried, then ISO-8859-1, and text
    // that neither converts becomes empty.
    if (IsValidUtf8(s)) {
        return s;
    }
    for (const char* charset : {"windows-1252", "ISO-8859-1"}) {
        gsize written = 0;
        GCharPtr converted(g_convert(s.data(), static_cast<gssize>(s.size()), "UTF-8", charset,
                                     nullptr, &written, nullptr));
        if (converted) {
            return std::string(converted.get(), written);
        }
    }
    return {};
}

std::string PartText(GMimeObject* part) {
    // GCharPtr frees the string GMime allocates.
    GCharPtr text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
    return ToUtf8(text.get());
}

bool IsTextPart(GMimeObject* part) {
    // Parts flagged as attachments are skipped even when they are text.
    return GMIME_IS_TEXT_PART(part) && !g_mime_part_is_attachment(GMIME_PART(part));
}

}  // namespace

ReceivedMessage ReadReceivedMessage(std::string_view raw) {
    detail::ensureGMimeInit();
    // The count covers the whole raw text, bodies included, so 65 mentions of "multipart/"
    // anywhere make the message refused.
    if (CountCaseInsensitive(raw, "multipart/") > kMaxMultipartHeaders) {
        throw MessageReadError("the message is nested more than " +
                               std::to_string(kMaxMultipartHeaders) + " multipart levels deep");
    }
    // The stream copies the text; the parser holds the stream.
    auto stream = Adopt(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    auto parser = Adopt(g_mime_parser_new_with_stream(stream.get()));
    const ParserOptions options;
    GObjectPtr<GMimeMessage> message(
        g_mime_parser_construct_message(parser.get(), options.options));
    if (!message) {
        throw MessageReadError("the text is no mail message");
    }

    ReceivedMessage out;
    out.subject = ToUtf8(g_mime_message_get_subject(message.get()));
    if (GDateTime* date = g_mime_message_get_date(message.get())) {
        // The header's zone is converted to this machine's zone. Seconds are whole, and the
        // fraction is always 0.
        const GDateTimePtr local(g_date_time_to_local(date));
        if (local) {
            out.date = LocalDateTime{
                {g_date_time_get_year(local.get()), g_date_time_get_month(local.get()),
                 g_date_time_get_day_of_month(local.get())},
                {g_date_time_get_hour(local.get()), g_date_time_get_minute(local.get()),
                 g_date_time_get_second(local.get()), 0}};
        }
    }

    GMimeObject* body = g_mime_message_get_mime_part(message.get());
    if (body != nullptr && GMIME_IS_MULTIPART(body) &&
        g_mime_content_type_is_type(g_mime_object_get_content_type(body), "multipart",
                                    "alternative")) {
        GMimeMultipart* alternatives = GMIME_MULTIPART(body);
        const int count = g_mime_multipart_get_count(alternatives);
        // Only direct text children count, so a nested multipart inside the alternative is
        // skipped. An alternative without any text part leaves formTexts empty.
        for (int i = 0; i < count; ++i) {
            GMimeObject* part = g_mime_multipart_get_part(alternatives, i);
            if (IsTextPart(part)) {
                out.formTexts.push_back(PartText(part));
            }
        }
    } else if (body != nullptr && IsTextPart(body)) {
        out.formTexts.push_back(PartText(body));
    } else {
        // Any other body, or no body, still yields one empty text.
        out.formTexts.emplace_back();
    }
    return out;
}

}  // namespace ov::mail
