/*
 * Starts a real FTP server for tests. It writes an embedded Python script into a temporary folder
 * and runs it as a child process, then waits until the script reports the port it listens on. The
 * script serves a root folder inside the temporary folder and appends each command line it
 * receives to a file, with the password masked. With TLS arguments it requires TLS on both the
 * control and the data channel. The constructor must return before port() is valid; commands() and
 * log() read the files the child writes, and stop() ends the child.
 */
#include "statistics/ftp_server.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ov::test {

namespace {

// The script runs under this fixed interpreter path, so the tests need python3 there, with the FTP
// library the script imports.
constexpr const char* kPython = "/usr/bin/python3";

// argv: root user password portfile commandfile [certfile keyfile explicit|implicit]
constexpr const char* kServerScript = R"py(
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, DTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, port_file, command_file = sys.argv[1:6]
tls = len(sys.argv) > 6

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
authorizer.add_user("nomkd", password, root, perm="elrw")
authorizer.add_user("nostor", password, root, perm="elrm")

commands = open(command_file, "a", buffering=1)

class Recording:
    def pre_process_command(self, line, cmd, arg):
        commands.write(("PASS ****" if cmd == "PASS" else line) + "\n")
        return super().pre_process_command(line, cmd, arg)

# Stored as received: the test compares the bytes that came over the wire.
class Verbatim:
    def _posix_ascii_data_wrapper(self, chunk):
        return chunk

if tls:
    from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler
    implicit = sys.argv[8] == "implicit"
    # A data channel that is polled for reading before its STOR arrived counts as closed by
    # the client and is dropped. libcurl starts the TLS handshake as soon as the data
    # connection stands, before the STOR, so the channel must stay while it is handshaking
    # (mended in pyftpdlib 1.5.8).
    class Data(Verbatim, TLS_DTPHandler):
        def readable(self):
            return self._ssl_accepting or super().readable()
    class Handler(Recording, TLS_FTPHandler):
        certfile = sys.argv[6]
        keyfile = sys.argv[7]
        tls_control_required = True
        tls_data_required = True
        dtp_handler = Data
        # Implicit TLS: the handshake comes first, the greeting goes out inside it.
        def handle(self):
            if implicit:
                self.secure_connection(self.ssl_context)
            super().handle()
else:
    class Data(Verbatim, DTPHandler):
        pass
    class Handler(Recording, FTPHandler):
        dtp_handler = Data

Handler.authorizer = authorizer
Handler.passive_ports = None
server = FTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()
)py";

// Reads the whole file as bytes. A file that does not exist yet yields an empty string, so
// commands() and log() can be called before the child has written anything.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// dir_ is declared before root_, so it is constructed first and root_ can be derived from its
// path; swapping those two members would read a TempDir that is not yet built.
FtpServer::FtpServer(Tls tls, const TestCertificates& certificates)
    : certificates_(certificates), root_(dir_.path() / "root") {
    std::filesystem::create_directories(root_);
    const auto script = dir_.path() / "ftp_server.py";
    // Each server writes its script, port file and command log into its own temporary folder, so
    // two servers never share them.
    std::ofstream(script) << kServerScript;
    const auto portFile = dir_.path() / "port";
    // The arguments follow the order in which the script reads sys.argv: script, root, user,
    // password, port file and command file. For TLS they go on with the certificate, the key and
    // the mode word.
    std::vector<std::string> args{
        script.string(), root_.string(),    user(),
        password(),      portFile.string(), (dir_.path() / "commands").string()};
    if (tls != Tls::None) {
        args.push_back(certificates_.certFile().string());
        args.push_back(certificates_.keyFile().string());
        args.emplace_back(tls == Tls::Implicit ? "implicit" : "explicit");
    }
    // Standard output and standard error go to files in the same folder, which log() later joins.
    process_ = std::make_unique<ChildProcess>(kPython, args, dir_.path(), dir_.path() / "out",
                                              dir_.path() / "err");
    // The server names its port once it listens; python needs a moment to start.
    for (int i = 0; i < 3000 && !std::filesystem::exists(portFile); ++i) {
        // A child that has already exited ends the wait at once, with its output in the message,
        // instead of using the full 3000 × 10 ms, about 30 seconds.
        if (!process_->running()) {
            throw std::runtime_error("the FTP server did not start: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No port file after every round means the child is still running but never reported a
    // listening socket.
    if (!std::filesystem::exists(portFile)) {
        throw std::runtime_error("the FTP server named no port: " + log());
    }
    // The script writes the port to a .part file and then renames it, so once the file exists it
    // is complete and std::stoi sees the whole number.
    port_ = std::stoi(readAll(portFile));
}

FtpServer::~FtpServer() = default;

// Splits the command log on newlines; each entry is one command line as the server received it, in
// arrival order.
std::vector<std::string> FtpServer::commands() const {
    std::vector<std::string> lines;
    std::istringstream in(readAll(dir_.path() / "commands"));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void FtpServer::stop() {
    // running() is checked first, so a second stop() or a child that has already exited is left
    // alone.
    if (process_->running()) {
        process_->kill();
    }
}

// Standard output comes first, then standard error; each is empty if its file is missing.
std::string FtpServer::log() const {
    return readAll(dir_.path() / "out") + readAll(dir_.path() / "err");
}

}  // namespace ov::test
