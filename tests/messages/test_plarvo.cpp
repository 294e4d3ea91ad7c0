// The portal-link messages: settings and their defaults, the due test on a fixed date, the
// language lists and text joining, and the check cycle's task sending to a real SMTP server
// and a fake WebSMS gateway on loopback, with the status rows and their history in the
// embedded school database.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/query.h"
#include "core/ini_secrets.h"
#include "core/setting_cipher.h"
#include "core/stop.h"
#include "mail/parsed_mail.h"
#include "mail/smtp_server.h"
#include "messages/plarvo_settings.h"
#include "messages/plarvo_token.h"
#include "net/fake_server.h"
#include "support/agent_fixture.h"
#include "support/db_cell.h"
#include "support/temp_dir.h"

namespace ov::messages {
namespace {

using test::FakeServer;
using test::SmtpTestServer;

// The fixture's clock reads this moment. Booking dates in the tests are chosen relative to it,
// such as a start two days ahead, or one day before it that no longer counts as served.
const LocalDateTime kNow{{2027, 1, 10}, {10, 0, 0, 0}};
constexpr const char* kPassPhrase = "Pist3";
// Every expected portal link is this base, a slash and the participant's GUID.
constexpr const char* kPortal = "https://portal.skischule-sonnberg.example/t";

// One SMTP server serves the whole test program and is built on first use. Its received list
// outlives each test, so mailsBefore marks where a test's own mails begin.
SmtpTestServer& Smtp() {
    static SmtpTestServer server;
    return server;
}

// The second group of the GUID is the participant id padded to four digits with zeros. For
// example, 101 gives 6F1C2A3B-0101-4D5E-8F90-A1B2C3D4E5F6, so each participant's expected link can
// be built in the test.
std::string Guid(int tnId) {
    return "6F1C2A3B-" + std::string(4 - std::to_string(tnId).size(), '0') + std::to_string(tnId) +
           "-4D5E-8F90-A1B2C3D4E5F6";
}

class PlarvoTest : public ::testing::Test {
protected:
    PlarvoTest() {
        fx.dm.caFile = Smtp().caFile().string();
        fx.dm.httpLimits.deadline = std::chrono::seconds(3);
        // The demo's own pending messages stay out of the way.
        fx.exec("DELETE FROM teilnehmer_guuid_email");
        fx.exec("DELETE FROM teilnehmer_guuid_sms");
        // Removing every plarvo setting starts each test from the built-in defaults unless the
        // test writes its own.
        fx.exec("DELETE FROM app_settings WHERE ident STARTING WITH 'plarvo'");
        // Mail goes to the SMTP test server with STARTTLS and a login, whose password is stored
        // under the plain-text setting.
        setting("EMAIL", "mailServerSMTP", Smtp().host());
        setting("EMAIL", "mailPortSMTP", std::to_string(Smtp().startTlsPort()));
        setting("EMAIL", "mailTLS", "1");
        setting("EMAIL", "mailAuth", "1");
        setting("EMAIL", "mailUsr", Smtp().user());
        setting("EMAIL", "mailPwdPlaintext", Smtp().password());
        // As in the communication tests, the pass phrase is stored before the SMS password is
        // encrypted with it.
        WriteIniSecret(*fx.dm.defaultIni, *FindIniSecret("SECURITY", "passPhrase"), kPassPhrase);
        setting("SMS", "interfaceType", "1");
        setting("SMS", "BenutzerSMS", "info@school.test");
        setting("SMS", "KennwortSMS", EncryptSetting("GatewayPw-9", kPassPhrase));
        setting("SMS", "urlWebSMSHttp_XML", gateway.url("/xml_interface/"));
        // By default the gateway accepts every SMS.
        gatewayAnswers("2000");
        conn = fx.dm.CreateDefaultConnection();
        // Counted after setup, so mails() returns only what this test sent.
        mailsBefore = Smtp().received().size();
    }
    void setting(const std::string& section, const std::string& ident, const std::string& val) {
        test::WriteSchoolSetting(*fx.check, section, ident, val);
    }
    void gatewayAnswers(const std::string& code) {
        // The description "refused <code>" is what the tests expect in log_err after a refusal.
        gateway.reply("POST", "/xml_interface/", 200,
                      "<Response><Code>" + code + "</Code><CodeDescription>refused " + code +
                          "</CodeDescription><TransferID>T1</TransferID></Response>",
                      "text/xml");
    }
    // A participant with a booking (journal entry `journal`) of course type 1 starting on
    // `von`, and a pending message row per channel asked for.
    void participant(int tnId, const std::string& email, const std::string& mobile,
                     const std::string& profile = "", const std::string& country = "DE") {
        // Empty email, mobile and profile values become SQL NULL through quoted(). The GUID comes
        // from Guid(). The profile and country code decide the languages, as
        // LanguagesAndTextJoining shows.
        fx.exec(
            "INSERT INTO teilnehmer (tn_id, nname, vname, sex, email, tel_mobil, profilkey, "
            "staatencode, werbung, guuid) VALUES (" +
            std::to_string(tnId) + ", 'Nach" + std::to_string(tnId) + "', 'Vor" +
            std::to_string(tnId) + "', 'W', " + quoted(email) + ", " + quoted(mobile) + ", " +
            quoted(profile) + ", '" + country + "', 0, CHAR_TO_UUID('" + Guid(tnId) + "'))");
    }
    void booking(int journal, int tnId, const std::string& von, int kurstyp = 1) {
        // The booking is neither cancelled nor marked invalid, with journal_typ 0. Its datum and
        // von are both the given start, which the due test compares with the fixture's clock.
        fx.exec(
            "INSERT INTO journal (j_id, kurstyp, datum, storno, journal_typ, teilnehmer, "
            "von, invalid_rec) VALUES (" +
            std::to_string(journal) + ", " + std::to_string(kurstyp) + ", '" + von + "', 0, 0, " +
            std::to_string(tnId) + ", '" + von + "', 0)");
    }
    void pending(const std::string& table, int tnId, int journal) {
        // Only tn_id and id_journal are set, so success stays NULL. That is the state the check
        // cycle picks up as pending.
        fx.exec("INSERT INTO " + table + " (tn_id, id_journal) VALUES (" + std::to_string(tnId) +
                ", " + std::to_string(journal) + ")");
    }
    // An empty value becomes the NULL keyword. Any other value is put between single quotes as it
    // is.
    static std::string quoted(const std::string& s) { return s.empty() ? "NULL" : "'" + s + "'"; }
    std::string status(const std::string& table, int tnId, const std::string& column) {
        db::Query q(*fx.check);
        q.setSql("SELECT " + column + " FROM " + table + " WHERE tn_id = :tn");
        q.set("tn", tnId);
        q.open();
        const std::string value = q.eof() ? "<none>" : q.field(0u).valueOr("<null>");
        q.transaction().commit();
        return value;
    }
    std::vector<test::ParsedMail> mails() const {
        std::vector<test::ParsedMail> parsed;
        const auto all = Smtp().received();
        for (std::size_t i = mailsBefore; i < all.size(); ++i) {
            parsed.push_back(test::ParseMail(all[i].data));
        }
        return parsed;
    }
    std::vector<std::string> smsTexts() const {
        std::vector<std::string> texts;
        for (const auto& r : gateway.requests()) {
            texts.push_back(r.body);
        }
        return texts;
    }
    std::string plarvoLog() const {
        // Read in binary, so the log's line endings stay as written.
        std::ifstream in(fx.dm.dataFolder() / "log_plarvo.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The fixture is built with kNow, so due tests and booking dates below are judged against that
    // moment.
    test::AgentFixture fx{kNow};
    FakeServer gateway;
    std::unique_ptr<db::Connection> conn;
    std::size_t mailsBefore = 0;
};

TEST_F(PlarvoTest, AnEmptySettingsTableGivesTheBuiltInDefaults) {
    // With an empty settings table, mails are on and SMS off, and the days-before and timeout
    // values are 0. Language arrays are indexed 0 German, 1 English, 2 French, 3 Italian, 4 Czech
    // and 5 Dutch, as the cases here and in the next test bear out.
    fx.exec("DELETE FROM app_settings");
    const TPlarvoSettings s(*conn);
    EXPECT_TRUE(s.plarvoSendMails());
    EXPECT_FALSE(s.plarvoSendSMS());
    EXPECT_EQ(s.plarvoDaysBefore(), 0);
    EXPECT_EQ(s.communicationTimeout(), 0);
    EXPECT_EQ(s.ShortLinkService(), "");
    // Mail texts end with the {$__TOKEN_URL$} placeholder, where the participant's link is put.
    // Lines are separated by CRLF.
    EXPECT_EQ(s.plarvoText()[0],
              "Dies ist Ihr persönlicher Zugangslink zum Kundenportal der Skischule.\r\n"
              "Sie finden darin wichtige Informationen zu Ihren Skikursen, zur Skischule sowie "
              "Ihre persönlichen Daten.\r\n\r\n"
              "Wir wünschen Ihnen viel Freude beim Erlernen und Verbessern unserer geliebten "
              "Sportart.\r\n"
              "Auf ein Feedback über Ihre Fortschritte und Ihr Erlebnis in unserer Skischule "
              "freuen wir uns.\r\n\r\n"
              "Der Skischulleiter und sein Team\r\n{$__TOKEN_URL$}");
    EXPECT_EQ(s.plarvoText()[3],
              "Questo è il tuo link di accesso personale al portale clienti della scuola di sci."
              "\r\nTroverete informazioni importanti sui vostri corsi di sci, la scuola di sci e "
              "i vostri dati personali.\r\n\r\nCi auguriamo che vi piaccia imparare e migliorare "
              "il nostro amato sport.\r\nSaremo lieti di ricevere i vostri commenti sui vostri "
              "progressi e sulla vostra esperienza nella nostra scuola di sci.\r\n\r\n"
              "Il direttore della scuola di sci e la sua squadra\r\n{$__TOKEN_URL$}");
    EXPECT_EQ(s.plarvoSubject()[2], "Bienvenue dans notre école de ski !");
    // Czech and Dutch participants read the English welcome.
    EXPECT_EQ(s.plarvoText()[4], s.plarvoText()[1]);
    EXPECT_EQ(s.plarvoSubject()[5], "Welcome to our ski school!");
    // SMS and offer texts use the {$LINK$} placeholder instead. The default SMS invitation is
    // nothing but the link.
    EXPECT_EQ(s.plarvoInvitation()[3], "{$LINK$}");
    EXPECT_EQ(s.CourseinfoInstructor()[0], "Ihre Kursinformationen: ");
    EXPECT_EQ(s.CourseinfoInstructor()[1], "Your course information: ");
    EXPECT_EQ(s.LinkEmailInvoice()[0], "Ihr Rechnungslink: {$__TOKEN_URL$}");
    EXPECT_EQ(s.LinkEmailInvoice()[2], "Your invoice link: {$__TOKEN_URL$}");
    EXPECT_EQ(s.LinkSmsOffer()[0], "Ihr Angebot: {$LINK$}");
    EXPECT_EQ(s.LinkSmsOffer()[5], "Your offer: {$LINK$}");
    EXPECT_EQ(s.LinkEmailOfferSubject()[1], "");
}

TEST_F(PlarvoTest, SettingsOfOneLanguageLeaveTheOthers) {
    // Each setting changes only its own language and kind. The settings live in different
    // sections: invoice, shop and offer.
    setting("RECHNUNG", "link_email_en", "Invoice: {$__TOKEN_URL$}");
    setting("ONLINE_SHOP", "plarvoTextCZ", "Odkaz: {$__TOKEN_URL$}");
    setting("ANGEBOT", "link_email_tinyurl", "1");
    setting("ONLINE_SHOP", "plarvoCommunicationTimeout", "4");
    const TPlarvoSettings s(*conn);
    EXPECT_EQ(s.LinkEmailInvoice()[1], "Invoice: {$__TOKEN_URL$}");
    EXPECT_EQ(s.LinkEmailInvoice()[2], "Your invoice link: {$__TOKEN_URL$}");
    EXPECT_EQ(s.plarvoText()[4], "Odkaz: {$__TOKEN_URL$}");
    // The link-shortening switch is separate per kind. Setting it for offers leaves it off for
    // invoices.
    EXPECT_TRUE(s.LinkEmailTinyurlOffer());
    EXPECT_FALSE(s.MailLinkTinyurlInvoice());
    EXPECT_EQ(s.communicationTimeout(), 4);
}

TEST_F(PlarvoTest, TheDueTestOnFixedDates) {
    struct Case {
        std::string daysBefore, timeout;
        OptionalDateTime from, last;
        bool due;
    };
    const auto day = [](int offset) { return OptionalDateTime(AddDays(kNow, offset)); };
    // With days-before d above 0, a start at most d days ahead is due: 3 days is due, 4 is not. A
    // past start or no start is also due. With d = 0, any start is due, even 300 days ahead. A
    // timeout t blocks a new attempt while the last one is no more than t days old: two days
    // blocks, three does not. No last attempt never blocks, and a negative timeout lets a same-day
    // attempt through. Both tests must pass: a start 5 days ahead stays not due even with the last
    // attempt 30 days old.
    const std::vector<Case> cases{
        {"3", "0", day(5), std::nullopt, false},  {"3", "0", day(4), std::nullopt, false},
        {"3", "0", day(3), std::nullopt, true},   {"3", "0", day(0), std::nullopt, true},
        {"3", "0", day(-1), std::nullopt, true},  {"3", "0", std::nullopt, std::nullopt, true},
        {"0", "0", day(300), std::nullopt, true}, {"0", "2", day(1), day(-2), false},
        {"0", "2", day(1), day(-3), true},        {"0", "2", day(1), std::nullopt, true},
        {"0", "-1", day(1), day(0), true},        {"3", "2", day(5), day(-30), false},
    };
    for (const auto& c : cases) {
        setting("ONLINE_SHOP", "plarvoDaysBefore", c.daysBefore);
        setting("ONLINE_SHOP", "plarvoCommunicationTimeout", c.timeout);
        // A new token is built after each pass writes its settings.
        const TPlarvoToken token(fx.dm, *conn);
        EXPECT_EQ(token.InTimeRange(c.from, c.last), c.due)
            << "days before " << c.daysBefore << ", timeout " << c.timeout << ", from "
            << (c.from ? c.from->toString() : "none") << ", last "
            << (c.last ? c.last->toString() : "none");
    }
}

TEST_F(PlarvoTest, LanguagesAndTextJoining) {
    setting("SMS", "SMS_TEXT_PLARVO_INVITATIONDE", "Hallo {$LINK$}");
    setting("SMS", "SMS_TEXT_PLARVO_INVITATIONFR", "Salut {$LINK$}");
    TPlarvoToken token(fx.dm, *conn);
    // With no profile, the country code is returned as it is. The profile "$3$1$" gives French,
    // then German. Neither a profile nor a country gives an empty list.
    participant(101, "a@x.test", "", "", "AT");
    participant(102, "b@x.test", "", "$3$1$", "NL");  // French, then German
    participant(103, "c@x.test", "", "", "");
    EXPECT_EQ(token.GetParticipantLanguages(101), "AT");
    EXPECT_EQ(token.GetParticipantLanguages(102), "FR,DE");
    EXPECT_EQ(token.GetParticipantLanguages(103), "");

    const auto& s = token.Settings();
    struct Case {
        std::string languages;
        std::string subject, text;
    };
    // Subjects are joined with " / " and texts with CRLF---CRLF, in the listed order. "AT" and an
    // empty list both yield German followed by English. A space separates languages as well as a
    // comma does.
    const std::vector<Case> cases{
        {"AT", s.plarvoSubject()[0] + " / " + s.plarvoSubject()[1],
         s.plarvoText()[0] + "\r\n---\r\n" + s.plarvoText()[1]},
        {"DE,FR", s.plarvoSubject()[0] + " / " + s.plarvoSubject()[2],
         s.plarvoText()[0] + "\r\n---\r\n" + s.plarvoText()[2]},
        {"cs it", s.plarvoSubject()[4] + " / " + s.plarvoSubject()[3],
         s.plarvoText()[4] + "\r\n---\r\n" + s.plarvoText()[3]},
        {"", s.plarvoSubject()[0] + " / " + s.plarvoSubject()[1],
         s.plarvoText()[0] + "\r\n---\r\n" + s.plarvoText()[1]},
    };
    for (const auto& c : cases) {
        const auto [subject, text] = token.GetEmailTexts(c.languages, PlarvoKind::Welcome);
        EXPECT_EQ(subject, c.subject) << c.languages;
        EXPECT_EQ(text, c.text) << c.languages;
    }
    // Invoice subjects are empty by default; the text falls back to the built-in constants.
    EXPECT_EQ(token.GetEmailTexts("XX", PlarvoKind::Invoice),
              std::make_pair(std::string(), std::string("Ihr Rechnungslink: {$__TOKEN_URL$}\r\n"
                                                        "---\r\nYour invoice link: "
                                                        "{$__TOKEN_URL$}")));
    // The SMS for "AT" is the German text alone, unlike the mail. "FR,DE" keeps the listed order,
    // and an unknown code gets the English offer text.
    EXPECT_EQ(token.GetSmsText("AT", PlarvoKind::Welcome), "Hallo {$LINK$}");
    EXPECT_EQ(token.GetSmsText("FR,DE", PlarvoKind::Welcome),
              "Salut {$LINK$}\r\n---\r\nHallo {$LINK$}");
    EXPECT_EQ(token.GetSmsText("XX", PlarvoKind::Offer), "Your offer: {$LINK$}");

    EXPECT_EQ(AppendSubject("", "B"), "B");
    EXPECT_EQ(AppendSubject("A", ""), "A");
    EXPECT_EQ(AppendText("", "B"), "B");
}

TEST_F(PlarvoTest, TheTaskMailsTheDueWelcomeAndRecordsIt) {
    // 101's profile selects French. 101 starts two days after now and is due.
    participant(101, "anna@x.test", "", "$3$", "AT");
    booking(9001, 101, "2027-01-12");
    pending("teilnehmer_guuid_email", 101, 9001);
    participant(102, "bert@x.test", "");
    booking(9002, 102, "2027-01-09");  // started yesterday: no longer served
    pending("teilnehmer_guuid_email", 102, 9002);
    participant(103, "@", "");  // no address to send to: a failed attempt, not a mail
    booking(9003, 103, "2027-01-12");
    pending("teilnehmer_guuid_email", 103, 9003);

    // CheckPlarvo runs the whole cycle on the agent and reports its state and counts.
    const TaskReport report = CheckPlarvo(fx.dm);
    EXPECT_EQ(report.state, TaskReport::State::Ran) << report.outcome;
    const auto sent = mails();
    ASSERT_EQ(sent.size(), 1u) << Smtp().log();
    const TPlarvoSettings s(*conn);
    EXPECT_EQ(sent[0].subject, "Bienvenue dans notre école de ski !");
    // The link replaces the placeholder right after the French signature and its CRLF.
    const std::string link = std::string(kPortal) + "/" + Guid(101);
    EXPECT_NE(sent[0].textBody.find("Le responsable de l'école de ski et son équipe\r\n" + link),
              std::string::npos)
        << sent[0].textBody;
    EXPECT_EQ(status("teilnehmer_guuid_email", 101, "success"), "1");
    EXPECT_EQ(status("teilnehmer_guuid_email", 101, "log_action"), "SEND");
    // 102's pending row is left unsent because its course already started.
    EXPECT_EQ(status("teilnehmer_guuid_email", 102, "success"), "<null>");
    // comm_type 0 marks the e-mail channel in plarvo_log. One SEND row without an error means only
    // 101's mail was logged as sent there.
    EXPECT_EQ(fx.count("plarvo_log", "comm_type = 0 AND log_action = 'SEND' AND log_err IS NULL"),
              1);
    // The mail is in the participant's correspondence.
    EXPECT_EQ(fx.count("korrespondenz", "id_kunde = 101"), 1);
    // Only what went out counts as sent.
    EXPECT_EQ(report.counts.at("emails"), 1);
    // 103's empty address is the one failure.
    EXPECT_EQ(report.counts.at("emailsFailed"), 1);

    // Sent rows are not selected again.
    CheckPlarvo(fx.dm);
    EXPECT_EQ(mails().size(), 1u);
}

TEST_F(PlarvoTest, TheTaskSendsTheSmsAndRecordsEveryAttempt) {
    setting("SMS", "SMS_TEXT_PLARVO_INVITATIONDE", "Ihr Portal: {$LINK$} - bis bald");
    // 101's "0664 1234567" becomes 436641234567 with the default area code 43. Profile "$1$"
    // selects the German text set above.
    participant(101, "", "0664 1234567", "$1$");
    booking(9001, 101, "2027-01-11");
    pending("teilnehmer_guuid_sms", 101, 9001);
    participant(102, "", "12");  // "4312": four digits
    booking(9002, 102, "2027-01-12");
    pending("teilnehmer_guuid_sms", 102, 9002);
    // A second booking of 101's after 102's: one SMS a run is all a participant gets.
    booking(9003, 101, "2027-01-13");
    pending("teilnehmer_guuid_sms", 101, 9003);

    const TaskReport report = CheckPlarvo(fx.dm);
    EXPECT_EQ(report.state, TaskReport::State::Ran) << report.outcome;
    // 102's number fails before any request and 101's second booking waits, so the gateway sees
    // exactly one SMS.
    ASSERT_EQ(gateway.requestCount(), 1u);
    const std::string body = gateway.lastRequest().body;
    EXPECT_NE(body.find(">436641234567</Recipient>"), std::string::npos) << body;
    const std::string text =
        "Ihr Portal: " + std::string(kPortal) + "/" + Guid(101) + " - bis bald";
    EXPECT_EQ(fx.count("teilnehmer_guuid_sms", "tn_id = 101 AND id_journal = 9001 AND success = 1"),
              1);
    EXPECT_EQ(fx.count("teilnehmer_guuid_sms",
                       "tn_id = 101 AND id_journal = 9003 AND success IS "
                       "NULL"),
              1);
    EXPECT_EQ(fx.count("sms_log", "id_teilnehmer = 101 AND mobil_empfaenger = '436641234567'"), 1);
    EXPECT_EQ(test::Cell(*fx.check, "sms_log", "id_teilnehmer", 101, "text"), text);
    EXPECT_EQ(status("teilnehmer_guuid_sms", 102, "success"), "0");
    // A number that is too short is recorded as a failed attempt with its own reason, and no
    // request is made.
    EXPECT_EQ(status("teilnehmer_guuid_sms", 102, "log_err"), "phone number too short");
    // Only what went out counts as sent.
    EXPECT_EQ(report.counts.at("sms"), 1);
    EXPECT_EQ(report.counts.at("smsFailed"), 1);
}

// A message commits its writes, each on its own, and nothing more: the settings are read once
// and the participants' data in one read-only transaction, which still sees every write
// committed after it began.
TEST_F(PlarvoTest, AMessageCommitsOnlyItsWrites) {
    // Two participants, each with a pending mail and SMS for booking tn + 8900 (9001 and 9002).
    for (const int tn : {101, 102}) {
        participant(tn, "p" + std::to_string(tn) + "@x.test", "0664 123456" + std::to_string(tn));
        booking(tn + 8900, tn, "2027-01-11");
        pending("teilnehmer_guuid_email", tn, tn + 8900);
        pending("teilnehmer_guuid_sms", tn, tn + 8900);
    }
    TPlarvoToken token(fx.dm, *conn);
    // 101's SMS and mail are sent before counting, so any work done only on the token's first use
    // stays out of the counts below.
    EXPECT_EQ(token.SendSms(101, 9001, "", "", ""), 0);
    EXPECT_EQ(token.SendEmail(101, 9001, "", "", ""), 0);
    // Counts the commits on conn during one send and checks that the send returned 0.
    const auto commitsOf = [&](const std::function<int()>& send) {
        const auto before = conn->stats().commits;
        EXPECT_EQ(send(), 0);
        return conn->stats().commits - before;
    };
    // The SMS: its two counters, its status row and its sms_log row.
    EXPECT_EQ(commitsOf([&] { return token.SendSms(102, 9002, "", "", ""); }), 4u);
    // The e-mail: the mail and its correspondence entry, and its status row.
    EXPECT_EQ(commitsOf([&] { return token.SendEmail(102, 9002, "", "", ""); }), 3u);
    // Two requests and two mails, one each for 101 and 102.
    EXPECT_EQ(gateway.requestCount(), 2u);
    EXPECT_EQ(mails().size(), 2u);
    for (const char* table : {"teilnehmer_guuid_email", "teilnehmer_guuid_sms"}) {
        EXPECT_EQ(status(table, 102, "success"), "1") << table;
    }
    // SmsSent reads the status row on every call. A success of 0 written from outside is seen at
    // once.
    EXPECT_TRUE(token.SmsSent(102, 9002));
    fx.exec("UPDATE teilnehmer_guuid_sms SET success = 0 WHERE tn_id = 102");
    EXPECT_FALSE(token.SmsSent(102, 9002));
}

TEST_F(PlarvoTest, AGatewayRefusalIsRecordedAsTheFailure) {
    gatewayAnswers("4019");
    participant(101, "", "0664 1234567");
    booking(9001, 101, "2027-01-11");
    pending("teilnehmer_guuid_sms", 101, 9001);
    TPlarvoToken token(fx.dm, *conn);
    // SendSms returns 0 even though the gateway refused. The refusal lands in the status row with
    // success 0 and the gateway's description, and no sms_log row is written.
    EXPECT_EQ(token.SendSms(101, 9001, "", "", ""), 0);
    EXPECT_EQ(status("teilnehmer_guuid_sms", 101, "success"), "0");
    EXPECT_EQ(status("teilnehmer_guuid_sms", 101, "log_err"), "refused 4019");
    EXPECT_EQ(fx.count("sms_log", "id_teilnehmer = 101"), 0);
}

TEST_F(PlarvoTest, AParticipantWithoutAUsableAddressIsRecordedAsFailed) {
    // Each pass deletes the status rows and participant 101 so the participant can be inserted
    // again with the next address. An empty address, "@" and " @ " all make SendEmail return 3 and
    // record "invalid email", and no mail leaves.
    for (const std::string email : {"", "@", " @ "}) {
        fx.exec("DELETE FROM teilnehmer_guuid_email");
        fx.exec("DELETE FROM teilnehmer WHERE tn_id = 101");
        participant(101, email, "");
        TPlarvoToken token(fx.dm, *conn);
        EXPECT_EQ(token.SendEmail(101, 0, "", "", ""), 3) << "'" << email << "'";
        EXPECT_EQ(status("teilnehmer_guuid_email", 101, "success"), "0");
        EXPECT_EQ(status("teilnehmer_guuid_email", 101, "log_err"), "invalid email");
    }
    EXPECT_TRUE(mails().empty());
}

TEST_F(PlarvoTest, TheOtherChannelTakesOverAndTheFailedRowsGo) {
    setting("ONLINE_SHOP", "plarvoSendSmsOnMailError", "1");
    participant(101, "@", "0664 1234567");
    booking(9001, 101, "2027-01-11");
    booking(9002, 101, "2027-01-20");
    pending("teilnehmer_guuid_email", 101, 9001);
    pending("teilnehmer_guuid_email", 101, 9002);
    TPlarvoToken token(fx.dm, *conn);
    // The failed mail (return 3) hands over to an SMS, which succeeds. Both of 101's pending mail
    // rows then disappear, including 9002's, which was never tried.
    EXPECT_EQ(token.SendEmail(101, 9001, "", "", ""), 3);
    EXPECT_EQ(gateway.requestCount(), 1u);
    EXPECT_EQ(status("teilnehmer_guuid_sms", 101, "success"), "1");
    EXPECT_EQ(fx.count("teilnehmer_guuid_email", "tn_id = 101"), 0);

    // An SMS that raises (the ASPSMS service cannot be reached) falls back to the e-mail.
    setting("ONLINE_SHOP", "plarvoSendMailOnSmsError", "1");
    setting("SMS", "interfaceType", "2");
    // Nothing listens on loopback port 1, so the ASPSMS send raises. SendSms still returns 0: the
    // mail goes out, its row is marked sent and the SMS row is removed.
    setting("SMS", "urlAspSmsSoap", "https://127.0.0.1:1/aspsmsx2.asmx");
    participant(102, "bert@x.test", "0664 7654321");
    booking(9003, 102, "2027-01-11");
    pending("teilnehmer_guuid_sms", 102, 9003);
    TPlarvoToken second(fx.dm, *conn);
    EXPECT_EQ(second.SendSms(102, 9003, "", "", ""), 0);
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(status("teilnehmer_guuid_email", 102, "success"), "1");
    EXPECT_EQ(fx.count("teilnehmer_guuid_sms", "tn_id = 102"), 0);
}

TEST_F(PlarvoTest, RepeatedFailuresAreReportedOnce) {
    participant(101, "", "");
    booking(9001, 101, "2027-01-11");
    TPlarvoToken token(fx.dm, *conn);
    for (int i = 1; i <= 5; ++i) {
        // Five failed attempts on 101's mail, each with its own text. The report carries the last
        // text and the count.
        token.SetSuccessEmail(false, 101, 9001, "mailbox full " + std::to_string(i));
    }
    // A row whose failures ended (sent after all, or ignored) is no longer anyone's concern.
    participant(102, "", "");
    booking(9002, 102, "2027-01-11");
    participant(103, "", "");
    booking(9003, 103, "2027-01-11");
    for (int i = 1; i <= 5; ++i) {
        token.SetSuccessEmail(false, 102, 9002, "timeout");
        token.SetSuccessEmail(false, 103, 9003, "timeout");
    }
    // 102 ends sent and 103 ends ignored, so only 101's failures remain open.
    token.SetSuccessEmail(true, 102, 9002);
    token.IgnoreEmail(103, 9003);
    for (int cycle = 0; cycle < 3; ++cycle) {
        const TaskReport report = CheckPlarvo(fx.dm);
        // Only the first cycle reports 101. After it the row carries FILELOG and the later cycles
        // report nothing.
        EXPECT_EQ(report.counts.at("failuresReported"), cycle == 0 ? 1 : 0);
    }
    const std::string log = plarvoLog();
    EXPECT_NE(log.find("[INFO] :: Tf_emailHandler.CheckPlarvo :: Type: EMAIL, Participant: 101, "
                       "Journal: 9001, Failures: 5, Last error: mailbox full 5"),
              std::string::npos)
        << log;
    // A second search for 101 starting after the first hit must find nothing, so the log holds
    // exactly one line for 101.
    EXPECT_EQ(log.find("Participant: 101", log.find("Participant: 101") + 1), std::string::npos);
    EXPECT_EQ(log.find("Participant: 102"), std::string::npos) << log;
    EXPECT_EQ(log.find("Participant: 103"), std::string::npos) << log;
    EXPECT_EQ(status("teilnehmer_guuid_email", 101, "log_action"), "FILELOG");
    EXPECT_EQ(status("teilnehmer_guuid_email", 101, "success"), "0");
    // Five failures also reached the retry limit: nothing more was tried.
    EXPECT_TRUE(mails().empty());
}

TEST_F(PlarvoTest, ThePortalAddressByCompany) {
    participant(101, "anna@x.test", "");
    booking(9001, 101, "2027-01-11", 1);
    booking(9002, 101, "2027-01-11", 2);
    // Course type 2 moves to company 2, while the booking of type 1 resolves through company 1's
    // portal row, as the fourth case shows.
    fx.exec("UPDATE kurstyp SET id_company = 2 WHERE kt_id = 2");
    struct Case {
        std::vector<std::pair<int, std::string>> rows;
        int journal;
        std::string domain;
    };
    // A booking uses its own company's portal row. Failing that, it uses company 1's row.
    // Otherwise the domain is empty: company 2's row alone does not serve company 1.
    const std::vector<Case> cases{
        {{}, 9001, ""},
        {{{1, "https://one.test"}}, 9002, "https://one.test"},
        {{{1, "https://one.test"}, {2, "https://two.test"}}, 9002, "https://two.test"},
        {{{1, "https://one.test"}, {2, "https://two.test"}}, 9001, "https://one.test"},
        {{{2, "https://two.test"}}, 9001, ""},
    };
    for (const auto& c : cases) {
        fx.exec("DELETE FROM customer_portal");
        for (const auto& [company, domain] : c.rows) {
            fx.exec("INSERT INTO customer_portal (id_company, domain) VALUES (" +
                    std::to_string(company) + ", '" + domain + "')");
        }
        TPlarvoToken token(fx.dm, *conn);
        EXPECT_EQ(token.GetDomain(c.journal), c.domain) << c.rows.size() << " rows";
    }
    // Without an address nothing is sent or recorded, so the row waits for the next cycle.
    fx.exec("DELETE FROM customer_portal");
    TPlarvoToken token(fx.dm, *conn);
    // With no portal address, SendEmail returns 2 and writes no status row, so the pending state
    // is kept for the next cycle.
    EXPECT_EQ(token.SendEmail(101, 9001, "", "", ""), 2);
    EXPECT_EQ(fx.count("teilnehmer_guuid_email"), 0);
    EXPECT_TRUE(mails().empty());
}

// Without an SMTP server no caller counts the portal-link mail as sent: the attempt is a failed
// one that says why, nothing enters the correspondence, and once the school sets a server the
// same rows go out.
TEST_F(PlarvoTest, WithoutAnSmtpServerNoMailCountsAsSent) {
    // The exact text expected in the error log, in the status row and in the task's failure list.
    const std::string notSent = "Kein SMTP-Server eingestellt: die E-Mail wurde nicht gesendet.";
    enum class Caller { Task, TaskPerAddress, OnlineBooking, MailForFailedSms };
    struct Case {
        std::string name;
        Caller caller;
        std::string emailSuccess, emailError;  // the e-mail status row after the attempt
        std::string smsSuccess;                // the SMS status row after the attempt
    };
    const std::vector<Case> cases{
        {"the task, a mail per participant", Caller::Task, "0", notSent, "<none>"},
        {"the task, a mail per address", Caller::TaskPerAddress, "0", notSent, "<none>"},
        {"a taken-over online booking", Caller::OnlineBooking, "0", notSent, "<none>"},
        // The SMS stays failed and is tried again; its stand-in mail is not marked at all.
        {"the mail standing in for a failed SMS", Caller::MailForFailedSms, "<none>", "<none>",
         "0"},
    };
    // The SMS channel is pointed at an unreachable ASPSMS address, so an SMS fails and the mail
    // fallback runs.
    setting("ONLINE_SHOP", "plarvoSendMailOnSmsError", "1");
    setting("SMS", "interfaceType", "2");  // the ASPSMS service, out of reach
    setting("SMS", "urlAspSmsSoap", "https://127.0.0.1:1/aspsmsx2.asmx");
    int tn = 500;
    for (const auto& c : cases) {
        // Each case gets its own participant tn, booking 9000 + tn and reservation 5000 + tn, so
        // the cases don't share rows.
        ++tn;
        const std::string email = "p" + std::to_string(tn) + "@x.test";
        participant(tn, email, "0664 12345" + std::to_string(tn));
        booking(9000 + tn, tn, "2027-01-11");
        // Only the per-address case sends one mail per address.
        setting("ONLINE_SHOP", "plarvoSendMultipleLinks",
                c.caller == Caller::TaskPerAddress ? "1" : "0");
        if (c.caller == Caller::Task || c.caller == Caller::TaskPerAddress) {
            pending("teilnehmer_guuid_email", tn, 9000 + tn);
        } else if (c.caller == Caller::MailForFailedSms) {
            pending("teilnehmer_guuid_sms", tn, 9000 + tn);
        } else {
            // For the online booking, a reservation taken over into the booking is what
            // HandleOnlineBooking starts from.
            fx.exec(
                "INSERT INTO reservierung (res_id, kurstyp, datum, verlaengerung, uebernommen, "
                "gutschein, platform, id_journal) VALUES (" +
                std::to_string(5000 + tn) + ", 1, '2027-01-11', 0, 1, 0, 0, " +
                std::to_string(9000 + tn) + ")");
        }
        // HandleOnlineBooking gives no report, so that route returns an empty one. Only the
        // fallback case checks the report's failures.
        const auto run = [&] {
            if (c.caller == Caller::OnlineBooking) {
                TPlarvoToken(fx.dm, *conn).HandleOnlineBooking(5000 + tn, "", "");
                return TaskReport{};
            }
            return CheckPlarvo(fx.dm);
        };

        // First run with no SMTP server, then a second run with the server set.
        setting("EMAIL", "mailServerSMTP", "");
        const std::size_t mailed = mails().size();
        const TaskReport report = run();
        EXPECT_EQ(mails().size(), mailed) << c.name;
        EXPECT_EQ(status("teilnehmer_guuid_email", tn, "success"), c.emailSuccess) << c.name;
        EXPECT_EQ(status("teilnehmer_guuid_email", tn, "log_err"), c.emailError) << c.name;
        EXPECT_EQ(status("teilnehmer_guuid_sms", tn, "success"), c.smsSuccess) << c.name;
        EXPECT_EQ(fx.count("korrespondenz", "id_kunde = " + std::to_string(tn)), 0) << c.name;
        // The error log names the address followed by the text.
        EXPECT_NE(test::readFile(fx.dm.dataFolder() / "errorlog.txt").find(email + ": " + notSent),
                  std::string::npos)
            << c.name;
        if (c.caller == Caller::MailForFailedSms) {
            ASSERT_EQ(report.failures.size(), 1u) << c.name;
            EXPECT_NE(report.failures[0].find(notSent), std::string::npos) << report.failures[0];
        }

        // Once the server is set, the same rows go out on the next run: one more mail, success 1,
        // and one correspondence entry.
        setting("EMAIL", "mailServerSMTP", Smtp().host());
        run();
        EXPECT_EQ(mails().size(), mailed + 1) << c.name;
        EXPECT_EQ(status("teilnehmer_guuid_email", tn, "success"), "1") << c.name;
        EXPECT_EQ(fx.count("korrespondenz", "id_kunde = " + std::to_string(tn)), 1) << c.name;
    }
}

TEST_F(PlarvoTest, SeveralParticipantsOfOneAddressGetOneMailWithTheirLinks) {
    // With plarvoSendMultipleLinks, addresses are compared after trimming spaces, so 101 and 102
    // share one mail.
    setting("ONLINE_SHOP", "plarvoSendMultipleLinks", "1");
    participant(101, "family@x.test", "");
    participant(102, " family@x.test ", "");
    participant(103, "single@x.test", "");
    for (const int tn : {101, 102, 103}) {
        booking(9000 + tn, tn, "2027-01-11");
        pending("teilnehmer_guuid_email", tn, 9000 + tn);
    }
    CheckPlarvo(fx.dm);
    const auto sent = mails();
    ASSERT_EQ(sent.size(), 2u);
    // A shared mail lists each participant's first and last name followed by that participant's
    // link, one per line.
    const std::string family = "Vor101 Nach101: " + std::string(kPortal) + "/" + Guid(101) +
                               "\r\nVor102 Nach102: " + kPortal + "/" + Guid(102) + "\r\n";
    EXPECT_NE(sent[0].textBody.find(family), std::string::npos) << sent[0].textBody;
    // A mail to a single participant carries the bare link, without the name.
    const std::string single = std::string("\r\n") + kPortal + "/" + Guid(103) + "\r\n";
    EXPECT_NE(sent[1].textBody.find(single), std::string::npos) << sent[1].textBody;
    EXPECT_EQ(sent[1].textBody.find("Vor103"), std::string::npos);
    // Each of the three participants' rows is marked sent, including both rows behind the shared
    // mail.
    EXPECT_EQ(fx.count("teilnehmer_guuid_email", "success = 1"), 3);
}

TEST_F(PlarvoTest, ABookingProcessGetsOneMailPerAddressAndPlacesWhatIsNotDue) {
    // Three days ahead is the limit here, so 104, starting in February, is not yet due.
    setting("ONLINE_SHOP", "plarvoDaysBefore", "3");
    struct Entry {
        int tn;
        std::string email, von;
        int process;
        std::string before;  // the e-mail status row's success before, "" for none
        bool cancelled;
    };
    const std::vector<Entry> entries{
        {101, "family@x.test", "2027-01-11", 77, "", false},
        {102, " family@x.test", "2027-01-12", 77, "0", false},  // failed once: tried again
        {103, "single@x.test", "2027-01-11", 77, "", false},
        {104, "later@x.test", "2027-02-20", 77, "", false},  // not due yet
        {105, "sent@x.test", "2027-01-11", 77, "1", false},  // already sent
        {106, "storno@x.test", "2027-01-11", 77, "", true},  // cancelled
        {107, "other@x.test", "2027-01-11", 78, "", false},  // another process
    };
    for (const auto& e : entries) {
        participant(e.tn, e.email, "");
        booking(9000 + e.tn, e.tn, e.von);
        fx.exec("UPDATE journal SET vorgang = " + std::to_string(e.process) +
                (e.cancelled ? ", storno = 1" : "") +
                " WHERE j_id = " + std::to_string(9000 + e.tn));
        if (!e.before.empty()) {
            fx.exec("INSERT INTO teilnehmer_guuid_email (tn_id, id_journal, success) VALUES (" +
                    std::to_string(e.tn) + ", " + std::to_string(9000 + e.tn) + ", " + e.before +
                    ")");
        }
    }
    TPlarvoToken token(fx.dm, *conn);
    // Only process 77's uncancelled bookings are handled. The third argument is added as a further
    // recipient of each mail.
    token.SendSingleEmailMultipleParticipants(77, "", "office@x.test");

    const auto sent = mails();
    ASSERT_EQ(sent.size(), 2u) << Smtp().log();
    const std::string family = "Vor101 Nach101: " + std::string(kPortal) + "/" + Guid(101) +
                               "\r\nVor102 Nach102: " + kPortal + "/" + Guid(102) + "\r\n";
    EXPECT_NE(sent[0].textBody.find(family), std::string::npos) << sent[0].textBody;
    EXPECT_NE(sent[1].textBody.find(std::string(kPortal) + "/" + Guid(103)), std::string::npos);
    EXPECT_EQ(sent[1].textBody.find("Vor103"), std::string::npos);
    const auto all = Smtp().received();
    // The family mail is the second-to-last one received, and it goes to the family address plus
    // the office address.
    EXPECT_EQ(all[all.size() - 2].rcptTos,
              (std::vector<std::string>{"family@x.test", "office@x.test"}));

    struct After {
        int tn;
        std::string success, action;
    };
    // 104's row is placed with success NULL and log_action PLACED. Cancelled 106 and 107, which
    // belongs to another process, get no row.
    for (const auto& a : std::vector<After>{{101, "1", "SEND"},
                                            {102, "1", "SEND"},
                                            {103, "1", "SEND"},
                                            {104, "<null>", "PLACED"},
                                            {105, "1", "PLACED"},  // untouched
                                            {106, "<none>", "<none>"},
                                            {107, "<none>", "<none>"}}) {
        EXPECT_EQ(status("teilnehmer_guuid_email", a.tn, "success"), a.success) << a.tn;
        EXPECT_EQ(status("teilnehmer_guuid_email", a.tn, "log_action"), a.action) << a.tn;
    }
}

TEST_F(PlarvoTest, ATakenOverOnlineBookingSendsOrPlacesPerChannel) {
    // With SMS switched on, a taken-over reservation writes a row per channel. The booking is sent
    // if due within three days and placed if later.
    setting("ONLINE_SHOP", "plarvoDaysBefore", "3");
    setting("ONLINE_SHOP", "plarvoSendSMS", "1");
    // Course type 2 is excluded from portal links altogether.
    fx.exec("UPDATE kurstyp SET ignore_plarvo_token = 1 WHERE kt_id = 2");
    struct Case {
        std::string name;
        std::string datum;
        bool takenOver, unpaid, includeReservations;
        int kurstyp;
        std::string email, sms;  // success of the status rows afterwards
    };
    const std::vector<Case> cases{
        {"due", "2027-01-11", true, false, false, 1, "1", "1"},
        {"not due yet", "2027-01-25", true, false, false, 1, "<null>", "<null>"},
        {"not taken over", "2027-01-11", false, false, false, 1, "<none>", "<none>"},
        {"unpaid reservation", "2027-01-11", true, true, false, 1, "<none>", "<none>"},
        {"unpaid reservation included", "2027-01-11", true, true, true, 1, "1", "1"},
        {"course type excluded", "2027-01-11", true, false, false, 2, "<none>", "<none>"},
    };
    int tn = 200;
    for (const auto& c : cases) {
        ++tn;
        setting("ONLINE_SHOP", "plarvoIncludeReservations", c.includeReservations ? "1" : "0");
        participant(tn, "p" + std::to_string(tn) + "@x.test", "0664 12345" + std::to_string(tn));
        booking(9000 + tn, tn, c.datum, c.kurstyp);
        // journal_typ 1 makes the booking an unpaid reservation. That case is served only when
        // plarvoIncludeReservations is set.
        fx.exec("UPDATE journal SET journal_typ = " + std::string(c.unpaid ? "1" : "0") +
                ", bezahlt = 0 WHERE j_id = " + std::to_string(9000 + tn));
        fx.exec(
            "INSERT INTO reservierung (res_id, kurstyp, datum, verlaengerung, uebernommen, "
            "gutschein, platform, id_journal) VALUES (" +
            std::to_string(5000 + tn) + ", " + std::to_string(c.kurstyp) + ", '" + c.datum +
            "', 0, " + (c.takenOver ? "1" : "0") + ", 0, 0, " + std::to_string(9000 + tn) + ")");
        const std::size_t mailed = mails().size();
        const std::size_t smsBefore = gateway.requestCount();
        TPlarvoToken token(fx.dm, *conn);
        token.HandleOnlineBooking(5000 + tn, "", "");
        EXPECT_EQ(status("teilnehmer_guuid_email", tn, "success"), c.email) << c.name;
        EXPECT_EQ(status("teilnehmer_guuid_sms", tn, "success"), c.sms) << c.name;
        EXPECT_EQ(mails().size() - mailed, c.email == "1" ? 1u : 0u) << c.name;
        EXPECT_EQ(gateway.requestCount() - smsBefore, c.sms == "1" ? 1u : 0u) << c.name;
        if (c.email == "<null>") {
            EXPECT_EQ(status("teilnehmer_guuid_email", tn, "log_action"), "PLACED") << c.name;
        }
    }
    // The channels follow the school's switches.
    setting("ONLINE_SHOP", "plarvoSendMails", "0");
    setting("ONLINE_SHOP", "plarvoSendSMS", "0");
    participant(301, "p301@x.test", "0664 1234301");
    booking(9301, 301, "2027-01-11");
    fx.exec(
        "INSERT INTO reservierung (res_id, kurstyp, datum, verlaengerung, uebernommen, gutschein, "
        "platform, id_journal) VALUES (5301, 1, '2027-01-11', 0, 1, 0, 0, 9301)");
    TPlarvoToken off(fx.dm, *conn);
    off.HandleOnlineBooking(5301, "", "");
    EXPECT_EQ(fx.count("teilnehmer_guuid_email", "tn_id = 301"), 0);
    EXPECT_EQ(fx.count("teilnehmer_guuid_sms", "tn_id = 301"), 0);
}

TEST_F(PlarvoTest, LinksAreShortenedOnlyThroughTheSchoolsService) {
    participant(101, "", "0664 1234567");
    booking(9001, 101, "2027-01-11");
    FakeServer shortener;
    shortener.reply("GET", "/api-create.php", 200, "https://s.test/abc", "text/plain");
    TPlarvoToken unset(fx.dm, *conn);
    const std::string link = std::string(kPortal) + "/" + Guid(101) + "?a=1&b=2";
    // Without a shortening service, the link comes back unchanged and no request is made.
    EXPECT_EQ(unset.ShortenLink(link), link);
    EXPECT_EQ(shortener.requestCount(), 0u);

    setting("ONLINE_SHOP", "plarvoShortLinkService", shortener.url("/"));
    TPlarvoToken token(fx.dm, *conn);
    EXPECT_EQ(token.ShortenLink(link), "https://s.test/abc");
    ASSERT_EQ(shortener.requestCount(), 1u);
    const auto request = shortener.lastRequest();
    // The whole link goes in the url parameter, percent-encoded (":", "/", "?", "=" and "&"). The
    // service's plain-text answer is the short link.
    EXPECT_EQ(request.target,
              "/api-create.php?url=https%3A%2F%2Fportal.skischule-sonnberg.example%2Ft%2F" +
                  Guid(101) + "%3Fa%3D1%26b%3D2");
    EXPECT_EQ(request.params.find("url")->second, link);

    EXPECT_EQ(token.SendSms(101, 9001, "", "", ""), 0);
    // The default SMS invitation is only {$LINK$}, so the logged text is the short link alone.
    EXPECT_EQ(test::Cell(*fx.check, "sms_log", "id_teilnehmer", 101, "text"), "https://s.test/abc");

    // An error answer from the service returns the original link.
    shortener.reply("GET", "/api-create.php", 500, "", "text/plain");
    EXPECT_EQ(token.ShortenLink(link), link);
}

// A stop requested while messages go out ends the run: the message it cut off and every row
// after it stay as they were (no failed attempt, no other channel taking over, no failed row
// deleted, no SMS counted that no gateway saw), and the stop reaches whoever ran the task.
TEST_F(PlarvoTest, AStopLeavesTheRowsAsTheyWere) {
    enum class Run { Task, MailPerAddress, TokenSms };
    struct Case {
        std::string name;
        Run run;
        std::string table;            // of the two participants' pending rows
        std::string email;            // both participants' address
        bool stopInTheGateway;        // else the stop is there before the run
        std::size_t gatewayRequests;  // the one the stop cut off, if any
        std::string emailA, smsA;     // success of the first participant's rows afterwards
    };
    const std::vector<Case> cases{
        {"the task's SMS", Run::Task, "teilnehmer_guuid_sms", "", true, 1, "<none>", "<null>"},
        // The first mail fails on its own (no address) and stays recorded; its SMS is cut off.
        {"the task's mails, the SMS taking over", Run::Task, "teilnehmer_guuid_email", "@", true, 1,
         "0", "<none>"},
        {"one mail for a booking process", Run::MailPerAddress, "teilnehmer_guuid_email",
         "family@x.test", false, 0, "<none>", "<none>"},
        {"an SMS, the mail taking over", Run::TokenSms, "teilnehmer_guuid_sms", "family@x.test",
         false, 0, "<none>", "<null>"},
    };
    // Both fallbacks are on, so the test also shows that a stop keeps the other channel from
    // taking over.
    setting("ONLINE_SHOP", "plarvoSendSmsOnMailError", "1");
    setting("ONLINE_SHOP", "plarvoSendMailOnSmsError", "1");
    const auto counter = [&](const char* generator) {
        db::Query q(*fx.check);
        q.setSql(std::string("SELECT GEN_ID(") + generator + ", 0) FROM RDB$DATABASE");
        q.open();
        const auto value = q.field(0u).asInt64();
        q.transaction().commit();
        return value;
    };
    int tn = 600;
    for (const auto& c : cases) {
        fx.exec("DELETE FROM teilnehmer_guuid_email");
        fx.exec("DELETE FROM teilnehmer_guuid_sms");
        // a's booking starts a day before b's, so a is handled first. Both bookings get process
        // number a, which the per-address run selects by.
        const int a = ++tn;
        const int b = ++tn;
        for (const int p : {a, b}) {
            participant(p, c.email, "0664 12345" + std::to_string(p));
            booking(9000 + p, p, p == a ? "2027-01-11" : "2027-01-12");
            fx.exec("UPDATE journal SET vorgang = " + std::to_string(a) +
                    " WHERE j_id = " + std::to_string(9000 + p));
            // The per-address run finds bookings through their process, so it gets no pending
            // rows.
            if (c.run != Run::MailPerAddress) {
                pending(c.table, p, 9000 + p);
            }
        }
        StopSource stop;
        fx.dm.setStopToken(stop.get_token());
        // The gateway requests the stop when the first SMS arrives, then stalls far beyond the
        // 3-second limit.
        gateway.on("POST", "/xml_interface/", [&](const httplib::Request&, httplib::Response& res) {
            stop.request_stop();
            // Answers only when the agent has long given up.
            gateway.stall(std::chrono::seconds(30));
            res.set_content("<Response><Code>2000</Code></Response>", "text/xml");
        });
        // Otherwise the stop is requested before the run begins.
        if (!c.stopInTheGateway) {
            stop.request_stop();
        }
        const std::size_t requests = gateway.requestCount();
        const auto requested = counter("gen_num_sms_send");
        const auto accepted = counter("gen_num_sms");
        const std::size_t mailed = mails().size();
        const std::size_t shown = fx.sink.messages().size();
        TPlarvoToken token(fx.dm, *conn);
        switch (c.run) {
            case Run::Task:
                EXPECT_THROW(CheckPlarvo(fx.dm), Cancelled) << c.name;
                break;
            case Run::MailPerAddress:
                EXPECT_THROW(token.SendSingleEmailMultipleParticipants(a, "", ""), Cancelled)
                    << c.name;
                break;
            case Run::TokenSms:
                EXPECT_THROW(token.SendSms(a, 9000 + a, "", "", ""), Cancelled) << c.name;
                break;
        }
        // The agent gets a new token so the stop doesn't carry over to the next case.
        fx.dm.setStopToken(StopToken());

        EXPECT_EQ(gateway.requestCount() - requests, c.gatewayRequests) << c.name;
        // gen_num_sms_send advances by exactly the requests the gateway saw, one or none.
        // gen_num_sms never advances.
        EXPECT_EQ(counter("gen_num_sms_send") - requested,
                  static_cast<std::int64_t>(c.gatewayRequests))
            << c.name;
        EXPECT_EQ(counter("gen_num_sms"), accepted) << c.name;
        EXPECT_EQ(mails().size(), mailed) << c.name;
        EXPECT_EQ(status("teilnehmer_guuid_email", a, "success"), c.emailA) << c.name;
        EXPECT_EQ(status("teilnehmer_guuid_sms", a, "success"), c.smsA) << c.name;
        const bool pendingB = c.run != Run::MailPerAddress;
        // b's pending row stays NULL where one was written, and b has no row in the other channel.
        EXPECT_EQ(status(c.table, b, "success"), pendingB ? "<null>" : "<none>") << c.name;
        EXPECT_EQ(status(c.table == "teilnehmer_guuid_sms" ? "teilnehmer_guuid_email"
                                                           : "teilnehmer_guuid_sms",
                         b, "success"),
                  "<none>")
            << c.name;
        EXPECT_EQ(fx.count("sms_log", "id_teilnehmer IN (" + std::to_string(a) + ", " +
                                          std::to_string(b) + ")"),
                  0)
            << c.name;
        EXPECT_EQ(fx.sink.messages().size(), shown) << c.name << ": a stop is no error to show";
    }
}

// The gateway took the SMS: a counter the database cannot advance leaves it sent, so it is
// neither sent again nor replaced by a mail.
TEST_F(PlarvoTest, AnSmsTheGatewayTookStaysSentWhenItsCounterFails) {
    setting("ONLINE_SHOP", "plarvoSendMailOnSmsError", "1");
    // Without the gen_num_sms sequence, the counter of accepted SMS cannot advance after the
    // gateway accepts.
    fx.exec("DROP PROCEDURE sel_keyfigures");
    fx.exec("DROP SEQUENCE gen_num_sms");
    participant(101, "anna@x.test", "0664 1234567");
    booking(9001, 101, "2027-01-11");
    pending("teilnehmer_guuid_sms", 101, 9001);
    // Two runs: the second must neither send the SMS again nor mail in its place.
    for (int run = 0; run < 2; ++run) {
        const TaskReport report = CheckPlarvo(fx.dm);
        EXPECT_EQ(report.state, TaskReport::State::Ran) << report.outcome;
    }
    EXPECT_EQ(gateway.requestCount(), 1u);
    EXPECT_TRUE(mails().empty());
    EXPECT_EQ(status("teilnehmer_guuid_sms", 101, "success"), "1");
    EXPECT_EQ(fx.count("sms_log", "id_teilnehmer = 101"), 1);
    const std::string errors = test::readFile(fx.dm.dataFolder() / "errorlog.txt");
    EXPECT_NE(errors.find("SMS sent, counter gen_num_sms not advanced"), std::string::npos)
        << errors;
}

// Whatever a mail server or gateway answered, the failed attempt is recorded: the text is cut
// to the column's 512 characters between two characters, and bytes that are no UTF-8 are
// replaced.
TEST_F(PlarvoTest, AFailureTextOfAnyBytesIsRecorded) {
    struct Case {
        std::string name, text, stored;
    };
    // The cut keeps at most 512 characters and never splits one. The emoji after 511 characters is
    // dropped whole. The lone non-UTF-8 byte becomes U+FFFD.
    const std::vector<Case> cases{
        {"an umlaut across byte 512", std::string(511, 'x') + "äbc", std::string(511, 'x') + "ä"},
        {"umlauts beyond byte 512", std::string(510, 'x') + "äöü", std::string(510, 'x') + "äö"},
        {"a character beyond the plane", std::string(511, 'x') + "😀", std::string(511, 'x')},
        {"Latin-1 from a mail server", "550 Empf\xE4nger unbekannt",
         "550 Empf\uFFFDnger unbekannt"},
        {"long ASCII", std::string(600, 'y'), std::string(512, 'y')},
    };
    TPlarvoToken token(fx.dm, *conn);
    int tn = 700;
    for (const auto& c : cases) {
        ++tn;
        participant(tn, "", "");
        booking(9000 + tn, tn, "2027-01-11");
        // The same text is recorded for both channels.
        token.SetSuccessEmail(false, tn, 9000 + tn, c.text);
        token.SetSuccessSMS(false, tn, 9000 + tn, c.text);
        struct Channel {
            const char* table;
            const char* idColumn;
            int commType;
        };
        // plarvo_log marks e-mail with comm_type 0 and SMS with 1, and its comm_id refers to the
        // status row's own id column.
        for (const Channel ch : {Channel{"teilnehmer_guuid_email", "tge_id", 0},
                                 Channel{"teilnehmer_guuid_sms", "tgs_id", 1}}) {
            EXPECT_EQ(status(ch.table, tn, "success"), "0") << c.name << " " << ch.table;
            EXPECT_EQ(status(ch.table, tn, "log_err"), c.stored) << c.name << " " << ch.table;
            // The attempt counts toward the retry limit.
            EXPECT_EQ(fx.count("plarvo_log",
                               "log_action = 'SEND' AND log_err IS NOT NULL AND "
                               "comm_type = " +
                                   std::to_string(ch.commType) + " AND comm_id IN (SELECT " +
                                   ch.idColumn + " FROM " + ch.table +
                                   " WHERE tn_id = " + std::to_string(tn) + ")"),
                      1)
                << c.name << " " << ch.table;
        }
    }
    EXPECT_TRUE(fx.sink.messages().empty());
}

TEST_F(PlarvoTest, AStatusWriteErrorIsASelfClosingMessage) {
    // Every insert into the e-mail status table raises a named exception.
    fx.exec("CREATE EXCEPTION plarvo_test_refused 'status refused'");
    fx.exec(
        "CREATE TRIGGER plarvo_test_refuse FOR teilnehmer_guuid_email BEFORE INSERT AS "
        "BEGIN EXCEPTION plarvo_test_refused; END");
    TPlarvoToken token(fx.dm, *conn);
    // Participant 101 doesn't exist; placing a mail needs only the status row. The exception's
    // text is shown once as an error that closes after 5000 ms, and no row remains.
    token.PlaceEmailForSend(101, 9001);
    const auto messages = fx.sink.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("status refused"), std::string::npos) << messages[0].text;
    EXPECT_EQ(messages[0].type, DlgType::Error);
    EXPECT_EQ(messages[0].closeMs, 5000);
    EXPECT_EQ(fx.count("teilnehmer_guuid_email"), 0);
}

TEST_F(PlarvoTest, AnOldDatabaseIsLeftAlone) {
    participant(101, "anna@x.test", "");
    booking(9001, 101, "2027-01-11");
    pending("teilnehmer_guuid_email", 101, 9001);
    // Setting an older schema version makes the cycle report Skipped. No mail leaves, and the
    // pending row stays NULL.
    fx.exec("UPDATE modify_db SET version = 201889");
    const TaskReport report = CheckPlarvo(fx.dm);
    EXPECT_EQ(report.state, TaskReport::State::Skipped);
    EXPECT_TRUE(mails().empty());
    EXPECT_EQ(status("teilnehmer_guuid_email", 101, "success"), "<null>");
}

}  // namespace
}  // namespace ov::messages
