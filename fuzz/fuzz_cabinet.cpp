// libFuzzer target for unpacking the cabinet of a script mail (mail/cabinet_file.*): the input
// is the cabinet, saved as the attachment would be into a folder of its own, with a small size
// limit.
//
// Besides "no crash, no leak, no undefined behaviour" every input is held to what the
// extraction promises: nothing appears beside the folder (its parent is this process's own and
// holds nothing else); the cabinet stays as it came; unless a file was unpacked, the folder
// holds the cabinet alone (no half-written or temporary file); an unpacked file is one plain
// name in the folder, a regular file no larger than the limit.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "mail/cabinet_file.h"

namespace {

namespace fs = std::filesystem;

using ov::mail::CabinetEntry;

constexpr std::uint64_t kLimit = 64 * 1024;
constexpr const char* kCabinetName = "update.cab";

[[noreturn]] void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_cabinet: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

constexpr std::string_view kParentPrefix = "fuzz_cabinet.";

// The folder of a process that has ended: the fork mode's workers are killed at the end of a
// run without their cleanup, and the next run removes what they left.
bool IsLeftOver(const fs::path& folder) {
    const std::string name = folder.filename().string();
    if (!name.starts_with(kParentPrefix) || name.size() == kParentPrefix.size()) {
        return false;
    }
    const std::string_view digits = std::string_view(name).substr(kParentPrefix.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 9) {
        return false;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A folder of this process alone ("fuzz_cabinet.<pid>" in the temporary folder), removed when
// the process ends normally.
class PrivateParent {
public:
    PrivateParent() {
        const fs::path temp = fs::temp_directory_path();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(temp, ec)) {
            if (IsLeftOver(e.path())) {
                fs::remove_all(e.path(), ec);
            }
        }
        path_ = temp / (std::string(kParentPrefix) + std::to_string(::getpid()));
        fs::remove_all(path_, ec);
        if (!fs::create_directory(path_, ec)) {
            Fail("cannot make a private folder", path_.string());
        }
        fs::permissions(path_, fs::perms::owner_all, ec);
    }
    PrivateParent(const PrivateParent&) = delete;
    PrivateParent& operator=(const PrivateParent&) = delete;
    ~PrivateParent() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every entry below `root`, relative to it, folders with a trailing '/'.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        out.insert(e.is_directory() && !e.is_symlink() ? name + "/" : name);
    }
    return out;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Listing(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        out += "\"" + n + "\" ";
    }
    return out;
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

void Check(const fs::path& folder, std::string_view cabinet) {
    const fs::path cabFile = folder / kCabinetName;
    const CabinetEntry entry = ov::mail::ExtractCabinetEntry(cabFile, kLimit);

    const std::set<std::string> beside = Tree(folder.parent_path());
    for (const std::string& n : beside) {
        if (!n.starts_with(folder.filename().string() + "/")) {
            Fail("written outside the folder", n);
        }
    }
    std::set<std::string> expected{kCabinetName};
    if (entry.outcome == CabinetEntry::Outcome::Extracted) {
        if (!IsPlainName(entry.name)) {
            Fail("an unpacked name that is no plain file name", entry.name);
        }
        expected.insert(entry.name);
        const fs::path unpacked = folder / entry.name;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(unpacked, ec))) {
            Fail("the unpacked file is no regular file", entry.name);
        }
        if (fs::file_size(unpacked) > kLimit) {
            Fail("the unpacked file is larger than the limit", entry.name);
        }
    } else if (entry.outcome == CabinetEntry::Outcome::NoFile) {
        Fail("the saved cabinet was not found", cabFile.string());
    }
    const std::set<std::string> inside = Tree(folder);
    if (inside != expected) {
        Fail("the folder holds other files than promised", Listing(inside));
    }
    if (ReadFile(cabFile) != cabinet) {
        Fail("the cabinet was changed", entry.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const PrivateParent parent;
    const std::string_view cabinet(reinterpret_cast<const char*>(data), size);
    const fs::path folder = parent.path() / "attach";
    fs::create_directory(folder);
    {
        std::ofstream out(folder / kCabinetName, std::ios::binary);
        out.write(cabinet.data(), static_cast<std::streamsize>(cabinet.size()));
        if (!out.flush()) {
            Fail("cannot save the cabinet", folder.string());
        }
    }
    Check(folder, cabinet);
    // Millions of inputs: every one leaves the private folder empty again.
    fs::remove_all(folder);
    return 0;
}
