/*
 * Drives ShowTimedMessage and GuiMessageSink with real modal QMessageBox dialogs. A 5 ms poll
 * finds the shown box and answers it, or the box is left to time out. Unanswered boxes must close
 * with the caller's default, clicked ones with the clicked button's result. For calls from a
 * worker thread, the box must appear on the GUI thread, so the calling test keeps processing
 * events until the worker's future is ready. setClosing must answer an open or waiting box with
 * its default and suppress later boxes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/gui/message_box.h"

using namespace ov;
using namespace ov::app;

namespace {

// Passed as the timeout wherever the test answers the box itself, so the result can only come from
// that answer.
constexpr int kLong = 600000;  // longer than any test: the box must not close by itself

// Calls `act` with the message box once one is shown.
void WhenShown(std::function<void(QMessageBox&)> act) {
    // Heap-allocated without a parent; it removes itself with deleteLater once a box is found. It
    // fires only while an event loop runs, which the modal box's own loop or a processEvents call
    // provides.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, so act is called only once even if act opens another loop.
            poll->stop();
            poll->deleteLater();
            act(*box);
        }
    });
    poll->start(5);
}

struct Unanswered {
    Buttons buttons;
    int defaultResult;
    int expected;
};

class TimedMessage : public testing::TestWithParam<Unanswered> {};

TEST_P(TimedMessage, UnansweredClosesWithItsDefault) {
    const auto& c = GetParam();
    EXPECT_EQ(ShowTimedMessage("Wollen Sie OV Import wirklich beenden?", DlgType::Confirmation,
                               c.buttons, 20, c.defaultResult),
              c.expected);
}

// The timeout of 20 lets each box close unanswered. The last row shows that a default of mrNone
// with Yes/No buttons comes back as mrCancel.
INSTANTIATE_TEST_SUITE_P(Table, TimedMessage,
                         testing::Values(Unanswered{Buttons::YesNo, mrNo, mrNo},
                                         Unanswered{Buttons::YesNo, mrYes, mrYes},
                                         Unanswered{Buttons::Ok, mrOk, mrOk},
                                         Unanswered{Buttons::OkCancel, mrCancel, mrCancel},
                                         Unanswered{Buttons::YesNoCancel, mrNo, mrNo},
                                         Unanswered{Buttons::YesNo, mrNone, mrCancel}));

struct Answer {
    Buttons buttons;
    QMessageBox::StandardButton click;
    int expected;
};

class AnsweredMessage : public testing::TestWithParam<Answer> {};

TEST_P(AnsweredMessage, GivesTheButtonsResult) {
    const auto& c = GetParam();
    std::string shownText;
    WhenShown([&](QMessageBox& box) {
        shownText = box.text().toStdString();
        box.button(c.click)->click();
    });
    // The default mrOk never decides here, since every row clicks a button. The CR LF in the text
    // must reach the box as a plain line feed.
    EXPECT_EQ(
        ShowTimedMessage("Erste Zeile\r\nzweite Zeile", DlgType::Warning, c.buttons, kLong, mrOk),
        c.expected);
    EXPECT_EQ(shownText, "Erste Zeile\nzweite Zeile");
}

INSTANTIATE_TEST_SUITE_P(Table, AnsweredMessage,
                         testing::Values(Answer{Buttons::YesNo, QMessageBox::Yes, mrYes},
                                         Answer{Buttons::YesNo, QMessageBox::No, mrNo},
                                         Answer{Buttons::OkCancel, QMessageBox::Cancel, mrCancel},
                                         Answer{Buttons::Ok, QMessageBox::Ok, mrOk}));

TEST(TimedMessage, TheDefaultIsTheFocusedButton) {
    QMessageBox::StandardButton focused = QMessageBox::NoButton;
    WhenShown([&](QMessageBox& box) {
        focused = box.standardButton(box.defaultButton());
        // Closes the box without a click; only the focused button is checked.
        box.done(0);
    });
    ShowTimedMessage("?", DlgType::Confirmation, Buttons::YesNo, kLong, mrNo);
    EXPECT_EQ(focused, QMessageBox::No);
}

TEST(GuiMessageSink, FromAnotherThreadTheBoxIsShownOnTheGuiThreadAndItsResultReturned) {
    std::mutex m;
    std::vector<std::thread::id> logThreads;
    // The log callback may run on another thread, hence the mutex. Exactly one call, made from the
    // worker, is expected.
    GuiMessageSink sink([&](const std::string&, const std::string&) {
        std::lock_guard lock(m);
        logThreads.push_back(std::this_thread::get_id());
    });
    bool shownOnGuiThread = false;
    WhenShown([&](QMessageBox& box) {
        shownOnGuiThread = box.thread() == QApplication::instance()->thread();
        box.button(QMessageBox::Yes)->click();
    });
    std::thread::id worker;
    auto result = std::async(std::launch::async, [&] {
        worker = std::this_thread::get_id();
        return sink.TimeMessage("Trotzdem probieren?", DlgType::Warning, Buttons::YesNo, kLong,
                                mrNo);
    });
    // Pumping events on this thread lets the worker's request to show the box run on the GUI
    // thread; without it the box could not appear.
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        QApplication::processEvents();
    }
    EXPECT_EQ(result.get(), mrYes);
    EXPECT_TRUE(shownOnGuiThread);
    ASSERT_EQ(logThreads.size(), 1u);
    EXPECT_EQ(logThreads[0], worker);
}

TEST(GuiMessageSink, FromAnotherThreadUnansweredGivesTheDefault) {
    GuiMessageSink sink;
    auto result = std::async(std::launch::async, [&] {
        return sink.TimeMessage("Fehler", DlgType::Error, Buttons::YesNo, 20, mrNo);
    });
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        QApplication::processEvents();
    }
    EXPECT_EQ(result.get(), mrNo);
}

TEST(GuiMessageSink, ClosingAnswersTheOpenBoxAndShowsNoMore) {
    GuiMessageSink sink;
    // setClosing is called while the box is open; the box must return its default mrNo and
    // disappear.
    WhenShown([&](QMessageBox&) { sink.setClosing(); });
    EXPECT_EQ(sink.TimeMessage("offen", DlgType::Confirmation, Buttons::YesNo, kLong, mrNo), mrNo);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // After closing, calls from this thread and from a worker both return their default without
    // any box.
    EXPECT_EQ(sink.TimeMessage("danach", DlgType::Confirmation, Buttons::YesNo, kLong, mrYes),
              mrYes);
    auto fromWorker = std::async(std::launch::async, [&] {
        return sink.TimeMessage("danach", DlgType::Warning, Buttons::Ok, kLong, mrOk);
    });
    EXPECT_EQ(fromWorker.get(), mrOk);  // returns without the GUI thread's help
}

TEST(GuiMessageSink, ClosingAnswersAWaitingTaskWithoutTheEventLoop) {
    GuiMessageSink sink;
    // This thread does not process events, as when the program has left its event loop and
    // waits for the task thread to end.
    auto fromWorker = std::async(std::launch::async, [&] {
        return sink.TimeMessage("Fehler beim Verbindungsaufbau", DlgType::Warning, Buttons::YesNo,
                                kLong, mrYes);
    });
    // Shows that the worker is still blocked on the box before closing is set.
    EXPECT_EQ(fromWorker.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    sink.setClosing();
    EXPECT_EQ(fromWorker.get(), mrYes);
    // Processing events afterwards lets any queued show request run; it must not bring up a modal
    // box.
    QApplication::processEvents();  // the handed-over box is not shown any more
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
