// Participant mail with the school's settings and its record in the correspondence tables,
// and the agent's notification mail with the INI account; against a real SMTP server and the
// embedded school database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/query.h"
#include "mail/mail_settings.h"
#include "mail/parsed_mail.h"
#include "mail/smtp_server.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"
#include "support/db_cell.h"

namespace ov::mail {
namespace {

using test::Cell;
using test::ParseMail;
using test::SmtpTestServer;

// Checks SendEMailAndLog and SendEmail against one shared SmtpTestServer and the fixture's
// embedded database. Each SendEMailAndLogTest writes the SMTP account into the school's EMAIL
// settings, opens a connection from fx.dm and notes how many mails the server already holds, so
// sent() returns only what the test itself caused. newMails and newCorrespondence count rows with
// id above 1, so the first row a test writes is expected at id 2. The AgentMail tests skip the
// school settings and put the account straight on fx.dm. kNow fixes the clock that the stored send
// time and the Message-ID depend on.
const LocalDateTime kNow{{2024, 3, 15}, {10, 20, 30, 0}};
constexpr int kParticipant = 1;  // a demo participant

// A function-local static, so every test in this file talks to the same server, started on first
// use; its received list only grows, which is why each fixture keeps a count taken at construction
// instead of expecting an empty list.
SmtpTestServer& Server() {
    static SmtpTestServer server;
    return server;
}

class SendEMailAndLogTest : public ::testing::Test {
protected:
    SendEMailAndLogTest() {
        // The server's test CA file is given so the STARTTLS handshake can verify the server's
        // certificate.
        fx.dm.caFile = Server().caFile().string();
        setting("mailServerSMTP", Server().host());
        setting("mailPortSMTP", std::to_string(Server().startTlsPort()));
        setting("mailTLS", "1");
        setting("mailAuth", "1");
        setting("mailUsr", Server().user());
        setting("mailPwdPlaintext", Server().password());
        // The connection is opened only after every setting is written.
        conn = fx.dm.CreateDefaultConnection();
        // Taken last, so every mail that reached the shared server before this test is left out of
        // sent().
        before = Server().received().size();
    }
    void setting(const std::string& ident, const std::string& value) {
        test::WriteSchoolSetting(*fx.check, "EMAIL", ident, value);
    }
    // Copies the whole received list and drops the first `before` entries; for example, with 7
    // mails already received and before = 7, one send leaves a vector of size 1.
    std::vector<test::ReceivedMail> sent() const {
        auto all = Server().received();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before));
        return all;
    }
    std::int64_t newMails() { return fx.count("mail", "id > 1"); }
    std::int64_t newCorrespondence() { return fx.count("korrespondenz", "id > 1"); }
    // To, subject and body are fixed. The subject has a dash and an umlaut and the body a bare \n,
    // so the tests can check header encoding, wire line endings and the stored text. Only bcc,
    // participant and cc vary.
    MailOutcome send(const std::string& bcc = "", int participant = kParticipant,
                     const std::string& cc = "") {
        return SendEMailAndLog(fx.dm, *conn, "anna@x.test", cc, bcc, "Ihr Zugang – Grüße",
                               "Hallo Anna,\nhier ist Ihr Link.", participant);
    }

    // Declared first, so fx exists when the constructor body reads fx.dm and fx.check.
    test::AgentFixture fx{kNow};
    std::unique_ptr<db::Connection> conn;
    std::size_t before = 0;
};

