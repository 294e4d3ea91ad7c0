#pragma once

// A message as the mailbox delivered it (RFC 822 text), read with GMime: what the mailbox
// import needs of it and nothing of the database.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace ov::mail {

// A text GMime cannot read as a message, or one nested beyond reason.
class MessageReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReceivedMessage {
    std::string subject;                // decoded (encoded words, 8-bit headers) to UTF-8
    std::optional<LocalDateTime> date;  // the Date header in local time; none when missing
    // The texts that may hold a form, in UTF-8: each text alternative of a
    // multipart/alternative message; else the body of a single-part text message, or one
    // empty text for any other message (which carries no form).
    std::vector<std::string> formTexts;
};

// Reads a whole message, or only its header (the texts are then one empty text).
ReceivedMessage ReadReceivedMessage(std::string_view raw);

}  // namespace ov::mail
