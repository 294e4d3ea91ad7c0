/*
 * Implements the fake booking platform on a FakeServer. The constructor registers the token route,
 * one GET handler per Route and the two confirmation POSTs, and every handler reads the answers
 * and records the bodies that the setters and getters share under mutex_. The token route checks
 * the request's headers, and checks its exact body against ExpectedTokenBody, which escapes the
 * configured login itself with AsciiJsonString and uses no JSON library. Paths resolve through
 * path(), so the GET handlers, url() and requestsTo() agree, and DropMidBody supplies the
 * truncated answer for both a GET route and the bookings confirmation.
 */
#include "platform/fake_platform.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace ov::test {
namespace {

// The bookings GET and the bookings confirmation POST both use this path under the interface path;
// only the method tells them apart.
constexpr const char* kBookings = "/api/ov_ski/bookings/";
constexpr const char* kJson = "application/json";

void AppendEscape(std::string& out, std::uint32_t unit) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(unit));
    out += text;
}

// One JSON string, quoted, as the platform expects it from the agent. Input bytes that are no
// UTF-8 are taken one by one as Latin-1; the tests never send such.
std::string AsciiJsonString(const std::string& s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = c;
        std::size_t length = 1;
        if (c >= 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            length = 2;
        }
        i += length;
        // The seven characters with short escapes continue straight to the next input; every other
        // code point falls through to the range checks below.
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0xFFFF)) {
            AppendEscape(out, cp);
        } else if (cp > 0xFFFF) {
            cp -= 0x10000;
            AppendEscape(out, 0xD800 + (cp >> 10));
            AppendEscape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char>(cp);
        }
    }
    return out + "\"";
}

// The shape of a token request whatever its login: pure ASCII, no blank between the members,
// username first. A body that has it but does not match is a wrong login (401), one without it
// a wrong request (400).
bool LooksCompactAscii(const std::string& body) {
    // A single byte of 0x80 or above, such as an unescaped "ö", makes the body malformed (400)
    // rather than a wrong login.
    for (const char c : body) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    // Only the start, the password member and the end are checked; what lies between them is left
    // to the exact comparison with ExpectedTokenBody.
    return body.starts_with(R"({"username":")") &&
           body.find(R"(","password":")") != std::string::npos && body.ends_with(R"("})");
}

// A 200 declaring 1000 bytes whose connection closes after the first 100.
void DropMidBody(httplib::Response& res) {
    // {"reservations":[ is 17 characters, padded with 83 blanks to 100. The next call comes with
    // offset 100 and returns false, which ends the provider and closes the connection short of the
    // declared 1000 bytes.
    res.set_content_provider(
        1000, kJson, [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) {
                return false;
            }
            const std::string part = R"({"reservations":[)" + std::string(83, ' ');
            return sink.write(part.data(), part.size());
        });
}

}  // namespace

std::string ExpectedTokenBody(const std::string& username, const std::string& password) {
    return "{\"username\":" + AsciiJsonString(username) +
           ",\"password\":" + AsciiJsonString(password) + "}";
}

