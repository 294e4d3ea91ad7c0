/*
 * Runs a private Dovecot POP3 server for tests, inside a temporary folder that holds its
 * configuration, TLS key, password file and maildir. The constructor builds that folder and calls
 * start(), which picks free ports, writes the configuration, forks and execs dovecot in the
 * foreground and waits until all three listeners accept connections, trying up to five times.
 * stop() ends the master process and is also what the destructor and the constructor's error path
 * call before removing the folder. Tests put mail in with addMessage, read it back through
 * messageFiles and its wrappers, and cut live sessions with breakSessions. When run as root, the
 * mailbox belongs to nobody and the password file to the dovecot group.
 */
#include "net/dovecot_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ov::test {
namespace {

namespace fs = std::filesystem;

// Every failure in the harness ends in this exception, with a prefix that names the harness.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("Dovecot test server: " + what);
}

// Must be called straight after the failing call, before anything else can change errno.
[[noreturn]] void failErrno(const std::string& what) {
    fail(what + ": " + std::strerror(errno));
}

// Closes the descriptor it owns when the scope ends, including when fail throws; copying is
// deleted so the descriptor is closed only once, and a negative value means there is nothing to
// close.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Builds an IPv4 address with the port in network byte order, and throws when the text is not a
// dotted IPv4 address.
sockaddr_in loopback(const std::string& address, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        fail("bad address " + address);
    }
    return addr;
}

// A port that was free a moment ago. Dovecot binds its listeners itself, so there is a short
// race with other programs; start() tries again with new ports when Dovecot cannot bind.
int freePort(const std::string& address) {
    const Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) {
        failErrno("socket");
    }
    // Port 0 lets the kernel pick any free port; getsockname then reads back the one it chose, and
    // closing the socket frees it again for Dovecot.
    sockaddr_in addr = loopback(address, 0);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        failErrno("cannot bind to " + address);
    }
    socklen_t len = sizeof addr;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        failErrno("getsockname");
    }
    return ntohs(addr.sin_port);
}

// True only when a blocking TCP connect succeeds; the connection is closed again at once.
bool accepts(const std::string& address, int port) {
    const Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) {
        return false;
    }
    const sockaddr_in addr = loopback(address, port);
    return ::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

void writeFile(const fs::path& file, std::string_view text, mode_t mode) {
    const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        failErrno("cannot write " + file.string());
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // Loops because write may take only part of the text; EINTR retries, and a result of 0 is
        // treated as an error so the loop cannot spin forever.
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failErrno("cannot write " + file.string());
        }
        done += static_cast<std::size_t>(n);
    }
    // The mode given to open applies only to newly created files and is reduced by the umask, so
    // fchmod sets it exactly.
    if (::fchmod(fd.get(), mode) != 0) {
        failErrno("chmod " + file.string());
    }
}

// The whole file as raw bytes; a file that cannot be opened yields an empty string rather than an
// exception.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void makeDir(const fs::path& dir, mode_t mode, uid_t uid, gid_t gid) {
    // An existing folder is accepted; chmod then sets the mode whatever the umask or an earlier
    // run left behind, and chown is tried only as root.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        failErrno("mkdir " + dir.string());
    }
    if (::chmod(dir.c_str(), mode) != 0) {
        failErrno("chmod " + dir.string());
    }
    if (::geteuid() == 0 && ::chown(dir.c_str(), uid, gid) != 0) {
        failErrno("chown " + dir.string());
    }
}

std::string userName(uid_t uid) {
    // Both lookups feed the configuration's internal user settings and throw when the id has no
    // entry.
    const passwd* pw = ::getpwuid(uid);
    if (pw == nullptr) {
        fail("no user name for uid " + std::to_string(uid));
    }
    return pw->pw_name;
}

std::string groupName(gid_t gid) {
    const group* gr = ::getgrgid(gid);
    if (gr == nullptr) {
        fail("no group name for gid " + std::to_string(gid));
    }
    return gr->gr_name;
}

