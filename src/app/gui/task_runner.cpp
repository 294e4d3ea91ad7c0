/*
 * Runs named jobs one at a time on a single worker thread that starts in the constructor, in the
 * order they were asked for, and merges a request into a waiting job of the same name. Callers on
 * any thread change the queue, the pending log notes, the running name and the stop flag only
 * under mutex_. wake_ rouses the worker and idle_ releases waitUntilIdle. The worker drops the
 * lock while a job or the log callback runs, so a submitter never waits for a job. stop() empties
 * the queue and stores the last and finished jobs, which the worker runs after it leaves its loop;
 * the destructor stops the runner and joins the thread.
 */
#include "app/gui/task_runner.h"

#include <exception>

namespace ov::app {

namespace {

constexpr const char* kLogId = "Tf_emailHandler.TaskThread";

// "a cycle" reads better than the job's name in the lines a person looks for.
std::string describe(const std::string& name) {
    // Only "Check" is renamed; any other name comes back unchanged, so describe("Import") gives
    // "Import".
    return name == "Check" ? "a cycle" : name;
}

}  // namespace

// thread_ is declared last, so loop() starts only after log_, the mutex and the queues exist.
TaskRunner::TaskRunner(Log log) : log_(std::move(log)), thread_([this] { loop(); }) {}

TaskRunner::~TaskRunner() {
    // The first stop() wins, so if the owner already stopped with last and finished jobs, this
    // call keeps them.
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

TaskRunner::Queued TaskRunner::submit(std::string name, Job job) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return Queued::Stopped;
    }
    // Only waiting jobs are compared: a request named like the running job still queues once
    // behind it.
    for (const auto& w : waiting_) {
        if (w.name == name) {
            notes_.emplace_back(kLogId, name +
                                            " requested while one is already waiting: it runs "
                                            "once");
            wake_.notify_all();
            return Queued::AlreadyWaiting;
        }
    }
    // Worked out before the push: Now only when nothing runs and the queue was empty.
    const bool busy = running_.has_value() || !waiting_.empty();
    if (running_) {
        notes_.emplace_back(kLogId, name + " requested while " + describe(*running_) +
                                        " runs: it runs once after it");
    }
    waiting_.push_back({std::move(name), std::move(job)});
    wake_.notify_all();
    return busy ? Queued::AfterRunning : Queued::Now;
}

void TaskRunner::log(const std::string& identifier, const std::string& text) {
    // On the task thread the line is written at once, in order with the job's own output, without
    // taking the lock.
    if (onTaskThread()) {
        writeNotes({{identifier, text}});
        return;
    }
    std::lock_guard lock(mutex_);
    notes_.emplace_back(identifier, text);
    wake_.notify_all();
}

void TaskRunner::stop(Job last, Job finished) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    stopping_ = true;
    if (!waiting_.empty()) {
        notes_.emplace_back(kLogId, std::to_string(waiting_.size()) +
                                        " waiting request(s) dropped: the program ends");
    }
    waiting_.clear();
    last_ = std::move(last);
    finished_ = std::move(finished);
    wake_.notify_all();
    // waitUntilIdle also counts stopping as done, so a blocked caller is released here.
    idle_.notify_all();
}

void TaskRunner::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return (!running_ && waiting_.empty()) || stopping_; });
}

std::optional<std::string> TaskRunner::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void TaskRunner::writeNotes(std::vector<std::pair<std::string, std::string>> notes) {
    if (!log_) {
        return;
    }
    for (const auto& [id, text] : notes) {
        // Each line has its own try, so one failing line does not drop the rest.
        try {
            log_(id, text);
        } catch (...) {
            // a log line must never end the task thread
        }
    }
}

void TaskRunner::runGuarded(const std::string& name, const Job& job) {
    // An empty job, such as stop()'s defaults, does nothing.
    if (!job) {
        return;
    }
    try {
        job();
    } catch (const std::exception& e) {
        writeNotes({{kLogId, name + " ended with an error: " + e.what()}});
    } catch (...) {
        writeNotes({{kLogId, name + " ended with an unknown error"}});
    }
}

void TaskRunner::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !waiting_.empty() || !notes_.empty() || stopping_; });
        // Notes come first and the loop re-checks, so every queued note is written before a stop
        // or the next job.
        if (!notes_.empty()) {
            auto notes = std::move(notes_);
            notes_.clear();
            lock.unlock();
            writeNotes(std::move(notes));
            lock.lock();
            continue;
        }
        if (stopping_) {
            break;
        }
        Entry entry = std::move(waiting_.front());
        waiting_.pop_front();
        running_ = entry.name;
        lock.unlock();
        runGuarded(entry.name, entry.job);
        entry.job = nullptr;  // what it captured goes now, on this thread
        lock.lock();
        running_.reset();
        // idle_ is signalled only when no job waits.
        if (waiting_.empty()) {
            idle_.notify_all();
        }
    }
    Job last = std::move(last_);
    Job finished = std::move(finished_);
    lock.unlock();
    runGuarded("the last job", last);
    lock.lock();
    // Notes made during the last job are written before the finished job runs.
    auto notes = std::move(notes_);
    notes_.clear();
    lock.unlock();
    writeNotes(std::move(notes));
    runGuarded("the end of the task thread", finished);
}

}  // namespace ov::app
