/*
 * Sends JSON calls to one service under a token. sendOnce builds each request from the options and
 * the current token, send adds at most one sign-in and one repeat around it, and call turns the
 * answer into JSON or a ServiceError. The token is the only state shared between calls; signIn
 * replaces it with whatever the sign-in callback returns, and that callback may itself use send
 * with Renewal::No.
 */
#include "core/net/token_client.h"

#include <utility>

#include "core/net/masking.h"

namespace ov::net {

TokenClient::TokenClient(HttpClient& http, TokenClientOptions options, SignIn signIn)
    : http_(http), options_(std::move(options)), signIn_(std::move(signIn)) {
    // Only trailing slashes are removed, so a base ending "api//" ends in "api", and
    // url("/orders") then ends "api/orders"; a path without a leading '/' is glued on directly.
    while (!options_.baseUrl.empty() && options_.baseUrl.back() == '/') {
        options_.baseUrl.pop_back();
    }
}

std::string TokenClient::url(std::string_view path) const {
    return options_.baseUrl + std::string(path);
}

void TokenClient::signIn() {
    if (!signIn_) {
        throw std::logic_error("TokenClient: no sign-in step");
    }
    // token_ changes only after the callback returns. A send() made inside it with Renewal::No
    // still carries the old token, and a callback that throws leaves the old token in place.
    token_ = signIn_(*this);
}

HttpResponse TokenClient::sendOnce(HttpMethod method, std::string_view path,
                                   const std::string& json) {
    HttpRequest req;
    req.method = method;
    req.url = url(path);
    req.setHeader("Accept", "application/json");
    // An empty token sends no credentials at all, which is how the first call goes out when
    // signInFirst is false.
    if (!token_.empty()) {
        if (options_.placement == TokenPlacement::Bearer) {
            req.bearerToken = token_;
        } else {
            req.setHeader(options_.headerName, token_);
        }
    }
    if (!json.empty()) {
        req.setJson(json);
    }
    req.connectTimeout = options_.connectTimeout;
    req.readTimeout = options_.readTimeout;
    req.maxBodySize = options_.maxBodySize;
    return http_.send(req);
}

HttpResponse TokenClient::send(HttpMethod method, std::string_view path, std::string json,
                               Renewal renewal) {
    // Renewal needs both the caller's consent and a sign-in callback; without either, a 401 is
    // simply returned.
    const bool renew = renewal == Renewal::OnUnauthorized && signIn_;
    // A token fresh from signing in is not renewed again, so a 401 to this call is returned as it
    // is.
    if (renew && token_.empty() && options_.signInFirst) {
        signIn();
        return sendOnce(method, path, json);
    }
    HttpResponse res = sendOnce(method, path, json);
    // There is at most one repeat: a second 401 is returned to the caller, and call() turns it
    // into a ServiceError.
    if (res.statusCode == 401 && renew) {
        signIn();
        res = sendOnce(method, path, json);
    }
    return res;
}

nlohmann::json TokenClient::call(HttpMethod method, std::string_view path,
                                 const std::optional<nlohmann::json>& body) {
    const HttpResponse res = send(method, path, body ? body->dump() : std::string());
    const std::string what = std::string(toString(method)) + " " + maskUrl(url(path));
    const auto quoted = [&] {
        // Runs only on the error paths, after send(), so the token masked out of the quoted answer
        // is the current one, which may be the renewed token.
        const std::string text = safeRemoteText(res.body, {token_});
        return text.empty() ? std::string() : ": " + text;
    };
    if (res.statusCode != 200) {
        throw ServiceError(res.statusCode, what + " answered " + res.statusLine() + quoted());
    }
    // With exceptions off, parse yields a discarded value instead of throwing, and such a body
    // becomes a ServiceError with status 0.
    nlohmann::json answer = nlohmann::json::parse(res.body, nullptr, false);
    if (answer.is_discarded()) {
        throw ServiceError(0, what + " answered no JSON" + quoted());
    }
    return answer;
}

}  // namespace ov::net
