/*
 * Starts a program in a forked child with stdin from /dev/null, stdout to a file and stderr to a
 * file or inherited, in a chosen working folder. reap, wait, waitForEnd and kill all record the
 * end once (ended_, status_, signaled_). A signal death becomes 128 plus the signal number, and a
 * failed waitpid becomes -1. A child that has not ended is killed by the destructor. RunToEnd and
 * OutputOf wrap this for a bounded run and for captured stdout.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/temp_dir.h"

namespace ov::test {

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::filesystem::path& workDir,
                           const std::filesystem::path& outFile,
                           const std::optional<std::filesystem::path>& errFile) {
    // Everything the child needs is made before fork: the test process has threads (the fake
    // servers), so the child may only make async-signal-safe calls until exec.
    const std::string programText = program.string();
    const std::string dirText = workDir.string();
    const std::string outText = outFile.string();
    const std::string errText = errFile ? errFile->string() : std::string();
    std::vector<std::string> argvText;
    argvText.push_back(programText);
    argvText.insert(argvText.end(), args.begin(), args.end());
    // The pointers refer into argvText's strings, which fork copies into the child; the list ends
    // with the null that execv requires.
    std::vector<char*> argv;
    for (auto& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
        // O_CLOEXEC marks only the originals; the dup2 copies on 0, 1 and 2 do not carry it, so
        // exactly these survive exec.
        const int out = ::open(outText.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // 2 means stderr is inherited from the test process and is not redirected.
        const int err = errText.empty() ? 2
                                        : ::open(errText.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Exit 126 means setup failed before exec, and 127 that execv returned. _exit skips the
        // parent's atexit handlers and stdio buffers copied by fork.
        if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            (err != 2 && ::dup2(err, 2) < 0) || ::chdir(dirText.c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(programText.c_str(), argv.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (!ended_) {
        kill();
    }
}

// EINTR is retried. With block false, a result of 0 means the child is still running and nothing
// is recorded. Example: death by SIGKILL (9) stores status 137 and sets signaled_.
bool ChildProcess::reap(bool block) {
    if (ended_) {
        return true;
    }
    int raw = 0;
    pid_t r = 0;
    do {
        r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        return false;
    }
    ended_ = true;
    if (r < 0) {
        status_ = -1;
    } else if (WIFSIGNALED(raw)) {
        signaled_ = true;
        status_ = 128 + WTERMSIG(raw);
    } else {
        status_ = WEXITSTATUS(raw);
    }
    return true;
}

bool ChildProcess::running() {
    // Asking the state without reaping: a reaped pid could be taken by another process
    // before kill() sends its signal.
    if (ended_) {
        return false;
    }
    siginfo_t info{};
    // WNOWAIT leaves the child waitable; si_pid stays 0 while it has not exited, and a failing
    // waitid counts as not running.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    return info.si_pid == 0;
}

void ChildProcess::kill() {
    if (ended_) {
        return;
    }
    // The pid is not reaped yet, so it still names our child (perhaps a zombie).
    ::kill(pid_, SIGKILL);
    // Collects the status blocking; normally 137, unless the child exited before the signal
    // arrived.
    reap(true);
}

// Polls every 5 ms; on timeout returns nullopt and leaves the child running.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds longest) {
    const auto until = std::chrono::steady_clock::now() + longest;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= until) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int ChildProcess::waitForEnd() {
    reap(true);
    return status_;
}

RunResult RunToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir, std::chrono::milliseconds longest) {
    const auto out = workDir / ".run_stdout.txt";
    const auto err = workDir / ".run_stderr.txt";
    RunResult result;
    {
        // The scope ends the child before its files are read.
        ChildProcess child(program, args, workDir, out, err);
        const auto status = child.wait(longest);
        if (!status) {
            child.kill();
        }
        // After a timeout and kill this is usually 137.
        result.status = child.exitStatus();
    }
    // Stdout comes first and stderr is appended after it, not interleaved. Removal passes an
    // error_code, so missing files do not throw.
    result.output = readFile(out) + readFile(err);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(err, ec);
    return result;
}

std::string OutputOf(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const TempDir dir;
    const auto out = dir.path() / "stdout.txt";
    // Only stdout is captured; any non-zero status, including death by signal, throws with the
    // command line.
    ChildProcess child(program, args, std::filesystem::current_path(), out, std::nullopt);
    if (child.waitForEnd() != 0) {
        std::string line = program.string();
        for (const auto& a : args) {
            line += " " + a;
        }
        throw std::runtime_error("child '" + line + "' failed");
    }
    return readFile(out);
}

}  // namespace ov::test
