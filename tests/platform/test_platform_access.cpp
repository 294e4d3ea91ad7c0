// The platform's interface against the fake platform: addresses, the token request, the GET
// routes with their debug lines and failure texts, "Save Data", and the confirmation.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/stop.h"
#include "net/fake_server.h"
#include "platform/fake_platform.h"
#include "platform/platform_import.h"
#include "support/agent_fixture.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using test::FakePlatform;
using Route = FakePlatform::Route;

// One status log line, split into the bracketed identifier and the text after the tab; defaulted
// equality lets whole vectors of lines be compared.
struct DebugLine {
    std::string identifier;
    std::string message;
    bool operator==(const DebugLine&) const = default;
};

// gtest finds this by argument-dependent lookup and uses it to print a line as "[identifier]
// message" in failure output.
void PrintTo(const DebugLine& line, std::ostream* os) {
    *os << "[" << line.identifier << "] " << line.message;
}

// PlatformTokenAddress replaces every "/interfaces" with "/auth/token/" and PlatformBaseUrl
// removes every one, case-sensitively. "/Interfaces" and an address without the part come back
// unchanged, and the empty address stays empty.
TEST(PlatformAddresses, PlainReplacementsOfEveryInterfacesPart) {
    struct Case {
        std::string url, token, base;
    };
    const Case cases[] = {
        {"https://p.example/interfaces", "https://p.example/auth/token/", "https://p.example"},
        {"https://p.example/platform", "https://p.example/platform", "https://p.example/platform"},
        {"https://p.example/interfaces/x/interfaces", "https://p.example/auth/token//x/auth/token/",
         "https://p.example/x"},
        {"https://p.example/Interfaces", "https://p.example/Interfaces",
         "https://p.example/Interfaces"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlatformTokenAddress(c.url), c.token) << c.url;
        EXPECT_EQ(PlatformBaseUrl(c.url), c.base) << c.url;
    }
    // The file name is "Import", then the address with each "/" turned into ".", then
    // "ResponseDataString.json"; the route's trailing slash is what puts the dot before
    // ResponseDataString.
    EXPECT_EQ(
        PlatformSaveDataFileName("https://p.example:8443/interfaces/api/ov_ski/bookings/"),
        "Importhttps:..p.example:8443.interfaces.api.ov_ski.bookings.ResponseDataString.json");
}

// The fake's own escaping, pinned, so that the token route's check means something.
TEST(PlatformAddresses, TheFakeExpectsCompactAsciiJson) {
    EXPECT_EQ(test::ExpectedTokenBody("Zoë", "a\"\\€😀\n"),
              R"({"username":"Zo\u00eb","password":"a\"\\\u20ac\ud83d\ude00\n"})");
}

class PlatformAccessTest : public ::testing::Test, public test::AgentFixture {
protected:
    // Import logging makes each test's status lines readable through debugLines(). The CA file
    // lets the agent trust the fake's certificate, and login points the agent at the fixture's
    // platform.
    void SetUp() override {
        dm.logImport = true;
        dm.caFile = platform.caFile().string();
        login(platform);
    }

    // Writes the given fake's interface address and login as the shop settings the agent reads;
    // tests with their own fake call it again for that fake.
    void login(const FakePlatform& p) {
        shopSetting("EcommerceURL", p.interfaceUrl());
        shopSetting("EcommerceUsername", p.options().username);
        shopSetting("EcommercePassword", p.options().password);
    }

