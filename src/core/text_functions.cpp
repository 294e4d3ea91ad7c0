/*
 * Shared helpers for UTF-8 text: splitting, tag extraction, percent-encoding, loading resources
 * with normalised line endings, and a small UTF-8 layer. DecodeUtf8 is the common reader.
 * FoldCase, Utf16Length, ValidUtf8 and Utf16Left walk a text with it, advancing by each result's
 * length, so an invalid byte is stepped over one at a time. FoldCase swaps a code point only for
 * one of the same encoded length. SameText, FindText and IsolateTextBetweenTags rely on that to
 * compare sizes or to reuse positions from the folded text in the original. No function keeps
 * state between calls.
 */
#include "core/text_functions.h"

#include <algorithm>

namespace ov {
namespace {

// Bytes 0 through 32 count: the blank and every ASCII control character. Bytes of multi-byte UTF-8
// characters are 0x80 or above and never count.
bool isBlankOrControl(char c) {
    // The cast keeps bytes above 0x7F from going negative where char is signed, which would make
    // them count as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

// Only mappings within one UTF-8 length class, so folding never shifts byte positions.
char32_t foldCodePoint(char32_t c) {
    // ASCII example: 'A' (0x41) becomes 'a' (0x61).
    if (c >= 'A' && c <= 'Z') {
        return c + 0x20;
    }
    // Nothing else below U+00C0 changes, so all other ASCII and Latin-1 symbols pass through.
    if (c < 0xC0) {
        return c;
    }
    if (c <= 0xDE && c != 0xD7) {  // À..Þ without ×
        return c + 0x20;
    }
    if (c == 0x178) {  // Ÿ
        return 0xFF;
    }
    // In the Latin Extended-A ranges below, each capital is followed directly by its small letter.
    // Depending on the range, the capital sits on an even or an odd code point.
    const bool even = c % 2 == 0;
    // Example: U+0100 is even and in the first range, so it becomes U+0101. U+0139 is odd and in
    // the second range, so it becomes U+013A. Both stay two-byte characters.
    if ((c >= 0x100 && c <= 0x137 && even && c != 0x130) ||  // Ā..ķ (İ folds to a 1-byte i)
        (c >= 0x139 && c <= 0x148 && !even) ||               // Ĺ..ň
        (c >= 0x14A && c <= 0x177 && even) ||                // Ŋ..ŷ
        (c >= 0x179 && c <= 0x17E && !even)) {               // Ź..ž
        return c + 1;
    }
    // Example: U+0391 becomes U+03B1. U+03A2 is left out of the range.
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||  // Greek capitals
        (c >= 0x410 && c <= 0x42F)) {                // Cyrillic А..Я
        return c + 0x20;
    }
    // This block's small letters lie 0x50 higher: U+0400 becomes U+0450, and both are two UTF-8
    // bytes.
    if (c >= 0x400 && c <= 0x40F) {  // Cyrillic Ѐ..Џ
        return c + 0x50;
    }
    return c;
}

// Example: "res/Help.de.txt" gives "Help.de", since only the last dot counts. A name such as
// ".profile", whose only dot is its first byte, is kept whole.
std::string_view fileStem(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    const std::size_t dot = path.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? path : path.substr(0, dot);
}

}  // namespace

std::size_t Explode(TStrArray& pieces, std::string_view border, std::string_view value) {
    // Returns before the clear, so an empty value leaves earlier pieces in place.
    if (value.empty()) {
        return 0;
    }
    pieces.clear();
    if (border.empty()) {
        pieces.emplace_back(value);
        return 1;
    }
    // Each pass stores the text before the next border and drops that border. The last piece is
    // whatever follows the final border.
    while (true) {
        const std::size_t pos = value.find(border);
        if (pos == std::string_view::npos) {
            pieces.emplace_back(value);
            break;
        }
        pieces.emplace_back(value.substr(0, pos));
        value.remove_prefix(pos + border.size());
    }
    return pieces.size();
}

// Example with ',': ` a, "b ""c""",` gives "a", `b "c"` and a trailing empty item. ",," gives
// three empty items.
void Split(char delimiter, std::string_view input, std::vector<std::string>& items) {
    items.clear();
    const std::size_t n = input.size();
    std::size_t p = 0;
    const auto skipBlanks = [&] {
        while (p < n && isBlankOrControl(input[p])) {
            ++p;
        }
    };
    skipBlanks();
    while (p < n) {
        std::string item;
        // An opening quote without a closing one takes the rest of the input as the item.
        if (input[p] == '"') {
            ++p;
            while (p < n) {
                if (input[p] != '"') {
                    item += input[p++];
                } else if (p + 1 < n && input[p + 1] == '"') {
                    item += '"';
                    p += 2;
                } else {
                    ++p;
                    break;
                }
            }
        } else {
            const std::size_t start = p;
            // An unquoted item also ends at a blank, so "a b" gives the two items "a" and "b" with
            // no delimiter between them.
            while (p < n && !isBlankOrControl(input[p]) && input[p] != delimiter) {
                ++p;
            }
            item.assign(input.substr(start, p - start));
        }
        items.push_back(std::move(item));
        skipBlanks();
        if (p < n && input[p] == delimiter) {
            // Only a delimiter in the very last byte adds the empty item. In "a, " the trailing
            // blank is skipped after the delimiter, and the list stays "a".
            if (p + 1 == n) {
                items.emplace_back();
            }
            ++p;
            skipBlanks();
        }
    }
}

void IsolateTextBetweenTags(std::string_view value, std::string_view tag1, std::string_view tag2,
                            std::vector<std::string>& found) {
    if (tag1.empty() || tag2.empty()) {
        return;
    }
    // Searching folded copies is exact for the original because FoldCase keeps every byte length,
    // so openPos and closePos also index value. Results are appended; found is never cleared.
    const std::string text = FoldCase(value);
    const std::string open = FoldCase(tag1);
    const std::string close = FoldCase(tag2);
    std::size_t from = 0;
    while (true) {
        const std::size_t openPos = text.find(open, from);
        if (openPos == std::string::npos) {
            return;
        }
        const std::size_t start = openPos + open.size();
        const std::size_t closePos = text.find(close, start);
        if (closePos == std::string::npos) {
            return;
        }
        found.emplace_back(value.substr(start, closePos - start));
        // The search resumes after the closing tag, so "<b>1</b><B>2</B>" with tags "<b>" and
        // "</b>" yields "1" and then "2".
        from = closePos + close.size();
    }
}

bool IsValidTime(std::string_view timeStr, bool firstTimePeriodBegin) {
    if (timeStr == "00:00") {
        return firstTimePeriodBegin;
    }
    static constexpr std::string_view kBlankEntries[] = {"", "  :  ", "  :", " :", ":", " 0:00"};
    return std::find(std::begin(kBlankEntries), std::end(kBlankEntries), timeStr) ==
           std::end(kBlankEntries);
}

std::string HTTPEncode(std::string_view str) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(str.size());
    for (const char c : str) {
        // Unsigned, so the shifts below take the high and low nibble of bytes above 0x7F
        // correctly.
        const auto byte = static_cast<unsigned char>(c);
        // Example: "ä b" is the bytes C3 A4 20 62 and comes out as "%C3%A4%20b".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

bool IsPlainNumber(std::string_view text) {
    const std::string_view trimmed = Trim(text);
    // A lone "0" passes; any longer text starting with '0' is rejected.
    if (trimmed.empty() || (trimmed.size() > 1 && trimmed.front() == '0')) {
        return false;
    }
    // The digit test runs over the untrimmed text, so any surrounding blank makes the result
    // false.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string LoadTextResource(std::string_view name) {
    return LoadTextResource(name, embedded::programResources());
}

std::string LoadTextResource(std::string_view name, std::span<const EmbeddedText> resources) {
    const auto it = std::find_if(resources.begin(), resources.end(), [&](const EmbeddedText& r) {
        // Compares against the stem of each entry's name; the first matching entry wins.
        return SameText(fileStem(r.name), name);
    });
    if (it == resources.end()) {
        throw ResourceNotFound("Ressource " + std::string(name) + " nicht gefunden");
    }
    std::string_view text = it->text;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::string out;
    // The extra sixteenth leaves room for the CR that each LF-only line gains.
    out.reserve(text.size() + text.size() / 16);
    std::size_t p = 0;
    // An empty resource yields an empty string. Every line, including a last line without an
    // ending, gets CR LF appended.
    while (p < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", p);
        if (end == std::string_view::npos) {
            out.append(text.substr(p));
            out += "\r\n";
            break;
        }
        out.append(text.substr(p, end - p));
        out += "\r\n";
        // A CR LF pair is skipped as one ending, and a lone CR or LF as one byte. Example:
        // "a\rb\r\nc" becomes "a\r\nb\r\nc\r\n".
        p = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

std::string GetDefaultLanguage(const SettingReader& readSetting) {
    if (auto value = readSetting(kDefaultLanguageSection, kDefaultLanguageIdent)) {
        return std::move(*value);
    }
    return std::string(kDefaultLanguageFallback);
}

// The result views the caller's buffer, which must outlive it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && isBlankOrControl(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlankOrControl(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Example: U+00E4 is below 0x800 and gives C3 A4. Surrogate values are not checked and are encoded
// like any other value.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

Utf8Char DecodeUtf8(std::string_view text, std::size_t pos) {
    // An invalid sequence consumes one byte, so callers resume at the next byte.
    const Utf8Char invalid{0xFFFD, 1, false};
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // The lead byte's high bits fix the length: 110xxxxx means two bytes, 1110xxxx three and
    // 11110xxx four. A continuation byte, or 0xF8 and above, is an invalid lead.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1Fu;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0Fu;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return invalid;
    }
    // A character cut off by the end of the text is invalid; nothing is read past the end.
    if (pos + length > text.size()) {
        return invalid;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80) {
            return invalid;
        }
        cp = (cp << 6) | (next & 0x3Fu);
    }
    // The minimum rejects overlong forms. For example, C0 80 decodes to 0, which is below 0x80, so
    // it is invalid.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return invalid;
    }
    return {cp, length, true};
}

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char ch = DecodeUtf8(text, pos);
        // Invalid bytes are not folded, and the else branch copies them unchanged rather than
        // replacing them.
        const char32_t folded = ch.valid ? foldCodePoint(ch.codePoint) : ch.codePoint;
        if (ch.valid && folded != ch.codePoint) {
            AppendUtf8(out, folded);
        } else {
            // Unchanged characters are copied as their original bytes, so the output always has
            // the input's length.
            out.append(text.substr(pos, ch.length));
        }
        pos += ch.length;
    }
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    // Folding keeps the byte length, so texts of different sizes can never match and are rejected
    // before any folding.
    return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

