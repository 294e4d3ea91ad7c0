#pragma once

// Plain-text logs in the data folder: the line logs of the exports, the Plarvo messages, the
// core synchronisation and the cycle's performance. The status and error logs of the data
// module use the same appender.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/locale.h"

namespace ov {

// Appends whole lines. Appends to one file are serialised within the process and each line
// goes out in a single write to a file opened for appending, so lines from two threads (or
// two processes) never interleave. Files are UTF-8 with "\n" line ends; a new file is
// created owner-only because logs may name customers.
class LineAppender {
public:
    // Throws std::system_error when the file cannot be opened or written.
    void append(const std::filesystem::path& file, std::string_view line);
    // Runs `fn` while no line is being appended to `file` (for rotating it).
    void withFileLock(const std::filesystem::path& file, const std::function<void()>& fn);

private:
    std::mutex& lockFor(const std::filesystem::path& file);
    std::mutex mapMutex_;
    std::map<std::string, std::unique_ptr<std::mutex>> locks_;
};

// The line logs. One instance lives in the data module and is shared with the core-sync
// thread.
class TGlobal {
public:
    TGlobal(std::filesystem::path dataFolder, const Clock& clock, const FormatSettings& format);

    bool DebugMode() const { return debugMode_; }
    void setDebugMode(bool on) { debugMode_ = on; }

    // "[date time] [KIND] :: Class.Method :: text" into log_benchmark.txt, log_plarvo.txt,
    // log_ovcore_sync.txt; the text is masked and escaped to one line (net::safeRemoteText).
    // I/O errors reach the caller.
    void LogBenchmark(std::string_view kind, std::string_view source, std::string_view text);
    void LogPlarvo(std::string_view kind, std::string_view source, std::string_view text);
    void LogCoreSync(std::string_view kind, std::string_view source, std::string_view text);
    // performance_log.txt, only in debug mode.
    void LogPerformance(std::string_view label, bool executed, double milliseconds);
    // Appends the text as it is (also several lines: traffic records, document copies); I/O
    // errors reach the caller.
    void AppendLineToFile(const std::filesystem::path& file, std::string_view line);

    LineAppender& appender() { return appender_; }
    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    // The current local time as the logs write it.
    std::string nowText() const;

private:
    void lineLog(const char* file, std::string_view kind, std::string_view source,
                 std::string_view text);

    std::filesystem::path dataFolder_;
    const Clock& clock_;
    const FormatSettings& format_;
    bool debugMode_ = false;
    LineAppender appender_;
};

// Moves a log larger than 1,000,000 bytes to the first free name "<name>001.txt" ...
// "<name>999.txt" (the name without its last four characters); the caller then starts a
// fresh file. Returns the new name, or empty when nothing was moved.
std::filesystem::path RotateLogFile(const std::filesystem::path& file,
                                    std::uintmax_t limit = 1'000'000);

}  // namespace ov
