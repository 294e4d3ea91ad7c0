// The school's SMS settings, phone numbers, the SMS counters and the SMS log, on the embedded
// school database, with a fake WebSMS gateway and a fake ASPSMS service on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/query.h"
#include "core/ini_secrets.h"
#include "core/setting_cipher.h"
#include "messages/communication.h"
#include "messages/sms.h"
#include "net/fake_server.h"
#include "support/agent_fixture.h"
#include "support/db_cell.h"

namespace ov::messages {
namespace {

using test::FakeServer;

// Pass phrase stored in the default INI's SECURITY section. The SMS password setting is encrypted
// with it, and settings read with it decrypt that setting.
constexpr const char* kPassPhrase = "Pist3";
// Plain gateway password, so tests can look for it in requests, status texts, logs and the list of
// known secrets.
constexpr const char* kPassword = "GatewayPw-9";

TEST(ConvertPhoneNumber, NormalisesEveryForm) {
    struct Case {
        std::string input;
        int areaCode;
        std::string number;
    };
    // The cases pin down the normalisation. "0664/1234567" loses its leading 0 and gains 43. "+49
    // (0) 171 123" keeps its own country code and drops the "(0)". "079 123 45 67" with area code
    // 41 becomes 41791234567. Letters are skipped wherever they stand. Input with no digits yields
    // the bare area code, but a "+" or "00" followed by no digits yields an empty string. Thirty
    // digits pass with no length limit.
    const std::vector<Case> cases{
        {"+43 (0) 664 1234567", 43, "436641234567"},
        {"0043 664 1234567", 43, "436641234567"},
        {"0664/1234567", 43, "436641234567"},
        {"664 1234567", 43, "436641234567"},
        {"  +43-664-123 45 67  ", 43, "436641234567"},
        {"436641234567", 43, "436641234567"},
        {"+49 (0) 171 123", 43, "49171123"},
        {"0041 79 123 45 67", 43, "41791234567"},
        {"079 123 45 67", 41, "41791234567"},
        // A national number beginning with the area code's digits is taken as international.
        {"4312345", 43, "4312345"},
        {"(0)664 1234567", 43, "436641234567"},
        {"", 43, "43"},
        {"   ", 43, "43"},
        {"abc", 43, "43"},
        {"Handy: 0664 12ab34567", 43, "436641234567"},
        {"+abc", 43, ""},
        {"00", 43, ""},
        {"1234", 43, "431234"},
        {"0664", 43, "43664"},
        {"+4312", 43, "4312"},
        {"123456789012345678901234567890", 43, "43123456789012345678901234567890"},
        {"+123456789012345678901234567890", 43, "123456789012345678901234567890"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertPhoneNumber(c.input, c.areaCode), c.number)
            << "'" << c.input << "' with " << c.areaCode;
    }
}

// Settings are written through the check connection before conn is created. Every settings or
// communication object built on conn afterwards reads them.
class CommunicationTest : public ::testing::Test {
protected:
    CommunicationTest() {
        // The agent's HTTPS client must trust the fake gateway's certificate.
        fx.dm.caFile = gateway.caFile().string();
        fx.dm.httpLimits.deadline = std::chrono::seconds(3);
        // The pass phrase goes into the INI before the password setting is encrypted with it, so
        // the code under test finds both.
        WriteIniSecret(*fx.dm.defaultIni, *FindIniSecret("SECURITY", "passPhrase"), kPassPhrase);
        // In these tests, interface type 1 sends through the WebSMS XML interface and type 2
        // through the ASPSMS SOAP service.
        setting("interfaceType", "1");
        setting("BenutzerSMS", "info@school.test");
        setting("KennwortSMS", EncryptSetting(kPassword, kPassPhrase));
        setting("absenderSMS", "Sonnberg");
        // Both gateways point at the same fake server, on different paths.
        setting("urlWebSMSHttp_XML", gateway.url("/xml_interface/"));
        setting("urlAspSmsSoap", gateway.url("/aspsmsx2.asmx"));
        conn = fx.dm.CreateDefaultConnection();
    }
    void setting(const std::string& ident, const std::string& value) {
        test::WriteSchoolSetting(*fx.check, "SMS", ident, value);
    }
    // GEN_ID with a step of 0 reads a sequence's current value without advancing it. The commit
    // keeps the check connection from holding a read transaction open between calls.
    std::int64_t counter(const std::string& generator) {
        db::Query q(*fx.check);
        q.setSql("SELECT GEN_ID(" + generator + ", 0) FROM RDB$DATABASE");
        q.open();
        const auto value = q.field(0u).asInt64();
        q.transaction().commit();
        return value;
    }
    // Canned WebSMS reply with the given code, the description "desc <code>" and transfer ID T1.
    // Tests then find either the transfer ID or that description in the status.
    void webSmsAnswers(const std::string& code) {
        gateway.reply("POST", "/xml_interface/", 200,
                      "<Response><Code>" + code + "</Code><CodeDescription>desc " + code +
                          "</CodeDescription><TransferID>T1</TransferID></Response>",
                      "text/xml");
    }

