/*
 * Writes files through a single string buffer that flush hands to the descriptor in full, and that
 * finish fsyncs and closes. ReplaceFileWhole uses one BufferedFile to write a .part file, renames
 * it over the target and syncs the folder.
 */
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
    // Room above kFlushAt lets the line that crosses the threshold usually fit without a
    // reallocation.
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
    // The descriptor is marked closed before close runs, so a failed close that throws does not
    // make the destructor close it again.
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
        // write may take fewer bytes than asked, so the loop sends the rest. The buffer is cleared
        // only once all of it is written.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer_.clear();
}

void BufferedFile::fail(const char* what) const {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " '" + shownName_ + "'");
}

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void ReplaceFileWhole(const std::filesystem::path& file, std::string_view content) {
    const auto part = std::filesystem::path(file.string() + ".part");
    try {
        // The writer is destroyed at the end of this block, before the handler removes the .part
        // file or the rename runs.
        BufferedFile out(part, part.string());
        out.buffer().assign(content);
        out.finish();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        throw;
    }
    std::error_code ec;
    std::filesystem::rename(part, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        throw std::system_error(ec, "cannot replace " + file.string());
    }
    SyncFolder(file.parent_path());
}

}  // namespace ov
