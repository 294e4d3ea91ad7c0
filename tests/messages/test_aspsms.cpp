// ASPSMS against a fake SOAP 1.2 service over HTTPS on loopback: the envelopes byte for byte,
// the status-code lookup after a refusal, faults, garbage and time-outs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "messages/sms.h"
#include "net/fake_server.h"

namespace ov::messages {
namespace {

using test::FakeServer;

// Namespace that the fake service answers in and that the sender is given. The SOAP action in the
// Content-Type and the body's xmlns are both built from it, so the expected strings below spell it
// out in full.
constexpr const char* kNs = "https://service.test/aspsmsx2.asmx";

// Builds a SOAP 1.2 reply that wraps value in <operation>Result inside <operation>Response. For
// example, Result("SendTextSMS", "StatusCode:1") yields
// ...<SendTextSMSResult>StatusCode:1</SendTextSMSResult>..., which the sender reads as its status.
// The value is inserted without escaping.
std::string Result(const std::string& operation, const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<" +
           operation + "Response xmlns=\"" + kNs + "\"><" + operation + "Result>" + value + "</" +
           operation + "Result></" + operation + "Response></soap:Body></soap:Envelope>";
}

// A SOAP 1.2 Receiver fault. The test below expects its reason text in the sender's error, after
// "SOAP fault: ".
const std::string kFault =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
    "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>"
    "<soap:Reason><soap:Text xml:lang=\"en\">Server was unable to process request.</soap:Text>"
    "</soap:Reason></soap:Fault></soap:Body></soap:Envelope>";

// The service answers each operation by the SOAP action of the request.
class AspSmsTest : public ::testing::Test {
protected:
    // Each test gets its own fake service, a client that trusts that service's certificate, and a
    // sender filled with values that must be escaped. Those are the ampersand in the password and
    // the angle brackets and ampersand in the text. The text also has a non-ASCII letter that must
    // reach the service as UTF-8.
    AspSmsTest() {
        net::HttpLimits limits;
        // Three seconds is the limit that ends the silent-service test. There the handler stalls
        // for thirty.
        limits.deadline = std::chrono::seconds(3);
        client.setLimits(limits);
        sms.UrlInterface = service.url("/aspsmsx2.asmx");
        sms.Namespace = kNs;
        sms.AccountLogin = "USERKEY1";
        sms.AccountPwd = "s3cr&t";
        sms.Originator = "Sonnberg";
        sms.AffiliateId = "AFF7";
        sms.Recipient = "41791234567";
        sms.MsgText = "Grüezi <Anna> & Co";
        // The handler chooses its answer per request. If the Content-Type's action names
        // GetStatusCodeDescription it answers with describe; otherwise it answers with send. It
        // reads both members through this at request time, so a test may change them after
        // construction as long as it does so before calling sendSMS.
        service.on("POST", "/aspsmsx2.asmx",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       const bool lookup =
                           req.get_header_value("Content-Type").find("GetStatusCodeDescription") !=
                           std::string::npos;
                       const auto& [status, body] = lookup ? describe : send;
                       res.status = status;
                       res.set_content(body, "application/soap+xml; charset=utf-8");
                   });
    }

