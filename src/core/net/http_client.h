#pragma once

// The one HTTP(S) client of the program, over libcurl. Every task builds an HttpRequest, sends
// it through an HttpClient it owns and decides itself what an error status means.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/proxy.h"
#include "core/stop.h"

namespace ov::net {

enum class HttpMethod { Get, Post, Patch, Put, Delete };
enum class HttpVersion { Http10, Http11 };

std::string_view toString(HttpMethod method);

struct HttpHeader {
    std::string name;
    std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// Name/value pairs of a form, in order; a name may repeat.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded of UTF-8 text: letters, digits and "-._*~" stay, a blank
// becomes '+', every other byte %XX.
// One name or value URL-encoded as a form body carries it (blank as "+").
std::string formEncode(std::string_view s);
std::string encodeForm(const FormFields& fields);

// One part of a multipart/form-data upload.
struct MultipartPart {
    std::string name;
    std::string filename;            // empty: a plain field (or the file's own name)
    std::string contentType;         // empty: libcurl's choice
    std::filesystem::path filePath;  // read from this file when set...
    std::string data;                // ...else these bytes
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HttpHeaders headers;
    std::string body;                  // sent as is (see setForm, setJson, setBody)
    std::vector<MultipartPart> parts;  // non-empty: a multipart/form-data body instead
    std::string user;                  // non-empty: basic authentication, sent with the
    std::string password;              // first request, without waiting for a challenge
    std::string bearerToken;           // non-empty: "Authorization: Bearer ..."
    HttpVersion version = HttpVersion::Http11;
    std::chrono::milliseconds connectTimeout{30'000};  // <= 0: libcurl's default (300 s)
    std::chrono::milliseconds readTimeout{-1};         // longest silence of the peer; <= 0: none
    bool followRedirects = false;
    // Largest body of the answer accepted; 0: the client's limit (HttpLimits::maxBodySize).
    std::size_t maxBodySize = 0;

    // Replaces every header of that name (case-insensitive).
    HttpRequest& setHeader(std::string name, std::string value);
    // A URL-encoded form body with its content type.
    HttpRequest& setForm(const FormFields& fields);
    // A JSON body (UTF-8) with its content type.
    HttpRequest& setJson(std::string json);
    HttpRequest& setBody(std::string data, std::string contentType);
};

struct HttpResponse {
    int statusCode = 0;
    std::string httpVersion;   // "HTTP/1.1"
    std::string reasonPhrase;  // "OK"
    HttpHeaders headers;       // of the final response, in order
    std::string body;          // bytes as received (UTF-8 for text)
    std::string redirectUrl;   // of a 3xx answer not followed: the absolute new address

    std::string statusLine() const;  // "HTTP/1.1 200 OK"
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// No response: the name could not be resolved, the connection was refused, TLS failed, the
// peer stayed silent or too slow, the answer was larger than allowed. The message names the
// host (never a password or token). Nothing of a cut answer is handed out.
class HttpError : public std::runtime_error {
public:
    enum class Kind { Resolve, Connect, Tls, Timeout, TooLarge, Other };
    HttpError(Kind kind, std::string host, const std::string& message)
        : std::runtime_error(message), kind_(kind), host_(std::move(host)) {}
    Kind kind() const noexcept { return kind_; }
    const std::string& host() const noexcept { return host_; }

private:
    Kind kind_;
    std::string host_;
};

// The peer answered with an error status (400 and above). what() is the status line.
class HttpProtocolError : public std::runtime_error {
public:
    HttpProtocolError(int statusCode, const std::string& statusLine, std::string errorBody)
        : std::runtime_error(statusLine),
          statusCode_(statusCode),
          errorBody_(std::move(errorBody)) {}
    int statusCode() const noexcept { return statusCode_; }
    std::string statusLine() const { return what(); }
    const std::string& errorBody() const noexcept { return errorBody_; }

private:
    int statusCode_;
    std::string errorBody_;
};

// Throws HttpProtocolError for a status of 400 and above.
void checkStatus(const HttpResponse& response);

// The peer answered with a redirect (300 to 399) that was not followed: the address asked for
// is not where the peer serves. what() names the status line and the new address.
class HttpRedirectError : public std::runtime_error {
public:
    HttpRedirectError(int statusCode, const std::string& statusLine, std::string location);
    int statusCode() const noexcept { return statusCode_; }
    // The absolute new address (passwords in it masked); empty when the peer named none.
    const std::string& location() const noexcept { return location_; }

private:
    int statusCode_;
    std::string location_;
};

// Throws HttpRedirectError for a status from 300 to 399.
void checkNoRedirect(const HttpResponse& response);

// What one exchange may cost at most. Beyond a limit the exchange ends with HttpError.
struct HttpLimits {
    // The whole exchange, connecting included; <= 0: none.
    std::chrono::milliseconds deadline{600'000};
    // A transfer slower than lowSpeedBytes per second over lowSpeedTime ends (the wait for the
    // answer counts); lowSpeedBytes 0 or lowSpeedTime <= 0: no such limit.
    std::size_t lowSpeedBytes = 100;
    std::chrono::milliseconds lowSpeedTime{60'000};
    // The body of an answer, checked while it arrives; 0: none.
    std::size_t maxBodySize = std::size_t{64} << 20;
};

// TLS is always on for https and always verifies the peer's certificate and host name.
struct TlsOptions {
    std::filesystem::path caFile;  // PEM of private CAs; empty: the system's trusted CAs
};

// Receives the traffic of a client when set: one record per request head (with its body),
// per response head and per response body, each a few lines ending in '\n'. Every password,
// token and credential is already masked. Exceptions thrown by the log are ignored.
using TrafficLog = std::function<void(std::string_view record)>;

// A traffic log that appends to a file (created owner-only); write errors are swallowed, so a
// log that cannot be written never breaks an exchange.
TrafficLog fileTrafficLog(std::filesystem::path file);

// One client per task and thread. It keeps connections alive between its requests and holds
// a cookie jar of its own. Proxy variables of the environment never apply.
class HttpClient {
public:
    explicit HttpClient(TlsOptions tls = {});
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // nullopt: direct connections (the default).
    void setProxy(std::optional<ProxyOptions> proxy);
    // An empty function turns the traffic log off (the default).
    void setTrafficLog(TrafficLog log);
    // On by default; off forgets the cookies received so far.
    void setCookies(bool enabled);
    void setUserAgent(std::string userAgent);
    void setLimits(const HttpLimits& limits);
    // A stop requested on this token ends a request in progress with ov::Cancelled within a
    // second, and every later one at once. Default: never stopped.
    void setStopToken(StopToken token);

    // The response, whatever its status; HttpError when there is none.
    HttpResponse send(const HttpRequest& request);
    // send, then checkStatus.
    HttpResponse sendChecked(const HttpRequest& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov::net
