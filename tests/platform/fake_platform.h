#pragma once

// The booking platform as the tests' fake serves it, on 127.0.0.1 over HTTPS (test CA): the
// token route, the four GET routes and the confirmation, with the paths, headers and bodies
// the real platform expects. Each route can be made to misbehave.
//
//     FakePlatform platform;
//     platform.setDocument(FakePlatform::Route::Bookings, R"({"reservations":[],"sales":[]})");
//     dm.caFile = platform.caFile().string();
//     WriteShopSetting(conn, "EcommerceURL", platform.interfaceUrl());   // and the login
//     ... TPlatformImport(dm).GetBookings() ...
//     EXPECT_EQ(platform.confirmations(), ...);
//
// The token route answers only a body that is exactly the compact JSON
// {"username":...,"password":...} of the configured login, with every character outside
// ASCII as \uXXXX, sent as application/json with "Accept: application/json" (400 otherwise,
// 401 for another login). The GET routes and the confirmation want the issued token in
// "x-authentication-token" (401 otherwise).

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/fake_server.h"

namespace ov::test {

class FakePlatform {
public:
    struct Options {
        // Where the platform serves, as paths on the server: the interface address (what
        // EcommerceURL names), the token route and the base of the countries route.
        std::string interfacePath = "/interfaces";
        std::string tokenPath = "/auth/token/";
        std::string basePath;
        std::string username = "skischule";
        std::string password = "Pässwort-7";
        std::string token = "platform-token-4711";
        FakeServer::Scheme scheme = FakeServer::Scheme::Https;
    };

    enum class Route { Bookings, Cancellations, Countries, Advertisement };

    enum class TokenAnswer {
        Token,     // {"token": <the token>}
        Refuse,    // 401 with an error object that quotes the request, as some servers do
        NoObject,  // 200 with a JSON array
        NoToken,   // 200 with an empty object
    };

    enum class Answer {
        Document,      // 200 with the route's document (setDocument; "{}" until then)
        NoContent,     // 204
        Accepted,      // 202 with a body, which is no document
        Unauthorized,  // 401 with an error object
        ServerError,   // 500 with an error text
        Moved,         // 301 to another path of the platform
        HtmlPage,      // 200 with an HTML page, as a captive portal or a proxy sends it
        NoObject,      // 200 with a JSON array
        DropMidBody,   // a 200 declaring 1000 bytes; the connection closes after 100
    };

    FakePlatform() : FakePlatform(Options{}) {}
    explicit FakePlatform(Options options);

    const Options& options() const { return options_; }
    // "https://127.0.0.1:PORT/interfaces": the value of EcommerceURL.
    std::string interfaceUrl() const { return server_.url(options_.interfacePath); }
    // The full address of a route.
    std::string url(Route route) const;
    std::string tokenUrl() const { return server_.url(options_.tokenPath); }
    std::string confirmationUrl() const;
    const std::filesystem::path& caFile() const { return server_.caFile(); }

    void setTokenAnswer(TokenAnswer answer);
    void setDocument(Route route, std::string json);
    void setAnswer(Route route, Answer answer);
    // The status of the confirmation's answer (200 until set); 0: the connection closes in the
    // middle of the answer.
    void setConfirmationStatus(int status);

    // Called with each confirmation's body once it is recorded and before it is answered, on
    // the server's thread and outside the platform's lock: a test may hold the answer there
    // (the agent waits for it) or change what the routes serve.
    void setConfirmationHook(std::function<void(const std::string& body)> hook);

    // Bodies of the token requests received, in order (also refused ones).
    std::vector<std::string> tokenBodies() const;
    // Bodies of the confirmations received, in order (also refused ones).
    std::vector<std::string> confirmations() const;
    // The same for the cancellations' confirmation (POST to the cancellations route), whose
    // answer has the status set here (200 until set).
    void setCancellationConfirmationStatus(int status);
    std::vector<std::string> cancellationConfirmations() const;
    // The requests one route received, in order.
    std::vector<RecordedRequest> requestsTo(Route route) const;
    std::vector<RecordedRequest> confirmationRequests() const;

    FakeServer& server() { return server_; }

private:
    std::string path(Route route) const;
    void serveGet(Route route, const httplib::Request& req, httplib::Response& res);
    std::vector<RecordedRequest> requestsFor(const std::string& method,
                                             const std::string& path) const;

    Options options_;
    mutable std::mutex mutex_;
    TokenAnswer tokenAnswer_ = TokenAnswer::Token;
    std::map<Route, std::string> documents_;
    std::map<Route, Answer> answers_;
    int confirmationStatus_ = 200;
    std::vector<std::string> tokenBodies_;
    std::vector<std::string> confirmations_;
    std::function<void(const std::string&)> confirmationHook_;
    int cancellationConfirmationStatus_ = 200;
    std::vector<std::string> cancellationConfirmations_;
    FakeServer server_;  // last: stopped first, while the state above still exists
};

// The token request body the platform expects for this login, escaped independently of the
// agent's JSON library: compact, members in order, every character from U+007F on as a
// lower-case \uXXXX escape (surrogate pairs beyond U+FFFF), control characters as JSON's short
// escapes or \u00XX.
std::string ExpectedTokenBody(const std::string& username, const std::string& password);

}  // namespace ov::test
