/*
 * Shows modal message boxes that close themselves after a time, translating between the mr* result
 * codes and Qt's buttons. ShowTimedMessage runs one box on the calling thread; GuiMessageSink lets
 * any thread ask for one, showing it directly on its own thread and otherwise queuing it there and
 * blocking on a future. waiting_ and open_ track the pending requests and open boxes, so that
 * setClosing can answer each waiting caller with its default and close each box while the GUI
 * thread stops answering.
 */
#include "app/gui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <future>
#include <utility>

namespace ov::app {

namespace {

QMessageBox::Icon IconOf(DlgType type) {
    switch (type) {
        case DlgType::Warning:
            return QMessageBox::Warning;
        case DlgType::Error:
            return QMessageBox::Critical;
        case DlgType::Information:
            return QMessageBox::Information;
        case DlgType::Confirmation:
            return QMessageBox::Question;
    }
    // Reached only for a value outside the enum.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok:
            return QMessageBox::Ok;
        case Buttons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case Buttons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case Buttons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// mrNone and unknown codes give NoButton, which no box has, so no default button is set.
QMessageBox::StandardButton ButtonOf(int result) {
    switch (result) {
        case mrOk:
            return QMessageBox::Ok;
        case mrCancel:
            return QMessageBox::Cancel;
        case mrYes:
            return QMessageBox::Yes;
        case mrNo:
            return QMessageBox::No;
        default:
            return QMessageBox::NoButton;
    }
}

int ResultOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok:
            return mrOk;
        case QMessageBox::Cancel:
            return mrCancel;
        case QMessageBox::Yes:
            return mrYes;
        case QMessageBox::No:
            return mrNo;
        default:
            return mrNone;
    }
}

// The tasks write CR LF as the old dialogs wanted it; a Qt label would show the CR.
QString DisplayText(const std::string& msg) {
    QString text = QString::fromStdString(SafeMessageText(msg));
    text.replace("\r\n", "\n");
    return text;
}

// A box without an answer returns the caller's default, else mrCancel: Unanswered(mrYes) is mrYes,
// Unanswered(mrNone) is mrCancel.
int Unanswered(int defaultResult) {
    return defaultResult != mrNone ? defaultResult : mrCancel;
}

}  // namespace

int ShowTimedMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                     int defaultResult, QWidget* parent) {
    return ShowTimedMessage(msg, type, buttons, closeMs, defaultResult, parent, {});
}

int ShowTimedMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                     int defaultResult, QWidget* parent,
                     const std::function<void(QMessageBox*)>& whileOpen) {
    QMessageBox box(IconOf(type), QStringLiteral("OV Import"), DisplayText(msg), ButtonsOf(buttons),
                    parent);
    // A quoted answer must not be read as markup (links, images).
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // The default is set only when the box has that button: mrYes with Buttons::Ok finds no Yes
    // button and leaves Qt's choice.
    if (const auto b = ButtonOf(defaultResult); box.button(b) != nullptr) {
        box.setDefaultButton(b);
    }
    QTimer timer;
    timer.setSingleShot(true);
    // done(0) leaves no clicked button: the box counts as unanswered.
    QObject::connect(&timer, &QTimer::timeout, &box, [&box] { box.done(0); });
    // A negative closeMs counts as 0, closing the box as soon as the event loop runs.
    timer.start(std::max(closeMs, 0));
    if (whileOpen) {
        // whileOpen gets the box before exec and nullptr after it, so a caller can track the box
        // exactly while it is open.
        whileOpen(&box);
    }
    box.exec();
    if (whileOpen) {
        whileOpen(nullptr);
    }
    QAbstractButton* clicked = box.clickedButton();
    // A timeout leaves no clicked button: a YesNo box with default mrNo then returns mrNo, and
    // with mrNone returns mrCancel, though it has no Cancel button.
    const int result = clicked != nullptr ? ResultOf(box.standardButton(clicked)) : mrNone;
    return result != mrNone ? result : Unanswered(defaultResult);
}

GuiMessageSink::GuiMessageSink(LogWriter log, QObject* parent)
    : QObject(parent), log_(std::move(log)) {}

int GuiMessageSink::TimeMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                                int defaultResult) {
    if (log_) {
        try {
            log_(std::string("TimeMessage ") + DlgTypeName(type), msg);
        } catch (...) {
            // a message must never fail the task that reports it
        }
    }
    // On the sink's own thread the box is shown directly; queuing and waiting here would block
    // that thread for good.
    if (QThread::currentThread() == thread()) {
        return showOnGuiThread(msg, type, buttons, closeMs, defaultResult);
    }
    // Not a blocking queued call: when the program ends, the GUI thread stops answering, and
    // setClosing answers the waiting requests with their defaults instead.
    auto request = std::make_shared<Request>();
    // Stored already resolved, so setClosing can answer with it directly.
    request->defaultResult = Unanswered(defaultResult);
    std::future<int> reply = request->result.get_future();
    {
        std::lock_guard lock(mutex_);
        // After setClosing a request from another thread gets its default at once, without
        // queuing.
        if (closingAnyThread_) {
            return request->defaultResult;
        }
        waiting_.push_back(request);
    }
    QMetaObject::invokeMethod(
        this,
        [this, request, msg, type, buttons, closeMs, defaultResult] {
            {
                std::lock_guard lock(mutex_);
                // A request that setClosing answered before this queued call ran shows no box.
                if (request->answered) {
                    return;
                }
            }
            answer(request, showOnGuiThread(msg, type, buttons, closeMs, defaultResult));
        },
        Qt::QueuedConnection);
    // Blocks the asking thread until answer runs, either from the box or from setClosing.
    return reply.get();
}

void GuiMessageSink::answer(const std::shared_ptr<Request>& request, int result) {
    std::lock_guard lock(mutex_);
    if (request->answered) {
        return;
    }
    // Under the mutex, the flag lets only the first of the box and setClosing set the promise; a
    // second set_value would throw.
    request->answered = true;
    request->result.set_value(result);
    std::erase(waiting_, request);
}

int GuiMessageSink::showOnGuiThread(const std::string& msg, DlgType type, Buttons buttons,
                                    int closeMs, int defaultResult) {
    if (closing_) {
        return Unanswered(defaultResult);
    }
    // Points into the QPointer owned by open_; the unique_ptr keeps its address stable when the
    // vector grows, so the closing call erases exactly its own entry.
    QPointer<QMessageBox>* mine = nullptr;
    return ShowTimedMessage(
        msg, type, buttons, closeMs, defaultResult, nullptr, [this, &mine](QMessageBox* box) {
            if (box != nullptr) {
                open_.push_back(std::make_unique<QPointer<QMessageBox>>(box));
                mine = open_.back().get();
            } else {
                std::erase_if(open_, [&](const auto& p) { return p.get() == mine; });
            }
        });
}

GuiMessageSink::~GuiMessageSink() {
    setClosing();
}

void GuiMessageSink::setClosing() {
    closing_ = true;
    std::vector<std::shared_ptr<Request>> waiting;
    {
        std::lock_guard lock(mutex_);
        closingAnyThread_ = true;
        // Copied under the lock and answered outside it, since answer takes the mutex itself and
        // erases from waiting_.
        waiting = waiting_;
    }
    for (const auto& r : waiting) {
        answer(r, r->defaultResult);
    }
    for (const auto& box : open_) {
        // A box already destroyed leaves its QPointer null; done(0) ends each remaining exec
        // unanswered, so its caller returns the default.
        if (*box) {
            (*box)->done(0);
        }
    }
}

}  // namespace ov::app
