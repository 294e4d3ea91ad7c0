// Sending over SMTP to a real server on 127.0.0.1: the TLS modes, login, and the failures a
// school meets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mime_message.h"
#include "mail/parsed_mail.h"
#include "mail/smtp_client.h"
#include "mail/smtp_server.h"
#include "support/case_name.h"

namespace ov::mail {
namespace {

using test::CaseName;
using test::SmtpTestServer;
using Kind = MailTransportError::Kind;

// Tests SendSmtpMessage directly, without the school database. Account builds an SmtpAccount for
// one of the shared server's three listeners, with its user, password and test CA, and Sample
// builds one fixed MIME message in which only the subject varies. SmtpSent sends that message in
// each TLS mode and checks the envelope, login and content as the server received them.
// SmtpFailure checks that each failure raises MailTransportError of the expected kind, without the
// password in its text, and that no mail arrives. Because the server is shared, every check
// compares against a count taken just before sending.
SmtpTestServer& Server() {
    static SmtpTestServer server;
    return server;
}

// The body has lines that are just "." or begin with "..", which must survive SMTP dot-stuffing
// unchanged; the bcc address belongs in the envelope only.
BuiltMessage Sample(const std::string& subject) {
    OutgoingMail m;
    m.fromAddress = "info@school.test";
    m.to = "anna@x.test";
    m.bcc = "office@school.test";
    m.subject = subject;
    m.body = "Grüß Gott\n.\n.. eine Zeile mit Punkt\nEnde";
    m.date = {{2024, 3, 15}, {10, 20, 30, 0}};
    return BuildMimeMessage(m);
}

enum class Port { Plain, StartTls, Implicit };

// The final return 0 is reached only for a value outside the enum.
int PortOf(Port p) {
    switch (p) {
        case Port::Plain:
            return Server().plainPort();
        case Port::StartTls:
            return Server().startTlsPort();
        case Port::Implicit:
            return Server().implicitTlsPort();
    }
    return 0;
}

// login decides only whether to authenticate; user and password are always filled with the
// server's account.
SmtpAccount Account(Port port, SmtpTlsMode mode, bool login) {
    SmtpAccount a;
    a.host = Server().host();
    a.port = PortOf(port);
    a.tlsMode = mode;
    a.authenticate = login;
    a.user = Server().user();
    a.password = Server().password();
    a.caFile = Server().caFile();
    // Generous limits keep a slow TLS handshake on a busy test machine from being counted as a
    // failure.
    a.connectTimeout = std::chrono::seconds(20);
    a.deadline = std::chrono::seconds(60);
    return a;
}

struct SentCase {
    std::string name;
    Port port;
    SmtpTlsMode mode;
    bool login;
    std::string listener;
};

class SmtpSent : public ::testing::TestWithParam<SentCase> {};

TEST_P(SmtpSent, ArrivesWithEnvelopeAndContent) {
    const auto& c = GetParam();
    // The case name and the non-ASCII "–" and "ä" make each subject distinct and test header
    // encoding.
    const std::string subject = "Ihre Buchung " + c.name + " – März";
    const std::size_t before = Server().received().size();
    SendSmtpMessage(Account(c.port, c.mode, c.login), Sample(subject));

    const auto all = Server().received();
    ASSERT_EQ(all.size(), before + 1) << Server().log();
    const auto& got = all.back();
    EXPECT_EQ(got.listener, c.listener);
    // A login is expected only in the cases that asked for one.
    EXPECT_EQ(got.login, c.login ? Server().user() : "");
    EXPECT_EQ(got.mailFrom, "info@school.test");
    EXPECT_EQ(got.rcptTos, (std::vector<std::string>{"anna@x.test", "office@school.test"}));
    const auto mail = test::ParseMail(got.data);
    EXPECT_EQ(mail.subject, subject);
    // Each dot line comes back exactly as written, with CRLF endings.
    EXPECT_EQ(mail.textBody, "Grüß Gott\r\n.\r\n.. eine Zeile mit Punkt\r\nEnde\r\n");
    EXPECT_FALSE(mail.hasHeader("Bcc"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SmtpSent,
    ::testing::Values(SentCase{"PlainWithoutLogin", Port::Plain, SmtpTlsMode::None, false, "plain"},
                      SentCase{"PlainWithLogin", Port::Plain, SmtpTlsMode::None, true, "plain"},
                      SentCase{"StartTls", Port::StartTls, SmtpTlsMode::StartTls, true, "starttls"},
                      SentCase{"ImplicitTls", Port::Implicit, SmtpTlsMode::Implicit, true,
                               "implicit"}),
    CaseName());

struct FailureCase {
    std::string name;
    std::function<SmtpAccount()> account;
    Kind kind;
    std::string inMessage;
};

// Each account is built in a lambda, so Account and the shared server are first called when a test
// runs, not when the cases are instantiated.
std::vector<FailureCase> FailureCases() {
    return {
        {"WrongPassword",
         [] {
             auto a = Account(Port::Implicit, SmtpTlsMode::Implicit, true);
             a.password = "Wrong-Passw0rd-xyz";
             return a;
         },
         Kind::Login, "refused the login"},
        {"StartTlsRequiredButNotOffered",
         [] { return Account(Port::Plain, SmtpTlsMode::StartTls, true); }, Kind::Tls,
         "does not offer STARTTLS"},
        {"CertificateNotTrusted",
         [] {
             auto a = Account(Port::Implicit, SmtpTlsMode::Implicit, true);
             a.caFile.clear();  // the system's CAs do not know the test CA
             return a;
         },
         Kind::Tls, "not trusted"},
        {"StartTlsCertificateNotTrusted",
         [] {
             auto a = Account(Port::StartTls, SmtpTlsMode::StartTls, true);
             a.caFile.clear();
             return a;
         },
         Kind::Tls, "not trusted"},
        {"LoginRequiredButNotGiven",
         [] { return Account(Port::Implicit, SmtpTlsMode::Implicit, false); }, Kind::Rejected,
         "530"},
        {"NoRecipient", [] { return Account(Port::Plain, SmtpTlsMode::None, false); }, Kind::Config,
         "no recipient"},
        {"HostNotUsable",
         [] {
             auto a = Account(Port::Plain, SmtpTlsMode::None, false);
             // A host containing "/" is refused as Config before any connection is made.
             a.host = "smtp.test/evil";
             return a;
         },
         Kind::Config, "not a usable address"},
    };
}

class SmtpFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SmtpFailure, IsReportedWithoutThePassword) {
    const auto& c = GetParam();
    const SmtpAccount account = c.account();
    BuiltMessage message = Sample("nicht zugestellt");
    // NoRecipient cannot be set up through the account alone, so the message's recipient list is
    // emptied here.
    if (c.name == "NoRecipient") {
        message.recipients.clear();
    }
    const std::size_t before = Server().received().size();
    try {
        SendSmtpMessage(account, message);
        FAIL() << "sent";
    } catch (const MailTransportError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos) << e.what();
        // Checks against the account's own password, which in WrongPassword is the wrong one that
        // was sent.
        EXPECT_EQ(std::string(e.what()).find(account.password), std::string::npos) << e.what();
    }
    EXPECT_EQ(Server().received().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmtpFailure, ::testing::ValuesIn(FailureCases()), CaseName());

TEST(SmtpFailure, ServerGone) {
    // A second server is started only to get a port number and then stopped, so the connection
    // goes to a port where nothing listens any more.
    SmtpTestServer gone;
    SmtpAccount account = Account(Port::Plain, SmtpTlsMode::None, false);
    account.port = gone.plainPort();
    gone.stop();
    try {
        SendSmtpMessage(account, Sample("niemand da"));
        FAIL() << "sent";
    } catch (const MailTransportError& e) {
        EXPECT_EQ(e.kind(), Kind::Connect) << e.what();
        // The Connect error names the address and port it tried.
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(account.port)),
                  std::string::npos)
            << e.what();
    }
}

TEST(SmtpCancel, AStopRequestedBeforeSendingSendsNothing) {
    std::stop_source stop;
    SmtpAccount account = Account(Port::Plain, SmtpTlsMode::None, false);
    account.stopToken = stop.get_token();
    // The stop is requested before the call, so SendSmtpMessage throws Cancelled rather than
    // MailTransportError, and the server receives nothing.
    stop.request_stop();
    const std::size_t before = Server().received().size();
    EXPECT_THROW(SendSmtpMessage(account, Sample("abgebrochen")), Cancelled);
    EXPECT_EQ(Server().received().size(), before);
}

}  // namespace
}  // namespace ov::mail
