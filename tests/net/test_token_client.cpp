// The client of token-protected JSON services: when it signs in, how it sends the token, when
// it renews it, and what it makes of the answers.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/net/token_client.h"
#include "net/fake_server.h"

namespace ov::net {
namespace {

using json = nlohmann::json;
using test::FakeServer;

// A service that takes one valid token (rotated by every sign-in) and counts its sign-ins.
struct Service {
    // server is declared before http, so it is constructed first and its CA file exists when http
    // is built.
    FakeServer server;
    HttpClient http{TlsOptions{server.caFile()}};
    int signIns = 0;
    std::string valid = "tok-0";

    // The sign-in callback captures this, so the Service must outlive every client it returns.
    // Each sign-in rotates the accepted token to "tok-N", so a token from an earlier sign-in is
    // refused afterwards.
    TokenClient client(TokenClientOptions options = {}) {
        options.baseUrl = server.url("/api/");
        return TokenClient(http, std::move(options), [this](TokenClient&) {
            ++signIns;
            valid = "tok-" + std::to_string(signIns);
            return valid;
        });
    }
    // Answers `body` when the request carries the valid token in `header`, else 401.
    void guard(const std::string& method, const std::string& path, std::string header,
               std::string prefix, std::string body) {
        // valid is read at request time through this, so a later rotation changes which token the
        // handler accepts.
        server.on(method, path, [=, this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value(header) == prefix + valid) {
                res.set_content(body, "application/json");
            } else {
                res.status = 401;
                res.set_content(R"({"error":"expired"})", "application/json");
            }
        });
    }
};

// With default options the client signs in before its first request and reuses the token. That
// gives two requests for two calls, each carrying the token with its prefix in the chosen header.
TEST(TokenClient, SignsInOnceAndSendsTheTokenAsBearerOrNamedHeader) {
    struct Case {
        const char* name;
        TokenPlacement placement;
        const char* header;
        const char* prefix;
    };
    for (const Case c : {Case{"bearer", TokenPlacement::Bearer, "Authorization", "Bearer "},
                         Case{"named header", TokenPlacement::Header, "X-Auth-Token", ""}}) {
        SCOPED_TRACE(c.name);
        Service s;
        s.guard("GET", "/api/items", c.header, c.prefix, R"([1,2])");
        TokenClientOptions options;
        options.placement = c.placement;
        options.headerName = c.header;
        TokenClient client = s.client(options);
        EXPECT_EQ(client.get("/items"), json::parse("[1,2]"));
        EXPECT_EQ(client.get("/items"), json::parse("[1,2]"));
        EXPECT_EQ(s.signIns, 1);
        EXPECT_EQ(s.server.requestCount(), 2u);  // no request went out without a token
        EXPECT_EQ(s.server.lastRequest().header(c.header), std::string(c.prefix) + "tok-1");
        EXPECT_EQ(s.server.lastRequest().header("Accept"), "application/json");
    }
}

// The stale token draws a 401, which causes one sign-in and one repeat of the same POST. The JSON
// body and its Content-Type go out both times; rfind at position 0 tests for a prefix, so a
// charset parameter is allowed.
TEST(TokenClient, RenewsAnExpiredTokenExactlyOnceAndRepeatsTheCall) {
    Service s;
    s.guard("POST", "/api/echo", "Authorization", "Bearer ", R"({"ok":true})");
    TokenClient client = s.client();
    client.setToken("stale");
    EXPECT_EQ(client.post("/echo", json{{"n", 1}}), json::parse(R"({"ok":true})"));
    EXPECT_EQ(s.signIns, 1);
    EXPECT_EQ(client.token(), "tok-1");
    const auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(json::parse(r.body), json::parse(R"({"n":1})"));  // the body goes again
        EXPECT_EQ(r.header("Content-Type").rfind("application/json", 0), 0u);
    }
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer stale");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
}

// The route always answers 401. After one renewal the second 401 becomes a ServiceError that shows
// the status line and the body text but masks the current token "tok-1", even though the body
// contains it.
TEST(TokenClient, ASecond401IsAnErrorAfterOneRenewal) {
    Service s;
    s.server.reply("GET", "/api/items", 401, R"({"error":"no access","token":"tok-1"})",
                   "application/json");
    TokenClient client = s.client();
    client.setToken("stale");
    try {
        client.get("/items");
        FAIL() << "no error";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.statusCode(), 401);
        const std::string what = e.what();
        EXPECT_NE(what.find("HTTP/1.1 401 Unauthorized"), std::string::npos) << what;
        EXPECT_NE(what.find("no access"), std::string::npos) << what;
        EXPECT_EQ(what.find("tok-1"), std::string::npos) << what;
    }
    EXPECT_EQ(s.signIns, 1);
    EXPECT_EQ(s.server.requestCount(), 2u);
}

