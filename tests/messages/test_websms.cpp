// WebSMS against a fake gateway over HTTPS on loopback: the request document byte for byte,
// the answers it may give, and where the document may be sent.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "messages/sms.h"
#include "net/fake_server.h"

namespace ov::messages {
namespace {

using test::FakeServer;

constexpr const char* kId = "0123456789ABCDEF0123456789ABCDEF";

// Answer wraps the given elements in an XML declaration and a Response root, so each case only
// spells out the elements that matter to it.
std::string Answer(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response>" + inner + "</Response>";
}

// Each test gets its own fake HTTPS gateway, a client that trusts that gateway's CA file, and a
// TWebSMS filled with valid settings that individual tests then change.
class WebSmsTest : public ::testing::Test {
protected:
    WebSmsTest() {
        net::HttpLimits limits;
        // The three-second deadline is what turns the 30-second stall in
        // ASilentGatewayIsATransportFailure into a quick failure instead of a long wait.
        limits.deadline = std::chrono::seconds(3);
        client.setLimits(limits);
        sms.UrlInterface = gateway.url("/xml_interface/");
        sms.AccountLogin = "info@school.test";
        // The password holds <, > and &, so the first test can check that it is escaped in the
        // document and the masking test can search for its plain form.
        sms.AccountPwd = "Geh<eim>&1";
        sms.AccountLoginType = "email";
        sms.Originator = "Sonnberg";
        // Two comma-separated numbers give two Recipient elements, so a one-segment text counts as
        // NumberSuccessfulSMS 2.
        sms.Recipient = "436641234567,491711234567";
        // Umlauts, € and the en dash all have single-byte Windows-1252 codes but take two or three
        // bytes in UTF-8, which the expected hex text makes visible.
        sms.MsgText = "Grüße € – ok";
        // A fixed id lets the expected document be compared byte for byte; the GUID test puts the
        // real generator back.
        sms.NewId = [] { return std::string(kId); };
    }
    // Each case of the table test relies on a later call replacing the earlier reply for POST on
    // the interface path.
    void answer(int status, std::string body) {
        gateway.reply("POST", "/xml_interface/", status, std::move(body), "text/xml");
    }