    // The status log, line by line ("date time [identifier]\t message").
    std::vector<DebugLine> debugLines() const {
        std::vector<DebugLine> lines;
        const auto file = dm.dataFolder() / "log_status.txt";
        if (!fs::exists(file)) {
            return lines;
        }
        const std::string text = test::readFile(file);
        // The text is split on '\n'; a last line without a newline is still taken, and a text
        // ending in '\n' stops without an empty line. Example: "… [X]\t 200: OK" gives identifier
        // "X" and message "200: OK".
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const auto open = line.find(" [");
            // Searching for the closing bracket from the opening one skips a "]\t " earlier in the
            // line. When open is npos, find from npos also gives npos, so both failures reach the
            // check below.
            const auto close = line.find("]\t ", open);
            if (open == std::string::npos || close == std::string::npos) {
                ADD_FAILURE() << "not a status line: " << line;
                continue;
            }
            // The identifier starts two characters past " [" and the message three past "]\t ".
            lines.push_back({line.substr(open + 2, close - open - 2), line.substr(close + 3)});
        }
        return lines;
    }
    // Removing a file that does not exist is no error, so this can run before any log exists.
    void clearLog() { fs::remove(dm.dataFolder() / "log_status.txt"); }

    // What the constructor threw, or nullopt.
    std::optional<std::string> creationError() {
        // The constructor already requests the token, so constructing is enough to test the login;
        // the object is destroyed before returning.
        try {
            TPlatformImport import(dm);
            return std::nullopt;
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    std::string everyLog() const {
        std::string all;
        // Reads every regular file under the data folder, saved data included, so a search covers
        // whatever the agent wrote there.
        for (const auto& entry : fs::recursive_directory_iterator(dm.dataFolder())) {
            if (entry.is_regular_file()) {
                all += test::readFile(entry.path());
            }
        }
        return all;
    }

    FakePlatform platform;
};

// Every GET route logs under the getBookings identifier, so kGetOk also matches the cancellations,
// countries and advertisement requests.
const DebugLine kTokenOk{"PlatformImport_getToken_idHttp.ResponseCode: ResponseText", "200: OK"};
const DebugLine kGetOk{"PlatformImport_getBookings_idHttp.ResponseCode: ResponseText", "200: OK"};

TEST_F(PlatformAccessTest, EveryRouteFollowsTheInterfaceAddressWithAndWithoutInterfaces) {
    struct Case {
        const char* name;
        FakePlatform::Options options;
    };
    FakePlatform::Options withoutInterfaces;
    withoutInterfaces.interfacePath = "/platform";
    // The layout without /interfaces puts the token and base paths at the interface path itself,
    // as the address tests above give for an address without "/interfaces".
    withoutInterfaces.tokenPath = "/platform";  // the token goes to the address itself
    withoutInterfaces.basePath = "/platform";   // BaseUrl equals Url
    const Case cases[] = {{"with /interfaces", {}}, {"without /interfaces", withoutInterfaces}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake per case starts with no recorded requests; login and caFile are pointed at
        // it instead of at the fixture's platform.
        FakePlatform p(c.options);
        login(p);
        dm.caFile = p.caFile().string();
        const std::pair<Route, const char*> documents[] = {
            {Route::Bookings, R"({"reservations":[],"sales":[]})"},
            {Route::Cancellations, R"({"cancellations":[]})"},
            {Route::Countries, R"({"countries":[{"code":"AT"}]})"},
            {Route::Advertisement, R"({"advertisement":[]})"},
        };
        for (const auto& [route, json] : documents) {
            p.setDocument(route, json);
        }
        // Clearing the log here leaves only this case's lines for the comparison below.
        clearLog();

        TPlatformImport import(dm);
        EXPECT_EQ(import.Authentication().Token(), p.options().token);
        EXPECT_EQ(import.Authentication().Url(), p.interfaceUrl());
        EXPECT_EQ(import.Authentication().BaseUrl(), p.server().url(p.options().basePath));
        // Each getter returns the route's document unchanged, so each distinct document shows
        // which route was asked.
        EXPECT_EQ(import.GetBookings(), documents[0].second);
        EXPECT_EQ(import.GetCancellations(), documents[1].second);
        EXPECT_EQ(import.GetCountries(), documents[2].second);
        EXPECT_EQ(import.GetAdvertisement(), documents[3].second);

        ASSERT_EQ(p.tokenBodies().size(), 1u) << "one token per object, never renewed";
        // The constructor's token request is the server's first, so front() is that request.
        const auto token = p.server().requests().front();
        EXPECT_EQ(token.path, p.options().tokenPath);
        EXPECT_EQ(token.header("Content-Type"), "application/json");
        EXPECT_EQ(token.header("Accept"), "application/json");
        // requestsTo counts only GETs, and each route must have one, carrying the issued token and
        // the Accept headers.
        for (const auto& [route, json] : documents) {
            const auto got = p.requestsTo(route);
            ASSERT_EQ(got.size(), 1u) << json;
            EXPECT_EQ(got[0].header("x-authentication-token"), p.options().token);
            EXPECT_EQ(got[0].header("Accept"), "application/json");
            EXPECT_EQ(got[0].header("Accept-Charset"), "utf-8");
        }
        // Five lines: the token's, then one per GET in the order called, all GETs under the same
        // identifier.
        EXPECT_EQ(debugLines(), (std::vector<DebugLine>{kTokenOk, kGetOk, kGetOk, kGetOk, kGetOk}))
            << "one identifier for every route";
    }
}

TEST_F(PlatformAccessTest, TheLoginGoesOutAsCompactAsciiJsonAndNeverIntoALog) {
    FakePlatform::Options options;
    // Non-ASCII letters, a quote, a backslash, a three-byte and a four-byte character exercise
    // every escaping branch of the token body.
    options.username = "Zoë Müller";
    options.password = "Pa\"ss\\wört€😀-9";
    FakePlatform p(options);
    login(p);
    dm.caFile = p.caFile().string();

    // The token route answers 400 or 401 to any body but ExpectedTokenBody's, so a successful
    // construction shows the exact spelling.
    TPlatformImport import(dm);  // the fake refuses any other spelling
    ASSERT_EQ(p.tokenBodies().size(), 1u);
    EXPECT_EQ(p.tokenBodies()[0], test::ExpectedTokenBody(options.username, options.password));

    // Refuse only applies after the body has matched, so the 401 answer carries the escaped
    // password; the checks below look for it raw and escaped in the error and in every file.
    p.setTokenAnswer(FakePlatform::TokenAnswer::Refuse);  // its answer quotes the request
    const auto error = creationError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->find("wört"), std::string::npos) << *error;
    EXPECT_EQ(everyLog().find("wört"), std::string::npos);
    EXPECT_EQ(everyLog().find("w\\u00f6rt"), std::string::npos);
}

