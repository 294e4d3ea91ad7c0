#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ov::app {

// The one task thread: every check cycle and every task started from the menu runs here, one
// at a time and in the order asked, so the database connection of the data module is only
// ever used by one thread and the GUI thread never waits for the network or the database.
//
// A request for a job whose name is already waiting is merged into it: at most one of each
// kind waits, so a burst of check requests during a long cycle gives one more cycle, not a
// queue of them. The log says so.
class TaskRunner {
public:
    using Job = std::function<void()>;
    // Writes one status-log line; called on the task thread only.
    using Log = std::function<void(const std::string& identifier, const std::string& text)>;

    enum class Queued {
        Now,             // the thread was idle: it starts at once
        AfterRunning,    // it runs after the job (and the waiting jobs) before it
        AlreadyWaiting,  // one of the same name waits already: merged into it
        Stopped,         // the runner is shutting down: dropped
    };

    explicit TaskRunner(Log log);
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // From any thread. An exception that leaves `job` is logged; the thread goes on.
    Queued submit(std::string name, Job job);

    // A status-log line from any thread: written at once on the task thread, else handed to
    // it (the data module's log reads settings that only the task thread may change).
    void log(const std::string& identifier, const std::string& text);

    // Drops the waiting jobs, lets the running one end, runs `last`, then `finished` (both on
    // the task thread) and ends the thread. Returns at once; later submits are dropped.
    void stop(Job last = {}, Job finished = {});

    // Blocks until nothing runs or waits (for tests and for a one-shot caller).
    void waitUntilIdle();

    bool onTaskThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // The name of the running job, if any.
    std::optional<std::string> running() const;

private:
    struct Entry {
        std::string name;
        Job job;
    };
    void loop();
    void writeNotes(std::vector<std::pair<std::string, std::string>> notes);
    void runGuarded(const std::string& name, const Job& job);

    Log log_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Entry> waiting_;
    std::vector<std::pair<std::string, std::string>> notes_;
    std::optional<std::string> running_;
    bool stopping_ = false;
    Job last_, finished_;
    std::thread thread_;  // last: starts when everything above exists
};

}  // namespace ov::app
