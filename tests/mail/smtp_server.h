#pragma once

// A real SMTP server for tests: Debian's aiosmtpd (smtp_server.py beside this file), run by the
// system python as a child process, listening on 127.0.0.1 with ephemeral ports:
//   - plain:     no STARTTLS offered, login possible but not required
//   - STARTTLS:  STARTTLS required, then login required
//   - implicit:  TLS from the first byte, login required
// TLS uses the test CA's server certificate for 127.0.0.1. Every message it accepts is kept
// with its envelope; the test reads them back. Stopped with the object.
//
//     ov::test::SmtpTestServer smtp;
//     ... send to smtp.host(), smtp.startTlsPort(), smtp.user(), smtp.password() ...
//     const auto mails = smtp.received();

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/fake_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ov {
class Tdm_data;
}  // namespace ov

namespace ov::test {

struct ReceivedMail {
    std::string listener;  // "plain", "starttls" or "implicit"
    std::string login;     // the user that logged in; empty without login
    std::string mailFrom;  // envelope sender
    std::vector<std::string> rcptTos;
    std::string data;  // the message as received
};

class SmtpTestServer {
public:
    explicit SmtpTestServer(const TestCertificates& certificates = TestCertificates::shared());
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;
    ~SmtpTestServer();

    std::string host() const { return "127.0.0.1"; }
    int plainPort() const { return plainPort_; }
    int startTlsPort() const { return startTlsPort_; }
    int implicitTlsPort() const { return implicitTlsPort_; }
    const std::filesystem::path& caFile() const { return certificates_.caFile(); }
    std::string user() const { return "school@skischule.test"; }
    std::string password() const { return "Smtp-Test-Passw0rd"; }

    // Every message accepted so far, in the order they arrived.
    std::vector<ReceivedMail> received() const;

    // Ends the server: its ports no longer answer.
    void stop();
    // What the server wrote to standard error, for the message of a failing test.
    std::string log() const;

private:
    const TestCertificates& certificates_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    int plainPort_ = 0;
    int startTlsPort_ = 0;
    int implicitTlsPort_ = 0;
};

// The agent's own notification account (INI smtp*) on `server`'s implicit-TLS port, logging
// in as its user, with the reservation-form import on so that the agent sends at all.
void UseForAgentMail(const SmtpTestServer& server, Tdm_data& dm);

}  // namespace ov::test
