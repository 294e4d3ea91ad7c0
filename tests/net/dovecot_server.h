#pragma once

// A real POP3 server for tests: Debian's Dovecot, started as a child process with a
// configuration of its own in a temporary folder (nothing of the system's instance is used or
// touched), listening on loopback addresses only, with ephemeral ports:
//   - plain:      127.0.0.2, no STARTTLS offered (a server that cannot do TLS)
//   - STARTTLS:   127.0.0.1, plain until STLS
//   - implicit:   127.0.0.1, TLS from the first byte
// TLS uses the test CA's server certificate for 127.0.0.1 (TestCertificates). One mail user
// with a maildir in the temporary folder; the test puts messages into it and looks at what is
// left. Stopped (SIGTERM, waited for) with the object.
//
//     ov::test::DovecotServer dovecot;
//     dovecot.addMessage("Subject: hi\r\n\r\nbody\r\n");
//     ... POP3 client on dovecot.host(), dovecot.implicitTlsPort(), dovecot.user(), ...
//     EXPECT_EQ(dovecot.storedMessageCount(), 0u);
//
// Run as root, the mail user's files belong to "nobody" (Dovecot refuses root as mail user);
// run as another user, every Dovecot process runs as that user.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/fake_server.h"

namespace ov::test {

class DovecotServer {
public:
    explicit DovecotServer(const TestCertificates& certificates = TestCertificates::shared());
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;
    ~DovecotServer();

    std::string host() const { return "127.0.0.1"; }  // STARTTLS and implicit TLS
    std::string plainHost() const { return "127.0.0.2"; }
    int plainPort() const { return plainPort_; }
    int startTlsPort() const { return startTlsPort_; }
    int implicitTlsPort() const { return implicitTlsPort_; }
    const std::filesystem::path& caFile() const { return certificates_.caFile(); }

    std::string user() const { return "school"; }
    std::string password() const { return "Pop3-Test-Passw0rd"; }
    // The agent's client settings (net::Pop3Settings; a template, so that this library needs
    // none of the agent's) for the implicit-TLS listener and the mail user.
    template <class Pop3Settings>
    Pop3Settings implicitTlsSettings() const {
        Pop3Settings s;
        s.host = host();
        s.port = std::to_string(implicitTlsPort());
        s.tlsMode = decltype(s.tlsMode)::Implicit;
        s.user = user();
        s.password = password();
        s.caFile = caFile();
        return s;
    }

    // Delivers a message into the mailbox, byte for byte (use CRLF line ends: a POP3 server
    // sends LF as CRLF). Messages are numbered in the order they were added.
    void addMessage(std::string_view raw);
    // Messages in the mailbox, as stored, in the order they were added.
    std::vector<std::string> storedMessages() const;
    std::size_t storedMessageCount() const;
    // Empties the mailbox.
    void clearMailbox();

    // Kills the processes that serve logged-in POP3 sessions, as a server crash or a network
    // failure would: their connections break, the server goes on accepting new ones.
    // Returns how many sessions were broken.
    int breakSessions();

    // Dovecot's own log, for the message of a failing test.
    std::string log() const;

private:
    void writeConfig() const;
    void start();
    void stop() noexcept;
    bool waitUntilListening();
    std::vector<std::filesystem::path> messageFiles() const;

    const TestCertificates& certificates_;
    std::filesystem::path dir_;
    std::filesystem::path mailDir_;
    uid_t mailUid_ = 0;
    gid_t mailGid_ = 0;
    int plainPort_ = 0;
    int startTlsPort_ = 0;
    int implicitTlsPort_ = 0;
    pid_t pid_ = -1;
    unsigned long delivered_ = 0;
};

}  // namespace ov::test