// With signInFirst off, the first request goes out without Authorization. Its 401 triggers the
// sign-in and a single retry.
TEST(TokenClient, LateSignInCallsWithoutATokenFirst) {
    Service s;
    s.guard("GET", "/api/items", "Authorization", "Bearer ", R"({})");
    TokenClientOptions late;
    late.signInFirst = false;
    TokenClient client = s.client(late);
    EXPECT_EQ(client.get("/items"), json::object());
    ASSERT_EQ(s.server.requestCount(), 2u);
    EXPECT_FALSE(s.server.requests()[0].hasHeader("Authorization"));
    EXPECT_EQ(s.signIns, 1);
}

// The base URL has no trailing slash, and "/signin" must still reach /api/signin. The callback
// sends through the client being signed in with Renewal::No, and the token it returns is used for
// the call.
TEST(TokenClient, ASignInStepMaySendThroughTheClientWithoutRenewal) {
    Service s;
    s.server.reply("POST", "/api/signin", 200, R"({"token":"fresh"})", "application/json");
    s.guard("GET", "/api/items", "Authorization", "Bearer ", R"([])");
    s.valid = "fresh";
    TokenClientOptions options;
    options.baseUrl = s.server.url("/api");
    TokenClient client(s.http, options, [](TokenClient& c) {
        const HttpResponse r =
            c.send(HttpMethod::Post, "/signin", R"({"user":"u"})", TokenClient::Renewal::No);
        return json::parse(r.body).at("token").get<std::string>();
    });
    EXPECT_EQ(client.get("/items"), json::array());
    EXPECT_EQ(client.token(), "fresh");
}

// Every error names the method and full URL. A 204 with an empty body is refused. A 200 that is
// not JSON gives status 0. Secret-looking values from the body, and the current token, are hidden.
TEST(TokenClient, RefusesOtherStatusesAndNoJsonWithTheAnswerMasked) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        int errorStatus;
        std::string shown, hidden;
    };
    const std::vector<Case> cases = {
        {"500", 500, R"({"message":"db down","password":"hunter22"})", 500, "db down", "hunter22"},
        {"204", 204, "", 204, "HTTP/1.1 204", "tok-1"},
        {"echoed token", 403, "token tok-1 refused", 403, "refused", "tok-1"},
        {"no JSON", 200, "<html>apiKey=abcdefgh</html>", 0, "answered no JSON", "abcdefgh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service s;
        s.server.reply("GET", "/api/x", c.status, c.body, "text/plain");
        TokenClient client = s.client();
        try {
            client.get("/x");
            FAIL() << "no error";
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.statusCode(), c.errorStatus);
            const std::string what = e.what();
            EXPECT_NE(what.find(c.shown), std::string::npos) << what;
            EXPECT_EQ(what.find(c.hidden), std::string::npos) << what;
            EXPECT_NE(what.find("GET " + s.server.url("/api/x")), std::string::npos) << what;
        }
    }
}

// The 4098-byte body exceeds the 1024 limit and gives TooLarge. The 10 s stall exceeds the 300 ms
// read timeout and gives Timeout. setToken comes first, so no sign-in is needed and the count
// stays 0.
TEST(TokenClient, PassesItsSizeLimitAndReadTimeoutToEveryCall) {
    Service s;
    s.server.reply("GET", "/api/big", 200, "[" + std::string(4096, ' ') + "]", "application/json");
    s.server.on("GET", "/api/silent", [&](const httplib::Request&, httplib::Response& res) {
        s.server.stall(std::chrono::seconds(10));
        res.set_content("[]", "application/json");
    });
    TokenClientOptions limited;
    limited.readTimeout = std::chrono::milliseconds(300);
    limited.maxBodySize = 1024;
    TokenClient client = s.client(limited);
    client.setToken("tok-0");
    try {
        client.get("/big");
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::TooLarge) << e.what();
    }
    try {
        client.get("/silent");
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Timeout) << e.what();
    }
    EXPECT_EQ(s.signIns, 0);
}

}  // namespace
}  // namespace ov::net
