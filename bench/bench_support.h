#pragma once

// Small pieces both benchmarks use.

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ov::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A folder of its own that goes away however the run ends.
class TempDir {
public:
    TempDir(const std::filesystem::path& parent, const std::string& prefix) {
        std::string tmpl = (parent / (prefix + "XXXXXX")).string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("cannot create a folder in " + parent.string());
        }
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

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

}  // namespace ov::bench
