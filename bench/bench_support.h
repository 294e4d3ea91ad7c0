#pragma once

// Small pieces the benchmarks share.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ov::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A positive whole number given after `flag` on the command line.
inline long parseCount(std::string_view flag, std::string_view s) {
    long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 1) {
        throw std::invalid_argument(std::string(flag) + " needs a positive number, not '" +
                                    std::string(s) + "'");
    }
    return v;
}

// Walks the "--flag value" pairs of the command line: take(flag, value) returns false for a
// flag it does not know. --help and -h print the usage and end the program.
template <class Usage, class Take>
void forEachOption(int argc, char** argv, Usage&& usage, Take&& take) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a == "--help" || a == "-h") {
            usage(std::cout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument("missing value after " + std::string(a));
        }
        if (!take(a, argv[++i])) {
            throw std::invalid_argument("unknown option " + std::string(a));
        }
    }
}

// The options of the benchmarks that export a large and a small table: the large row count,
// the small one (0: a quarter of the large), runs per side and the folder for their files.
struct RowCountOptions {
    long rows = 1000000;
    long small = 0;
    int reps = 3;
    std::filesystem::path parent = std::filesystem::temp_directory_path();
};

inline void rowCountUsage(std::ostream& out, std::string_view program) {
    out << "usage: " << program
        << " [--rows N] [--small N] [--reps N] [--dir PATH]\n"
           "  --rows   rows of the large export (1000000)\n"
           "  --small  rows of the small export, for the memory comparison (rows / 4)\n"
           "  --reps   runs of each side per row count; the median is reported (3)\n"
           "  --dir    folder for the temporary database and files (the system temp folder)\n";
}

template <class Usage>
RowCountOptions parseRowCountOptions(int argc, char** argv, Usage&& usage) {
    RowCountOptions o;
    forEachOption(argc, argv, usage, [&o](std::string_view a, const char* v) {
        if (a == "--rows") {
            o.rows = parseCount(a, v);
        } else if (a == "--small") {
            o.small = parseCount(a, v);
        } else if (a == "--reps") {
            o.reps = static_cast<int>(std::min(parseCount(a, v), 1000L));
        } else if (a == "--dir") {
            o.parent = v;
        } else {
            return false;
        }
        return true;
    });
    if (o.rows > 100000000 || o.small > 100000000) {
        throw std::invalid_argument("at most 100000000 rows");
    }
    return o;
}

// The row counts to measure, smallest first, each once.
inline std::vector<long> rowCounts(const RowCountOptions& o) {
    std::vector<long> counts{o.small > 0 ? o.small : std::max(1L, o.rows / 4), o.rows};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

}  // namespace ov::bench
