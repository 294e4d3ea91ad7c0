/*
 * Keeps the set of handled UIDLs in memory (ids_), backed by a file holding one UIDL per line. The
 * constructor loads the file. add appends a UIDL at once; addUnwritten queues it in unwritten_
 * until flush appends the queue in one write. keepOnly and the constructor's repair rewrite the
 * whole file through save.
 */
#include "mail/imported_uidls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/sync/buffered_file.h"

namespace ov::mail {

namespace fs = std::filesystem;

ImportedUidls::ImportedUidls(fs::path file) : file_(std::move(file)) {
    // A missing file reads as empty text and gives an empty set.
    std::ifstream in(file_, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end > start) {
            ids_.insert(text.substr(start, end - start));
        }
    }
    // Bytes after the last '\n' are a cut-short line: they are not taken, and the file is
    // rewritten without them ("a\nb\nc" becomes "a\nb\n").
    if (start < text.size()) {
        save();
    }
}

void ImportedUidls::keepOnly(const std::map<int, std::string>& listed) {
    std::set<std::string> kept;
    for (const auto& [n, id] : listed) {
        if (ids_.contains(id)) {
            kept.insert(id);
        }
    }
    // kept is a subset of ids_, so an equal size means nothing was dropped and the rewrite is
    // skipped.
    if (kept.size() != ids_.size()) {
        ids_ = std::move(kept);
        save();
    }
}

void ImportedUidls::add(const std::string& id) {
    if (!id.empty() && ids_.insert(id).second) {
        append(id + '\n');
    }
}

void ImportedUidls::addUnwritten(const std::string& id) {
    if (!id.empty() && ids_.insert(id).second) {
        unwritten_.push_back(id);
    }
}

void ImportedUidls::flush() {
    std::string lines;
    for (const std::string& id : unwritten_) {
        lines += id;
        lines += '\n';
    }
    if (!lines.empty()) {
        append(lines);
    }
    // Reached only when append did not throw; after a failure, the UIDLs stay queued for the next
    // flush.
    unwritten_.clear();
}

void ImportedUidls::save() const {
    std::string text;
    for (const auto& id : ids_) {
        text += id;
        text += '\n';
    }
    // The rewrite is in the set's sorted order.
    ReplaceFileWhole(file_, text);
}

void ImportedUidls::append(const std::string& lines) const {
    // Checked before open, because O_CREAT makes the file exist.
    const bool created = !fs::exists(file_);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + file_.string());
    }
    // A part of a line left behind would run into the next append's first UIDL and spoil it.
    struct stat before {};
    // The size before writing, so that a failure can cut the file back to it; -1 if fstat failed,
    // in which case nothing is cut.
    const off_t length = ::fstat(fd, &before) == 0 ? before.st_size : -1;
    const auto fail = [&](const char* what) {
        const int error = errno;
        if (length >= 0 && ::ftruncate(fd, length) != 0) {
            // The error reported stays the write's.
        }
        ::close(fd);
        throw std::system_error(error, std::generic_category(),
                                std::string(what) + " " + file_.string());
    };
    std::size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A write of 0 bytes leaves errno unset, so it is reported as a full disk.
                errno = ENOSPC;
            }
            fail("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd) != 0) {
        fail("cannot sync");
    }
    ::close(fd);
    if (created) {
        // The directory entry of a new file is synced as well, or the file itself could be lost.
        SyncFolder(file_.parent_path());
    }
}

}  // namespace ov::mail
