/*
 * Appends timestamped lines to log files in a data folder. TGlobal builds each line, with the time
 * from its clock and the text passed through net::safeRemoteText, and hands it to a LineAppender.
 * The appender serializes writers per file with one mutex for each normalized absolute path,
 * opening an O_APPEND descriptor for every line. RotateLogFile renames an oversized file to the
 * first free numbered name.
 */
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/net/masking.h"

namespace ov {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every exit from append, including a throw.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// Paths are made absolute and lexically normalized, so different spellings of one file share a
// mutex; symlinks are not resolved. Each mutex lives behind a unique_ptr, so the returned
// reference stays valid as entries are added.
std::mutex& LineAppender::lockFor(const fs::path& file) {
    std::lock_guard guard(mapMutex_);
    auto& slot = locks_[fs::absolute(file).lexically_normal().string()];
    if (!slot) {
        slot = std::make_unique<std::mutex>();
    }
    return *slot;
}

void LineAppender::append(const fs::path& file, std::string_view line) {
    // The newline is added before locking, so the lock covers only opening and writing.
    std::string text(line);
    text.push_back('\n');
    std::lock_guard guard(lockFor(file));
    // A new file is created with mode 0600, reduced by the umask.
    Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open log file " + file.string());
    }
    std::size_t done = 0;
    // Partial writes are continued until the whole line is written.
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            // A write interrupted by a signal is retried.
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(),
                                    "cannot write log file " + file.string());
        }
        done += static_cast<std::size_t>(n);
    }
}

// fn runs under the same per-file mutex as append. It must not append to that file through this
// appender, since std::mutex is not recursive.
void LineAppender::withFileLock(const fs::path& file, const std::function<void()>& fn) {
    std::lock_guard guard(lockFor(file));
    fn();
}

TGlobal::TGlobal(fs::path dataFolder, const Clock& clock, const FormatSettings& format)
    : dataFolder_(std::move(dataFolder)), clock_(clock), format_(format) {}

std::string TGlobal::nowText() const {
    return DateTimeToStr(clock_.now(), format_);
}

void TGlobal::AppendLineToFile(const fs::path& file, std::string_view line) {
    appender_.append(file, line);
}

void TGlobal::lineLog(const char* file, std::string_view kind, std::string_view source,
                      std::string_view text) {
    std::string line = "[" + nowText() + "] [";
    // The text often quotes a service's answer: one line, no secret.
    line.append(kind).append("] :: ").append(source).append(" :: ").append(
        net::safeRemoteText(text));
    AppendLineToFile(dataFolder_ / file, line);
}

void TGlobal::LogBenchmark(std::string_view kind, std::string_view source, std::string_view text) {
    lineLog("log_benchmark.txt", kind, source, text);
}

void TGlobal::LogPlarvo(std::string_view kind, std::string_view source, std::string_view text) {
    lineLog("log_plarvo.txt", kind, source, text);
}

void TGlobal::LogCoreSync(std::string_view kind, std::string_view source, std::string_view text) {
    lineLog("log_ovcore_sync.txt", kind, source, text);
}

void TGlobal::LogPerformance(std::string_view label, bool executed, double milliseconds) {
    // Performance lines are written only in debug mode; executed is written as "-1" or "0".
    if (!debugMode_) {
        return;
    }
    std::string line = "[" + nowText() + "] :: ";
    line.append(label)
        .append(" :: was executed = ")
        .append(executed ? "-1" : "0")
        .append(" :: execution time = ")
        .append(FloatToStr(milliseconds, format_))
        .append("ms");
    AppendLineToFile(dataFolder_ / "performance_log.txt", line);
}

// Returns an empty path when the file is small enough, its size cannot be read, no name is free or
// the rename fails. The last four characters are cut as the extension: "log_plarvo.txt" becomes
// "log_plarvo001.txt".
fs::path RotateLogFile(const fs::path& file, std::uintmax_t limit) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size <= limit) {
        return {};
    }
    const std::string name = file.string();
    const std::string stem = name.size() >= 4 ? name.substr(0, name.size() - 4) : name;
    for (int i = 1; i <= 999; ++i) {
        char number[8];
        // "%03d" gives "001" through "999".
        std::snprintf(number, sizeof number, "%03d", i);
        const fs::path target = stem + number + ".txt";
        if (!fs::exists(target, ec)) {
            fs::rename(file, target, ec);
            return ec ? fs::path{} : target;
        }
    }
    return {};  // all 999 names taken: the file stays and keeps growing
}

}  // namespace ov
