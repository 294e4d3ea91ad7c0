#pragma once

// A client for a JSON service behind a token: one base address, a sign-in step that yields the
// token, the token sent with every call (as a bearer token or in a header of its own), and one
// renewal of the token when the service answers 401. The HttpClient it is given keeps the
// TLS, proxy, traffic log and limits of the task.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/net/http_client.h"

namespace ov::net {

// A call ended with another status than 200, or its answer was no JSON. what() names the
// method, the address and the status line or the fault, and quotes the answer masked.
class ServiceError : public std::runtime_error {
public:
    ServiceError(int statusCode, const std::string& message)
        : std::runtime_error(message), statusCode_(statusCode) {}
    // 0: the answer had status 200 but no JSON.
    int statusCode() const noexcept { return statusCode_; }

private:
    int statusCode_;
};

enum class TokenPlacement { Bearer, Header };

struct TokenClientOptions {
    std::string baseUrl;  // trailing '/' are dropped; a path is appended as given
    TokenPlacement placement = TokenPlacement::Bearer;
    std::string headerName;  // with TokenPlacement::Header
    // Without a token: sign in before the first call (true), or call without one and sign in
    // only when the service answers 401 (false).
    bool signInFirst = true;
    std::chrono::milliseconds connectTimeout{30'000};
    std::chrono::milliseconds readTimeout{-1};  // see HttpRequest
    std::size_t maxBodySize = 0;                // see HttpRequest
};

class TokenClient {
public:
    // Returns the new token. It may call send() with Renewal::No (which carries the current
    // token); an exception it throws ends the call that needed the token.
    using SignIn = std::function<std::string(TokenClient&)>;
    enum class Renewal { OnUnauthorized, No };

    TokenClient(HttpClient& http, TokenClientOptions options, SignIn signIn);

    // A token known from before (empty: none).
    void setToken(std::string token) { token_ = std::move(token); }
    const std::string& token() const noexcept { return token_; }
    // Signs in now and keeps the token.
    void signIn();

    // One call with `json` as its body (none when empty), whatever status it ends with. A 401
    // renews the token once and repeats the call (unless Renewal::No). HttpError when there
    // is no answer.
    HttpResponse send(HttpMethod method, std::string_view path, std::string json = {},
                      Renewal renewal = Renewal::OnUnauthorized);
    // send, then the answer as JSON; ServiceError for another status than 200 (a 401 after
    // the renewal too) or an answer that is no JSON.
    nlohmann::json call(HttpMethod method, std::string_view path,
                        const std::optional<nlohmann::json>& body = std::nullopt);
    nlohmann::json get(std::string_view path) { return call(HttpMethod::Get, path); }
    nlohmann::json post(std::string_view path, const nlohmann::json& body) {
        return call(HttpMethod::Post, path, body);
    }

    std::string url(std::string_view path) const;

private:
    HttpResponse sendOnce(HttpMethod method, std::string_view path, const std::string& json);

    HttpClient& http_;
    TokenClientOptions options_;
    SignIn signIn_;
    std::string token_;
};

}  // namespace ov::net
