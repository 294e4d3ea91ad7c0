#pragma once

// The spellings of a secret that the masker promises to cover (net::maskKnownSecrets), written
// independently of it: what the tests and the masking fuzzer look for in masked output, and
// how the tests' peers echo a secret back. Header-only, so that the fuzz build can use it.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/masking.h"

namespace ov::test {

// Every byte as "%HH" (or "%hh").
inline std::string PercentEncodedAll(std::string_view s, bool lowerCase) {
    std::string out;
    for (const char c : s) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, lowerCase ? "%%%02x" : "%%%02X",
                      static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

// As a form writes it: unreserved characters stay, a space is '+', the rest "%HH" (or "%hh").
inline std::string FormEncoded(std::string_view s, bool lowerCase) {
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += PercentEncodedAll(std::string_view(&c, 1), lowerCase);
        }
    }
    return out;
}

// Every ASCII byte as "\u00hh"; other bytes stay (the masker also reads mixed spellings).
inline std::string UnicodeEscaped(std::string_view s) {
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(u));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

// Inside a JSON string as a JSON writer puts it (also "\/").
inline std::string JsonEscaped(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '/') {
            out += "\\/";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

inline std::vector<std::string> SecretSpellings(std::string_view secret) {
    return {std::string(secret),
            FormEncoded(secret, false),
            FormEncoded(secret, true),
            PercentEncodedAll(secret, false),
            PercentEncodedAll(secret, true),
            JsonEscaped(secret),
            UnicodeEscaped(secret),
            net::base64Encode(secret, false, true),
            net::base64Encode(secret, false, false),
            net::base64Encode(secret, true, false)};
}

}  // namespace ov::test