std::size_t FindText(std::string_view text, std::string_view pattern, std::size_t from) {
    // A from past the end gives npos. Folding leaves positions as they are, so the result indexes
    // text directly.
    if (from > text.size()) {
        return std::string_view::npos;
    }
    return FoldCase(text).find(FoldCase(pattern), from);
}

std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char ch = DecodeUtf8(text, pos);
        // An invalid byte decodes as U+FFFD and counts one unit. Only code points at or above
        // U+10000 count two.
        units += ch.codePoint >= 0x10000 ? 2 : 1;
        pos += ch.length;
    }
    return units;
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char ch = DecodeUtf8(text, pos);
        if (ch.valid) {
            out.append(text.substr(pos, ch.length));
        } else {
            // U+FFFD is three bytes, so each invalid byte grows the output by two.
            AppendUtf8(out, ch.codePoint);
        }
        pos += ch.length;
    }
    return out;
}

std::string_view Utf16Left(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char ch = DecodeUtf8(text, pos);
        const std::size_t need = ch.codePoint >= 0x10000 ? 2 : 1;
        // Stops before any character that would exceed units. Example: "a" followed by a character
        // above U+FFFF, with units 2, gives "a". With units 0 the result is empty.
        if (used + need > units) {
            break;
        }
        used += need;
        pos += ch.length;
    }
    return text.substr(0, pos);
}

}  // namespace ov
