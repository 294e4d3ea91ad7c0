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
// names "pass", "pin", "key", "auth" and "sig", every name ending in "pw", "_key", "-key" or
// "signature", and every name containing "password", "passwort", "kennwort", "passwd",
// "passphrase", "pwd", "secret", "token", "apikey", "api_key", "api-key", "credential" or
// "authorization".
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

// JSON text (also broken or partial JSON): the value of every member with a secret name
// (compared unescaped, so "pass\u0077ord" counts), whatever its type, becomes "***".
// Everything else stays byte for byte.
std::string maskJson(std::string_view json, std::vector<std::string>* masked = nullptr);

// XML text: the text of elements and the values of attributes with secret names (any
// namespace prefix) are masked.
std::string maskXml(std::string_view xml, std::vector<std::string>* masked = nullptr);

// A body by its content type: JSON, XML or form, recognised by the type or, without one, by
// the text itself. Other text is returned unchanged.
std::string maskBody(std::string_view body, std::string_view contentType,
                     std::vector<std::string>* masked = nullptr);

// Base64 in the standard or the URL alphabet, with or without '=' padding.
std::string base64Encode(std::string_view bytes, bool urlSafe = false, bool padded = true);

// Every occurrence of each secret is masked, whatever way it is spelled: each of its bytes
// as it is, percent-encoded (either case), '+' for a space, JSON-escaped (also \uXXXX with
// surrogate pairs) or as an XML character reference, in any mix; and the whole secret in
// base64 (standard or URL alphabet, with or without padding). The output holds none of these
// spellings, also none made by joining the pieces around a hit. Secrets made of '*' only are
// left alone (they cannot be told from the mask). A safety net for the secrets the caller
// knows (the request's password, bearer token, proxy password) wherever a server echoes them.
std::string maskKnownSecrets(std::string text, const std::vector<std::string>& secrets);

// Values learned by masking are spread over the rest of a text only from this length on:
// masking every "1" or "de" would make a log useless. Known secrets count whatever their size.
inline constexpr std::size_t kShortestLearnedSecret = 8;

// Free text that may quote pieces of an exchange (an error message, a log text): JSON
// members, XML elements and attributes, header-like lines ("Authorization: Basic x") and
// "name=value" pairs with secret names are masked.
std::string maskFreeText(std::string_view text, std::vector<std::string>* masked = nullptr);

// A text from outside (a body, an answer, an error message): maskFreeText, then every known
// secret and every value it hid (from kShortestLearnedSecret on) is masked wherever it
// appears (maskKnownSecrets). Line breaks and other bytes stay; see safeRemoteText.
std::string maskRemoteText(std::string_view text, const std::vector<std::string>& secrets = {});

enum class LineBreaks { Escape, Keep };

// One line for a log, a message or a terminal: C0 controls and DEL become "\xHH" (tab, CR and
// LF "\t", "\r" and "\n"), C1 controls "\u0080".."\u009F", bytes that are not UTF-8 U+FFFD.
// With LineBreaks::Keep, LF and CR LF stay as they are (for a message's own lines).
// Backslashes stay as they are, so escaping twice changes nothing.
std::string escapeControls(std::string_view text, LineBreaks lineBreaks = LineBreaks::Escape);

// True for a URL that does not name the https scheme (a URL without a scheme goes out as
// http): credentials sent to it travel unencrypted. An empty URL reaches nobody: false.
bool isCleartextUrl(std::string_view url);

// maskRemoteText, then escapeControls: what a remote text may look like in a log line.
std::string safeRemoteText(std::string_view text, const std::vector<std::string>& secrets = {});

}  // namespace ov::net