TEST_F(PlatformAccessTest, TheConstructorHoldsATokenOrFailsWithAClearText) {
    struct Case {
        const char* name;
        FakePlatform::TokenAnswer answer;
        std::string password;             // empty: the right one
        std::optional<std::string> text;  // part of the error; nullopt: a token
        std::string statusLine;           // the debug line's message
    };
    // The wrong password keeps the Token answer, but the exact-body check refuses it first with
    // "invalid credentials". The refused case's text stops where the answer begins to quote the
    // request.
    const Case cases[] = {
        {"object with token", FakePlatform::TokenAnswer::Token, "", std::nullopt, "200: OK"},
        {"empty object", FakePlatform::TokenAnswer::NoToken, "",
         R"(: the answer is no JSON object with a text "token": {})", "200: OK"},
        {"array", FakePlatform::TokenAnswer::NoObject, "",
         R"(: the answer is no JSON object with a text "token": ["token"])", "200: OK"},
        {"refused", FakePlatform::TokenAnswer::Refuse, "",
         " refused: HTTP/1.1 401 Unauthorized: {\"error\":\"account locked\"", "401: Unauthorized"},
        {"wrong password", FakePlatform::TokenAnswer::Token, "falsch-123",
         R"( refused: HTTP/1.1 401 Unauthorized: {"error":"invalid credentials"})",
         "401: Unauthorized"},
    };
    // platform is the fixture's, so its answer and the password setting carry over between cases;
    // each case sets both.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.setTokenAnswer(c.answer);
        shopSetting("EcommercePassword",
                    c.password.empty() ? platform.options().password : c.password);
        clearLog();
        const auto error = creationError();
        if (!c.text) {
            EXPECT_FALSE(error) << *error;
        } else {
            ASSERT_TRUE(error);
            // rfind at position 0 is a prefix test: the error must begin with the token address.
            EXPECT_EQ(error->rfind("platform token request to " + platform.tokenUrl(), 0), 0u)
                << *error;
            EXPECT_NE(error->find(*c.text), std::string::npos) << *error;
        }
        // Every case, failures included, writes exactly one status line under the token
        // identifier, and no case goes on to request bookings.
        EXPECT_EQ(debugLines(), (std::vector<DebugLine>{{kTokenOk.identifier, c.statusLine}}));
        EXPECT_TRUE(platform.requestsTo(Route::Bookings).empty());
    }
}

