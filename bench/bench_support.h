#pragma once

// Small pieces both benchmarks use.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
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

}  // namespace ov::bench
