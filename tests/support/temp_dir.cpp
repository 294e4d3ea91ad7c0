/*
 * Builds names from the process id, a per-process counter and a random number; TempDir creates a
 * folder with such a name and removes it, with its contents, when destroyed.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace ov::test {
namespace fs = std::filesystem;

std::string UniqueName(const std::string& prefix) {
    // The atomic counter keeps apart the names from repeated or concurrent calls within one
    // process.
    static std::atomic<int> counter{0};
    std::random_device rd;
    return prefix + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(rd() % 100000);
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir(const fs::path& parent, const std::string& prefix)
    : path_(parent / UniqueName(prefix)) {
    // A folder that is already there belongs to someone else: never share or remove it.
    if (!fs::create_directory(path_)) {
        throw std::runtime_error("cannot create the folder " + path_.string());
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

}  // namespace ov::test