// Both the caller's BCC and the mailBCC setting end up as envelope recipients after the To
// address, and neither shows up as a header.
TEST_F(SendEMailAndLogTest, SendsWithTheSchoolSettingsAndRecordsUnderTheParticipant) {
    setting("mailBCC", "archiv@school.test");
    EXPECT_EQ(send("chef@school.test"), MailOutcome::Sent);

    const auto mails = sent();
    ASSERT_EQ(mails.size(), 1u) << Server().log();
    EXPECT_EQ(mails[0].listener, "starttls");
    EXPECT_EQ(mails[0].login, Server().user());
    EXPECT_EQ(mails[0].mailFrom, "info@skischule-sonnberg.example");
    EXPECT_EQ(mails[0].rcptTos,
              (std::vector<std::string>{"anna@x.test", "chef@school.test", "archiv@school.test"}));
    const auto mail = ParseMail(mails[0].data);
    EXPECT_EQ(mail.subject, "Ihr Zugang – Grüße");
    // On the wire each \n becomes CRLF and a final CRLF is added, while the stored text further
    // down keeps the caller's \n.
    EXPECT_EQ(mail.textBody, "Hallo Anna,\r\nhier ist Ihr Link.\r\n");
    EXPECT_EQ(mail.textEncoding, "quoted-printable");
    EXPECT_EQ(mail.header("From"), "info@skischule-sonnberg.example");
    EXPECT_EQ(mail.header("Reply-To"), "info@skischule-sonnberg.example");
    EXPECT_NE(mail.header("Sender").find("Skischule Sonnberg"), std::string::npos);
    EXPECT_FALSE(mail.hasHeader("Bcc"));
    // 15 × 3 × 2024; subject of 18 characters; "127.0.0.1" has 9; 45366 days + 10:20:30
    EXPECT_EQ(mail.header("Message-ID"), "<91080.18.54827.3919659630000@127.0.0.1>");

    ASSERT_EQ(newMails(), 1);
    ASSERT_EQ(newCorrespondence(), 1);
    // Both tables had only their id-1 row before, so the new rows are id 2.
    const std::int64_t mailId = 2, korId = 2;
    EXPECT_EQ(Cell(*fx.check, "mail", "id", mailId, "sender"), "info@skischule-sonnberg.example");
    EXPECT_EQ(Cell(*fx.check, "mail", "id", mailId, "empfaenger"), "anna@x.test");
    // cc and bcc stay empty in the mail row even though two BCC addresses were in the envelope.
    EXPECT_EQ(Cell(*fx.check, "mail", "id", mailId, "cc"), "");
    EXPECT_EQ(Cell(*fx.check, "mail", "id", mailId, "bcc"), "");
    EXPECT_EQ(Cell(*fx.check, "mail", "id", mailId, "betreff"), "Ihr Zugang – Grüße");
    EXPECT_EQ(Cell(*fx.check, "mail", "id", mailId, "text"), "Hallo Anna,\nhier ist Ihr Link.");
    // Equals kNow, so the stored send time comes from the fixture's clock.
    EXPECT_EQ(Cell(*fx.check, "mail", "id", mailId, "sendezeitpunkt"), "2024-03-15 10:20:30");
    EXPECT_EQ(Cell(*fx.check, "mail", "id", mailId, "eingang"), "0");
    EXPECT_EQ(Cell(*fx.check, "korrespondenz", "id", korId, "titel"), "Ihr Zugang – Grüße");
    // Category 2 comes from the KORRESPONDENZ settings; the test that deletes that section gets 0
    // instead.
    EXPECT_EQ(Cell(*fx.check, "korrespondenz", "id", korId, "id_kategorie"), "2");
    EXPECT_EQ(Cell(*fx.check, "korrespondenz", "id", korId, "id_kunde"), "1");
    // The correspondence row points to the mail row just written.
    EXPECT_EQ(Cell(*fx.check, "korrespondenz", "id", korId, "id_mail"), "2");
    EXPECT_EQ(Cell(*fx.check, "korrespondenz", "id", korId, "prioritaet"), "-1");
    EXPECT_EQ(Cell(*fx.check, "korrespondenz", "id", korId, "vertraulich"), "0");
    EXPECT_EQ(Cell(*fx.check, "korrespondenz", "id", korId, "id_dokument"), "<null>");
}