FakePlatform::FakePlatform(Options options)
    : options_(std::move(options)), server_(options_.scheme) {
    // The whole handler runs under mutex_, and the body is recorded before any check, so
    // tokenBodies() also lists refused requests.
    server_.on("POST", options_.tokenPath,
               [this](const httplib::Request& req, httplib::Response& res) {
                   const std::lock_guard lock(mutex_);
                   tokenBodies_.push_back(req.body);
                   // Both headers must be exactly application/json; a charset parameter already
                   // makes this a 400.
                   if (req.get_header_value("Content-Type") != kJson ||
                       req.get_header_value("Accept") != kJson) {
                       res.status = 400;
                       res.set_content(R"({"error":"JSON only"})", kJson);
                       return;
                   }
                   if (!LooksCompactAscii(req.body)) {
                       res.status = 400;
                       res.set_content(R"({"error":"malformed body"})", kJson);
                       return;
                   }
                   // A body of the right shape that differs from the configured login, including
                   // one escaped another way, is a wrong login (401).
                   if (req.body != ExpectedTokenBody(options_.username, options_.password)) {
                       res.status = 401;
                       res.set_content(R"({"error":"invalid credentials"})", kJson);
                       return;
                   }
                   switch (tokenAnswer_) {
                       case TokenAnswer::Token:
                           res.set_content(R"({"token":")" + options_.token + R"("})", kJson);
                           break;
                       // The refusal quotes the request body, and with it the password in escaped
                       // form, inside the answer.
                       case TokenAnswer::Refuse:
                           res.status = 401;
                           res.set_content(
                               R"({"error":"account locked","request":)" + req.body + "}", kJson);
                           break;
                       case TokenAnswer::NoObject:
                           res.set_content(R"(["token"])", kJson);
                           break;
                       case TokenAnswer::NoToken:
                           res.set_content("{}", kJson);
                           break;
                   }
               });
    // Each of the four routes gets a GET handler that captures its Route and passes the request to
    // serveGet.
    for (const Route route :
         {Route::Bookings, Route::Cancellations, Route::Countries, Route::Advertisement}) {
        server_.on("GET", path(route),
                   [this, route](const httplib::Request& req, httplib::Response& res) {
                       serveGet(route, req, res);
                   });
    }
    server_.on("POST", options_.interfacePath + kBookings,
               [this](const httplib::Request& req, httplib::Response& res) {
                   // The body is recorded and the hook copied under the lock, and then the hook
                   // runs unlocked, so it can call the setters, which take mutex_ themselves,
                   // without deadlock. The lock is taken again for the answer, so a status the
                   // hook sets already applies.
                   std::function<void(const std::string&)> hook;
                   {
                       const std::lock_guard lock(mutex_);
                       confirmations_.push_back(req.body);
                       hook = confirmationHook_;
                   }
                   if (hook) {
                       hook(req.body);
                   }
                   const std::lock_guard lock(mutex_);
                   // The token is checked only after recording and the hook, so confirmations()
                   // and the hook also see requests with a wrong token.
                   if (req.get_header_value("x-authentication-token") != options_.token) {
                       res.status = 401;
                       res.set_content(R"({"detail":"invalid token"})", kJson);
                       return;
                   }
                   // A status of 0 selects the dropped answer and is never sent as an HTTP status.
                   if (confirmationStatus_ == 0) {
                       DropMidBody(res);
                       return;
                   }
                   res.status = confirmationStatus_;
                   res.set_content(R"({"confirmed":true})", kJson);
               });
    // This is the same path as the cancellations GET, but for POST; it records under the same lock
    // and answers with the status set for it, 200 by default.
    server_.on("POST", path(Route::Cancellations),
               [this](const httplib::Request& req, httplib::Response& res) {
                   const std::lock_guard lock(mutex_);
                   cancellationConfirmations_.push_back(req.body);
                   if (req.get_header_value("x-authentication-token") != options_.token) {
                       res.status = 401;
                       res.set_content(R"({"detail":"invalid token"})", kJson);
                       return;
                   }
                   res.status = cancellationConfirmationStatus_;
                   res.set_content(R"({"detail":"ok"})", kJson);
               });
}

void FakePlatform::setConfirmationHook(std::function<void(const std::string&)> hook) {
    const std::lock_guard lock(mutex_);
    confirmationHook_ = std::move(hook);
}

// Countries hangs off basePath and the other routes off interfacePath; a value outside the
// enumerators gives an empty path.
std::string FakePlatform::path(Route route) const {
    switch (route) {
        case Route::Bookings:
            return options_.interfacePath + kBookings;
        case Route::Cancellations:
            return options_.interfacePath + "/api/ov_ski/bookings/cancellation/";
        case Route::Countries:
            return options_.basePath + "/config/countries/";
        case Route::Advertisement:
            return options_.interfacePath + "/api/ov_ski/advertisement/";
    }
    return {};
}

std::string FakePlatform::url(Route route) const {
    return server_.url(path(route));
}

