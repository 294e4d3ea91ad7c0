#pragma once

// Pieces of the hand-written CSV writers the export benchmarks measure against: a file
// written as the exports write theirs, the fixed-width figures of their formats, and the check
// that both sides wrote the same bytes. How a value is quoted differs between the formats and
// stays with each benchmark.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/db/types.h"

namespace ov::bench {

// A file written in pieces of 64 KB and synced at the end, as the exports write their own.
class CsvOutput {
public:
    explicit CsvOutput(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), path.string());
        }
        buffer.reserve(kFlushAt + 4096);
    }
    ~CsvOutput() { ::close(fd_); }
    CsvOutput(const CsvOutput&) = delete;
    CsvOutput& operator=(const CsvOutput&) = delete;

    static constexpr std::size_t kFlushAt = 64 * 1024;
    std::string buffer;

    void flushIfFull() {
        if (buffer.size() >= kFlushAt) {
            flush();
        }
    }
    void finish() {
        flush();
        if (::fsync(fd_) != 0) {
            throw std::system_error(errno, std::generic_category(), "fsync");
        }
    }

private:
    void flush() {
        std::string_view rest(buffer);
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0) {
                throw std::system_error(errno, std::generic_category(), "write");
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        buffer.clear();
    }
    int fd_;
};

inline void twoDigits(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

// "DD.MM.YYYY", unquoted.
inline void germanDate(std::string& out, const ov::db::Date& d) {
    twoDigits(out, d.day);
    out += '.';
    twoDigits(out, d.month);
    out += '.';
    twoDigits(out, d.year / 100);
    twoDigits(out, d.year % 100);
}

// The amount's shortest text with a decimal comma.
inline std::string commaDecimal(const ov::db::Currency& amount) {
    std::string text = amount.toString();
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// Throws unless both files hold the same bytes; returns their line count. `side` names what
// the baseline is compared with in the message.
inline std::uint64_t compareFiles(const std::filesystem::path& a, const std::filesystem::path& b,
                                  std::string_view side) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    std::uint64_t lines = 0;
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        const auto na = fa.gcount(), nb = fb.gcount();
        if (na != nb || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) {
            throw std::runtime_error("the " + std::string(side) +
                                     " and the baseline wrote different files: " + a.string() +
                                     " " + b.string());
        }
        lines += static_cast<std::uint64_t>(std::count(ba.begin(), ba.begin() + na, '\n'));
        if (na == 0) {
            return lines;
        }
    }
}

}  // namespace ov::bench
