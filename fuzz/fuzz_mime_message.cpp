// libFuzzer target for reading received messages (mail/received_message.*) and the forms in
// them (mail/form_text.*), as the mailbox import does: the header alone for the subject and
// date, the whole message for the texts, each text to its form object.
//
// Besides "no crash, no leak, no undefined behaviour" every input is held to what the reader
// promises: a message is read or refused with MessageReadError (nothing else escapes); the
// same bytes give the same message twice; the subject and every text are valid UTF-8, so each
// text gives a form object (FormTextToJson refuses only invalid UTF-8 that is no JSON object)
// that writes as JSON; a date is a real local date and time; the header alone gives the
// subject and date of the whole message, since the import chooses by the one and imports the
// other.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/locale.h"
#include "mail/form_text.h"
#include "mail/received_message.h"

namespace {

using ov::mail::ReceivedMessage;

[[noreturn]] void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_mime_message: %.*s: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::optional<ReceivedMessage> Read(std::string_view raw) {
    try {
        return ov::mail::ReadReceivedMessage(raw);
    } catch (const ov::mail::MessageReadError&) {
        return std::nullopt;
    }
}

bool Same(const ReceivedMessage& a, const ReceivedMessage& b) {
    return a.subject == b.subject && a.date == b.date && a.formTexts == b.formTexts;
}

// What a POP3 server sends for "TOP n 0": the header lines and the empty line after them.
std::string_view HeaderOf(std::string_view raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\n') {
            continue;
        }
        if (i + 1 < raw.size() && raw[i + 1] == '\n') {
            return raw.substr(0, i + 2);
        }
        if (i + 2 < raw.size() && raw[i + 1] == '\r' && raw[i + 2] == '\n') {
            return raw.substr(0, i + 3);
        }
    }
    return raw;
}

void CheckDate(const ov::LocalDateTime& d) {
    const bool valid = d.date.year >= 1 && d.date.year <= 9999 && d.date.month >= 1 &&
                       d.date.month <= 12 && d.date.day >= 1 && d.date.day <= 31 &&
                       d.time.hour >= 0 && d.time.hour <= 23 && d.time.minute >= 0 &&
                       d.time.minute <= 59 && d.time.second >= 0 && d.time.second <= 59;
    if (!valid) {
        Fail("date out of range", std::to_string(d.date.year) + "-" + std::to_string(d.date.month) +
                                      "-" + std::to_string(d.date.day));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::optional<ReceivedMessage> message = Read(raw);
    if (!message) {
        if (Read(raw)) {
            Fail("refused once, read once", raw);
        }
        return 0;
    }
    const std::optional<ReceivedMessage> again = Read(raw);
    if (!again || !Same(*message, *again)) {
        Fail("two results", raw);
    }
    if (!ov::mail::IsValidUtf8(message->subject)) {
        Fail("subject not UTF-8", message->subject);
    }
    if (message->date) {
        CheckDate(*message->date);
    }
    if (const std::optional<ReceivedMessage> header = Read(HeaderOf(raw))) {
        if (header->subject != message->subject || header->date != message->date) {
            Fail("the header alone reads otherwise", header->subject + " / " + message->subject);
        }
    }

    const ov::FixedClock clock(ov::LocalDateTime{{2024, 1, 10}, {9, 0, 0, 0}});
    const ov::FormatSettings fs;
    for (const std::string& text : message->formTexts) {
        if (!ov::mail::IsValidUtf8(text)) {
            Fail("text not UTF-8", text);
        }
        nlohmann::json form;
        try {
            form = ov::mail::FormTextToJson(text, fs, clock);
        } catch (const ov::mail::FormTextError& e) {
            Fail("a UTF-8 text gave no form", e.what());
        }
        if (!form.is_object()) {
            Fail("form not an object", text);
        }
        try {
            (void)form.dump();
        } catch (const nlohmann::json::exception& e) {
            Fail("form does not write", e.what());
        }
    }
    return 0;
}
