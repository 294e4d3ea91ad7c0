#include "core/sync/maintenance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

std::string fileToString(const std::filesystem::path& fileName, MessageSink& sink) {
    try {
        auto fail = [&](const char* what) {
            throw std::system_error(errno, std::generic_category(),
                                    std::string(what) + " '" + fileName.string() + "'");
        };
        const FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.fd < 0) {
            fail("cannot open");
        }
        std::string text;
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("cannot read");  // also a folder of that name
            }
            if (n == 0) {
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
        // Windows editors put a byte-order mark in front of UTF-8; the engine would take it
        // for part of the first statement.
        if (text.starts_with("\xEF\xBB\xBF")) {
            text.erase(0, 3);
        }
        return text;
    } catch (const std::exception& e) {
        sink.TimeMessage(std::string("uTest fileToString\r\n") + e.what(), DlgType::Error,
                         Buttons::Ok, 5000, mrOk);
        return {};
    }
}

MaintenanceResult MaintenanceSql(Tdm_data& dm, const std::filesystem::path& workingFolder) {
    MaintenanceResult result;
    const auto fileName = workingFolder / kMaintenanceFileName;
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) {
        return result;
    }
    const std::string text = fileToString(fileName, dm.messageSink());
    if (text.empty()) {
        return result;
    }
    auto connection = dm.CreateDefaultConnection();
    auto script = dm.CreateScript(connection.get());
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