    FakeServer service;
    // Members are built in declaration order. The service therefore exists, with its certificate
    // file and URL, before the client and the sender that use them.
    net::HttpClient client{{.caFile = service.caFile()}};
    TASPSMS sms{client};
    // Default answers: a send accepted with StatusCode:1 and an empty description. Tests that
    // don't change them see a successful send.
    std::pair<int, std::string> send{200, Result("SendTextSMS", "StatusCode:1")};
    std::pair<int, std::string> describe{200, Result("GetStatusCodeDescription", "")};
};

TEST_F(AspSmsTest, SendsTheSoap12EnvelopeByteForByte) {
    // StatusMsg is streamed so that a failed assertion shows the sender's own reason.
    ASSERT_TRUE(sms.sendSMS()) << sms.StatusMsg;
    EXPECT_EQ(sms.StatusMsg, "");
    // The ASPSMS sender leaves NumberSuccessfulSMS at zero even when the service accepts the
    // message.
    EXPECT_EQ(sms.NumberSuccessfulSMS, 0);
    // An accepted status makes no description lookup, so exactly one request reaches the service.
    ASSERT_EQ(service.requestCount(), 1u);
    const auto req = service.lastRequest();
    // The SOAP 1.2 action travels as a parameter of the Content-Type rather than in a header of
    // its own.
    EXPECT_EQ(req.header("Content-Type"),
              "application/soap+xml; charset=utf-8; "
              "action=\"https://service.test/aspsmsx2.asmx/SendTextSMS\"");
    // The envelope is compared byte for byte, including its two-space indentation and final
    // newline. The password and text are entity-escaped ("&" to "&amp;", "<" to "&lt;"). Non-ASCII
    // letters pass through unchanged. Unset optional fields are sent as empty elements, and
    // FlashingSMS as False.
    EXPECT_EQ(req.body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n"
              "  <soap12:Body>\n"
              "    <SendTextSMS xmlns=\"https://service.test/aspsmsx2.asmx\">\n"
              "      <UserKey>USERKEY1</UserKey>\n"
              "      <Password>s3cr&amp;t</Password>\n"
              "      <Recipients>41791234567</Recipients>\n"
              "      <Originator>Sonnberg</Originator>\n"
              "      <MessageText>Grüezi &lt;Anna&gt; &amp; Co</MessageText>\n"
              "      <DeferredDeliveryTime></DeferredDeliveryTime>\n"
              "      <FlashingSMS>False</FlashingSMS>\n"
              "      <TimeZone></TimeZone>\n"
              "      <URLBufferedMessageNotification></URLBufferedMessageNotification>\n"
              "      <URLDeliveryNotification></URLDeliveryNotification>\n"
              "      <URLNonDeliveryNotification></URLNonDeliveryNotification>\n"
              "      <AffiliateId>AFF7</AffiliateId>\n"
              "    </SendTextSMS>\n"
              "  </soap12:Body>\n"
              "</soap12:Envelope>\n");
}

// RecipientsText is static, so it is tested without a service or fixture.
TEST(AspSmsRecipients, IndexesTwoNumbersAndMore) {
    struct Case {
        std::string recipient;
        std::string text;
    };
    // A single number is sent as it is. A comma-separated list becomes number:index pairs joined
    // by ";", counting from 0. A trailing comma yields an empty number with its own index, so "1,"
    // gives "1:0;:1".
    const std::vector<Case> cases{
        {"41791234567", "41791234567"},
        {"41791234567,436641234567", "41791234567:0;436641234567:1"},
        {"1,2,3", "1:0;2:1;3:2"},
        {"1,", "1:0;:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TASPSMS::RecipientsText(c.recipient), c.text) << c.recipient;
    }
}

TEST_F(AspSmsTest, ARefusalIsDescribedByTheService) {
    // A status other than StatusCode:1 makes sendSMS return false and ask the service to describe
    // the status.
    send = {200, Result("SendTextSMS", "StatusCode:3")};
    describe = {200, Result("GetStatusCodeDescription", "Authorization failed.")};
    EXPECT_FALSE(sms.sendSMS());
    // The description's result text becomes StatusMsg as it is.
    EXPECT_EQ(sms.StatusMsg, "Authorization failed.");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Content-Type"),
              "application/soap+xml; charset=utf-8; "
              "action=\"https://service.test/aspsmsx2.asmx/GetStatusCodeDescription\"");
    // The lookup sends back the whole result string of the first call, "StatusCode:" prefix
    // included.
    EXPECT_EQ(requests[1].body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n"
              "  <soap12:Body>\n"
              "    <GetStatusCodeDescription xmlns=\"https://service.test/aspsmsx2.asmx\">\n"
              "      <StatusCode>StatusCode:3</StatusCode>\n"
              "    </GetStatusCodeDescription>\n"
              "  </soap12:Body>\n"
              "</soap12:Envelope>\n");
}

// Each case replaces the send answer and expects an AspSmsError whose message contains the case's
// text. If sendSMS returns normally instead, the case fails.
TEST_F(AspSmsTest, FaultsAndGarbageReachTheCaller) {
    struct Case {
        std::string name;
        std::pair<int, std::string> answer;
        std::string message;  // part of the error's text
    };
    // A fault is read even from a 500 answer. An empty body gets its own message. An HTML body and
    // XML without an envelope both report the missing envelope. An envelope answering another
    // operation reports the missing SendTextSMSResult.
    const std::vector<Case> cases{
        {"soap_fault", {500, kFault}, "SOAP fault: Server was unable to process request."},
        {"empty", {200, ""}, "empty answer"},
        {"not_xml", {200, "<html>Bad gateway"}, "no SOAP envelope"},
        {"no_envelope", {200, "<Status>fine</Status>"}, "no SOAP envelope"},
        {"without_result", {200, Result("Other", "x")}, "no SendTextSMSResult"},
    };
    for (const auto& c : cases) {
        // All cases share one test, so the trace names the case in any failure.
        SCOPED_TRACE(c.name);
        send = c.answer;
        try {
            sms.sendSMS();
            ADD_FAILURE() << "no error";
        } catch (const AspSmsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(AspSmsTest, AnHttpErrorWithoutFaultIsAProtocolError) {
    // A 503 with an HTML body holds no SOAP fault. The HTTP layer's protocol error surfaces, not
    // an AspSmsError.
    send = {503, "<html>down</html>"};
    EXPECT_THROW(sms.sendSMS(), net::HttpProtocolError);
}

TEST_F(AspSmsTest, AFaultInTheLookupReachesTheCaller) {
    send = {200, Result("SendTextSMS", "StatusCode:3")};
    // The send is refused, so the lookup runs. The fault in the lookup's answer propagates as an
    // exception rather than becoming a status message.
    describe = {500, kFault};
    EXPECT_THROW(sms.sendSMS(), AspSmsError);
}

TEST_F(AspSmsTest, ASilentServiceIsATransportError) {
    // The handler stalls for 30 seconds, ten times the client's 3-second limit, so the send must
    // end in the transport's HttpError.
    service.on("POST", "/aspsmsx2.asmx", [this](const httplib::Request&, httplib::Response& res) {
        service.stall(std::chrono::seconds(30));
        res.set_content(Result("SendTextSMS", "StatusCode:1"), "application/soap+xml");
    });
    EXPECT_THROW(sms.sendSMS(), net::HttpError);
}

TEST_F(AspSmsTest, ARedirectIsNotFollowed) {
    send = {302, ""};
    // The redirect points to port 1 on loopback. The client must raise HttpRedirectError, and a
    // request count of one shows the target was never contacted.
    service.on("POST", "/aspsmsx2.asmx", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1:1/elsewhere");
    });
    EXPECT_THROW(sms.sendSMS(), net::HttpRedirectError);
    EXPECT_EQ(service.requestCount(), 1u);
}

// An empty recipient or an empty text is caught before any network traffic. sendSMS returns false
// with the matching message, and the service receives no request in either case.
TEST_F(AspSmsTest, MissingNumberOrTextSendsNothing) {
    sms.Recipient.clear();
    EXPECT_FALSE(sms.sendSMS());
    EXPECT_EQ(sms.StatusMsg, kNoRecipient);
    sms.Recipient = "41791234567";
    sms.MsgText.clear();
    EXPECT_FALSE(sms.sendSMS());
    EXPECT_EQ(sms.StatusMsg, kNoMessageText);
    EXPECT_EQ(service.requestCount(), 0u);
}

}  // namespace
}  // namespace ov::messages