// The dovecot binary lives in /usr/sbin, which is not on every user's PATH.
std::string dovecotBinary() {
    for (const char* candidate : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    // Neither path holds an executable dovecot, so the message points to the packages to install.
    fail("dovecot not found (Debian packages dovecot-core and dovecot-pop3d; scripts/setup)");
}

// The delivery number in a maildir file name, which Dovecot keeps when it moves the file
// from new/ to cur/ and appends its flags.
unsigned long deliveryNumber(const fs::path& file) {
    const std::string name = file.filename().string();
    const std::size_t q = name.find('Q');
    // Reads the digits after the first 'Q' that addMessage put into the name, so
    // "12.M5P9Q3.ovtest" gives 3; a name without a Q counts as 0.
    return q == std::string::npos ? 0 : std::strtoul(name.c_str() + q + 1, nullptr, 10);
}

// The defaults '?' and -1 are what a process that has vanished, or whose stat text cannot be
// parsed, reports.
struct ProcessState {
    std::string command;
    char state = '?';
    pid_t parent = -1;
};

// From /proc/PID/stat: "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
ProcessState processState(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    ProcessState p;
    const std::size_t open = stat.find('(');
    // Searching for the last ')' keeps parentheses inside the command name from cutting it short;
    // the state letter and the parent pid follow.
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return p;
    }
    p.command = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    long parent = -1;
    rest >> p.state >> parent;
    p.parent = static_cast<pid_t>(parent);
    return p;
}

}  // namespace

// If anything fails after mkdtemp, the catch block stops Dovecot and removes the folder, because a
// constructor that throws never runs its destructor.
DovecotServer::DovecotServer(const TestCertificates& certificates) : certificates_(certificates) {
    // Unix socket paths are short (108 bytes): a long TMPDIR would break Dovecot's sockets.
    fs::path base = fs::temp_directory_path();
    // A base path longer than 40 characters falls back to /tmp, leaving room for the run/ folder
    // and the socket names below it.
    if (base.string().size() > 40) {
        base = "/tmp";
    }
    std::string pattern = (base / "ov_dovecot_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path it created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        failErrno("cannot create a temporary folder");
    }
    dir_ = pattern;
    try {
        // Dovecot's unprivileged processes and the mail user walk through this folder.
        if (::chmod(dir_.c_str(), 0755) != 0) {
            failErrno("chmod " + dir_.string());
        }
        // As root the mailbox is owned by nobody; otherwise the mail user is simply the starting
        // user.
        const bool root = ::geteuid() == 0;
        if (root) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr) {
                fail("user nobody does not exist");
            }
            mailUid_ = nobody->pw_uid;
            mailGid_ = nobody->pw_gid;
        } else {
            mailUid_ = ::geteuid();
            mailGid_ = ::getegid();
        }

        // The key is read by Dovecot's configuration process, which runs as the starting user.
        fs::create_directory(dir_ / "tls");
        fs::permissions(dir_ / "tls", fs::perms::owner_all);
        fs::copy_file(certificates_.certFile(), dir_ / "tls" / "cert.pem");
        // The key is written through writeFile so it ends up with mode 0600 no matter what the
        // source file's mode is.
        writeFile(dir_ / "tls" / "key.pem", readFile(certificates_.keyFile()), 0600);

        // Read by the auth process, which runs as the "dovecot" user when started as root.
        const std::string passwdLine = user() + ":{PLAIN}" + password() + "::::::\n";
        const fs::path passwdFile = dir_ / "passwd";
        if (root) {
            writeFile(passwdFile, passwdLine, 0640);
            const group* dovecotGroup = ::getgrnam("dovecot");
            if (dovecotGroup == nullptr) {
                fail("group dovecot does not exist (is dovecot-core installed?)");
            }
            if (::chown(passwdFile.c_str(), 0, dovecotGroup->gr_gid) != 0) {
                failErrno("chown " + passwdFile.string());
            }
        } else {
            writeFile(passwdFile, passwdLine, 0600);
        }

        // The mail folder stays open to others so the mail user can reach its own mailbox, which
        // is closed to everyone else; Dovecot needs all three maildir subfolders.
        makeDir(dir_ / "mail", 0755, ::geteuid(), ::getegid());
        mailDir_ = dir_ / "mail" / user();
        makeDir(mailDir_, 0700, mailUid_, mailGid_);
        for (const char* sub : {"new", "cur", "tmp"}) {
            makeDir(mailDir_ / sub, 0700, mailUid_, mailGid_);
        }
        makeDir(dir_ / "run", 0755, ::geteuid(), ::getegid());
        makeDir(dir_ / "state", 0750, ::geteuid(), ::getegid());

        start();
    } catch (...) {
        stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        throw;
    }
}