TEST_F(PlatformAccessTest, WithoutAnAddressNothingIsRequested) {
    // With the address setting deleted, the constructor fails, naming the section and key, without
    // contacting the server.
    exec("DELETE FROM app_settings WHERE section = 'ONLINE_SHOP' AND ident = 'EcommerceURL'");
    const auto error = creationError();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("ONLINE_SHOP EcommerceURL"), std::string::npos) << *error;
    EXPECT_EQ(platform.server().requestCount(), 0u);
}

TEST_F(PlatformAccessTest, WithoutTheServerTheTokenRequestFailsNamingIt) {
    // The address points at a port from closedLocalPort; the error must begin with that token
    // address and name the failed connection.
    shopSetting("EcommerceURL",
                "https://127.0.0.1:" + std::to_string(test::closedLocalPort()) + "/interfaces");
    const auto error = creationError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("platform token request to https://127.0.0.1:", 0), 0u) << *error;
    EXPECT_NE(error->find("/auth/token/ failed: no connection to 127.0.0.1"), std::string::npos)
        << *error;
    // Without a response there is no code to log, so no status line is written.
    EXPECT_TRUE(debugLines().empty()) << "no response, no status line";
}

// The settings' own connection must be gone when the platform sees the request: a slow
// platform must not hold an attachment of the school database.
TEST_F(PlatformAccessTest, TheSettingsConnectionIsClosedBeforeTheTokenRequest) {
    // count reads mon$attachments, Firebird's monitoring table of attachments, before and during
    // the token request; during stays -1 unless this handler answers.
    const auto before = count("mon$attachments");
    std::int64_t during = -1;
    // The test relies on this handler answering the token request in place of the fake's own; it
    // gives any body the token "t-1".
    platform.server().on("POST", platform.options().tokenPath,
                         [&](const httplib::Request&, httplib::Response& res) {
                             during = count("mon$attachments");
                             res.set_content(R"({"token":"t-1"})", "application/json");
                         });
    EXPECT_FALSE(creationError());
    // before has to be above zero, so equal counts show that no attachment beyond those present
    // before construction is open while the platform handles the request.
    EXPECT_GT(before, 0);
    EXPECT_EQ(during, before);
}

TEST_F(PlatformAccessTest, EveryGetFailureBecomesAnErrorBeginningWithTheAddress) {
    using Answer = FakePlatform::Answer;
    struct Case {
        const char* name;
        Answer answer;
        const char* kind;               // "EIdHTTPProtocolException" or "Exception"
        std::string message;            // after the kind and CR LF; for Exception: its start
        std::vector<std::string> logs;  // the two debug messages (Exception: the first's start)
    };
    // Each case's message is the start of the exception text after the address, kind and
    // ".Message\r\n"; a 401 gives "<url> EIdHTTPProtocolException.Message\r\nHTTP/1.1 401
    // Unauthorized".
    const Case cases[] = {
        {"401",
         Answer::Unauthorized,
         "EIdHTTPProtocolException",
         "HTTP/1.1 401 Unauthorized",
         {"HTTP/1.1 401 Unauthorized", R"({"detail":"token expired"})"}},
        {"500",
         Answer::ServerError,
         "EIdHTTPProtocolException",
         "HTTP/1.1 500 Internal Server Error",
         {"HTTP/1.1 500 Internal Server Error", "database unavailable"}},
        {"301, never followed",
         Answer::Moved,
         "EIdHTTPProtocolException",
         "HTTP/1.1 301 Moved Permanently",
         {"HTTP/1.1 301 Moved Permanently", "moved"}},
        {"dropped mid-body",
         Answer::DropMidBody,
         "Exception",
         "HTTP request to 127.0.0.1 failed",
         {"HTTP request to 127.0.0.1 failed", ""}},
    };
    // One object serves all cases, so its single token is reused while only the bookings answer
    // changes.
    TPlatformImport import(dm);
    const std::string url = platform.url(Route::Bookings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.setAnswer(Route::Bookings, c.answer);
        clearLog();
        try {
            import.GetBookings();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            // substr takes only as many characters as the expected head and message, so anything
            // after the message is not compared.
            const std::string head = url + " " + c.kind + ".Message\r\n";
            EXPECT_EQ(std::string(e.what()).substr(0, head.size() + c.message.size()),
                      head + c.message);
        }
        const auto lines = debugLines();
        // A failure logs two lines, the message and the error body or response text, and no status
        // line.
        ASSERT_EQ(lines.size(), 2u) << "no status line of a response taken";
        const bool protocol = std::string(c.kind) == "EIdHTTPProtocolException";
        EXPECT_EQ(lines[0].identifier, url + " " + c.kind + ".Message");
        EXPECT_EQ(lines[0].message.substr(0, c.logs[0].size()), c.logs[0]);
        // Protocol errors log the answer's body as ErrorMessage; other errors log ResponseText,
        // which is empty here.
        EXPECT_EQ(lines[1].identifier, url + (protocol ? " EIdHTTPProtocolException.ErrorMessage"
                                                       : " Exception_idHttp.ResponseText"));
        EXPECT_EQ(lines[1].message, c.logs[1]);
    }
}

