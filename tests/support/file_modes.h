#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace ov::test {

// The usual umask (022) for the life of the object, so that a file made without an explicit
// mode shows up readable by everyone; the old one comes back afterwards.
class UsualUmask {
public:
    UsualUmask() : previous_(::umask(022)) {}
    ~UsualUmask() { ::umask(previous_); }
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

private:
    mode_t previous_;
};

// The permission bits of `path` itself (a link is not followed); 0 and a failure when missing.
inline unsigned ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777u;
}

}  // namespace ov::test