    // Declaration order matters: gateway must exist before client reads its CA file, and client
    // before sms, which is given that client.
    FakeServer gateway;
    net::HttpClient client{{.caFile = gateway.caFile()}};
    TWebSMS sms{client};
};

TEST_F(WebSmsTest, PostsTheDocumentByteForByteWithHttp10) {
    answer(200, Answer("<Code>2000</Code><CodeDescription>OK</CodeDescription>"
                       "<TransferID>T-77</TransferID>"));
    ASSERT_TRUE(sms.sendSMS()) << sms.StatusMsg;

    const auto req = gateway.lastRequest();
    // Credentials travel only inside the document as AccountLogin and AccountPass, never as an
    // HTTP Authorization header.
    EXPECT_EQ(req.version, "HTTP/1.0");
    EXPECT_FALSE(req.hasHeader("Authorization"));
    EXPECT_EQ(req.body,
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
              "<Request>\n"
              "  <AccountLogin Type=\"email\">info@school.test</AccountLogin>\n"
              "  <AccountPass>Geh&lt;eim&gt;&amp;1</AccountPass>\n"
              "  <Message Type=\"MTSMS\" Id=\"0123456789ABCDEF0123456789ABCDEF\">\n"
              "    <Recipients>\n"
              "      <Recipient Type=\"International\">436641234567</Recipient>\n"
              "      <Recipient Type=\"International\">491711234567</Recipient>\n"
              "    </Recipients>\n"
              // "Grüße € – ok" in Windows-1252: ü FC, ß DF, € 80, the en dash 96.
              "    <Text AutoSegment=\"simple\">4772FCDF6520802096206F6B</Text>\n"
              "    <Cod>0</Cod>\n"
              "  </Message>\n"
              "</Request>\n");
    // Code 2000 gives "TransferID: " plus the TransferID element, and the count is 2 recipients
    // times 1 segment for the 12-character text.
    EXPECT_EQ(sms.StatusMsg, "TransferID: T-77");
    EXPECT_EQ(sms.NumberSuccessfulSMS, 2);
}

TEST_F(WebSmsTest, TheMessageIdIsANewGuidEachTime) {
    sms.NewId = NewGuidHex;
    answer(200, Answer("<Code>2000</Code>"));
    ASSERT_TRUE(sms.sendSMS());
    ASSERT_TRUE(sms.sendSMS());
    std::vector<std::string> ids;
    for (const auto& req : gateway.requests()) {
        // The id is cut from just past the four characters of Id=" up to the next quote, so its
        // length is that quote's position minus at plus 4.
        const auto at = req.body.find("Id=\"");
        ASSERT_NE(at, std::string::npos);
        ids.push_back(req.body.substr(at + 4, req.body.find('"', at + 4) - at - 4));
    }
    for (const auto& id : ids) {
        // Each id must have the same shape as kId: 32 upper-case hex digits.
        EXPECT_EQ(id.size(), 32u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(WebSmsTest, RecipientsStopAtTheFirstEmptyEntryButAllEntriesCount) {
    // The blanks around the first number are dropped, and the empty second entry ends the
    // Recipient list, so the third number is never written. The count still uses all three
    // entries: 161 characters make 2 segments, and 3 times 2 gives 6.
    sms.Recipient = " 436641234567 ,,491711234567";
    sms.MsgText = std::string(161, 'x');
    // BuildRequest needs no network and already sets NumberSuccessfulSMS, which is why the count
    // can be checked here.
    const std::string doc = sms.BuildRequest(kId);
    EXPECT_NE(doc.find("<Recipient Type=\"International\">436641234567</Recipient>\n"
                       "    </Recipients>"),
              std::string::npos)
        << doc;
    EXPECT_EQ(doc.find("491711234567"), std::string::npos);
    EXPECT_EQ(sms.NumberSuccessfulSMS, 3 * 2);
}

// Empty text counts 0 segments. Otherwise each begun block of 160 characters counts one: 160 gives
// 1, 161 gives 2, 320 gives 2.
TEST(SmsSegments, CountsOnePerBegun160Characters) {
    struct Case {
        std::string text;
        int segments;
    };
    const std::vector<Case> cases{
        {"", 0},
        {"a", 1},
        {std::string(160, 'a'), 1},
        {std::string(161, 'a'), 2},
        {std::string(320, 'a'), 2},
        // Umlauts are one character each, though two bytes in UTF-8.
        {[] {
             // 160 umlauts make 320 bytes but still only one segment.
             std::string s;
             for (int i = 0; i < 160; ++i)
                 s += "ü";
             return s;
         }(),
         1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SmsSegments(c.text), c.segments) << c.text.size() << " bytes";
    }
}

TEST_F(WebSmsTest, AnswersDecideSuccessAndStatus) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        bool sent;
        std::string statusMsg;
        int counted;
    };
    // Codes 2000 and 2001 both count as sent, and only the first Code element in document order
    // decides, however deeply it is nested. A refusal reports its CodeDescription, or an empty
    // string when there is none. A status other than 200 fails with the HTTP status line even when
    // the body holds 2000.
    const std::vector<Case> cases{
        {"accepted", 200, Answer("<Code>2000</Code><TransferID>42</TransferID>"), true,
         "TransferID: 42", 2},
        {"accepted_buffered", 200, Answer("<Code>2001</Code><TransferID>43</TransferID>"), true,
         "TransferID: 43", 2},
        {"accepted_without_transfer_id", 200, Answer("<Code>2000</Code>"), true, "", 2},
        {"first_code_counts", 200, Answer("<Head><Code>2000</Code></Head><Code>4019</Code>"), true,
         "", 2},
        {"nested_refusal_first", 200,
         Answer("<Head><Code>4019</Code><CodeDescription>Invalid login</CodeDescription></Head>"
                "<Code>2000</Code>"),
         false, "Invalid login", 0},
        {"refused", 200,
         Answer("<Code>4014</Code><CodeDescription>Recipient invalid</CodeDescription>"), false,
         "Recipient invalid", 0},
        {"refused_without_description", 200, Answer("<Code>4014</Code>"), false, "", 0},
        {"empty", 200, "", false, "WebSMS gave an empty answer", 0},
        {"not_xml", 200, "Service temporarily unavailable", false,
         "WebSMS gave an answer that is no XML document", 0},
        {"cut_xml", 200, "<Response><Code>2000</Code>", false,
         "WebSMS gave an answer that is no XML document", 0},
        {"without_code", 200, Answer("<Status>fine</Status>"), false,
         "WebSMS gave an answer without a code", 0},
        {"server_error", 500, Answer("<Code>2000</Code>"), false,
         "HTTP/1.1 500 Internal Server Error", 0},
    };
    // The cases share one fixture, so a refusal right after a success also shows that
    // NumberSuccessfulSMS falls back to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.status, c.body);
        EXPECT_EQ(sms.sendSMS(), c.sent);
        EXPECT_EQ(sms.StatusMsg, c.statusMsg);
        EXPECT_EQ(sms.NumberSuccessfulSMS, c.counted);
    }
}

TEST_F(WebSmsTest, AGatewayEchoingThePasswordHasItMaskedInTheStatus) {
    // The gateway echoes the password XML-escaped, and the status must not contain it in unescaped
    // form.
    answer(200, Answer("<Code>4019</Code><CodeDescription>Login info@school.test / Geh&lt;eim&gt;"
                       "&amp;1 refused</CodeDescription>"));
    EXPECT_FALSE(sms.sendSMS());
    EXPECT_EQ(sms.StatusMsg.find("Geh<eim>&1"), std::string::npos) << sms.StatusMsg;
}

TEST_F(WebSmsTest, MissingNumberOrTextSendsNothing) {
    sms.Recipient.clear();
    EXPECT_FALSE(sms.sendSMS());
    EXPECT_EQ(sms.StatusMsg, kNoRecipient);
    sms.Recipient = "436641234567";
    sms.MsgText.clear();
    EXPECT_FALSE(sms.sendSMS());
    EXPECT_EQ(sms.StatusMsg, kNoMessageText);
    // Neither check contacts the gateway; both fail before any request is made.
    EXPECT_EQ(gateway.requestCount(), 0u);
}

TEST_F(WebSmsTest, ASilentGatewayIsATransportFailure) {
    // The handler stalls far beyond the client's three-second deadline, so the send has to fail
    // with a message and a count of 0.
    gateway.on("POST", "/xml_interface/", [this](const httplib::Request&, httplib::Response& res) {
        gateway.stall(std::chrono::seconds(30));
        res.set_content(Answer("<Code>2000</Code>"), "text/xml");
    });
    EXPECT_FALSE(sms.sendSMS());
    EXPECT_FALSE(sms.StatusMsg.empty());
    EXPECT_EQ(sms.NumberSuccessfulSMS, 0);
}

TEST_F(WebSmsTest, AClosedPortIsATransportFailure) {
    // Nothing listens on this port, and the status message must name the host that could not be
    // reached.
    sms.UrlInterface = "https://127.0.0.1:" + std::to_string(test::closedLocalPort()) + "/x/";
    EXPECT_FALSE(sms.sendSMS());
    EXPECT_NE(sms.StatusMsg.find("127.0.0.1"), std::string::npos) << sms.StatusMsg;
}

TEST_F(WebSmsTest, FollowsARedirectToHttpsWithTheSameDocument) {
    FakeServer moved;
    moved.reply("POST", "/v2/", 200, Answer("<Code>2000</Code><TransferID>9</TransferID>"),
                "text/xml");
    // For all four statuses, including 301 and 302, the redirected request stays a POST carrying
    // the same document.
    for (const int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        gateway.on("POST", "/xml_interface/",
                   [&moved, status](const httplib::Request&, httplib::Response& res) {
                       res.status = status;
                       res.set_header("Location", moved.url("/v2/"));
                   });
        // Clearing the old requests makes requestCount cover only this status's request.
        moved.clearRequests();
        EXPECT_TRUE(sms.sendSMS()) << sms.StatusMsg;
        EXPECT_EQ(sms.StatusMsg, "TransferID: 9");
        ASSERT_EQ(moved.requestCount(), 1u);
        EXPECT_EQ(moved.lastRequest().body, gateway.lastRequest().body);
    }
}

TEST_F(WebSmsTest, NeverFollowsARedirectAwayFromHttps) {
    FakeServer plain(FakeServer::Scheme::Http);
    plain.reply("POST", "/v2/", 200, Answer("<Code>2000</Code>"), "text/xml");
    // GET is answered too, so a redirect that switched to GET would still show up in the count
    // checked at the end.
    plain.reply("GET", "/v2/", 200, Answer("<Code>2000</Code>"), "text/xml");
    // The targets are a plain http URL, an ftp URL and an upper-case HTTP scheme; none of them may
    // be followed.
    const std::vector<std::string> targets{
        plain.url("/v2/"), "ftp://127.0.0.1/v2/",
        "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/v2/"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        gateway.on("POST", "/xml_interface/",
                   [target](const httplib::Request&, httplib::Response& res) {
                       res.status = 302;
                       res.set_header("Location", target);
                   });
        EXPECT_FALSE(sms.sendSMS());
        EXPECT_NE(sms.StatusMsg.find("without https"), std::string::npos) << sms.StatusMsg;
        EXPECT_EQ(sms.NumberSuccessfulSMS, 0);
    }
    EXPECT_EQ(plain.requestCount(), 0u);
}

TEST_F(WebSmsTest, EndlessRedirectsEnd) {
    // The gateway redirects to itself without end, so the client must stop after a limited number
    // of hops.
    gateway.on("POST", "/xml_interface/", [this](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", gateway.url("/xml_interface/"));
    });
    EXPECT_FALSE(sms.sendSMS());
    EXPECT_NE(sms.StatusMsg.find("redirected too often"), std::string::npos) << sms.StatusMsg;
}

TEST(Windows1252, ConvertsAsTheCodePageHasIt) {
    struct Case {
        std::string utf8;
        std::string cp1252;
    };
    // ASCII passes through unchanged and Latin-1 characters keep their code. Characters the code
    // page lacks, and each invalid or cut-off UTF-8 sequence, become one '?'.
    const std::vector<Case> cases{
        {"abc", "abc"},
        {"äöüÄÖÜß", "\xE4\xF6\xFC\xC4\xD6\xDC\xDF"},
        {"€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ",
         "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98"
         "\x99\x9A\x9B\x9C\x9E\x9F"},
        {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},
        {"\xC2\x81", "?"},     // a C1 control the code page has no place for
        {"Привет", "??????"},  // no Cyrillic in Windows-1252
        {"😀", "?"},            // beyond the basic plane
        {"a\xFF"
         "b\xC3",
         "a?b?"},  // bytes that are no UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.cp1252) << c.utf8;
    }
}

}  // namespace
}  // namespace ov::messages