    test::AgentFixture fx;
    FakeServer gateway;
    std::unique_ptr<db::Connection> conn;
};

TEST_F(CommunicationTest, SettingsDefaultsWithoutRows) {
    // Deleting every SMS row and the areaCode row makes each setting fall back to its built-in
    // default.
    fx.exec("DELETE FROM app_settings WHERE section = 'SMS' OR ident = 'areaCode'");
    const TOVCommunicationSettings s(*conn, kPassPhrase);
    EXPECT_EQ(s.SmsInterfaceType, 1);
    EXPECT_EQ(s.Benutzer, "");
    EXPECT_EQ(s.Kennwort, "");
    EXPECT_EQ(s.Absender, "");
    EXPECT_EQ(s.AspSmsAffiliateId, "");
    EXPECT_EQ(s.WebSmsTypeAccountLogin, "email");
    EXPECT_EQ(s.WebSmsUrlHttpXml, kWebSmsDefaultUrl);
    EXPECT_EQ(s.AreaCode, 43);
    EXPECT_EQ(s.AspSmsUrlSoap, "");
    EXPECT_EQ(s.AspSmsNamespace, kAspSmsDefaultNamespace);
}

TEST_F(CommunicationTest, ThePasswordIsDecipheredOrEmpty) {
    struct Case {
        std::string stored;
        std::string passPhrase;
        std::string password;
    };
    // Any stored value that does not decrypt gives an empty password rather than an exception.
    // That covers the wrong pass phrase, text that isn't Base64, a Base64 value too short to be a
    // stored one, and a password saved in plain text.
    const std::vector<Case> cases{
        {EncryptSetting(kPassword, kPassPhrase), kPassPhrase, kPassword},
        {EncryptSetting(kPassword, kPassPhrase), "Other", ""},
        {"not base64 !!", kPassPhrase, ""},
        {"QUJD", kPassPhrase, ""},
        {kPassword, kPassPhrase, ""},  // typed in plain: not a stored value
    };
    for (const auto& c : cases) {
        setting("KennwortSMS", c.stored);
        EXPECT_EQ(TOVCommunicationSettings(*conn, c.passPhrase).Kennwort, c.password) << c.stored;
    }
}

TEST_F(CommunicationTest, WebSmsOf161CharactersToTwoNumbersCountsFour) {
    webSmsAnswers("2000");
    const auto sendBefore = counter("gen_num_sms_send");
    const auto sentBefore = counter("gen_num_sms");
    TOVCommunication comm(fx.dm, *conn);
    std::string status = "old";
    // The arguments are two numbers and a 161-character text, one more than a single SMS holds.
    EXPECT_TRUE(comm.sendSMS("436641234567,491711234567", std::string(161, 'x'), 2, 0, status));
    // On acceptance the status is overwritten with the gateway's transfer ID.
    EXPECT_EQ(status, "TransferID: T1");
    // gen_num_sms_send grows by 2 and gen_num_sms by 4: two numbers, each receiving the text in
    // two parts.
    EXPECT_EQ(counter("gen_num_sms_send") - sendBefore, 2);
    EXPECT_EQ(counter("gen_num_sms") - sentBefore, 4);

    const auto body = gateway.lastRequest().body;
    // The request carries the decrypted password, and the login goes out with the default type
    // "email".
    EXPECT_NE(body.find("<AccountPass>GatewayPw-9</AccountPass>"), std::string::npos) << body;
    EXPECT_NE(body.find("<AccountLogin Type=\"email\">info@school.test</AccountLogin>"),
              std::string::npos);
    // The decrypted password is registered among the known secrets. The status-log test below
    // shows that such a value does not reach the log file.
    const auto secrets = fx.dm.KnownSecrets();
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), kPassword), secrets.end());
}

