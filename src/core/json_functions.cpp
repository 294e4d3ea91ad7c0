/*
 * Turns text into JSON-ready forms. EscapeJSONText first folds each CR LF pair into one blank,
 * then walks the result one UTF-8 character at a time through DecodeUtf8 and appends either an
 * escape or the plain ASCII byte. The two nlohmann::json helpers build a boolean and an array of
 * lines. replaceCrLfByBlank is the shared first step of both escaping and arrays.
 */
#include "core/json_functions.h"

#include "core/text_functions.h"

namespace ov {
namespace {

// Only the pair CR LF folds to a blank; a lone CR or lone LF is copied here and escaped later as
// \r or \n. Example: "a\r\nb" becomes "a b", while "a\rb" stays as it is.
std::string replaceCrLfByBlank(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t p = 0; p < text.size(); ++p) {
        if (text[p] == '\r' && p + 1 < text.size() && text[p + 1] == '\n') {
            out += ' ';
            // Skips the LF, so the pair yields a single blank.
            ++p;
        } else {
            out += text[p];
        }
    }
    return out;
}

void appendUnicodeEscape(std::string& out, char32_t unit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(unit >> shift) & 0xF];
    }
}

}  // namespace

std::string EscapeJSONText(std::string_view text) {
    const std::string joined = replaceCrLfByBlank(text);
    std::string out;
    out.reserve(joined.size() + joined.size() / 8);
    std::size_t pos = 0;
    while (pos < joined.size()) {
        // The position moves by the length DecodeUtf8 reports, so a multi-byte character is
        // consumed whole.
        const Utf8Char ch = DecodeUtf8(joined, pos);
        pos += ch.length;
        const char32_t c = ch.codePoint;
        switch (c) {
            case 8:
                out += "\\b";
                break;
            case 9:
                out += "\\t";
                break;
            case 10:
                out += "\\n";
                break;
            case 12:
                out += "\\f";
                break;
            case 13:
                out += "\\r";
                break;
            case '/':
                out += "\\/";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20) {
                    appendUnicodeEscape(out, c);
                } else if (c < 0x80) {
                    out += static_cast<char>(c);
                } else if (c < 0x10000) {
                    appendUnicodeEscape(out, c);
                } else {
                    // For U+1F600, v is 0xF600, the high half is 0xD800 + 0x3D = 0xD83D and the
                    // low half is 0xDC00 + 0x200 = 0xDE00.
                    const char32_t v = c - 0x10000;
                    appendUnicodeEscape(out, 0xD800 + (v >> 10));
                    appendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
                }
                break;
        }
    }
    return out;
}

nlohmann::json JSONBool(int value) {
    // Only exactly 1 gives true; 0, -1 and 2 all give false.
    return nlohmann::json(value == 1);
}

nlohmann::json StringListToJSONArray(const std::vector<std::string>& lines) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& line : lines) {
        // Elements only get the CR LF fold; nlohmann::json escapes them itself when dumped.
        array.push_back(replaceCrLfByBlank(line));
    }
    return array;
}

}  // namespace ov