// Each case gives the caller's BCC string, the mailBCC setting, and the full envelope recipient
// list in order.
struct BccCase {
    std::string name;
    std::string callerBcc;
    std::string settingBcc;
    std::vector<std::string> expectedRecipients;
};

class BccRule : public SendEMailAndLogTest, public ::testing::WithParamInterface<BccCase> {};

// Only the two BCC inputs change; the outcome of send() is ignored and the envelope alone is
// checked.
TEST_P(BccRule, SettingsAddressAddedUnlessAlreadyThere) {
    setting("mailBCC", GetParam().settingBcc);
    send(GetParam().callerBcc);
    const auto mails = sent();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].rcptTos, GetParam().expectedRecipients);
}

// The cases show that ";" and a blank both split addresses, and that the setting's address is
// appended only when the caller's string does not already contain it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BccRule,
    ::testing::Values(
        BccCase{"NoneAtAll", "", "", {"anna@x.test"}},
        BccCase{"SettingOnly", "", "archiv@school.test", {"anna@x.test", "archiv@school.test"}},
        BccCase{"AlreadyInCallersList",
                "chef@school.test; archiv@school.test",
                "archiv@school.test",
                {"anna@x.test", "chef@school.test", "archiv@school.test"}},
        // A case-sensitive substring test: another spelling counts as another address.
        BccCase{"OtherSpelling",
                "ARCHIV@school.test",
                "archiv@school.test",
                {"anna@x.test", "ARCHIV@school.test"}},
        BccCase{"BlankSeparated",
                "a@school.test b@school.test",
                "",
                {"anna@x.test", "a@school.test", "b@school.test"}}),
    test::CaseName());

// Participant 0 still sends the mail but writes neither a mail row nor a correspondence row.
TEST_F(SendEMailAndLogTest, ParticipantZeroSendsButRecordsNothing) {
    send("", 0);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(newMails(), 0);
    EXPECT_EQ(newCorrespondence(), 0);
}

// The display name "Büro" is dropped from the envelope address, while the Cc header keeps the
// angle-bracket form.
TEST_F(SendEMailAndLogTest, CcAddressesReceiveTheMailByTheirHeader) {
    send("", kParticipant, "Büro <buero@school.test>");
    const auto mails = sent();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].rcptTos, (std::vector<std::string>{"anna@x.test", "buero@school.test"}));
    EXPECT_NE(ParseMail(mails[0].data).header("Cc").find("<buero@school.test>"), std::string::npos);
}

TEST_F(SendEMailAndLogTest, WithoutCorrespondenceSettingsTheCategoryIsZero) {
    // With the whole KORRESPONDENZ section gone, the record is still written, with category 0.
    fx.exec("DELETE FROM app_settings WHERE section = 'KORRESPONDENZ'");
    send();
    ASSERT_EQ(newCorrespondence(), 1);
    EXPECT_EQ(Cell(*fx.check, "korrespondenz", "id", 2, "id_kategorie"), "0");
}

// No error is raised, but the caller learns that nothing went out, the error log says so, and
// the participant's correspondence does not claim a mail that was never sent.
TEST_F(SendEMailAndLogTest, EmptyServerSendsNothingRecordsNothingAndSaysSo) {
    // An empty server name gives the NoSmtpServer outcome rather than an exception.
    setting("mailServerSMTP", "");
    // Seeded with Sent, so the later check proves that send() really returned something else.
    MailOutcome outcome = MailOutcome::Sent;
    EXPECT_NO_THROW(outcome = send());
    EXPECT_EQ(outcome, MailOutcome::NoSmtpServer);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(newMails(), 0);
    EXPECT_EQ(newCorrespondence(), 0);
    EXPECT_NE(test::readFile(fx.dm.dataFolder() / "errorlog.txt")
                  .find("anna@x.test: Kein SMTP-Server eingestellt: die E-Mail wurde nicht "
                        "gesendet."),
              std::string::npos);
    // ThrowIfNotSent turns a not-sent outcome into MailTransportError for callers that want an
    // exception.
    EXPECT_THROW(ThrowIfNotSent(outcome), MailTransportError);
}

