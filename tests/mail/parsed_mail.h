#pragma once

// A received message read back with GMime, for the tests' checks: headers as sent, decoded
// subject, body and attachments.

#include <string>
#include <vector>

namespace ov::test {

struct ParsedAttachment {
    std::string fileName;
    std::string contentType;
    std::string encoding;  // Content-Transfer-Encoding as sent
    std::string data;      // decoded
};

struct ParsedMail {
    std::string subject;       // decoded
    std::string textBody;      // decoded (UTF-8) content of the first text/plain part
    std::string textEncoding;  // its Content-Transfer-Encoding, as sent
    std::string textCharset;   // its charset parameter
    std::vector<ParsedAttachment> attachments;

    // The raw value of the first header `name` (case-insensitive, unfolded); "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;

    std::vector<std::pair<std::string, std::string>> headers;  // as sent, unfolded
};

ParsedMail ParseMail(const std::string& raw);

}  // namespace ov::test