DovecotServer::~DovecotServer() {
    stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

// Every path points into the temporary folder, and instance_name reuses the folder name, so
// parallel servers stay apart.
void DovecotServer::writeConfig() const {
    const bool root = ::geteuid() == 0;
    const std::string d = dir_.string();
    std::ostringstream c;
    c << "# Written by the test harness; nothing here is read from /etc/dovecot.\n"
      << "base_dir = " << d << "/run\n"
      << "state_dir = " << d << "/state\n"
      << "log_path = " << d << "/dovecot.log\n"
      << "instance_name = " << dir_.filename().string() << "\n"
      << "protocols = pop3\n"
      << "listen = 127.0.0.1\n"
      << "ssl = yes\n"
      << "ssl_cert = <" << d << "/tls/cert.pem\n"
      << "ssl_key = <" << d << "/tls/key.pem\n"
      << "ssl_min_protocol = TLSv1.2\n"
      << "disable_plaintext_auth = no\n"
      << "auth_mechanisms = plain login\n"
      // A refused login is answered at once: tests never wait for a brute-force brake.
      << "auth_failure_delay = 0\n"
      << "mail_location = maildir:" << mailDir_.string() << "\n"
      << "first_valid_uid = " << mailUid_ << "\n"
      << "first_valid_gid = " << mailGid_ << "\n"
      << "passdb {\n"
      << "  driver = passwd-file\n"
      << "  args = scheme=PLAIN " << d << "/passwd\n"
      << "}\n"
      << "userdb {\n"
      << "  driver = static\n"
      << "  args = uid=" << mailUid_ << " gid=" << mailGid_ << " home=" << mailDir_.string() << "\n"
      << "}\n"
      << "service anvil {\n"
      << "  unix_listener anvil-auth-penalty {\n"
      << "    mode = 0\n"
      << "  }\n";
    // Without root nothing can chroot, so the chroot settings of these services are emptied.
    if (!root) {
        c << "  chroot =\n";
    }
    c << "}\n"
      << "service pop3-login {\n"
      << "  inet_listener pop3 {\n"
      << "    port = " << startTlsPort_ << "\n"
      << "  }\n"
      << "  inet_listener pop3s {\n"
      << "    port = " << implicitTlsPort_ << "\n"
      << "    ssl = yes\n"
      << "  }\n"
      << "  inet_listener pop3plain {\n"
      << "    address = " << plainHost() << "\n"
      << "    port = " << plainPort_ << "\n"
      << "  }\n";
    if (!root) {
        c << "  chroot =\n";
    }
    c << "}\n"
      << "local " << plainHost() << " {\n"
      << "  ssl = no\n"
      << "}\n";
    // Without root, Dovecot's internal and login processes run as the current user and group.
    if (!root) {
        const std::string me = userName(::geteuid());
        c << "default_internal_user = " << me << "\n"
          << "default_internal_group = " << groupName(::getegid()) << "\n"
          << "default_login_user = " << me << "\n";
    }
    writeFile(dir_ / "dovecot.conf", c.str(), 0644);
}

void DovecotServer::start() {
    static constexpr int kAttempts = 5;
    const std::string binary = dovecotBinary();
    const std::string config = (dir_ / "dovecot.conf").string();
    const std::string output = (dir_ / "dovecot.out").string();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        startTlsPort_ = freePort(host());
        implicitTlsPort_ = freePort(host());
        plainPort_ = freePort(plainHost());
        // Both TLS listeners use the same host, so equal numbers would collide; that attempt is
        // skipped. The plain port is on another address and may repeat a number.
        if (implicitTlsPort_ == startTlsPort_) {
            continue;
        }
        writeConfig();

        // argv points into strings that stay alive until execv, and it is built before fork so the
        // child allocates nothing.
        std::vector<char*> argv;
        std::string arg0 = binary;
        std::string foreground = "-F";
        std::string configFlag = "-c";
        std::string configArg = config;
        for (std::string* a : {&arg0, &foreground, &configFlag, &configArg}) {
            argv.push_back(a->data());
        }
        argv.push_back(nullptr);

        // Taken before fork: if the parent died before prctl took effect, the child's getppid
        // differs and it exits instead of running Dovecot.
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            failErrno("fork");
        }
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec. A test binary that dies
            // takes its Dovecot with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            // Output is appended, so every attempt's messages are still in dovecot.out for the
            // final error.
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // pid_ is set before waiting so that stop can end and reap a master that never starts
        // listening.
        pid_ = pid;
        if (waitUntilListening()) {
            return;
        }
        stop();
    }
    fail("did not start; its output:\n" + readFile(output) + "\nits log:\n" + log());
}

