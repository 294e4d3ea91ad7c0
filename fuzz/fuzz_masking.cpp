// libFuzzer target for the masker (core/net/masking.*).
//
// The input is a secret and a text (split at the first NUL byte; the secret is cut to 64
// bytes); the first byte of the text chooses how the secret is planted in it, spelled in one
// of the ways the masker promises to cover. Besides "no crash, no leak, no undefined
// behaviour" every input is held to what the masker promises: no spelling of the known
// secret, nor of any value it hid under a secret name (from kShortestLearnedSecret on),
// remains in the masked text; escaping leaves one line of valid UTF-8 without controls and
// changes nothing when done twice. A broken promise aborts with a message naming it, so
// libFuzzer keeps the input as a reproducer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/masking.h"

namespace {

[[noreturn]] void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_masking: %.*s: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::string Percent(std::string_view s, const char* format) {
    std::string out;
    for (const char c : s) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

// Plain characters stay, the rest as "%HH": the spelling of a form.
std::string FormEncoded(std::string_view s, bool lowerCase) {
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, lowerCase ? "%%%02x" : "%%%02X", u);
            out += buffer;
        }
    }
    return out;
}

// Every byte below 0x80 as \u00XX; other bytes stay (the masker matches byte by byte).
std::string UnicodeEscaped(std::string_view s) {
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

std::string JsonEscaped(std::string_view s) {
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

std::string Base64(std::string_view s, bool urlSafe, bool padded) {
    const char* alphabet = urlSafe
                               ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 |
                                static_cast<unsigned char>(s[i + 2]);
        for (const int shift : {18, 12, 6, 0}) {
            out += alphabet[(n >> shift) & 63];
        }
    }
    const std::size_t rest = s.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) << 16;
        if (rest == 2) {
            n |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8;
        }
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) {
            out += alphabet[(n >> 6) & 63];
        }
        if (padded) {
            out.append(3 - rest, '=');
        }
    }
    return out;
}

std::vector<std::string> Spellings(std::string_view secret) {
    return {std::string(secret),
            FormEncoded(secret, false),
            FormEncoded(secret, true),
            Percent(secret, "%%%02X"),
            Percent(secret, "%%%02x"),
            JsonEscaped(secret),
            UnicodeEscaped(secret),
            Base64(secret, false, true),
            Base64(secret, false, false),
            Base64(secret, true, false)};
}

bool Maskable(std::string_view secret) {
    return secret.find_first_not_of('*') != std::string_view::npos;
}

void ExpectHidden(const std::string& masked, std::string_view secret, std::string_view what) {
    if (!Maskable(secret)) {
        return;
    }
    for (const auto& spelling : Spellings(secret)) {
        if (masked.find(spelling) != std::string::npos) {
            Fail(what, std::string(secret) + " spelled " + spelling + " in " + masked);
        }
    }
}

bool ValidUtf8WithoutControls(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
        std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                  : (c >= 0xF0 && c <= 0xF4)   ? 4
                                                               : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos || nul > 64) {
        return 0;
    }
    const std::string secret(input.substr(0, nul));
    std::string_view rest = input.substr(nul + 1);
    const unsigned char mode = rest.empty() ? 0 : static_cast<unsigned char>(rest.front());
    if (!rest.empty()) {
        rest.remove_prefix(1);
    }
    // The secret planted in the middle of the text, in one of its spellings.
    const auto spellings = Spellings(secret);
    const std::size_t middle = rest.size() / 2;
    const std::string text = std::string(rest.substr(0, middle)) +
                             spellings[mode % spellings.size()] +
                             std::string(rest.substr(middle));

    const std::string known = ov::net::maskKnownSecrets(text, {secret});
    ExpectHidden(known, secret, "maskKnownSecrets left the secret");

    std::vector<std::string> hidden;
    const std::string free = ov::net::maskFreeText(text, &hidden);
    const std::string remote = ov::net::maskRemoteText(text, {secret});
    ExpectHidden(remote, secret, "maskRemoteText left the known secret");
    for (const auto& value : hidden) {
        if (value.size() >= ov::net::kShortestLearnedSecret) {
            ExpectHidden(remote, value, "maskRemoteText left a value it hid");
        }
    }

    const std::string line = ov::net::escapeControls(remote);
    if (!ValidUtf8WithoutControls(line)) {
        Fail("escapeControls left a control or broken UTF-8", line);
    }
    if (ov::net::escapeControls(line) != line) {
        Fail("escapeControls is not idempotent", line);
    }
    (void)free;
    return 0;
}
