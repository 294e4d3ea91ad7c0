#include "core/sync/buffered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/system_functions.h"

namespace ov {

BufferedFile::BufferedFile(const std::filesystem::path& path, std::string shownName)
    : shownName_(std::move(shownName)), fd_(OpenOwnerOnlyFile(path, O_WRONLY | O_TRUNC)) {
    if (fd_ < 0) {
        fail("cannot create");
    }
    buffer_.reserve(kFlushAt + 4096);
}

BufferedFile::~BufferedFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void BufferedFile::finish() {
    flush();
    if (::fsync(fd_) != 0) {
        fail("cannot write");
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail("cannot write");
    }
}

void BufferedFile::flush() {
    std::string_view rest(buffer_);
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write");
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer_.clear();
}

void BufferedFile::fail(const char* what) const {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " '" + shownName_ + "'");
}

}  // namespace ov
