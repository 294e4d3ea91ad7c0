#pragma once

// For the tests of the program shell only: header-only, so that ov_test_kit itself needs
// no Qt.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <functional>
#include <future>

#include "app/gui/tray.h"

namespace ov::test {

// Waits, processing Qt events, until `condition` holds; false after 30 s.
inline bool Eventually(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 30000);
}

// Returns after every job queued so far on the form's task thread: the thread has done them
// all, and the events they posted to the GUI thread are processed.
inline void DrainTaskThread(app::Tf_import& form) {
    std::promise<void> done;
    form.emailHandler().runTask("drain", [&] { done.set_value(); });
    auto f = done.get_future();
    ASSERT_TRUE(Eventually(
        [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    QApplication::processEvents();
}

}  // namespace ov::test