TEST_F(CommunicationTest, ARefusalCountsOnlyTheRequestedSms) {
    webSmsAnswers("4019");
    const auto sendBefore = counter("gen_num_sms_send");
    const auto sentBefore = counter("gen_num_sms");
    TOVCommunication comm(fx.dm, *conn);
    std::string status;
    // On a refusal, sendSMS returns false and the status becomes the gateway's description. The
    // requested SMS is still counted in gen_num_sms_send, but nothing is counted in gen_num_sms.
    EXPECT_FALSE(comm.sendSMS("436641234567", "Hallo", 1, 0, status));
    EXPECT_EQ(status, "desc 4019");
    EXPECT_EQ(counter("gen_num_sms_send") - sendBefore, 1);
    EXPECT_EQ(counter("gen_num_sms") - sentBefore, 0);
}

TEST_F(CommunicationTest, NoGatewayChosenSendsNothing) {
    // Interface types 0, 3 and -1 select no gateway. sendSMS returns false without touching the
    // status or the counter, and no request reaches the fake server.
    for (const std::string type : {"0", "3", "-1"}) {
        setting("interfaceType", type);
        const auto sendBefore = counter("gen_num_sms_send");
        TOVCommunication comm(fx.dm, *conn);
        std::string status = "as it was";
        EXPECT_FALSE(comm.sendSMS("436641234567", "Hallo", 1, 0, status)) << type;
        EXPECT_EQ(status, "as it was");
        EXPECT_EQ(counter("gen_num_sms_send"), sendBefore);
    }
    EXPECT_EQ(gateway.requestCount(), 0u);
}

TEST_F(CommunicationTest, AspSmsWithTheSchoolSettings) {
    setting("interfaceType", "2");
    setting("affiliateId", "AFF7");
    // A bare, unqualified envelope holding StatusCode:1 is enough for the sender to accept the
    // send.
    gateway.reply("POST", "/aspsmsx2.asmx", 200,
                  "<Envelope><Body><SendTextSMSResponse><SendTextSMSResult>StatusCode:1"
                  "</SendTextSMSResult></SendTextSMSResponse></Body></Envelope>",
                  "application/soap+xml");
    const auto sendBefore = counter("gen_num_sms_send");
    TOVCommunication comm(fx.dm, *conn);
    std::string status = "old";
    EXPECT_TRUE(comm.sendSMS("41791234567", "Hallo", 1, 0, status));
    // An accepted ASPSMS send leaves the status empty and, unlike WebSMS, leaves gen_num_sms_send
    // unchanged.
    EXPECT_EQ(status, "");
    EXPECT_EQ(counter("gen_num_sms_send"), sendBefore);
    const auto req = gateway.lastRequest();
    EXPECT_NE(req.body.find("<Password>GatewayPw-9</Password>"), std::string::npos);
    EXPECT_NE(req.body.find("<AffiliateId>AFF7</AffiliateId>"), std::string::npos);
    // No namespace setting exists, so the envelope uses the built-in default namespace.
    EXPECT_NE(req.body.find(std::string("xmlns=\"") + std::string(kAspSmsDefaultNamespace)),
              std::string::npos);
}

