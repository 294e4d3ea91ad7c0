#include "core/system_functions.h"

#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

#ifndef OV_BUILD_DATE
#error "OV_BUILD_DATE must be defined by the build (dd.mm.yyyy)"
#endif

namespace ov {

namespace fs = std::filesystem;

namespace {

// The descriptor of a new temporary file is only needed until the name is known.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

class GlobResult {
public:
    GlobResult() = default;
    ~GlobResult() { ::globfree(&value_); }
    GlobResult(const GlobResult&) = delete;
    GlobResult& operator=(const GlobResult&) = delete;
    glob_t* get() { return &value_; }
    const glob_t& operator*() const { return value_; }

private:
    glob_t value_{};
};

std::string TwoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

std::string FourDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d", value);
    return buffer;
}

// Windows file names know only "*" and "?" as wildcards; glob(3) would also take "[...]"
// as a set and "\" as an escape, which would make real names with them unreachable.
std::string EscapeForGlob(const std::string& name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        if (c == '[' || c == ']' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace

void CreateOwnerOnlyFolders(const fs::path& folder, std::error_code& ec) {
    ec.clear();
    // From the deepest missing folder upwards, then made downwards.
    std::vector<fs::path> missing;
    for (fs::path p = folder.has_filename() ? folder : folder.parent_path(); !p.empty();
         p = p.parent_path()) {
        struct stat status {};
        if (::stat(p.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                ec = std::make_error_code(std::errc::not_a_directory);
                return;
            }
            break;
        }
        if (errno != ENOENT) {
            ec.assign(errno, std::generic_category());
            return;
        }
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            if (errno == EEXIST && fs::is_directory(*it)) {
                continue;  // made by someone else in the meantime: theirs to keep
            }
            ec.assign(errno, std::generic_category());
            return;
        }
        // The umask may have taken bits of the owner too.
        if (::chmod(it->c_str(), 0700) != 0) {
            ec.assign(errno, std::generic_category());
            return;
        }
    }
}

void CreateOwnerOnlyFolders(const fs::path& folder) {
    std::error_code ec;
    CreateOwnerOnlyFolders(folder, ec);
    if (ec) {
        throw fs::filesystem_error("cannot create folder", folder, ec);
    }
}

int OpenOwnerOnlyFile(const fs::path& file, int flags) {
    const int fd = ::open(file.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

FileStream CreateOwnerOnlyStream(const fs::path& file) {
    const int fd = OpenOwnerOnlyFile(file, O_RDWR | O_TRUNC);
    std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (stream == nullptr && fd >= 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return {stream, &std::fclose};
}

std::optional<std::string> ReadSecretLine(int fd, std::string_view prompt) {
    termios saved{};
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &saved) != 0) {
        return std::nullopt;
    }
    // A signal that ended the program while echo is off would leave the terminal silent: they
    // are held back until it is on again.
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&held, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    const UniqueFd signals(::signalfd(-1, &held, SFD_CLOEXEC));
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
    const bool silent = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
    std::string line;
    int error = 0;
    if (::write(fd, prompt.data(), prompt.size()) < 0) {
        error = errno;
    }
    for (bool done = error != 0; !done;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {signals.get(), POLLIN, 0}};
        if (::poll(waits, signals.valid() ? 2 : 1, -1) < 0) {
            if (errno != EINTR) {
                error = errno;
                done = true;
            }
            continue;
        }
        if (signals.valid() && waits[1].revents != 0) {
            error = EINTR;  // still pending: it takes effect below
            break;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
        }
        done = n <= 0 || c == '\n';
        if (!done) {
            line += c;
        }
    }
    if (silent) {
        ::tcsetattr(fd, TCSANOW, &saved);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot read the password");
    }
    return line;
}

std::optional<FileVersion> ParseFileVersion(std::string_view version) {
    int numbers[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        if (count == 4) {
            return std::nullopt;
        }
        const std::size_t dot = version.find('.', start);
        const std::string_view part = version.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // from_chars would accept a leading '-'; a version part is digits only.
        if (part.empty() || part.front() < '0' || part.front() > '9') {
            return std::nullopt;
        }
        const auto [end, ec] =
            std::from_chars(part.data(), part.data() + part.size(), numbers[count]);
        if (ec != std::errc{} || end != part.data() + part.size()) {
            return std::nullopt;
        }
        ++count;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return FileVersion{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::string GetApplVersion(bool forOnlineShop) {
    return GetApplVersion(forOnlineShop, OV_VERSION, OV_BUILD_DATE);
}

std::string GetApplVersion(bool forOnlineShop, std::string_view version,
                           std::string_view buildDate) {
    const std::optional<FileVersion> v = ParseFileVersion(version);
    if (!v) {
        return forOnlineShop ? std::string() : "Version " + std::string(buildDate);
    }
    std::string numbers = std::to_string(v->major) + '.' + std::to_string(v->minor) + '.' +
                          std::to_string(v->release);
    if (forOnlineShop) {
        return numbers;
    }
    if (v->build != 0) {
        numbers += '.' + std::to_string(v->build);
    }
    return "Version " + numbers + "  (" + std::string(buildDate) + ')';
}

fs::path GetAttachPath(const fs::path& attachRoot, const Clock& clock) {
    const db::Date today = clock.today();
    const fs::path folder = attachRoot / FourDigits(today.year) / TwoDigits(today.month) / "";
    CreateOwnerOnlyFolders(folder);
    return folder;
}

fs::path GetTmpFileName(std::string_view prefix) {
    if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "temporary file prefix must be a plain name");
    }
    static constexpr std::string_view kSuffix = ".tmp";
    std::string name = (fs::temp_directory_path() / prefix).string();
    name += "XXXXXX";
    name += kSuffix;
    // O_CLOEXEC: programs the agent starts must not inherit the descriptor.
    const UniqueFd fd(::mkostemps(name.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC));
    if (!fd.valid()) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot create a temporary file " + name);
    }
    return name;
}

std::string GetComputerName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    std::string name(buffer);
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
        name.erase(dot);
    }
    return name;
}

int SimplifyPath(std::string& path) {
    if (path.empty()) {
        return 0;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) {
        return 0;
    }
    path = absolute.lexically_normal().string();
    return static_cast<int>(path.size());
}

std::int64_t GetFileSize(const std::string& fileName) {
    if (fileName.empty()) {
        return -1;
    }
    GlobResult matches;
    if (::glob(EscapeForGlob(fileName).c_str(), 0, nullptr, matches.get()) != 0 ||
        (*matches).gl_pathc == 0) {
        return -1;
    }
    std::error_code ec;
    const fs::path first = (*matches).gl_pathv[0];
    if (!fs::is_regular_file(first, ec)) {
        return -1;
    }
    const std::uintmax_t size = fs::file_size(first, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

void EraseFile(const fs::path& fileName, MessageSink& sink) {
    std::error_code ec;
    const fs::file_status status = fs::status(fileName, ec);
    // Not found covers a path below a file too; the original asked FileExists, which says
    // no there and for folders. An unknown status (no permission to look) falls through:
    // remove then reports the same error.
    if (status.type() == fs::file_type::not_found || fs::is_directory(status)) {
        return;
    }
    // No open and close before deleting: the original needed them only for Pascal's Erase,
    // and they would add a failure (no read access) that does not prevent the deletion.
    ec.clear();
    fs::remove(fileName, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        sink.TimeMessage("Es ist ein E/A Fehler aufgetreten.", DlgType::Error, Buttons::Ok, 5000,
                         mrOk);
    }
}

}  // namespace ov
