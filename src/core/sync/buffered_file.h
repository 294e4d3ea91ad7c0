#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ov {

// A file written through one buffer in large pieces: the buffer is the only memory that
// depends on the data, and it never grows much beyond kFlushAt, however many rows a CSV
// export writes. Failures throw std::system_error naming `shownName`.
class BufferedFile {
public:
    static constexpr std::size_t kFlushAt = 64 * 1024;

    // Creates (or truncates) `path`, for its owner only (mode 0600).
    BufferedFile(const std::filesystem::path& path, std::string shownName);
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Append lines here, then call flushIfFull.
    std::string& buffer() { return buffer_; }
    void flushIfFull() {
        if (buffer_.size() >= kFlushAt) {
            flush();
        }
    }
    // On disk before the caller renames it into place: a crash must not leave a file under
    // the final name whose content never arrived.
    void finish();

private:
    void flush();
    [[noreturn]] void fail(const char* what) const;

    std::string shownName_;
    int fd_;
    std::string buffer_;
};

// Makes a rename in `folder`, or a file created there, survive a power cut. Best effort: a
// failure here cannot be undone anyway.
void SyncFolder(const std::filesystem::path& folder);

// `content` as the whole of `file` (owner-only): written beside it as "<file>.part", on disk,
// renamed into place and the rename made durable, so a crash leaves the old file or the new
// one, never half of it. A failure leaves no ".part" file; its message names that file.
void ReplaceFileWhole(const std::filesystem::path& file, std::string_view content);

}  // namespace ov
