/*
 * Turns UTF-8 text into UTF-16 code units, shifts each unit by a repeating four-unit key, and
 * turns the units back into bytes; Decipher takes the same path in reverse. Encipher decodes in
 * the strict form and encodes in the generalised form, and Decipher does the opposite, so control
 * characters and lone surrogates can appear only in the enciphered value. The connect-info helpers
 * join a user name and password around "$$" before enciphering and split them after deciphering.
 */
#include "core/cipher.h"

#include <optional>
#include <stdexcept>

namespace ov {

namespace {

constexpr std::string_view kSeparator = "$$";

bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// toCodeUnits and fromCodeUnits must treat each form the same way, so that the generalised bytes
// Encipher writes decode back to the same code units.
enum class Form {
    kStrict,       // UTF-8 as the standard defines it
    kGeneralised,  // also lone surrogates and 2-byte control characters, see cipher.h
};

// Splits a code point above U+FFFF into a surrogate pair. For U+1F600 the offset is 0xF600, which
// gives 0xD83D and 0xDE00. Smaller values, lone surrogates included, become one unit.
void appendCodeUnits(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        const char32_t offset = cp - 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Returns nullopt at the first malformed sequence. Each unit takes at least one byte, so reserving
// bytes.size() units is always enough.
std::optional<std::u16string> toCodeUnits(std::string_view bytes, Form form) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // In the generalised form only, C0 80..C0 9F carry U+0000..U+001F. In the strict form 0xC0
        // falls through to the rejecting else below.
        if (lead == 0xC0 && form == Form::kGeneralised) {
            if (i + 1 >= bytes.size()) {
                return std::nullopt;
            }
            const auto next = static_cast<unsigned char>(bytes[i + 1]);
            if (next < 0x80 || next > 0x9F) {
                return std::nullopt;
            }
            out.push_back(static_cast<char16_t>(next - 0x80));
            i += 2;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t smallest = 0;
        // Leads C0, C1 and F5..FF, and stray continuation bytes 80..BF, reach the final else and
        // fail.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1Fu;
            smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0Fu;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07u;
            smallest = 0x10000;
        } else {
            return std::nullopt;
        }
        if (bytes.size() - i < length) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return std::nullopt;
            }
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // smallest rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. The upper
        // bound rejects F4 90 80 80, which decodes to 0x110000.
        if (cp < smallest || cp > 0x10FFFF || (isSurrogate(cp) && form == Form::kStrict)) {
            return std::nullopt;
        }
        appendCodeUnits(out, cp);
        i += length;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Strict form: nullopt for a lone surrogate.
std::optional<std::string> fromCodeUnits(const std::u16string& units, Form form) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        // Only a high surrogate directly followed by a low one is recombined. In the generalised
        // form any other surrogate goes to appendUtf8 as 3 bytes, so that form never returns
        // nullopt, and Encipher dereferences the result on that basis.
        if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (isSurrogate(unit) && form == Form::kStrict) {
            return std::nullopt;
        } else if (unit < 0x20 && form == Form::kGeneralised) {
            out.push_back(static_cast<char>(0xC0));
            out.push_back(static_cast<char>(0x80 + unit));
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

enum class Direction { kEncipher, kDecipher };

// With key 'C' (0x43), 'a' (0x61) becomes 0x61 + 0x43 - 0x40 = 0x64 'd', and deciphering gives
// 0x61 back. U+FFFF with 'D' gives 0x10003, which the mask wraps to 0x0003.
void shift(std::u16string& units, const KeyArr& key, Direction direction) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned k = key[i % key.size()];
        const unsigned in = units[i];
        const unsigned out = direction == Direction::kEncipher ? in + k - 64u : in - k + 64u;
        units[i] = static_cast<char16_t>(out & 0xFFFFu);
    }
}

}  // namespace

std::string Encipher(std::string_view utf8, const KeyArr& key) {
    std::optional<std::u16string> units = toCodeUnits(utf8, Form::kStrict);
    if (!units) {
        throw std::invalid_argument("Encipher: the text is not valid UTF-8");
    }
    shift(*units, key, Direction::kEncipher);
    return *fromCodeUnits(*units, Form::kGeneralised);
}

std::string Decipher(std::string_view enciphered, const KeyArr& key) {
    std::optional<std::u16string> units = toCodeUnits(enciphered, Form::kGeneralised);
    if (!units) {
        throw std::invalid_argument("Decipher: the value is not an enciphered text");
    }
    shift(*units, key, Direction::kDecipher);
    // The strict form rejects a lone surrogate left by the shift, as a wrong key can leave.
    std::optional<std::string> text = fromCodeUnits(*units, Form::kStrict);
    if (!text) {
        throw std::invalid_argument(
            "Decipher: the value does not decipher to valid text (wrong key or damaged value)");
    }
    return std::move(*text);
}

std::pair<std::string, std::string> SplitConnectInfo(std::string_view deciphered) {
    const std::size_t at = deciphered.find(kSeparator);
    if (at == deciphered.npos) {
        return {std::string(deciphered), std::string()};
    }
    // The first "$$" separates, so "sa$$pa$$ss" gives "sa" and "pa$$ss".
    return {std::string(deciphered.substr(0, at)),
            std::string(deciphered.substr(at + kSeparator.size()))};
}

std::string JoinConnectInfo(std::string_view user, std::string_view password) {
    // A trailing '$' would join the separator: "ab$" gives "ab$$$…", whose first "$$" starts at
    // index 2 and would split off "ab".
    if (user.find(kSeparator) != user.npos || user.ends_with('$')) {
        throw std::invalid_argument(
            "JoinConnectInfo: a database user name must not contain \"$$\" or end with '$'");
    }
    std::string joined(user);
    joined += kSeparator;
    joined += password;
    return joined;
}

}  // namespace ov
