#include "mail/script_mail.h"

#include <fcntl.h>
#include <mspack.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/messages.h"
#include "core/sync/script_runner.h"
#include "core/system_functions.h"
#include "core/text_functions.h"
#include "mail/gmime_handles.h"
#include "mail/received_message.h"

namespace ov::mail {

namespace {

namespace fs = std::filesystem;

using detail::Adopt;
using detail::GObjectPtr;

constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";

// Deeper than any mail program nests; the walk stops there.
constexpr int kMaxDepth = 64;

std::string PartContent(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper == nullptr) {
        return {};
    }
    auto stream = Adopt(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(wrapper, stream.get()) < 0) {
        throw MessageReadError("an attachment cannot be decoded");
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return bytes == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

void CollectAttachments(GMimeObject* object, int depth, std::vector<ScriptMail::Attachment>& out) {
    if (object == nullptr || depth > kMaxDepth) {
        return;
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            CollectAttachments(g_mime_multipart_get_part(multipart, i), depth + 1, out);
        }
        return;
    }
    if (!GMIME_IS_PART(object)) {
        return;  // a forwarded message is not an attachment to run
    }
    GMimePart* part = GMIME_PART(object);
    const char* name = g_mime_part_get_filename(part);
    if (name == nullptr && !g_mime_part_is_attachment(part)) {
        return;  // the mail's own text
    }
    out.push_back({name == nullptr ? std::string() : std::string(name), PartContent(part)});
}

// ---- libmspack over file descriptors, with a ceiling on what may be written ----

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
    auto handle =
        std::make_unique<CabFile>(CabFile{fd, mode == MSPACK_SYS_OPEN_WRITE, 0, sys->writeLimit});
    return reinterpret_cast<mspack_file*>(handle.release());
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

bool HasExtension(const fs::path& file, std::string_view extension) {
    return SameText(file.extension().string(), extension);
}

void WriteAttachment(const fs::path& file, const std::string& content) {
    const int fd = OpenOwnerOnlyFile(file, O_WRONLY | O_TRUNC | O_EXCL | O_NOFOLLOW);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
    }
    const char* p = content.data();
    std::size_t left = content.size();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
    }
}

}  // namespace

ScriptMail ReadScriptMail(std::string_view raw) {
    detail::ensureGMimeInit();
    // The header checks of the form path apply here too (nesting depth); its result is not
    // needed beyond that.
    (void)ReadReceivedMessage(raw);
    auto stream = Adopt(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    auto parser = Adopt(g_mime_parser_new_with_stream(stream.get()));
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) {
        throw MessageReadError("the text is no mail message");
    }
    ScriptMail out;
    if (InternetAddressList* from = g_mime_message_get_from(message.get())) {
        const detail::GCharPtr text(internet_address_list_to_string(from, nullptr, FALSE));
        out.from = text ? text.get() : "";
        if (internet_address_list_length(from) == 1) {
            InternetAddress* address = internet_address_list_get_address(from, 0);
            if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
                const char* addr =
                    internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
                out.sender = addr == nullptr ? "" : addr;
            }
        }
    }
    CollectAttachments(g_mime_message_get_mime_part(message.get()), 0, out.attachments);
    return out;
}

bool IsAllowedScriptSender(std::string_view sender, std::string_view allowList) {
    const std::string_view wanted = Trim(sender);
    if (wanted.empty()) {
        return false;
    }
    while (!allowList.empty()) {
        const std::size_t comma = allowList.find(',');
        if (SameText(Trim(allowList.substr(0, comma)), wanted)) {
            return true;
        }
        allowList =
            comma == std::string_view::npos ? std::string_view() : allowList.substr(comma + 1);
    }
    return false;
}

std::string AttachmentBaseName(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    base = Trim(base);
    if (base.empty() || base == "." || base == "..") {
        return {};
    }
    return std::string(base);
}

void DeleteFileIfExists(Tdm_data& dm, const fs::path& fileName) {
    std::error_code ec;
    if (fs::symlink_status(fileName, ec).type() == fs::file_type::not_found) {
        return;
    }
    fs::remove(fileName, ec);
    if (ec) {
        dm.TimeMessage(kFileIoError, DlgType::Error, Buttons::Ok, 5000, mrOk);
    }
}

bool ExtractSingleCabFile(Tdm_data& dm, const fs::path& cabFile, std::string& extractedName) {
    extractedName.clear();
    std::error_code ec;
    if (!fs::is_regular_file(cabFile, ec)) {
        return false;
    }
    const std::uint64_t limit = dm.maxCabinetEntrySize;
    LimitedSystem sys{{SysOpen, SysClose, SysRead, SysWrite, SysSeek, SysTell, SysMessage, SysAlloc,
                       SysFree, SysCopy, nullptr},
                      limit};
    const Decompressor d(mspack_create_cab_decompressor(&sys.base));
    if (!d) {
        return false;
    }
    const OpenCabinet cabinet(*d, cabFile);
    if (cabinet.get() == nullptr || cabinet.get()->files == nullptr) {
        dm.LogException("ExtractSingleCabFile: " + cabFile.string() +
                        " is no cabinet or holds no file (libmspack error " +
                        std::to_string(d->last_error(d.get())) + ")");
        return false;
    }
    mscabd_file* entry = cabinet.get()->files;
    if (entry->next != nullptr) {
        dm.TimeMessage(kCabinetSeveralFiles, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        return false;
    }
    const std::string name = entry->filename == nullptr ? "" : entry->filename;
    const auto refuse = [&dm, &cabFile](const std::string& why) {
        dm.LogException("ExtractSingleCabFile: " + cabFile.string() + ": " + why);
        dm.TimeMessage(kCabinetFailed, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        return false;
    };
    if (!IsPlainEntryName(name)) {
        return refuse("the entry's name leads out of the folder");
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
    extractedName = name;
    return true;
}

ScriptMailRun ProcessScriptMail(Tdm_data& dm, const ScriptMail& mail,
                                const std::function<void()>& markForDeletion) {
    ScriptMailRun run;
    for (const ScriptMail::Attachment& attachment : mail.attachments) {
        const std::string base = AttachmentBaseName(attachment.fileName);
        if (base.empty()) {
            dm.LogException("ProcessScriptMail: an attachment without a usable name (\"" +
                            attachment.fileName + "\") is passed over");
            continue;
        }
        const fs::path folder = dm.GetAttachPath();
        const fs::path path = folder / base;
        DeleteFileIfExists(dm, path);
        WriteAttachment(path, attachment.content);

        fs::path script = path;
        if (HasExtension(path, ".cab")) {
            std::string extracted;
            if (!ExtractSingleCabFile(dm, path, extracted)) {
                run.cabinetRefused = true;
                return run;
            }
            script = folder / extracted;
        }

        const auto afterwards = [&] {
            dm.DisconnectDB();
            if (!dm.saveFiles) {
                DeleteFileIfExists(dm, path);
                DeleteFileIfExists(dm, script);
            } else if (HasExtension(script, ".csv")) {
                DeleteFileIfExists(dm, script);
            }
            markForDeletion();
        };
        try {
            TSync sync(script, dm.ib_db);
            sync.ExecuteScript();
            run.executedLines += sync.executedLines();
            run.failedLines += sync.failedLines();
        } catch (...) {
            afterwards();
            throw;
        }
        afterwards();
        run.scripts.push_back(script);
        // The rest of the mailbox goes on with the main connection.
        if (!dm.ConnectDB("ski")) {
            throw std::runtime_error(kNoDatabase);
        }
    }
    return run;
}

}  // namespace ov::mail
