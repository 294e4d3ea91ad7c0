/*
 * Turns an OutgoingMail into the bytes of a MIME message with CRLF line ends, together with its
 * envelope sender and recipient list, and reads address lists by the same rules. Address text
 * first passes through CommaSeparated so that loose semicolons act as commas. GMime then parses
 * it, and CollectAddresses flattens groups into plain addresses. BuildMimeMessage fills the
 * headers, builds either a single text part or a multipart/mixed with the text first and the
 * attachments after it, and writes the tree with DOS line ends. Each entry point that touches
 * GMime calls ensureGMimeInit before anything else.
 */
#include "mail/mime_message.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "mail/gmime_handles.h"

namespace ov::mail {

namespace detail {

// GMime is initialised on the first call by the function-local static, which the language
// constructs only once even with concurrent callers. It is shut down when statics are destroyed at
// program exit.
void ensureGMimeInit() {
    struct Global {
        Global() { g_mime_init(); }
        Global(const Global&) = delete;
        Global& operator=(const Global&) = delete;
        ~Global() { g_mime_shutdown(); }
    };
    static const Global global;
}

}  // namespace detail

using detail::Adopt;
using detail::GObjectPtr;

namespace {

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const noexcept {
        g_mime_format_options_free(options);
    }
};
using FormatOptionsPtr = std::unique_ptr<GMimeFormatOptions, FormatOptionsFree>;

// The body as lines ending in `lineEnd`, the last one included.
std::string WithLineEnds(std::string_view text, std::string_view lineEnd) {
    std::string out;
    out.reserve(text.size() + 1);
    // A CR, an LF or a CR LF pair each count as one line end, so "a\r\nb\rc" with "\n" becomes
    // "a\nb\nc\n", while "\r\r" gives two line ends.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += lineEnd;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    // An empty body stays empty rather than becoming a single line end.
    if (!out.empty() && !out.ends_with(lineEnd)) {
        out += lineEnd;
    }
    return out;
}

// The bytes are marked as not yet encoded; the content encoding the part sets afterwards decides
// how they are written.
GObjectPtr<GMimeDataWrapper> Content(std::string_view bytes) {
    auto stream = Adopt(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    return Adopt(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

GObjectPtr<GMimePart> TextPart(const OutgoingMail& mail) {
    auto part = Adopt(GMIME_PART(g_mime_text_part_new_with_subtype("plain")));
    // Quoted-printable text gets its CRs from the stream's line-end filter, which does not
    // reach into base64: there the lines are encoded with CRLF already.
    const std::string text = WithLineEnds(
        mail.body, mail.encoding == BodyEncoding::Base64 ? std::string_view("\r\n") : "\n");
    g_mime_part_set_content(part.get(), Content(text).get());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "UTF-8");
    g_mime_part_set_content_encoding(part.get(), mail.encoding == BodyEncoding::Base64
                                                     ? GMIME_CONTENT_ENCODING_BASE64
                                                     : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return part;
}

GObjectPtr<GMimePart> AttachmentPart(const MailAttachment& attachment) {
    const std::string& type = attachment.contentType;
    const auto slash = type.find('/');
    // A type without a slash falls back to application/octet-stream as a whole; "text/csv" gives
    // major "text" and minor "csv".
    const std::string major = slash == std::string::npos ? "application" : type.substr(0, slash);
    const std::string minor = slash == std::string::npos ? "octet-stream" : type.substr(slash + 1);
    auto part = Adopt(g_mime_part_new_with_type(major.c_str(), minor.c_str()));
    g_mime_part_set_content(part.get(), Content(attachment.data).get());
    g_mime_part_set_filename(part.get(), attachment.fileName.c_str());
    // Attachments are always base64, whatever their type.
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

// Appends to `out` and never clears it. Group members are collected recursively in list order, and
// mailboxes whose address is null or empty are dropped.
void CollectAddresses(InternetAddressList* list, std::vector<std::string>& out) {
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            CollectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)),
                             out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* addr =
                internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(address));
            if (addr != nullptr && *addr != '\0') {
                out.emplace_back(addr);
            }
        }
    }
}

// Schools separate addresses with ";" as often as with ",". The mail library reads ";" only
// as the end of a group ("Team: a@x, b@x;"), so elsewhere it becomes ",".
std::string CommaSeparated(std::string_view text) {
    std::string out(text);
    bool quoted = false, inGroup = false;
    int angle = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        // Inside quotes a backslash skips the next character, so an escaped quote does not end the
        // quoted text, and no separator inside quotes is changed.
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (angle == 0 && c == ':') {
            inGroup = true;
        } else if (angle == 0 && c == ';') {
            if (inGroup) {
                inGroup = false;
            } else {
                out[i] = ',';
            }
        }
    }
    return out;
}

// Null when the text holds no address.
GObjectPtr<InternetAddressList> ParseList(std::string_view text) {
    // Initialised here too, because ParseAddresses may be the first use of GMime in the process.
    detail::ensureGMimeInit();
    const std::string copy = CommaSeparated(text);
    return GObjectPtr<InternetAddressList>(internet_address_list_parse(nullptr, copy.c_str()));
}

void AddMailbox(InternetAddressList* list, const std::string& name, const std::string& address) {
    // An empty display name is passed as null, so the header carries the bare address.
    auto mailbox =
        Adopt(internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), address.c_str()));
    internet_address_list_add(list, mailbox.get());
}