TEST_F(SendEMailAndLogTest, FailedRecordIsNoError) {
    // The mail goes out and its mail row is kept even though the correspondence insert fails for
    // the unknown participant.
    EXPECT_NO_THROW(send("", 999999));  // no such participant
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(newMails(), 1);  // the mail row stays, the correspondence row could not be written
    EXPECT_EQ(newCorrespondence(), 0);
}

// ident and value name the EMAIL setting to overwrite; kind and inMessage give the expected error
// kind and a fragment of its text.
struct RefusalCase {
    std::string name;
    std::string ident;
    std::string value;
    MailTransportError::Kind kind;
    std::string inMessage;
};

class Refusal : public SendEMailAndLogTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, SendsNothingRecordsNothingAndSaysWhy) {
    const auto& c = GetParam();
    setting(c.ident, c.value);
    try {
        // A CC address is passed so that a refusal has to withhold it too.
        send("", kParticipant, "cc@x.test");
        FAIL() << "no error";
    } catch (const MailTransportError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos) << e.what();
        // The test account's password must not appear in the error text, whatever the refusal.
        EXPECT_EQ(std::string(e.what()).find(Server().password()), std::string::npos);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(newMails(), 0);
    EXPECT_EQ(newCorrespondence(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        // The workstation's mail program does not exist here: no switch to SMTP behind the
        // school's back, and the CC address gets nothing either.
        RefusalCase{"MapiChosen", "useSMTPClient", "0", MailTransportError::Kind::Config,
                    "EMAIL useSMTPClient"},
        RefusalCase{"WrongPassword", "mailPwdPlaintext", "nope", MailTransportError::Kind::Login,
                    "refused the login"},
        RefusalCase{"UnknownTlsMode", "mailTLS", "3", MailTransportError::Kind::Config,
                    "EMAIL mailTLS"},
        RefusalCase{"TlsRequiredButPlainPort", "mailTLS", "2", MailTransportError::Kind::Tls,
                    "127.0.0.1"}),
    test::CaseName());

TEST_F(SendEMailAndLogTest, ThePasswordIsMaskedInTheLogsFromThenOn) {
    send();
    // Logging is switched on only after the send, so this checks that a later debug line quoting
    // the password is written without it.
    fx.dm.logImport = true;
    fx.dm.LogDebugMsg("test", "echo " + Server().password());
    EXPECT_EQ(test::readFile(fx.dm.dataFolder() / "log_status.txt").find(Server().password()),
              std::string::npos);
}

// ---- the agent's notification mail ----

class AgentMail : public ::testing::Test {
protected:
    AgentMail() {
        // UseForAgentMail puts the server's account on fx.dm; these tests never touch the school's
        // EMAIL settings.
        test::UseForAgentMail(Server(), fx.dm);
        before = Server().received().size();
    }
    // Plain subtraction of sizes, which relies on the shared list only growing.
    std::size_t newlySent() const { return Server().received().size() - before; }

