#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

enum class DlgType { Warning, Error, Information, Confirmation };

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };

// Results as the dialogs report them; the numbers are the ones existing callers compare with.
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7
};

// Where the messages of tasks go. Every message closes itself: a sink that shows a dialog
// must return `defaultResult` once `closeMs` has passed without an answer, so an unattended
// agent never waits for a person.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual int TimeMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                            int defaultResult) = 0;
    // Plain error and information boxes with one OK button; true when closed with OK.
    virtual bool ErrorMessage(const std::string& msg) {
        return TimeMessage(msg, DlgType::Error, Buttons::Ok, 5000, mrOk) == mrOk;
    }
    virtual bool InfoMessage(const std::string& msg) {
        return TimeMessage(msg, DlgType::Information, Buttons::Ok, 5000, mrOk) == mrOk;
    }
};

// Without a display: the message goes to standard error and to the status log (when a
// writer is given), and the default result comes back at once.
class HeadlessMessageSink : public MessageSink {
public:
    using LogWriter = std::function<void(const std::string& identifier, const std::string& msg)>;
    explicit HeadlessMessageSink(LogWriter log = {}) : log_(std::move(log)) {}
    void setLogWriter(LogWriter log) { log_ = std::move(log); }
    int TimeMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                    int defaultResult) override;

private:
    LogWriter log_;
    std::mutex mutex_;  // tasks and the core-sync thread may report at once
};

// For tests: keeps every message and answers with the default result (or a scripted answer).
class RecordingMessageSink : public MessageSink {
public:
    struct Message {
        std::string text;
        DlgType type;
        Buttons buttons;
        int closeMs;
        int defaultResult;
    };
    int TimeMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                    int defaultResult) override;
    std::vector<Message> messages() const;
    void clear();
    // The next messages are answered with these results, in order, instead of the default.
    void scriptAnswers(std::vector<int> answers);

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<int> answers_;
};

const char* DlgTypeName(DlgType type);

// A message as a sink may show or print it: secrets masked and control characters escaped,
// its own line breaks (LF, CR LF) kept. Tasks escape the line breaks of the remote texts they
// quote (net::safeRemoteText); this is the net for those that do not.
std::string SafeMessageText(std::string_view msg);

}  // namespace ov