bool SameAddress(const std::string& a, const std::string& b) {
    // Compares the whole strings without regard to ASCII case; strings of different lengths are
    // never equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

GDateTime* NewLocalDateTime(const LocalDateTime& when) {
    const detail::GTimeZonePtr zone(g_time_zone_new_local());
    // The fraction is read as ten-thousandths of a second, so second 5 with fraction 2500 becomes
    // 5.25 s. g_date_time_new returns null for values it cannot represent, and the caller checks
    // for that.
    const double seconds = when.time.second + when.time.fraction / 10000.0;
    return g_date_time_new(zone.get(), when.date.year, when.date.month, when.date.day,
                           when.time.hour, when.time.minute, seconds);
}

// Counts the UTF-16 code units of UTF-8 text: one per 1 to 3 byte sequence, two per 4-byte
// sequence, and one per byte that does not start a complete sequence. Example: "Grüße" is 7 bytes
// and 5 units, and a single emoji is 4 bytes and 2 units.
std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
        }
        const bool complete =
            i + length <= text.size() &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i + 1),
                        text.begin() + static_cast<std::ptrdiff_t>(i + length),
                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
        if (!complete || length == 1 || (lead >= 0xF5)) {
            length = 1;  // a stray byte counts as one character, as a code page would read it
        }
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

}  // namespace

// Returns an empty vector both for text without addresses and for text GMime cannot parse.
std::vector<std::string> ParseAddresses(std::string_view list) {
    std::vector<std::string> out;
    if (const auto parsed = ParseList(list)) {
        CollectAddresses(parsed.get(), out);
    }
    return out;
}

std::string BuildMessageId(std::string_view subject, std::string_view server,
                           const LocalDateTime& now) {
    // Example for the server part: a server name of 10 characters gives 10 × 17203 = 172030, which
    // modulo 100000 is 72030. A subject of 20000 units gives 20000 mod 19528 = 472.
    const std::int64_t day =
        static_cast<std::int64_t>(now.date.day) * now.date.month * now.date.year;
    const std::size_t subjectPart = Utf16Length(subject) % 19528;
    const std::size_t serverPart = (server.size() % 342) * 17203 % 100000;
    const std::int64_t sinceDayZero = MillisecondsBetween(LocalDateTime{kZeroDate, {}}, now);
    return "<" + std::to_string(day) + "." + std::to_string(subjectPart) + "." +
           std::to_string(serverPart) + "." + std::to_string(sinceDayZero) + "@" +
           std::string(server) + ">";
}

BuiltMessage BuildMimeMessage(const OutgoingMail& mail) {
    detail::ensureGMimeInit();
    BuiltMessage built;
    auto message = Adopt(g_mime_message_new(TRUE));
    GMimeObject* object = GMIME_OBJECT(message.get());

    // From is always added, even with an empty address. The envelope sender is the Sender address
    // when one is set, else the From address.
    AddMailbox(g_mime_message_get_from(message.get()), mail.fromName, mail.fromAddress);
    if (!mail.senderAddress.empty()) {
        AddMailbox(g_mime_message_get_sender(message.get()), mail.senderName, mail.senderAddress);
    }
    if (!mail.replyTo.empty()) {
        AddMailbox(g_mime_message_get_reply_to(message.get()), {}, mail.replyTo);
    }
    built.envelopeFrom = mail.senderAddress.empty() ? mail.fromAddress : mail.senderAddress;

    std::vector<std::string> recipients;
    // Every list feeds `recipients`, but only the To and CC lists are appended to the message's
    // headers.
    const auto addList = [&](const std::string& text, GMimeAddressType type) {
        const auto parsed = ParseList(text);
        if (!parsed) {
            return;
        }
        CollectAddresses(parsed.get(), recipients);
        if (type != GMIME_ADDRESS_TYPE_BCC) {
            internet_address_list_append(g_mime_message_get_addresses(message.get(), type),
                                         parsed.get());
        }
    };
    addList(mail.to, GMIME_ADDRESS_TYPE_TO);
    addList(mail.cc, GMIME_ADDRESS_TYPE_CC);
    addList(mail.bcc, GMIME_ADDRESS_TYPE_BCC);  // the envelope only: no header shows them
    // Drops repeats case-insensitively and keeps the first spelling in To, CC, BCC order, so "A@x"
    // in To and "a@X" in BCC leave only "A@x".
    for (auto& r : recipients) {
        const bool seen = std::any_of(built.recipients.begin(), built.recipients.end(),
                                      [&](const std::string& s) { return SameAddress(s, r); });
        if (!seen) {
            built.recipients.push_back(std::move(r));
        }
    }

    g_mime_message_set_subject(message.get(), mail.subject.c_str(), "utf-8");
    const detail::GDateTimePtr date(NewLocalDateTime(mail.date));
    // A date GMime could not build leaves the message without a Date set here.
    if (date) {
        g_mime_message_set_date(message.get(), date.get());
    }
    if (!mail.messageId.empty()) {
        // The id is written between brackets exactly as given, without checks.
        const std::string id = "<" + mail.messageId + ">";
        g_mime_object_set_header(object, "Message-ID", id.c_str(), nullptr);
    }

    auto text = TextPart(mail);
    // Without attachments the text part is the whole body. Otherwise a multipart/mixed holds the
    // text part followed by the attachments in their given order.
    if (mail.attachments.empty()) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
    } else {
        auto mixed = Adopt(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
        for (const auto& attachment : mail.attachments) {
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(AttachmentPart(attachment).get()));
        }
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    const FormatOptionsPtr format(g_mime_format_options_new());
    // The DOS newline format makes every line of the written message end in CRLF, as BuiltMessage
    // promises.
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    auto out = Adopt(g_mime_stream_mem_new());
    // A failed write or flush throws, so no partial message is returned.
    if (g_mime_object_write_to_stream(object, format.get(), out.get()) < 0 ||
        g_mime_stream_flush(out.get()) < 0) {
        throw std::runtime_error("the mail could not be put together");
    }
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // Copies the stream's bytes out before the stream is released when the function returns.
    built.data.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    return built;
}

}  // namespace ov::mail
