#include "mail/cabinet_file.h"

#include <fcntl.h>
#include <mspack.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

namespace ov::mail {

namespace {

namespace fs = std::filesystem;

// libmspack over file descriptors, with a ceiling on what may be written.
struct LimitedSystem {
    mspack_system base;  // first: libmspack hands back its address as `self`
    std::uint64_t writeLimit;
};

struct CabFile {
    int fd;
    bool writing;
    std::uint64_t written;
    std::uint64_t limit;
};

CabFile* Handle(mspack_file* file) {
    return reinterpret_cast<CabFile*>(file);
}

mspack_file* SysOpen(mspack_system* self, const char* name, int mode) {
    const auto* sys = reinterpret_cast<LimitedSystem*>(self);
    int fd = -1;
    if (mode == MSPACK_SYS_OPEN_READ) {
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
    } else if (mode == MSPACK_SYS_OPEN_WRITE) {
        // Only the file prepared for the entry exists to be written; nothing is created here
        // and no link is followed.
        fd = ::open(name, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        return nullptr;
    }
    try {
        auto handle = std::make_unique<CabFile>(
            CabFile{fd, mode == MSPACK_SYS_OPEN_WRITE, 0, sys->writeLimit});
        return reinterpret_cast<mspack_file*>(handle.release());
    } catch (const std::bad_alloc&) {
        // No exception may cross libmspack's C frames; a failed open is what it understands.
        ::close(fd);
        return nullptr;
    }
}

void SysClose(mspack_file* file) {
    const std::unique_ptr<CabFile> handle(Handle(file));
    ::close(handle->fd);
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
    if (bytes < 0) {
        return -1;
    }
    ssize_t n;
    do {
        n = ::read(Handle(file)->fd, buffer, static_cast<std::size_t>(bytes));
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
    CabFile* h = Handle(file);
    // A decompressor may be told one size and produce more: the limit holds for the bytes
    // themselves, not for what the cabinet's header claims.
    if (bytes < 0 || !h->writing || h->written + static_cast<std::uint64_t>(bytes) > h->limit) {
        return -1;
    }
    const char* p = static_cast<const char*>(buffer);
    std::size_t left = static_cast<std::size_t>(bytes);
    while (left > 0) {
        const ssize_t n = ::write(h->fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    h->written += static_cast<std::uint64_t>(bytes);
    return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
                       : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                                     : SEEK_END;
    return ::lseek(Handle(file)->fd, offset, whence) < 0 ? -1 : 0;
}

off_t SysTell(mspack_file* file) {
    return ::lseek(Handle(file)->fd, 0, SEEK_CUR);
}

void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, std::size_t bytes) {
    return std::malloc(bytes);
}

void SysFree(void* ptr) {
    std::free(ptr);
}

void SysCopy(void* src, void* dest, std::size_t bytes) {
    std::memmove(dest, src, bytes);
}

struct DecompressorDeleter {
    void operator()(mscab_decompressor* d) const noexcept { mspack_destroy_cab_decompressor(d); }
};
using Decompressor = std::unique_ptr<mscab_decompressor, DecompressorDeleter>;

class OpenCabinet {
public:
    OpenCabinet(mscab_decompressor& d, const fs::path& file)
        : d_(d), cab_(d.open(&d, file.c_str())) {}
    OpenCabinet(const OpenCabinet&) = delete;
    OpenCabinet& operator=(const OpenCabinet&) = delete;
    ~OpenCabinet() {
        if (cab_ != nullptr) {
            d_.close(&d_, cab_);
        }
    }
    mscabd_cabinet* get() const { return cab_; }

private:
    mscab_decompressor& d_;
    mscabd_cabinet* cab_;
};

// A name that stays in the folder: one plain component, not absolute, no drive, no control
// characters.
bool IsPlainEntryName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

// A new empty file in `folder` for an entry on its way; removed again unless released.
class PendingFile {
public:
    explicit PendingFile(const fs::path& folder) {
        std::string name = (folder / ".cab_entry_XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot create " + name);
        }
        ::close(fd);
        path_ = name;
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    const fs::path& path() const { return path_; }
    void moveTo(const fs::path& target) {
        fs::rename(path_, target);
        path_.clear();
    }

private:
    fs::path path_;
};

}  // namespace

CabinetEntry ExtractCabinetEntry(const fs::path& cabFile, std::uint64_t limit) {
    CabinetEntry out;
    std::error_code ec;
    if (!fs::is_regular_file(cabFile, ec)) {
        return out;
    }
    LimitedSystem sys{{SysOpen, SysClose, SysRead, SysWrite, SysSeek, SysTell, SysMessage, SysAlloc,
                       SysFree, SysCopy, nullptr},
                      limit};
    const Decompressor d(mspack_create_cab_decompressor(&sys.base));
    if (!d) {
        out.outcome = CabinetEntry::Outcome::NoCabinet;
        out.reason = "cannot be read (libmspack does not start)";
        return out;
    }
    const OpenCabinet cabinet(*d, cabFile);
    if (cabinet.get() == nullptr || cabinet.get()->files == nullptr) {
        out.outcome = CabinetEntry::Outcome::NoCabinet;
        out.reason = "is no cabinet or holds no file (libmspack error " +
                     std::to_string(d->last_error(d.get())) + ")";
        return out;
    }
    mscabd_file* entry = cabinet.get()->files;
    if (entry->next != nullptr) {
        out.outcome = CabinetEntry::Outcome::SeveralFiles;
        return out;
    }
    const std::string name = entry->filename == nullptr ? "" : entry->filename;
    const auto refuse = [&out](std::string why) {
        out.outcome = CabinetEntry::Outcome::Refused;
        out.reason = std::move(why);
        return out;
    };
    if (!IsPlainEntryName(name)) {
        return refuse("the entry's name leads out of the folder");
    }
    // Unpacked over its own cabinet, the file would take the cabinet's place: what the office
    // sent would be lost, and the unpacked file would be deleted as if it were the cabinet.
    if (name == cabFile.filename().string()) {
        return refuse("the entry has the cabinet's own name");
    }
    // The entry's bytes in its folder are decompressed from the start of the folder on.
    if (std::uint64_t{entry->offset} + entry->length > limit) {
        return refuse("the entry is larger than maxCabinetEntrySize (" + std::to_string(limit) +
                      " bytes)");
    }
    try {
        const fs::path folder = cabFile.parent_path();
        PendingFile pending(folder);
        const int error = d->extract(d.get(), entry, pending.path().c_str());
        if (error != MSPACK_ERR_OK) {
            return refuse("libmspack error " + std::to_string(error));
        }
        pending.moveTo(folder / name);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    out.outcome = CabinetEntry::Outcome::Extracted;
    out.name = name;
    return out;
}

}  // namespace ov::mail
