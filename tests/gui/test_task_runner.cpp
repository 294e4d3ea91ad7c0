/*
 * Tests TaskRunner, which runs named jobs one at a time on a thread of its own. submit reports how
 * a job was queued: Now when idle, AfterRunning while another job runs, AlreadyWaiting when a job
 * of the same name already waits, and Stopped after stop. The Log's writer receives every log line
 * on the task thread. Gate lets a test hold the task thread inside a job until it has queued what
 * it needs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "app/gui/task_runner.h"

using namespace ov::app;
using Queued = TaskRunner::Queued;

namespace {

// The writer runs on the task thread while the test thread calls contains, so both lock the mutex.
// Each line also records its writing thread.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
    TaskRunner::Log writer() {
        return [this](const std::string& id, const std::string& text) {
            std::lock_guard lock(mutex);
            lines.push_back(id + ": " + text);
            threads.push_back(std::this_thread::get_id());
        };
    }
    bool contains(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// A job that holds the task thread until the test lets it go.
struct Gate {
    // entered is set once the job starts, so the test knows the thread is busy. A std::promise can
    // be set only once, so each Gate serves a single run of its job.
    std::promise<void> entered, release;
    std::shared_future<void> released{release.get_future().share()};
    TaskRunner::Job job() {
        return [this] {
            entered.set_value();
            released.wait();
        };
    }
};

TEST(TaskRunner, ARequestWhileACycleRunsRunsOnceAfterIt) {
    Log log;
    TaskRunner runner(log.writer());
    Gate gate;
    std::atomic<int> cycles{0};
    auto cycle = [&] { ++cycles; };

    EXPECT_EQ(runner.submit("Check",
                            [&] {
                                gate.job()();
                                ++cycles;
                            }),
              Queued::Now);
    // Without this wait, the next submit could find the runner idle and get Now.
    gate.entered.get_future().wait();
    EXPECT_EQ(runner.running(), "Check");
    // The first repeat is queued behind the running cycle; later repeats merge into it. That gives
    // two cycles: the gated one and one more.
    EXPECT_EQ(runner.submit("Check", cycle), Queued::AfterRunning);
    EXPECT_EQ(runner.submit("Check", cycle), Queued::AlreadyWaiting);
    EXPECT_EQ(runner.submit("Check", cycle), Queued::AlreadyWaiting);
    gate.release.set_value();
    runner.waitUntilIdle();

    EXPECT_EQ(cycles, 2);
    EXPECT_TRUE(log.contains("Check requested while a cycle runs: it runs once after it"));
    EXPECT_TRUE(log.contains("Check requested while one is already waiting"));
}

TEST(TaskRunner, OtherTasksWaitInOrderOnTheSameThread) {
    Log log;
    TaskRunner runner(log.writer());
    Gate gate;
    std::mutex m;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    auto job = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(m);
            order.push_back(name);
            threads.push_back(std::this_thread::get_id());
        };
    };
    runner.submit("Check", gate.job());
    gate.entered.get_future().wait();
    EXPECT_EQ(runner.submit("Kennzahlen", job("Kennzahlen")), Queued::AfterRunning);
    // "Check" counts as AfterRunning here, because the running Check is not a waiting one.
    EXPECT_EQ(runner.submit("Check", job("Check")), Queued::AfterRunning);
    EXPECT_EQ(runner.submit("Storno", job("Storno")), Queued::AfterRunning);
    // The merged request keeps the first Kennzahlen job, so "again" never appears in `order`.
    EXPECT_EQ(runner.submit("Kennzahlen", job("again")), Queued::AlreadyWaiting);
    gate.release.set_value();
    runner.waitUntilIdle();

    EXPECT_EQ(order, (std::vector<std::string>{"Kennzahlen", "Check", "Storno"}));
    // Every job ran on the same thread, and that thread is not the test's.
    for (const auto& t : threads) {
        EXPECT_EQ(t, threads.front());
        EXPECT_NE(t, std::this_thread::get_id());
    }
    EXPECT_TRUE(log.contains("Kennzahlen requested while a cycle runs"));
}

TEST(TaskRunner, AnExceptionIsLoggedAndTheThreadGoesOn) {
    Log log;
    TaskRunner runner(log.writer());
    std::atomic<bool> ran{false};
    // The exception is caught and logged with its what() text, and the following job still runs.
    runner.submit("Maintenance SQL", [] { throw std::runtime_error("script broken"); });
    runner.submit("Check", [&] { ran = true; });
    runner.waitUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(log.contains("Maintenance SQL ended with an error: script broken"));
}

TEST(TaskRunner, LinesFromOtherThreadsAreWrittenOnTheTaskThread) {
    Log log;
    std::thread::id taskThread;
    {
        TaskRunner runner(log.writer());
        runner.submit("probe", [&] { taskThread = std::this_thread::get_id(); });
        runner.waitUntilIdle();
        // Called from the test thread; the writer must still record the task thread for this line.
        runner.log("Test", "from the GUI thread");
    }  // the destructor lets the thread write what it holds before it ends
    ASSERT_TRUE(log.contains("Test: from the GUI thread"));
    for (const auto& t : log.threads) {
        EXPECT_EQ(t, taskThread);
    }
}

TEST(TaskRunner, StopDropsWaitingJobsAndRunsTheLastOneAfterTheRunningOne) {
    Log log;
    TaskRunner runner(log.writer());
    Gate gate;
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard lock(m);
        order.emplace_back(what);
    };
    runner.submit("Check", [&] {
        gate.job()();
        note("cycle");
    });
    gate.entered.get_future().wait();
    // Waits behind the gated cycle and is dropped by stop.
    runner.submit("Kennzahlen", [&] { note("dropped"); });
    std::promise<void> done;
    // The running cycle finishes, then the last job runs, then the finished callback. `done` lets
    // the test wait for that callback.
    runner.stop([&] { note("last"); },
                [&] {
                    note("finished");
                    done.set_value();
                });
    // Once stop is called, submit refuses new jobs, and this one never runs.
    EXPECT_EQ(runner.submit("Check", [&] { note("after stop"); }), Queued::Stopped);
    gate.release.set_value();
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<std::string>{"cycle", "last", "finished"}));
    EXPECT_TRUE(log.contains("1 waiting request(s) dropped"));
}

}  // namespace
