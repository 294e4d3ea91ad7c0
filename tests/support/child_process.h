#pragma once

// A program started by a test or a benchmark as a process of its own, with its output in files,
// so that the test can kill it at a moment of its choosing. The destructor kills and reaps a
// child that is still running: a failed test never leaves one behind.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

class ChildProcess {
public:
    // Starts `program` with `args` in `workDir`; standard output goes to `outFile`, standard
    // error to `errFile` (without one, to this process's). Throws when the process cannot be
    // made.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workDir, const std::filesystem::path& outFile,
                 const std::optional<std::filesystem::path>& errFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True while the process has not ended (an ended, not yet reaped child counts as ended).
    bool running();
    // SIGKILL, then waits for the end. The exit status afterwards tells whether the signal
    // came before the process ended on its own.
    void kill();
    // Waits up to `longest` for the end; the exit code, or nullopt on time-out.
    std::optional<int> wait(std::chrono::milliseconds longest);
    // Waits as long as it takes; the exit status.
    int waitForEnd();
    // After the end: the exit code (0..255), or 128 + the signal that ended it.
    int exitStatus() const { return status_; }
    bool killedBySignal() const { return signaled_; }
    pid_t pid() const { return pid_; }

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    bool ended_ = false;
    bool signaled_ = false;
    int status_ = -1;
};

// Runs `program` with `args` to its end (at most `longest`, killed after); the exit status
// and what it wrote to standard output and error.
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult RunToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir, std::chrono::milliseconds longest);

// Runs `program` with `args` in this process's folder to its end, however long it takes, and
// returns what it wrote to standard output; its standard error is this process's. Throws when
// the program cannot be started or does not end with 0.
std::string OutputOf(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace ov::test