TEST_F(CommunicationTest, ThePasswordNeverReachesTheStatusLog) {
    // logImport is set so the debug line below is written to log_status.txt.
    fx.dm.logImport = true;
    // The gateway echoes the password in its description, which becomes the status.
    gateway.reply("POST", "/xml_interface/", 200,
                  "<Response><Code>4019</Code><CodeDescription>Login with GatewayPw-9 refused"
                  "</CodeDescription></Response>",
                  "text/xml");
    TOVCommunication comm(fx.dm, *conn);
    std::string status;
    EXPECT_FALSE(comm.sendSMS("436641234567", "Hallo", 1, 0, status));
    EXPECT_EQ(status.find(kPassword), std::string::npos) << status;
    // The password is appended to the logged line deliberately. The file must still hold text yet
    // not contain the password.
    fx.dm.LogDebugMsg("sms", "status " + status + " / " + kPassword);
    std::ifstream log(fx.dm.dataFolder() / "log_status.txt");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_FALSE(text.str().empty());
    EXPECT_EQ(text.str().find(kPassword), std::string::npos) << text.str();
}

TEST_F(CommunicationTest, TheSmsLogRecordsEachSentSms) {
    struct Case {
        std::string number;
        std::string stored;
    };
    // Numbers of up to 50 characters are stored whole. The 60-character number is cut to 47
    // characters plus "...", making 50.
    const std::string longNumber(60, '4');
    const std::vector<Case> cases{
        {"436641234567", "436641234567"},
        {std::string(50, '1'), std::string(50, '1')},
        {longNumber, std::string(47, '4') + "..."},
    };
    const auto before = fx.count("sms_log");
    for (const auto& c : cases) {
        ASSERT_TRUE(
            WriteSmsLog(fx.dm, *conn, c.number, "Ihr Link: https://p.test/x", "TransferID: T1", 1));
        db::Query q(*fx.check);
        q.setSql(
            "SELECT mobil_empfaenger, text, bemerkung, erledigt, id_teilnehmer FROM sms_log "
            "WHERE id = (SELECT MAX(id) FROM sms_log)");
        q.open();
        EXPECT_EQ(q.field(0u).asString(), c.stored);
        EXPECT_EQ(q.field(1u).asString(), "Ihr Link: https://p.test/x");
        EXPECT_EQ(q.field(2u).asString(), "TransferID: T1");
        // A new log row starts with erledigt at 0 and carries the participant id passed last.
        EXPECT_EQ(q.field(3u).asInt(), 0);
        EXPECT_EQ(q.field(4u).asInt(), 1);
        q.transaction().commit();
    }
    EXPECT_EQ(fx.count("sms_log") - before, 3);
    // Successful writes put no message in the sink.
    EXPECT_TRUE(fx.sink.messages().empty());
}

TEST_F(CommunicationTest, AnSmsLogErrorIsASelfClosingMessage) {
    const auto before = fx.count("sms_log");
    // A status longer than its column: the database refuses the row.
    EXPECT_FALSE(WriteSmsLog(fx.dm, *conn, "436641234567", "Hallo", std::string(1200, 's'), 1));
    EXPECT_EQ(fx.count("sms_log"), before);
    const auto messages = fx.sink.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, DlgType::Error);
    EXPECT_EQ(messages[0].closeMs, 5000);
    EXPECT_FALSE(messages[0].text.empty());
    // The connection is usable afterwards.
    EXPECT_TRUE(WriteSmsLog(fx.dm, *conn, "436641234567", "Hallo", "ok", 1));
}

}  // namespace
}  // namespace ov::messages