// This is the same address as url(Route::Bookings), since the confirmation posts to the bookings
// path.
std::string FakePlatform::confirmationUrl() const {
    return server_.url(options_.interfacePath + kBookings);
}

void FakePlatform::serveGet(Route route, const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    if (req.get_header_value("x-authentication-token") != options_.token) {
        res.status = 401;
        res.set_content(R"({"detail":"invalid token"})", kJson);
        return;
    }
    // A route with no answer set serves its document, and a route with no document serves "{}".
    const auto answer = answers_.contains(route) ? answers_.at(route) : Answer::Document;
    switch (answer) {
        case Answer::Document:
            res.set_content(documents_.contains(route) ? documents_.at(route) : "{}", kJson);
            return;
        case Answer::NoContent:
            res.status = 204;
            return;
        case Answer::Accepted:
            res.status = 202;
            res.set_content(R"({"detail":"processing"})", kJson);
            return;
        case Answer::Unauthorized:
            res.status = 401;
            res.set_content(R"({"detail":"token expired"})", kJson);
            return;
        case Answer::ServerError:
            res.status = 500;
            res.set_content("database unavailable", "text/plain");
            return;
        case Answer::Moved:
            res.status = 301;
            // The redirect stays on the same server under /moved, e.g.
            // /moved/interfaces/api/ov_ski/bookings/ for the default bookings route.
            res.set_header("Location", "/moved" + path(route));
            res.set_content("moved", "text/plain");
            return;
        case Answer::HtmlPage:
            res.set_content("<html><body><h1>Anmeldung erforderlich</h1></body></html>",
                            "text/html");
            return;
        case Answer::NoObject:
            res.set_content(R"([{"id":1}])", kJson);
            return;
        case Answer::DropMidBody:
            DropMidBody(res);
            return;
    }
}

void FakePlatform::setTokenAnswer(TokenAnswer answer) {
    const std::lock_guard lock(mutex_);
    tokenAnswer_ = answer;
}

// Setting a document also resets the route's answer to Document, so an answer set earlier with
// setAnswer no longer applies.
void FakePlatform::setDocument(Route route, std::string json) {
    const std::lock_guard lock(mutex_);
    documents_[route] = std::move(json);
    answers_[route] = Answer::Document;
}

void FakePlatform::setAnswer(Route route, Answer answer) {
    const std::lock_guard lock(mutex_);
    answers_[route] = answer;
}

void FakePlatform::setConfirmationStatus(int status) {
    const std::lock_guard lock(mutex_);
    confirmationStatus_ = status;
}

std::vector<std::string> FakePlatform::tokenBodies() const {
    const std::lock_guard lock(mutex_);
    return tokenBodies_;
}

std::vector<std::string> FakePlatform::confirmations() const {
    const std::lock_guard lock(mutex_);
    return confirmations_;
}

void FakePlatform::setCancellationConfirmationStatus(int status) {
    const std::lock_guard lock(mutex_);
    cancellationConfirmationStatus_ = status;
}

std::vector<std::string> FakePlatform::cancellationConfirmations() const {
    const std::lock_guard lock(mutex_);
    return cancellationConfirmations_;
}

// Keeps the server's recorded requests whose method and path match exactly, in the order the
// server returns them.
std::vector<RecordedRequest> FakePlatform::requestsFor(const std::string& method,
                                                       const std::string& wanted) const {
    std::vector<RecordedRequest> found;
    for (auto& r : server_.requests()) {
        if (r.method == method && r.path == wanted) {
            found.push_back(std::move(r));
        }
    }
    return found;
}

// Only GET requests count, so the cancellations' confirmation POST on the same path is not among
// them.
std::vector<RecordedRequest> FakePlatform::requestsTo(Route route) const {
    return requestsFor("GET", path(route));
}

std::vector<RecordedRequest> FakePlatform::confirmationRequests() const {
    return requestsFor("POST", options_.interfacePath + kBookings);
}

}  // namespace ov::test