    test::AgentFixture fx{kNow};
    std::size_t before = 0;
};

// The To string mixes a display name and a comma list, and the envelope gets only the bare
// addresses. The sender is the INI user under the display name "OV Import", and the mail goes
// through the implicit-TLS listener.
TEST_F(AgentMail, GoesOutFromTheIniAccountAsOvImport) {
    EXPECT_EQ(SendEmail(fx.dm, "Übernahme – Buchung 4711", "Buchung übernommen.\nDanke.",
                        "Partner <partner@x.test>, zweite@x.test"),
              MailOutcome::Sent);
    ASSERT_EQ(newlySent(), 1u) << Server().log();
    const auto got = Server().received().back();
    EXPECT_EQ(got.listener, "implicit");
    EXPECT_EQ(got.login, Server().user());
    EXPECT_EQ(got.mailFrom, Server().user());
    EXPECT_EQ(got.rcptTos, (std::vector<std::string>{"partner@x.test", "zweite@x.test"}));
    const auto mail = ParseMail(got.data);
    EXPECT_EQ(mail.header("From"), "OV Import <" + Server().user() + ">");
    EXPECT_EQ(mail.subject, "Übernahme – Buchung 4711");
    // Unlike the participant mail's quoted-printable body, the agent's body is base64 in UTF-8.
    EXPECT_EQ(mail.textEncoding, "base64");
    EXPECT_EQ(mail.textCharset, "UTF-8");
    EXPECT_EQ(mail.textBody, "Buchung übernommen.\r\nDanke.\r\n");
}

// Nothing goes out and nothing is raised, but the caller is told why.
TEST_F(AgentMail, NothingSentIsSaidWithTheReason) {
    struct Case {
        std::string name;
        bool formImport;
        std::string server;
        MailOutcome outcome;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {"form import off", false, Server().host(), MailOutcome::FormMailOff,
              "Der E-Mail-Versand des Reservierungsformulars ist ausgeschaltet: die E-Mail wurde "
              "nicht gesendet."},
             {"no server", true, "", MailOutcome::NoSmtpServer,
              "Kein SMTP-Server eingestellt: die E-Mail wurde nicht gesendet."}}) {
        // Both fields are set on every pass, so the second case does not inherit the first case's
        // switch.
        fx.dm.importResForm = c.formImport;
        fx.dm.smtpServer = c.server;
        MailOutcome outcome = MailOutcome::Sent;
        EXPECT_NO_THROW(outcome = SendEmail(fx.dm, "s", "b", "partner@x.test")) << c.name;
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // NotSentText gives the same German reason that the transfer task reports.
        EXPECT_EQ(NotSentText(outcome), c.text) << c.name;
        EXPECT_EQ(newlySent(), 0u) << c.name;
    }
}

// smtpSSL 1 on the STARTTLS port and 0 on the plain port each send, and the listener that received
// each mail shows the mode actually used.
TEST_F(AgentMail, StartTlsAndPlainModes) {
    fx.dm.smtpSSL = 1;
    fx.dm.smtpPort = std::to_string(Server().startTlsPort());
    EXPECT_EQ(SendEmail(fx.dm, "s", "b", "partner@x.test"), MailOutcome::Sent);
    fx.dm.smtpSSL = 0;
    fx.dm.smtpPort = std::to_string(Server().plainPort());
    EXPECT_EQ(SendEmail(fx.dm, "s", "b", "partner@x.test"), MailOutcome::Sent);
    ASSERT_EQ(newlySent(), 2u);
    const auto all = Server().received();
    EXPECT_EQ(all[all.size() - 2].listener, "starttls");
    EXPECT_EQ(all.back().listener, "plain");
}

TEST_F(AgentMail, ErrorsReachTheCallerWithoutThePassword) {
    // A login refusal becomes MailTransportError of kind Login, and its text leaves out the wrong
    // password.
    fx.dm.smtpPwd = "Falsches-Passw0rt";
    try {
        static_cast<void>(SendEmail(fx.dm, "s", "b", "partner@x.test"));
        FAIL() << "sent";
    } catch (const MailTransportError& e) {
        EXPECT_EQ(e.kind(), MailTransportError::Kind::Login) << e.what();
        EXPECT_EQ(std::string(e.what()).find("Falsches-Passw0rt"), std::string::npos);
    }
    // An smtpSSL value outside the known modes is refused before anything reaches the server.
    fx.dm.smtpSSL = 7;
    EXPECT_THROW(static_cast<void>(SendEmail(fx.dm, "s", "b", "partner@x.test")),
                 MailTransportError);
    EXPECT_EQ(newlySent(), 0u);
}

}  // namespace
}  // namespace ov::mail
