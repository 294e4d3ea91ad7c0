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
#include "support/secret_spellings.h"

namespace {

[[noreturn]] void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_masking: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool Maskable(std::string_view secret) {
    return secret.find_first_not_of('*') != std::string_view::npos;
}

void ExpectHidden(const std::string& masked, std::string_view secret, std::string_view what) {
    if (!Maskable(secret)) {
        return;
    }
    for (const auto& spelling : ov::test::SecretSpellings(secret)) {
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
        std::size_t n = c < 0x80                   ? 1
                        : (c >= 0xC2 && c <= 0xDF) ? 2
                        : (c >= 0xE0 && c <= 0xEF) ? 3
                        : (c >= 0xF0 && c <= 0xF4) ? 4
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
    const auto spellings = ov::test::SecretSpellings(secret);
    const std::size_t middle = rest.size() / 2;
    const std::string text = std::string(rest.substr(0, middle)) +
                             spellings[mode % spellings.size()] + std::string(rest.substr(middle));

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
