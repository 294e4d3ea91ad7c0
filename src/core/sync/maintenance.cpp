/*
 * Finds maintenance.sql in the data folder and checks the folder and the file through open
 * descriptors for owner, symbolic link and group or world write access. It then reads the file and
 * runs it as one script on a fresh default connection. Absence, refusal and a read failure return
 * before anything runs; once the script starts, ran is set and error holds a failing statement's
 * message. fileToString is the plain reader, which reports failures through the sink instead of
 * throwing.
 */
#include "core/sync/maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/datamod.h"

namespace ov {
namespace {

struct FileDescriptor {
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    const int fd;
};

[[noreturn]] void fail(const char* what, const std::filesystem::path& fileName) {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " '" + fileName.string() + "'");
}

std::string readText(int fd, const std::filesystem::path& fileName) {
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", fileName);  // also a folder of that name
        }
        if (n == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    // Windows editors put a byte-order mark in front of UTF-8; the engine would take it
    // for part of the first statement.
    if (text.starts_with("\xEF\xBB\xBF")) {
        // A file holding only the mark becomes empty, and MaintenanceSql then skips it.
        text.erase(0, 3);
    }
    return text;
}

void reportUnreadable(const std::exception& e, MessageSink& sink) {
    sink.TimeMessage(std::string("uTest fileToString\r\n") + e.what(), DlgType::Error, Buttons::Ok,
                     5000, mrOk);
}

// Why the agent must not trust what `status` describes, or "" when it may: only the agent's
// own user and root may be able to change it.
std::string untrusted(const struct stat& status, const std::string& what) {
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        return what + " belongs to user id " + std::to_string(status.st_uid) +
               ", neither the agent's user nor root";
    }
    // Only write bits count: mode 0664 is refused and reported as "mode 0664", while 0644 passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return what + " is writable by group or others (mode " + mode + ")";
    }
    return {};
}

}  // namespace

std::string fileToString(const std::filesystem::path& fileName, MessageSink& sink) {
    try {
        const FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.fd < 0) {
            fail("cannot open", fileName);
        }
        return readText(file.fd, fileName);
    } catch (const std::exception& e) {
        reportUnreadable(e, sink);
        // A read failure and an empty file both give an empty text, so the result alone cannot
        // tell them apart.
        return {};
    }
}

MaintenanceResult MaintenanceSql(Tdm_data& dm) {
    MaintenanceResult result;
    const std::filesystem::path folder = dm.dataFolder();
    const std::filesystem::path fileName = folder / kMaintenanceFileName;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling symbolic link counts as present and
    // is refused below, not skipped. An error from the check is treated as no file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(fileName, ec))) {
        result.skipped = "no maintenance.sql";
        return result;
    }
    // Returns a copy of result with refused set; the reason also goes to the error log.
    auto refuse = [&](const std::string& reason) {
        result.refused = "maintenance.sql not run: " + reason;
        dm.LogException("'" + fileName.string() + "' is not run: " + reason);
        return result;
    };

    // The checks and the read go through descriptors, so that what was checked is what is read.
    std::string text;
    try {
        const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status {};
        if (dir.fd < 0 || ::fstat(dir.fd, &status) != 0) {
            fail("cannot open the folder of", fileName);
        }
        if (const std::string why = untrusted(status, "its folder"); !why.empty()) {
            return refuse(why);
        }
        // O_NOFOLLOW makes openat fail with ELOOP when the name is a symbolic link. Opening
        // relative to the already checked folder descriptor means a folder swapped in by name is
        // not used.
        const FileDescriptor file(
            ::openat(dir.fd, kMaintenanceFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.fd < 0 && errno == ELOOP) {
            return refuse("it is a symbolic link");
        }
        if (file.fd < 0 && errno == ENOENT) {
            result.skipped = "no maintenance.sql";  // removed in the meantime
            return result;
        }
        if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
            fail("cannot open", fileName);
        }
        if (const std::string why = untrusted(status, "the file"); !why.empty()) {
            return refuse(why);
        }
        // Read from the descriptor whose status was just checked, so replacing the file by name
        // after the check does not change what is read.
        text = readText(file.fd, fileName);
    } catch (const std::exception& e) {
        reportUnreadable(e, dm.messageSink());
        result.error = "maintenance.sql could not be read: " + fileName.string();
        return result;
    }
    if (text.empty()) {
        result.skipped = "maintenance.sql is empty";
        return result;
    }
    // Outside the try, so a connection error reaches the caller instead of being stored in result.
    auto connection = dm.CreateDefaultConnection();
    auto script = dm.CreateScript(connection.get());
    // Set before execution, so a script failing on its first statement still reports ran, with
    // error filled.
    result.ran = true;
    try {
        script->setSql(text);
        script->execute();
    } catch (const std::exception& e) {
        result.error = e.what();
        dm.TimeMessage("Tf_emailHandler.Maintenance\r\n" + result.error, DlgType::Error,
                       Buttons::Ok, 5000, mrOk);
    }
    result.statements = script->executedCount();
    return result;
}

}  // namespace ov
