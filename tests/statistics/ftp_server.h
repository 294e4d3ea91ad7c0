#pragma once

// A real FTP server for tests: Debian's pyftpdlib, run by the system's python as a child
// process on 127.0.0.1 with an ephemeral port and a root folder of its own (a temporary
// folder, "/" to the client). Plain, or with TLS required for the login and the data, explicit
// (AUTH TLS) or implicit (TLS from the first byte), with the test CA's certificate for 127.0.0.1.
// Stored files keep the bytes that came over the wire, also in ASCII mode, so a test compares them
// byte for byte. Every command the server received is recorded (the password masked). Stopped with
// the object, or by stop() to play a server that is gone.
//
// Users: user() may do everything; "nomkd" (same password) may not create folders; "nostor"
// may create folders but not store files.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/fake_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ov::test {

class FtpServer {
public:
    enum class Tls { None, Explicit, Implicit };
    explicit FtpServer(Tls tls = Tls::None,
                       const TestCertificates& certificates = TestCertificates::shared());
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;
    ~FtpServer();

    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    std::string user() const { return "collect"; }
    std::string password() const { return "Ftp-Test-Passw0rd"; }
    const std::filesystem::path& caFile() const { return certificates_.caFile(); }
    // The folder the client sees as "/".
    const std::filesystem::path& root() const { return root_; }

    // The command lines received so far, in order ("PASS ****").
    std::vector<std::string> commands() const;
    // Ends the server; later connections are refused.
    void stop();
    // pyftpdlib's own output, for the message of a failing test.
    std::string log() const;

private:
    const TestCertificates& certificates_;
    TempDir dir_;
    std::filesystem::path root_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace ov::test
