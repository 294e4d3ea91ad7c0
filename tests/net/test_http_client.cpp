/*
 * Exercises HttpClient end to end against an in-process FakeServer that records every request it
 * receives. The tests cover TLS trust, credentials, request bodies, response fields, cookies,
 * redirects, failures, the masked traffic log and proxy settings. Most tests use the fixture,
 * whose client trusts the fake server's CA. Expectations are checked against the server's
 * lastRequest()/requests() records.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "net/fake_server.h"
#include "support/school_db.h"

namespace ov::net {
namespace {

using test::FakeServer;
using test::TestCertificates;

// Standard base64 with '=' padding, used to build the expected Authorization values without going
// through the client. Bits go in 8 at a time and come out 6 at a time, and the remainder is
// shifted up to a full sextet. For "M" (77): count 8 emits (77>>2)&63 = 19 'T' and leaves count 2;
// then (77<<4)&63 = 16 gives 'Q', and padding makes "TQ==". Only the low count+8 bits of bits are
// ever read.
std::string base64(const std::string& in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : in) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 63];
        }
    }
    if (count > 0) {
        out += kAlphabet[(bits << (6 - count)) & 63];
    }
    while (out.size() % 4 != 0) {
        out += '=';
    }
    return out;
}

// Only method and URL are set; every other field keeps its HttpRequest default until a test
// overrides it.
HttpRequest request(HttpMethod method, std::string url) {
    HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    return r;
}

using ov::test::readFile;

// Runs `send` and returns the HttpError it must throw.
template <class F>
HttpError expectHttpError(F send) {
    // ADD_FAILURE does not abort, so when nothing is thrown the caller receives an Other-kind
    // error with an empty message, and its own checks fail as well.
    try {
        send();
    } catch (const HttpError& e) {
        return e;
    }
    ADD_FAILURE() << "no HttpError";
    return HttpError(HttpError::Kind::Other, "", "");
}

// Sets environment variables for the life of the object.
class EnvironmentGuard {
public:
    // Each old value, or its absence, is saved before being overwritten, so the destructor can
    // restore the earlier state. Names are kept as raw pointers and must outlive the guard; the
    // tests pass string literals.
    EnvironmentGuard(std::initializer_list<std::pair<const char*, std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back(
                {name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
            ::setenv(name, value.c_str(), 1);
        }
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Members are initialised in declaration order, so server is constructed before client reads its
// caFile().
class HttpClientTest : public ::testing::Test {
protected:
    FakeServer server;
    HttpClient client{TlsOptions{server.caFile()}};
};

// --- TLS ----------------------------------------------------------------------------------

TEST_F(HttpClientTest, TrustsAServerSignedByTheConfiguredCa) {
    server.reply("GET", "/hello", 200, "hi");
    const HttpResponse r = client.send(request(HttpMethod::Get, server.url("/hello")));
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.body, "hi");
}

// Neither system trust alone nor a different private CA may accept the fake server's certificate.
// The final request count of zero shows that the failure comes before any HTTP request reaches a
// handler.
TEST(HttpClientTls, RefusesAServerWhoseCaIsNotConfigured) {
    FakeServer server;
    server.reply("GET", "/hello", 200, "hi");
    const TestCertificates otherCa;
    struct Case {
        const char* what;
        TlsOptions tls;
    };
    const std::vector<Case> cases = {
        {"system CAs only", TlsOptions{}},
        {"another private CA", TlsOptions{otherCa.caFile()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpClient client(c.tls);
        const HttpError e =
            expectHttpError([&] { client.send(request(HttpMethod::Get, server.url("/hello"))); });
        EXPECT_EQ(e.kind(), HttpError::Kind::Tls);
        EXPECT_EQ(e.host(), "127.0.0.1");
        EXPECT_NE(std::string(e.what()).find("TLS certificate of 127.0.0.1 not trusted"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// --- Authentication and status -------------------------------------------------------------

TEST_F(HttpClientTest, SendsBasicCredentialsWithTheFirstRequest) {
    // A missing Authorization header gets a 401 Basic challenge, so a client that waited for the
    // challenge would make two requests.
    server.on("GET", "/secure", [](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("Authorization")) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"shop\"");
            return;
        }
        res.set_content("welcome", "text/plain");
    });
    HttpRequest r = request(HttpMethod::Get, server.url("/secure"));
    r.user = "shop";
    // The password holds a non-ASCII letter and a colon. The expected header is the base64 of the
    // raw UTF-8 bytes of "user:password", so the client must send those bytes unchanged.
    r.password = "pässwort:1";

    EXPECT_EQ(client.send(r).statusCode, 200);
    // Exactly one request shows that the credentials went out with the first try.
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Basic " + base64("shop:pässwort:1"));
}

TEST_F(HttpClientTest, SendsABearerToken) {
    server.reply("GET", "/me", 200, "{}", "application/json");
    HttpRequest r = request(HttpMethod::Get, server.url("/me"));
    r.bearerToken = "tok-123";
    client.send(r);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok-123");
}

// send() returns a 401 as an ordinary response. Only checkStatus(), or sendChecked(), raises
// HttpProtocolError, with the status line as message and the body as errorBody.
TEST_F(HttpClientTest, ErrorStatusIsTheCallersToJudge) {
    server.reply("POST", "/orders", 401, "wrong password", "text/plain");
    const HttpRequest r = request(HttpMethod::Post, server.url("/orders"));

    const HttpResponse response = client.send(r);
    EXPECT_EQ(response.statusCode, 401);
    EXPECT_EQ(response.statusLine(), "HTTP/1.1 401 Unauthorized");

    try {
        checkStatus(response);
        FAIL() << "no HttpProtocolError";
    } catch (const HttpProtocolError& e) {
        EXPECT_EQ(e.statusCode(), 401);
        EXPECT_STREQ(e.what(), "HTTP/1.1 401 Unauthorized");
        EXPECT_EQ(e.errorBody(), "wrong password");
    }
    EXPECT_THROW(client.sendChecked(r), HttpProtocolError);
}

// --- Requests and responses ----------------------------------------------------------------

TEST_F(HttpClientTest, SendsEachMethodWithItsBody) {
    for (const char* method : {"GET", "POST", "PATCH", "PUT", "DELETE"}) {
        server.reply(method, "/echo", 200, "ok");
    }
    struct Case {
        HttpRequest req;
        std::string method;
        std::string body;
        std::string contentType;
    };
    const std::string url = server.url("/echo");
    // Form values are percent-encoded as UTF-8 with a space as '+', so '&' becomes %26 and a
    // literal '+' becomes %2B. A POST without a body still carries the form type; DELETE and GET
    // carry none.
    const std::vector<Case> cases = {
        {request(HttpMethod::Post, url).setForm({{"name", "Müller & Söhne"}, {"n", "1+1"}}), "POST",
         "name=M%C3%BCller+%26+S%C3%B6hne&n=1%2B1", "application/x-www-form-urlencoded"},
        {request(HttpMethod::Post, url).setJson(R"({"a":"ä"})"), "POST", R"({"a":"ä"})",
         "application/json"},
        {request(HttpMethod::Patch, url).setJson(R"({"b":1})"), "PATCH", R"({"b":1})",
         "application/json"},
        {request(HttpMethod::Put, url).setBody("<x/>", "text/xml"), "PUT", "<x/>", "text/xml"},
        {request(HttpMethod::Post, url), "POST", "", "application/x-www-form-urlencoded"},
        {request(HttpMethod::Delete, url), "DELETE", "", ""},
        {request(HttpMethod::Get, url), "GET", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        EXPECT_EQ(client.send(c.req).statusCode, 200);
        const auto seen = server.lastRequest();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.header("Content-Type"), c.contentType);
    }
    // The fixture's server is fresh, so front() is the form request, and its parsed params decode
    // back to the original value.
    const auto form = server.requests().front();
    EXPECT_EQ(form.params.find("name")->second, "Müller & Söhne");
}

TEST_F(HttpClientTest, UploadsMultipartParts) {
    server.reply("POST", "/upload", 200, "stored");
    const test::TempDir dir;
    const auto file = dir.path() / "export.csv";
    std::ofstream(file, std::ios::binary) << "id;name\n1;Anna\n";

    HttpRequest r = request(HttpMethod::Post, server.url("/upload"));
    // Part fields here are name, file name, content type, path and inline text. The declared
    // "orders.csv" differs from the file on disk, so the checks show that the declared name is
    // sent. The comment part has no path and sends its inline text.
    r.parts.push_back({"file", "orders.csv", "text/csv", file, ""});
    r.parts.push_back({"comment", "", "", {}, "März"});
    EXPECT_EQ(client.send(r).body, "stored");

    const auto seen = server.lastRequest();
    EXPECT_EQ(seen.part("file").filename, "orders.csv");
    EXPECT_EQ(seen.part("file").content_type, "text/csv");
    EXPECT_EQ(seen.part("file").content, "id;name\n1;Anna\n");
    EXPECT_EQ(seen.part("comment").content, "März");
}

TEST_F(HttpClientTest, ResponseCarriesStatusReasonHeadersAndBodyBytes) {
    // The explicit length 7 keeps the embedded NUL. Together with 0xFF, the body must arrive byte
    // for byte, and the lower-case "x-shop" lookup shows that header names match regardless of
    // case.
    const std::string bytes("\x00\xff\xc3\xa4 end", 7);
    server.on("GET", "/doc", [&bytes](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Shop", "eins");
        res.set_content(bytes, "application/octet-stream");
    });
    const HttpResponse r = client.send(request(HttpMethod::Get, server.url("/doc")));
    EXPECT_EQ(r.statusCode, 201);
    EXPECT_EQ(r.reasonPhrase, "Created");
    EXPECT_EQ(r.httpVersion, "HTTP/1.1");
    EXPECT_EQ(r.header("x-shop"), "eins");
    EXPECT_EQ(r.body, bytes);
}

TEST_F(HttpClientTest, SpeaksTheRequestedHttpVersion) {
    server.reply("GET", "/v", 200, "");
    for (const auto& [version, text] :
         {std::pair{HttpVersion::Http10, "HTTP/1.0"}, std::pair{HttpVersion::Http11, "HTTP/1.1"}}) {
        HttpRequest r = request(HttpMethod::Get, server.url("/v"));
        r.version = version;
        client.send(r);
        EXPECT_EQ(server.lastRequest().version, text);
    }
}

// The Set-Cookie is replayed as just "sid=42", without attributes, and only by the client that
// received it. After setCookies(false), that client sends no Cookie at all.
TEST_F(HttpClientTest, KeepsCookiesPerClient) {
    server.on("GET", "/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "sid=42; Path=/");
    });
    server.reply("GET", "/me", 200, "");
    client.send(request(HttpMethod::Get, server.url("/login")));

    client.send(request(HttpMethod::Get, server.url("/me")));
    EXPECT_EQ(server.lastRequest().header("Cookie"), "sid=42");

    HttpClient other(TlsOptions{server.caFile()});
    other.send(request(HttpMethod::Get, server.url("/me")));
    EXPECT_FALSE(server.lastRequest().hasHeader("Cookie"));

    client.setCookies(false);
    client.send(request(HttpMethod::Get, server.url("/me")));
    EXPECT_FALSE(server.lastRequest().hasHeader("Cookie"));
}

// set_redirect answers 302 with an empty body. Without following, the client returns that
// response; with followRedirects it fetches /new.
TEST_F(HttpClientTest, FollowsRedirectsOnlyOnRequest) {
    server.on("GET", "/old",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    server.reply("GET", "/new", 200, "moved here");
    for (const bool follow : {false, true}) {
        HttpRequest r = request(HttpMethod::Get, server.url("/old"));
        r.followRedirects = follow;
        const HttpResponse response = client.send(r);
        EXPECT_EQ(response.statusCode, follow ? 200 : 302);
        EXPECT_EQ(response.body, follow ? "moved here" : "");
    }
}

// --- No answer -----------------------------------------------------------------------------

TEST_F(HttpClientTest, RefusedConnectionNamesTheHost) {
    // The expected Connect kind shows that nothing accepts on this port, and the message names the
    // host that could not be reached.
    const std::string url = "https://127.0.0.1:" + std::to_string(test::closedLocalPort()) + "/";
    const HttpError e = expectHttpError([&] { client.send(request(HttpMethod::Get, url)); });
    EXPECT_EQ(e.kind(), HttpError::Kind::Connect);
    EXPECT_NE(std::string(e.what()).find("no connection to 127.0.0.1"), std::string::npos)
        << e.what();
}

TEST_F(HttpClientTest, SilentServerRunsIntoTheReadTimeout) {
    // The handler holds the answer for 30 s, far past the 300 ms read timeout, and the message
    // reports the configured milliseconds.
    server.on("GET", "/slow", [this](const httplib::Request&, httplib::Response& res) {
        server.stall(std::chrono::seconds(30));
        res.set_content("too late", "text/plain");
    });
    HttpRequest r = request(HttpMethod::Get, server.url("/slow"));
    r.readTimeout = std::chrono::milliseconds(300);
    const HttpError e = expectHttpError([&] { client.send(r); });
    EXPECT_EQ(e.kind(), HttpError::Kind::Timeout);
    EXPECT_STREQ(e.what(), "no answer from 127.0.0.1 within 300 ms");
}

// --- Traffic log ---------------------------------------------------------------------------

TEST(HttpTrafficLog, RecordsTheExchangeWithoutAnySecret) {
    // Each exchange hides a secret somewhere different: Basic password, form field, URL query,
    // bearer token, JSON members going both ways, a multipart part named password, and the base64
    // of the Basic credentials.
    FakeServer server;
    server.reply("POST", "/login", 200, R"({"access_token":"RESPONSE-TOKEN-777","user":"anna"})",
                 "application/json");
    server.reply("GET", "/orders", 200, "[]", "application/json");
    // This reply echoes the refresh token as plain text with no secret name in front of it. The
    // expected "< echo: ***" line shows that a value already seen as a secret is masked there too.
    server.reply("PATCH", "/tokens", 200, "echo: REFRESH-444", "text/plain");
    server.reply("POST", "/upload", 200, "");
    const test::TempDir dir;
    const auto logFile = dir.path() / "log_request.txt";

    HttpClient client(TlsOptions{server.caFile()});
    client.setTrafficLog(fileTrafficLog(logFile));

    HttpRequest login = request(HttpMethod::Post, server.url("/login?api_key=URL-KEY-555"));
    login.user = "anna";
    login.password = "BASIC-PW-111";
    login.setForm({{"user", "anna"}, {"password", "FORM-PW-222"}});
    client.send(login);

    HttpRequest orders = request(HttpMethod::Get, server.url("/orders"));
    orders.bearerToken = "BEARER-333";
    client.send(orders);

    HttpRequest refresh = request(HttpMethod::Patch, server.url("/tokens"));
    refresh.bearerToken = "BEARER-333";
    refresh.setJson(R"({"refresh_token":"REFRESH-444","scope":"orders"})");
    client.send(refresh);

    HttpRequest upload = request(HttpMethod::Post, server.url("/upload"));
    upload.parts.push_back({"file", "orders.csv", "text/csv", {}, "a;b\n"});
    upload.parts.push_back({"password", "", "", {}, "PART-PW-666"});
    client.send(upload);

    const std::string log = readFile(logFile);
    for (const std::string& secret : std::vector<std::string>{
             "BASIC-PW-111", "FORM-PW-222", "BEARER-333", "REFRESH-444", "URL-KEY-555",
             "PART-PW-666", "RESPONSE-TOKEN-777", base64("anna:BASIC-PW-111")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    // '>' marks what was sent and '<' what came back. Secrets become *** while names, schemes and
    // status lines stay readable. A file part is summarised by name, file name, type and size (4
    // bytes for "a;b\n") instead of its content.
    for (const char* visible :
         {"> POST /login?api_key=*** HTTP/1.1", "> Authorization: Basic ***",
          "> user=anna&password=***", "< HTTP/1.1 200 OK",
          R"(< {"access_token":"***","user":"anna"})", "> Authorization: Bearer ***",
          R"(> {"refresh_token":"***","scope":"orders"})", "< echo: ***",
          R"(> [part "file", file "orders.csv", text/csv, 4 bytes])",
          R"(> [part "password"] ***)"}) {
        EXPECT_NE(log.find(visible), std::string::npos) << visible << " not in\n" << log;
    }
    struct stat st {};
    ASSERT_EQ(::stat(logFile.c_str(), &st), 0);
    // 077 keeps only the group and other permission bits, which must all be clear.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the log is readable by others";
}

TEST(HttpTrafficLog, RecordsAFailedExchange) {
    std::string log;
    HttpClient client;
    client.setTrafficLog([&log](std::string_view record) { log += record; });
    const std::string url =
        "http://127.0.0.1:" + std::to_string(test::closedLocalPort()) + "/?token=T-1";
    EXPECT_THROW(client.send(request(HttpMethod::Get, url)), HttpError);
    // A failed exchange is logged with a leading '!' and the error text, and the URL token is
    // masked there as well.
    EXPECT_NE(log.find("! no connection to 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("T-1"), std::string::npos) << log;
}

// --- Proxy ---------------------------------------------------------------------------------

ProxySettings proxyAt(int port) {
    ProxySettings s;
    s.useProxy = true;
    s.server = "127.0.0.1";
    s.port = std::to_string(port);
    s.user = "proxyuser";
    s.password = "proxypass";
    return s;
}

// A plain HTTP proxy that wants basic credentials, as a 407 challenge when they are missing.
void actAsProxy(FakeServer& proxy) {
    // "*" lets this handler answer GETs for any target, including the absolute URLs a proxy
    // receives.
    proxy.on("GET", "*", [](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("Proxy-Authorization")) {
            res.status = 407;
            res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
            return;
        }
        res.set_content("via proxy", "text/plain");
    });
    // CONNECT is always refused, so any attempt to tunnel fails.
    proxy.reply("CONNECT", "*", 403, "no tunnels");
}

TEST(HttpProxy, CarriesRequestsWhenFullyConfigured) {
    FakeServer proxy(FakeServer::Scheme::Http);
    actAsProxy(proxy);
    // With basicAuthentification, credentials go out with the first request, one request in all.
    // Without it, the proxy first answers 407 and then gets a second request carrying credentials.
    for (const bool basic : {true, false}) {
        SCOPED_TRACE(basic ? "Basic Authentification" : "any authentication");
        proxy.clearRequests();
        ProxySettings settings = proxyAt(proxy.port());
        settings.flags.basicAuthentification = basic;
        HttpClient client;
        SetProxyParams(client, settings);

        const HttpResponse r =
            client.send(request(HttpMethod::Get, "http://shop.invalid/orders?x=1"));
        EXPECT_EQ(r.body, "via proxy");
        const auto seen = proxy.requests();
        ASSERT_EQ(seen.size(), basic ? 1u : 2u) << "basic: no challenge; else one 407 first";
        EXPECT_EQ(seen.back().target, "http://shop.invalid/orders?x=1");
        EXPECT_EQ(seen.back().header("Proxy-Authorization"),
                  "Basic " + base64("proxyuser:proxypass"));
    }
}

TEST(HttpProxy, TunnelsPlainHttpWhenConfigured) {
    FakeServer proxy(FakeServer::Scheme::Http);
    actAsProxy(proxy);
    ProxySettings settings = proxyAt(proxy.port());
    // nonSslProxyUseConnect makes the client tunnel even plain http through CONNECT. The fake
    // proxy refuses, so the send fails and the last request seen is the CONNECT.
    settings.flags.nonSslProxyUseConnect = true;
    HttpClient client;
    SetProxyParams(client, settings);

    EXPECT_THROW(client.send(request(HttpMethod::Get, "http://shop.invalid/orders")), HttpError);
    EXPECT_EQ(proxy.lastRequest().method, "CONNECT");
}

TEST(HttpProxy, WithoutCredentialsIsNotUsed) {
    FakeServer server;
    server.reply("GET", "/hello", 200, "direct");
    // The proxy address refuses connections, so the direct answer proves that settings without
    // user and password leave the proxy unused.
    ProxySettings settings = proxyAt(test::closedLocalPort());
    settings.user.clear();
    settings.password.clear();
    HttpClient client(TlsOptions{server.caFile()});
    SetProxyParams(client, settings);
    EXPECT_EQ(client.send(request(HttpMethod::Get, server.url("/hello"))).body, "direct");
}

TEST(HttpProxy, EnvironmentVariablesNeverApply) {
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::closedLocalPort());
    FakeServer direct;
    direct.reply("GET", "/hello", 200, "direct");
    FakeServer plain(FakeServer::Scheme::Http);
    plain.reply("GET", "/hello", 200, "direct");
    FakeServer proxy(FakeServer::Scheme::Http);
    actAsProxy(proxy);

    // Every proxy variable points at a refused address and the no-proxy variables cover every
    // host; honouring either would change the results below.
    const EnvironmentGuard env({{"http_proxy", nowhere},
                                {"https_proxy", nowhere},
                                {"HTTPS_PROXY", nowhere},
                                {"ALL_PROXY", nowhere},
                                {"all_proxy", nowhere},
                                {"NO_PROXY", "*"},
                                {"no_proxy", "*"}});

    HttpClient client(TlsOptions{direct.caFile()});
    EXPECT_EQ(client.send(request(HttpMethod::Get, direct.url("/hello"))).body, "direct");
    EXPECT_EQ(client.send(request(HttpMethod::Get, plain.url("/hello"))).body, "direct");

    HttpClient proxied;
    SetProxyParams(proxied, proxyAt(proxy.port()));
    EXPECT_EQ(proxied.send(request(HttpMethod::Get, "http://shop.invalid/")).body, "via proxy")
        << "no_proxy must not bypass the configured proxy";
}

}  // namespace
}  // namespace ov::net
