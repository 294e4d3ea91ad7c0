#pragma once

// Files of a test or benchmark run: a folder of its own that goes away however the run ends,
// and the whole of a file it wrote.

#include <filesystem>
#include <string>

namespace ov::test {

// The whole file as bytes ("" when it cannot be read).
std::string readFile(const std::filesystem::path& file);

// A new folder `prefix` + a name no other process or object uses, under `parent`; removed
// with all it holds when the object goes. Throws when the folder cannot be made.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path(),
                     const std::string& prefix = "ov_test_");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// `prefix` followed by the process id, a count within the process and a random part: a file
// or folder name no other test running at the same time makes.
std::string UniqueName(const std::string& prefix);

}  // namespace ov::test