TEST_F(PlatformAccessTest, UnreachableAndUntrustedPeersAreOtherErrors) {
    TPlatformImport import(dm);
    // A second server uses certificates from another set than the fake platform's, so the agent's
    // CA file is not the one that issued them.
    test::TestCertificates otherCa;
    test::FakeServer untrusted(test::FakeServer::Scheme::Https, otherCa);
    untrusted.reply("GET", "/x", 200, "{}", "application/json");
    struct Case {
        const char* name;
        std::string url;
        std::string cause;
    };
    const Case cases[] = {
        {"refused", "https://127.0.0.1:" + std::to_string(test::closedLocalPort()) + "/x",
         "no connection to 127.0.0.1"},
        {"untrusted", untrusted.url("/x"), "TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        try {
            import.GetDataFromPlatform(c.url);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind(c.url + " Exception.Message\r\n", 0), 0u) << text;
            EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        }
        const auto lines = debugLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].identifier, c.url + " Exception.Message");
        // Both failures log under Exception with an empty ResponseText.
        EXPECT_EQ(lines[1], (DebugLine{c.url + " Exception_idHttp.ResponseText", ""}));
    }
    // No request reaching the untrusted server shows the connection failed before any HTTP was
    // exchanged.
    EXPECT_EQ(untrusted.requestCount(), 0u);
}

TEST_F(PlatformAccessTest, OnlyA200CarriesABodyAndTheAccessDoesNotJudgeIt) {
    using Answer = FakePlatform::Answer;
    struct Case {
        const char* name;
        Answer answer;
        std::string body;
        std::string status;
    };
    // Only a 200 passes its body on: the 202's JSON body comes back empty like the 204, while an
    // HTML page or an array is returned as sent. Each case logs one status line with its code.
    const Case cases[] = {
        {"204", Answer::NoContent, "", "204: No Content"},
        {"202 with a body", Answer::Accepted, "", "202: Accepted"},
        {"HTML page", Answer::HtmlPage, "<html><body><h1>Anmeldung erforderlich</h1></body></html>",
         "200: OK"},
        {"array", Answer::NoObject, R"([{"id":1}])", "200: OK"},
    };
    TPlatformImport import(dm);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.setAnswer(Route::Cancellations, c.answer);
        clearLog();
        EXPECT_EQ(import.GetCancellations(), c.body);
        EXPECT_EQ(debugLines(), (std::vector<DebugLine>{{kGetOk.identifier, c.status}}));
    }
}

TEST_F(PlatformAccessTest, SaveDataAppendsOneLinePerGetOnlyWhileTicked) {
    TPlatformImport import(dm);
    // The save file's name comes from the bookings address, as in the PlatformSaveDataFileName
    // example above.
    const auto file = dm.dataFolder() / PlatformSaveDataFileName(platform.url(Route::Bookings));

    platform.setDocument(Route::Bookings, R"({"reservations":[1]})");
    import.GetBookings();
    EXPECT_FALSE(fs::exists(file)) << "not ticked";

    // From here on each GET appends its body and a newline: [1], then [2], then the 204's empty
    // body, hence the final "\n\n".
    dm.saveData = true;
    import.GetBookings();
    platform.setDocument(Route::Bookings, R"({"reservations":[2]})");
    import.GetBookings();
    platform.setAnswer(Route::Bookings, FakePlatform::Answer::NoContent);
    import.GetBookings();
    EXPECT_EQ(test::readFile(file), "{\"reservations\":[1]}\n{\"reservations\":[2]}\n\n");
    // The file is created readable and writable by its owner only.
    EXPECT_EQ(test::ModeOf(file), 0600u);
    // Countries was never requested, so no file exists for it.
    EXPECT_FALSE(
        fs::exists(dm.dataFolder() / PlatformSaveDataFileName(platform.url(Route::Countries))));
}

