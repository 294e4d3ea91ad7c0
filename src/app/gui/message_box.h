#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/messages.h"

class QMessageBox;
class QWidget;

namespace ov::app {

// The self-closing message box: shown modally, and when nobody answers within `closeMs` it
// closes itself with `defaultResult` (a close without a result, when the default is 0, counts
// as Cancel). GUI thread only.
int ShowTimedMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                     int defaultResult, QWidget* parent = nullptr);
// The same; `whileOpen` is told the box before it is shown and nullptr after it closed.
int ShowTimedMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                     int defaultResult, QWidget* parent,
                     const std::function<void(QMessageBox*)>& whileOpen);

// The message sink of the tray agent. Called on the GUI thread it shows the box at once;
// called on another thread (the task thread) it hands the box to the GUI thread and waits
// for its result, so a task reads the answer exactly as it would on one thread.
class GuiMessageSink : public QObject, public MessageSink {
    Q_OBJECT
public:
    using LogWriter = std::function<void(const std::string& identifier, const std::string& msg)>;

    // Must be made on the GUI thread. `log` (optional) gets every message for the status log,
    // on the thread that reports it.
    explicit GuiMessageSink(LogWriter log = {}, QObject* parent = nullptr);
    ~GuiMessageSink() override;

    int TimeMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                    int defaultResult) override;

    // The program ends: open boxes close with their defaults, new ones are not shown.
    void setClosing();
    bool closing() const { return closing_; }

private:
    struct Request {
        std::promise<int> result;
        int defaultResult = mrNone;
        bool answered = false;  // under mutex_
    };
    void answer(const std::shared_ptr<Request>& request, int result);
    int showOnGuiThread(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                        int defaultResult);

    LogWriter log_;
    bool closing_ = false;  // GUI thread only
    std::mutex mutex_;
    bool closingAnyThread_ = false;                  // under mutex_
    std::vector<std::shared_ptr<Request>> waiting_;  // under mutex_: asked from other threads
    // The boxes shown now (nested when a box opens while another one is shown).
    std::vector<std::unique_ptr<QPointer<QMessageBox>>> open_;
};

}  // namespace ov::app
