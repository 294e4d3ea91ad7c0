/*
 * Gives dialog types their German labels and provides two message sinks. The headless sink masks
 * and escapes a message, indents its continuation lines, prints it to standard error, hands it to
 * an optional log writer and returns the default result at once. The recording sink keeps each
 * message for tests and answers from a scripted queue before falling back to the default. Each
 * sink serialises its calls with its own mutex.
 */
#include "core/messages.h"

#include <iostream>

#include "core/net/masking.h"

namespace ov {

const char* DlgTypeName(DlgType type) {
    switch (type) {
        case DlgType::Warning:
            return "Warnung";
        case DlgType::Error:
            return "Fehler";
        case DlgType::Information:
            return "Information";
        case DlgType::Confirmation:
            return "Bestätigung";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

std::string SafeMessageText(std::string_view msg) {
    return net::escapeControls(net::maskRemoteText(msg), net::LineBreaks::Keep);
}

int HeadlessMessageSink::TimeMessage(const std::string& msg, DlgType type, Buttons /*buttons*/,
                                     int /*closeMs*/, int defaultResult) {
    std::lock_guard lock(mutex_);
    // Continuation lines are indented: no line of a message can pass for a message of its own.
    std::string text = SafeMessageText(msg);
    // After two spaces go in behind a newline, `at` moves past the newline and the indent, so the
    // search never finds the same break twice. Example: "a\nb" becomes "a\n  b" and the next
    // search starts at index 4, past the end.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.insert(at + 1, "  ");
        at += 3;
    }
    std::cerr << DlgTypeName(type) << ": " << text << std::endl;
    if (log_) {
        try {
            // The writer gets the message as the caller passed it, not the escaped and indented
            // copy printed above.
            log_(std::string("TimeMessage ") + DlgTypeName(type), msg);
        } catch (...) {
            // a message must never fail the task that reports it
        }
    }
    return defaultResult;
}

int RecordingMessageSink::TimeMessage(const std::string& msg, DlgType type, Buttons buttons,
                                      int closeMs, int defaultResult) {
    std::lock_guard lock(mutex_);
    messages_.push_back({msg, type, buttons, closeMs, defaultResult});
    // Scripted answers are used front first, one per message; once they run out, every message
    // gets its default result.
    if (!answers_.empty()) {
        const int answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    return defaultResult;
}

std::vector<RecordingMessageSink::Message> RecordingMessageSink::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void RecordingMessageSink::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

void RecordingMessageSink::scriptAnswers(std::vector<int> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
}

}  // namespace ov