// Polls every 20 ms for up to 30 seconds. It returns false as soon as the master has exited, and
// true once all three ports accept connections.
bool DovecotServer::waitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;  // typically a port taken meanwhile
        }
        if (accepts(host(), startTlsPort_) && accepts(host(), implicitTlsPort_) &&
            accepts(plainHost(), plainPort_)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Does nothing without a child. SIGTERM comes first, the exit is polled every 10 ms for 20
// seconds, then SIGKILL and a blocking wait follow. Resetting pid_ makes a second call harmless.
void DovecotServer::stop() noexcept {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // Dovecot stops its own processes before it exits; a master that hangs is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

// Finds the pop3 processes whose parent is this master and are not zombies, kills each one, waits
// until each is gone or a zombie, and returns how many there were.
int DovecotServer::breakSessions() {
    // Dovecot's master starts one "pop3" process per logged-in session.
    std::vector<pid_t> sessions;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const ProcessState p = processState(std::stoi(name));
        if (p.parent == pid_ && p.command == "pop3" && p.state != 'Z') {
            sessions.push_back(std::stoi(name));
        }
    }
    for (const pid_t session : sessions) {
        ::kill(session, SIGKILL);
    }
    // Gone (or a zombie, its sockets closed) before the test goes on.
    for (const pid_t session : sessions) {
        while (true) {
            const ProcessState p = processState(session);
            // A session that has already vanished reads as parent -1, which also ends the wait.
            if (p.parent != pid_ || p.state == 'Z') {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return static_cast<int>(sessions.size());
}

void DovecotServer::addMessage(std::string_view raw) {
    // The counter goes up before the name is built, so the first message carries Q1.
    ++delivered_;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // The maildir way: written under tmp/, then moved into new/ in one step, so Dovecot
    // never sees half a message.
    const std::string name = std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_usec) + "P" +
                             std::to_string(::getpid()) + "Q" + std::to_string(delivered_) +
                             ".ovtest";
    const fs::path tmp = mailDir_ / "tmp" / name;
    writeFile(tmp, raw, 0600);
    // As root the file is handed to the mail user, so Dovecot's mail process can read it and later
    // move it.
    if (::geteuid() == 0 && ::chown(tmp.c_str(), mailUid_, mailGid_) != 0) {
        failErrno("chown " + tmp.string());
    }
    fs::rename(tmp, mailDir_ / "new" / name);
}

// Lists the regular files in new/ and cur/ and sorts them by delivery number, because the
// directory order is unspecified and Dovecot renames files when it moves them.
std::vector<fs::path> DovecotServer::messageFiles() const {
    std::vector<fs::path> files;
    for (const char* sub : {"new", "cur"}) {
        for (const auto& entry : fs::directory_iterator(mailDir_ / sub)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return deliveryNumber(a) < deliveryNumber(b);
    });
    return files;
}

std::vector<std::string> DovecotServer::storedMessages() const {
    std::vector<std::string> messages;
    for (const auto& file : messageFiles()) {
        messages.push_back(readFile(file));
    }
    return messages;
}

std::size_t DovecotServer::storedMessageCount() const {
    return messageFiles().size();
}

void DovecotServer::clearMailbox() {
    // Removes only the message files in new/ and cur/; the folders themselves and tmp/ stay.
    for (const auto& file : messageFiles()) {
        fs::remove(file);
    }
}

// Dovecot's own log as configured in log_path, read whole; it is empty before Dovecot has written
// it.
std::string DovecotServer::log() const {
    return readFile(dir_ / "dovecot.log");
}

}  // namespace ov::test
