#pragma once

// Secrets must never reach a log line. These pure functions replace every password, token and
// credential in the pieces of an HTTP exchange by kMask before the traffic log sees them.
// Where given, `masked` receives each value that was replaced (decoded where the dialect encodes
// it), so that an echo of it elsewhere in the exchange can be masked too (maskKnownSecrets).

#include <string>
#include <string_view>
#include <vector>

namespace ov::net {

inline constexpr std::string_view kMask = "***";

// True for a field, parameter or header name that carries a secret, case-insensitive: the exact
// names "pass" and "pin", every name ending in "pw", and every name containing "password",
// "passwort", "kennwort", "passwd", "passphrase", "pwd", "secret", "token", "apikey",
// "api_key", "api-key", "credential" or "authorization".
bool isSecretName(std::string_view name);

// A URL or request target: the password of the user info and the values of secret query
// parameters are masked ("https://u:***@h/p?token=***&page=2").
std::string maskUrl(std::string_view url, std::vector<std::string>* masked = nullptr);

// One line of an HTTP head. A request or status line has its URLs masked. Authorization and
// Proxy-Authorization keep only their scheme ("Basic ***"); Cookie and Set-Cookie keep only the
// cookie names; a header with a secret name loses its whole value.
std::string maskHeaderLine(std::string_view line, std::vector<std::string>* masked = nullptr);

// application/x-www-form-urlencoded: the values of secret fields are masked.
std::string maskFormBody(std::string_view body, std::vector<std::string>* masked = nullptr);

// JSON text (also broken or partial JSON): the value of every member with a secret name,
// whatever its type, becomes "***". Everything else stays byte for byte.
std::string maskJson(std::string_view json, std::vector<std::string>* masked = nullptr);

// XML text: the text of elements and the values of attributes with secret names (any
// namespace prefix) are masked.
std::string maskXml(std::string_view xml, std::vector<std::string>* masked = nullptr);

// A body by its content type: JSON, XML or form, recognised by the type or, without one, by
// the text itself. Other text is returned unchanged.
std::string maskBody(std::string_view body, std::string_view contentType,
                     std::vector<std::string>* masked = nullptr);

// Every occurrence of each non-empty secret, also in its URL-encoded and JSON-escaped
// spellings, is masked: a safety net for secrets the caller knows (the request's password,
// bearer token, proxy password) wherever a server echoes them.
std::string maskKnownSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace ov::net