TEST_F(PlatformAccessTest, WithoutImportLoggingNoDebugLineIsWritten) {
    // With logging off, neither the failed GET nor the successful confirmation writes the status
    // log.
    dm.logImport = false;
    platform.setAnswer(Route::Bookings, FakePlatform::Answer::Unauthorized);
    TPlatformImport import(dm);
    EXPECT_THROW(import.GetBookings(), std::runtime_error);
    import.ConfirmBookings("{}");
    EXPECT_FALSE(fs::exists(dm.dataFolder() / "log_status.txt"));
}

TEST_F(PlatformAccessTest, TheConfirmationPostsTheTextAsItIsWithTheToken) {
    TPlatformImport import(dm);
    // The text is posted byte for byte, so the recorded body equals this string.
    const std::string confirmation = R"({"receipt_numbers":["R-1"],"reservation_numbers":["B-2"]})";
    clearLog();
    import.ConfirmBookings(confirmation);
    EXPECT_EQ(platform.confirmations(), std::vector<std::string>{confirmation});
    const auto sent = platform.confirmationRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-authentication-token"), platform.options().token);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // The confirmation sets Content-Type but not the Accept header that the GETs send.
    EXPECT_NE(sent[0].header("Accept"), "application/json") << "no Accept of its own";
    EXPECT_EQ(
        debugLines(),
        (std::vector<DebugLine>{
            {"PlatformImport_confirmBookings_idHttp.ResponseCode: ResponseText", "200: OK"}}));
}

TEST_F(PlatformAccessTest, AFailedConfirmationSaysSoAfterItsTwoDebugLines) {
    struct Case {
        const char* name;
        int status;  // 0: the connection closes mid-answer
        std::string message;
        std::vector<DebugLine> logs;  // the second message in full, the first's start
    };
    // Protocol failures log under confirmBookings_EIdHTTPProtocolException with Message and
    // ErrorMessage; other failures log under confirmBookings_Exception with .Message and
    // _idHttp.ResponseText.
    const std::string proto = "PlatformImport_confirmBookings_EIdHTTPProtocolException.";
    const std::string other = "PlatformImport_confirmBookings_Exception";
    // The 500 still carries {"confirmed":true}, since the fake sends that body with any status, so
    // ErrorMessage shows it; status 0 makes the fake drop the answer after 100 of 1000 bytes.
    const Case cases[] = {
        {"500",
         500,
         "HTTP/1.1 500 Internal Server Error",
         {{proto + "Message", "HTTP/1.1 500 Internal Server Error"},
          {proto + "ErrorMessage", R"({"confirmed":true})"}}},
        {"dropped",
         0,
         "HTTP request to 127.0.0.1 failed",
         {{other + ".Message", "HTTP request to 127.0.0.1 failed"},
          {other + "_idHttp.ResponseText", ""}}},
    };
    TPlatformImport import(dm);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.setConfirmationStatus(c.status);
        clearLog();
        try {
            import.ConfirmBookings("{}");
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            // The error begins with the fixed heading, CR LF and then the failure's message;
            // anything after that is not compared.
            const std::string head = "Fehler beim Bestätigen der Buchungen\r\n" + c.message;
            EXPECT_EQ(std::string(e.what()).substr(0, head.size()), head);
        }
        const auto lines = debugLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].identifier, c.logs[0].identifier);
        EXPECT_EQ(lines[0].message.substr(0, c.logs[0].message.size()), c.logs[0].message);
        EXPECT_EQ(lines[1], c.logs[1]);
    }
}

TEST_F(PlatformAccessTest, AStopIsNoPlatformError) {
    TPlatformImport import(dm);
    StopSource stop;
    // The stop is requested before any call, so both calls throw Cancelled instead of a platform
    // error, and no status line is written.
    dm.setStopToken(stop.get_token());
    stop.request_stop();
    clearLog();
    EXPECT_THROW(import.GetBookings(), Cancelled);
    EXPECT_THROW(import.ConfirmBookings("{}"), Cancelled);
    EXPECT_TRUE(debugLines().empty());
}

}  // namespace
}  // namespace ov
