#pragma once

// Building the messages the agent sends (GMime): one text part, optionally followed by file
// attachments, with the headers and encodings every outgoing mail of this program carries.

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace ov::mail {

enum class BodyEncoding {
    QuotedPrintable,
    Base64,
};

struct MailAttachment {
    std::string fileName;  // as the recipient sees it; no folders
    std::string contentType = "application/octet-stream";
    std::string data;
};

struct OutgoingMail {
    std::string fromAddress, fromName;
    // The "Sender" header and the envelope's sender; empty: the From address sends.
    std::string senderAddress, senderName;
    std::string replyTo;  // empty: none
    // Address lists as people write them ("A <a@x>, b@y; c@z").
    std::string to, cc, bcc;
    std::string subject;
    // UTF-8; its lines end in LF, CRLF or CR, whatever the caller had.
    std::string body;
    BodyEncoding encoding = BodyEncoding::QuotedPrintable;
    LocalDateTime date;     // local time of this machine
    std::string messageId;  // without the angle brackets; empty: none
    std::vector<MailAttachment> attachments;
};

struct BuiltMessage {
    std::string envelopeFrom;             // may be empty (the null sender)
    std::vector<std::string> recipients;  // of To, CC and BCC, each address once
    std::string data;                     // the whole message, CRLF line ends, no BCC header
};

BuiltMessage BuildMimeMessage(const OutgoingMail& mail);

// The addresses of the mailboxes in a list as the mail library reads it; the members of a
// group count, display names do not. Commas and semicolons separate.
std::vector<std::string> ParseAddresses(std::string_view list);

// "<a.b.c.d@server>": (a) day × month × year of `now`, (b) the subject's length in UTF-16
// code units modulo 19528, (c) (length of `server` modulo 342) × 17203 modulo 100000, (d) the
// milliseconds from 30 December 1899 00:00 to `now`. Some receivers compare these ids, so
// the formula stays as schools' earlier mails had it.
std::string BuildMessageId(std::string_view subject, std::string_view server,
                           const LocalDateTime& now);

}  // namespace ov::mail
