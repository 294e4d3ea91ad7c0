/*
 * Masks secrets in text headed for logs and error messages. It covers URL passwords and query
 * values, header lines, form, JSON and XML bodies, and free text with "name=value" or "name:
 * value" pairs. It then hides every known secret value in its raw, percent-, JSON-, XML-escaped or
 * base64 spelling. Each masker can collect the values it replaced into a vector. maskRemoteText
 * feeds those learned values (of at least kShortestLearnedSecret bytes) together with the caller's
 * secrets to maskKnownSecrets, so a value caught in one place is also hidden wherever else it
 * shows up. escapeControls then turns the result into text without control characters, and
 * isSecretName is the one test of whether a name holds a secret.
 */
#include "core/net/masking.h"

#include "core/text_functions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace ov::net {
namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative values;
// such bytes come back unchanged in the "C" locale.
char lowerAscii(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

// Only these four ASCII blanks count, whatever the locale, so UTF-8 bytes are never taken for
// white space.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Accepts both cases; -1 marks a byte that is no hex digit, and callers test for it before using
// the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Names are compared decoded, so "pass%77ord" or "api+key" cannot slip through.
std::string decodeFormComponent(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // '+' becomes a blank and "%41" becomes 4*16+1 = 65. A '%' without two hex digits after it
    // ("%zz", or "%4" at the end) is copied as it stands.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
                   hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "a=1&password=x": masks the values of secret names, keeps everything else byte for byte.
void collect(std::vector<std::string>* masked, std::string value) {
    // A null vector means the caller does not want the values; empty values are never collected.
    if (masked != nullptr && !value.empty()) {
        masked->push_back(std::move(value));
    }
}

// Splits on '&' and tests each name after decoding it, but writes the name raw, so only the value
// changes. For "a=1&password=x" the output is "a=1&password=" plus kMask, and "x" is collected.
// Pieces without '=' are copied whole.
std::string maskParameterList(std::string_view list, std::vector<std::string>* masked) {
    std::string out;
    out.reserve(list.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = list.find('&', start);
        const std::string_view param = list.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos &&
            isSecretName(decodeFormComponent(param.substr(0, eq)))) {
            collect(masked, decodeFormComponent(param.substr(eq + 1)));
            out.append(param.substr(0, eq + 1));
            out.append(kMask);
        } else {
            out.append(param);
        }
        // The last piece ends the loop, so a trailing '&' yields an empty final piece and survives
        // in the output.
        if (amp == std::string_view::npos) {
            break;
        }
        out += '&';
        start = amp + 1;
    }
    return out;
}

// The last ':' splits off an XML namespace prefix: "ns:password" gives "password"; a name without
// a colon is returned whole.
std::string_view localName(std::string_view qualified) {
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// JSON scanning: positions just past a string, a value, white space. Broken input ends at
// the end of the text instead of failing: a log line is better masked too much than not.
std::size_t skipJsonString(std::string_view s, std::size_t i) {
    // i is the opening quote. A backslash skips the byte after it, so an escaped quote does not
    // end the string.
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\') {
            ++j;
        } else if (s[j] == '"') {
            return j + 1;
        }
    }
    return s.size();
}

std::size_t skipJsonSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && isSpace(s[i])) {
        ++i;
    }
    return i;
}

// Brackets are counted without telling '{' from '[', and strings are skipped so brackets inside
// them do not count. For `{"a":[1,2]},` starting at '{', depth goes 1, 2, 1, 0 and the result is
// just past '}'. A scalar ends at ',', '}', ']' or a blank.
std::size_t skipJsonValue(std::string_view s, std::size_t i) {
    if (i >= s.size()) {
        return s.size();
    }
    if (s[i] == '"') {
        return skipJsonString(s, i);
    }
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        std::size_t j = i;
        while (j < s.size()) {
            const char c = s[j];
            if (c == '"') {
                j = skipJsonString(s, j);
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) {
                    return j + 1;
                }
            }
            ++j;
        }
        return s.size();
    }
    std::size_t j = i;
    while (j < s.size() && s[j] != ',' && s[j] != '}' && s[j] != ']' && !isSpace(s[j])) {
        ++j;
    }
    return j;
}

bool startsWith(std::string_view s, std::size_t at, std::string_view prefix) {
    // False when fewer bytes than the prefix remain at `at`.
    return s.substr(at, prefix.size()) == prefix;
}

// Copies a markup construct that ends with `terminator` (comment, CDATA, declaration).
std::size_t copyThrough(std::string_view s, std::size_t at, std::string_view terminator,
                        std::string& out) {
    // An unterminated construct takes the rest of the text, and the result is then the text's
    // size.
    const std::size_t end = s.find(terminator, at);
    const std::size_t stop = end == std::string_view::npos ? s.size() : end + terminator.size();
    out.append(s.substr(at, stop - at));
    return stop;
}

// The attributes of a start tag from `j` to its '>', masking secret values. Returns the
// position after the tag and whether it closed itself.
std::size_t maskXmlAttributes(std::string_view s, std::size_t j, std::string& out,
                              bool& selfClosing, std::vector<std::string>* masked) {
    selfClosing = false;
    while (j < s.size()) {
        const char c = s[j];
        if (c == '>') {
            out += '>';
            return j + 1;
        }
        if (c == '/' && j + 1 < s.size() && s[j + 1] == '>') {
            out += "/>";
            selfClosing = true;
            return j + 2;
        }
        // Blanks, a stray '/' and a stray '=' are copied one byte at a time, so the tag's layout
        // stays as it was.
        if (isSpace(c) || c == '/' || c == '=') {
            out += c;
            ++j;
            continue;
        }
        const std::size_t nameStart = j;
        while (j < s.size() && !isSpace(s[j]) && s[j] != '=' && s[j] != '>' && s[j] != '/') {
            ++j;
        }
        const std::string_view name = s.substr(nameStart, j - nameStart);
        out.append(name);
        std::size_t k = skipJsonSpace(s, j);
        // An attribute without '=' is kept as a bare name, and scanning resumes right after it.
        if (k >= s.size() || s[k] != '=') {
            continue;
        }
        // The blanks around '=' are copied verbatim; only the value itself may be replaced.
        k = skipJsonSpace(s, k + 1);
        out.append(s.substr(j, k - j));
        // Tested on the local name, so "x:password" counts as secret just as "password" does.
        const bool secret = isSecretName(localName(name));
        if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
            // A quoted value ends at the next byte equal to its own quote; entities in it are not
            // decoded. Without a closing quote, the rest of the text is treated as the value and
            // the scan ends.
            const std::size_t close = s.find(s[k], k + 1);
            if (close == std::string_view::npos) {
                if (secret) {
                    collect(masked, std::string(s.substr(k + 1)));
                }
                out += s[k];
                out.append(secret ? kMask : s.substr(k + 1));
                return s.size();
            }
            if (secret) {
                collect(masked, std::string(s.substr(k + 1, close - k - 1)));
            }
            out += s[k];
            out.append(secret ? kMask : s.substr(k + 1, close - k - 1));
            out += s[k];
            j = close + 1;
        } else {
            // An unquoted value runs up to a blank or '>', so a '/' of "/>" right after it is
            // taken into the value.
            std::size_t e = k;
            while (e < s.size() && !isSpace(s[e]) && s[e] != '>') {
                ++e;
            }
            if (secret) {
                collect(masked, std::string(s.substr(k, e - k)));
            }
            out.append(secret ? kMask : s.substr(k, e - k));
            j = e;
        }
    }
    return j;
}

// The value of `digits` hexadecimal digits at `at`, or -1.
long hexNumber(std::string_view s, std::size_t at, std::size_t digits) {
    // Exactly `digits` hex digits are read: "1F" gives 1*16+15 = 31. Too few bytes, or any non-hex
    // byte, gives -1.
    if (at + digits > s.size()) {
        return -1;
    }
    long value = 0;
    for (std::size_t k = at; k < at + digits; ++k) {
        const int h = hexValue(s[k]);
        if (h < 0) {
            return -1;
        }
        value = value * 16 + h;
    }
    return value;
}

// One encoded character at s[i]: a percent escape (either case), '+' for a space, a JSON
// escape (also \uXXXX, with surrogate pairs), or an XML character reference. `bytes` gets what
// it stands for; the result is its length in the text, 0 when no encoding starts there.
std::size_t decodeAt(std::string_view s, std::size_t i, std::string& bytes) {
    // `bytes` is cleared first, so after a 0 result it is empty, and callers compare it only when
    // the length is positive.
    bytes.clear();
    const char c = s[i];
    if (c == '+') {
        bytes += ' ';  // bytes is empty; assigning a literal trips GCC 12's -Wrestrict
        return 1;
    }
    if (c == '%') {
        const long v = hexNumber(s, i + 1, 2);
        if (v < 0) {
            return 0;
        }
        bytes += static_cast<char>(v);
        return 3;
    }
    if (c == '\\' && i + 1 < s.size()) {
        // Pairs of bytes: an escape letter followed by the byte it stands for, stepped through two
        // at a time. "\n" yields a newline and consumes 2 bytes.
        static constexpr std::string_view kShort = "\"\"\\\\//b\bf\fn\nr\rt\t";
        for (std::size_t k = 0; k < kShort.size(); k += 2) {
            if (s[i + 1] == kShort[k]) {
                bytes += kShort[k + 1];
                return 2;
            }
        }
        if (s[i + 1] != 'u') {
            return 0;
        }
        const long high = hexNumber(s, i + 2, 4);
        // A low surrogate cannot start a character, so it is no encoding here.
        if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) {
            return 0;
        }
        if (high < 0xD800 || high > 0xDBFF) {
            AppendUtf8(bytes, static_cast<char32_t>(high));
            return 6;
        }
        const long low = startsWith(s, i + 6, "\\u") ? hexNumber(s, i + 8, 4) : -1;
        if (low < 0xDC00 || low > 0xDFFF) {
            return 0;
        }
        AppendUtf8(bytes, 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) +
                              (static_cast<std::uint32_t>(low) - 0xDC00));
        return 12;
    }
    if (c == '&') {
        static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
            {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
        for (const auto& [name, ch] : kNamed) {
            if (startsWith(s, i, name)) {
                bytes += ch;
                return name.size();
            }
        }
        if (!startsWith(s, i, "&#")) {
            return 0;
        }
        // Numeric references take up to eight digits and must end in ';'. Values above 0x10FFFF
        // and surrogates are refused. "&#65;" gives 65 over 5 bytes, and "&#x41;" gives 0x41 over
        // 6. Decimal digits go through hexValue too, which has the same value for 0 to 9.
        const bool hex = i + 2 < s.size() && (s[i + 2] == 'x' || s[i + 2] == 'X');
        std::size_t k = i + (hex ? 3 : 2);
        std::uint32_t cp = 0;
        const std::size_t first = k;
        while (k < s.size() && k - first < 8 &&
               (hex ? hexValue(s[k]) >= 0 : std::isdigit(static_cast<unsigned char>(s[k])) != 0)) {
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(hexValue(s[k]));
            ++k;
        }
        if (k == first || k >= s.size() || s[k] != ';' || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return 0;
        }
        AppendUtf8(bytes, cp);
        return k + 1 - i;
    }
    return 0;
}

// The end of the longest spelling of `secret` that starts at text[i], or npos. Each byte of
// the secret may stand as it is or be encoded (decodeAt), spellings mixed at will: the
// positions reached after j bytes of the secret are followed together, so the search stays
// linear in the secret's length.
std::size_t matchSpelling(std::string_view text, std::size_t i, std::string_view secret,
                          std::vector<std::vector<std::size_t>>& reached, std::string& bytes) {
    // A spelling can only begin with the secret's first byte or with a byte that starts an
    // encoding; every other position is rejected without any allocation.
    const char first = text[i];
    if (first != secret.front() && first != '%' && first != '+' && first != '\\' && first != '&') {
        return std::string_view::npos;
    }
    // reached[j] lists the text positions reached after matching j bytes of the secret. It is
    // reused between calls, so it is cleared rather than rebuilt.
    reached.resize(secret.size() + 1);
    for (auto& positions : reached) {
        positions.clear();
    }
    reached[0].push_back(i);
    for (std::size_t j = 0; j < secret.size(); ++j) {
        auto& here = reached[j];
        // Duplicates are removed so each position is expanded once, however many paths led to it.
        std::sort(here.begin(), here.end());
        here.erase(std::unique(here.begin(), here.end()), here.end());
        for (const std::size_t p : here) {
            if (p >= text.size()) {
                continue;
            }
            if (text[p] == secret[j]) {
                reached[j + 1].push_back(p + 1);
            }
            const std::size_t length = decodeAt(text, p, bytes);
            if (length > 0 && secret.substr(j, bytes.size()) == bytes) {
                reached[j + bytes.size()].push_back(p + length);
            }
        }
        bool alive = false;
        // When none of the next four slots holds a position, no spelling can finish, and the
        // search stops early.
        for (std::size_t k = j + 1; k <= std::min(j + 4, secret.size()); ++k) {
            alive = alive || !reached[k].empty();
        }
        if (!alive) {
            return std::string_view::npos;
        }
    }
    const auto& done = reached[secret.size()];
    // The farthest end is taken so the whole encoded run is masked. For secret "ab" and text
    // "a%62c", 'a' reaches position i+1 and "%62" (0x62) then reaches i+4, which is returned.
    return done.empty() ? std::string_view::npos : *std::max_element(done.begin(), done.end());
}

// The text of a JSON string without its quotes, unescaped; broken escapes stay as they are.
std::string decodeJsonString(std::string_view inner) {
    std::string out;
    std::string bytes;
    for (std::size_t i = 0; i < inner.size();) {
        // decodeAt is only tried at a backslash, so '%', '+' and '&' keep their literal meaning
        // inside JSON strings.
        const std::size_t length = inner[i] == '\\' ? decodeAt(inner, i, bytes) : std::size_t{0};
        if (length > 0) {
            out += bytes;
            i += length;
        } else {
            out += inner[i++];
        }
    }
    return out;
}

// Masking "*" in "**" would never end; such a value cannot be told from the mask anyway.
bool maskable(std::string_view secret) {
    // Also false for an empty secret, since find_first_not_of finds nothing in it.
    return secret.find_first_not_of('*') != std::string_view::npos;
}

// "name=value" and "name: value" anywhere in a text (an error page quoting a form, a URL or
// a header): secret names lose their value up to the next delimiter, or through the closing
// quote. After a colon, an authentication scheme ("Basic", "Bearer") stays and the word after
// it goes.
std::string maskAssignments(std::string_view s, std::vector<std::string>* masked) {
    // '%' and '+' count as name bytes so encoded names are captured whole and tested after
    // decoding.
    static constexpr std::string_view kNameChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.%+";
    static constexpr std::array<std::string_view, 6> kSchemes = {"basic",     "bearer", "digest",
                                                                 "negotiate", "ntlm",   "token"};
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    for (std::size_t sep = s.find_first_of("=:"); sep != std::string_view::npos;
         sep = s.find_first_of("=:", sep + 1)) {
        // `copied` is the end of the input already written out. A separator inside a value that
        // was just masked is skipped.
        if (sep < copied) {
            continue;
        }
        std::size_t start = sep;
        // The name is read backwards, but never into text already written out. "password = x" has
        // a blank before '=' and so yields no name.
        while (start > copied && kNameChars.find(s[start - 1]) != std::string_view::npos) {
            --start;
        }
        if (start == sep || !isSecretName(decodeFormComponent(s.substr(start, sep - start)))) {
            continue;
        }
        std::size_t valueStart = sep + 1;
        // After a colon, blanks are skipped. If the first word is a known scheme followed by a
        // blank, the value starts after it: "Authorization: Bearer abc" keeps "Bearer " and masks
        // "abc".
        if (s[sep] == ':') {
            while (valueStart < s.size() && (s[valueStart] == ' ' || s[valueStart] == '\t')) {
                ++valueStart;
            }
            const std::size_t word = std::min(s.find_first_of(" \t\r\n", valueStart), s.size());
            const std::string scheme = lower(s.substr(valueStart, word - valueStart));
            if (word < s.size() && (s[word] == ' ' || s[word] == '\t') &&
                std::find(kSchemes.begin(), kSchemes.end(), scheme) != kSchemes.end()) {
                valueStart = word + 1;
            }
        }
        std::size_t valueEnd = valueStart;
        std::size_t resume = valueStart;
        // The quotes stay and only their content is replaced. Without a closing quote the value
        // runs to the end of the text.
        if (valueStart < s.size() && (s[valueStart] == '"' || s[valueStart] == '\'')) {
            const std::size_t close = s.find(s[valueStart], valueStart + 1);
            ++valueStart;
            valueEnd = close == std::string_view::npos ? s.size() : close;
            resume = valueEnd;
        } else {
            valueEnd = std::min(s.find_first_of("&;, \t\r\n\"'<>)]}", valueStart), s.size());
            resume = valueEnd;
        }
        const std::string_view value = s.substr(valueStart, valueEnd - valueStart);
        // Empty values and values that already equal kMask are left alone, so text that was masked
        // before is not masked or collected again.
        if (value.empty() || value == kMask) {
            continue;
        }
        collect(masked, decodeFormComponent(value));
        out.append(s.substr(copied, valueStart - copied));
        out.append(kMask);
        copied = resume;
    }
    // `copied` can be the text's size after a value that runs to the end; the min keeps substr in
    // range.
    out.append(s.substr(std::min(copied, s.size())));
    return out;
}

// Lines of a text that look like header lines with a secret name ("Authorization: Basic x").
std::string maskHeaderLikeLines(std::string_view s, std::vector<std::string>* masked) {
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    while (start < s.size()) {
        // The last line may lack '\n'; its end is then the text's end, and no newline is added
        // after it.
        const std::size_t end = std::min(s.find('\n', start), s.size());
        std::string_view line = s.substr(start, end - start);
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) {
            line.remove_suffix(1);
        }
        const std::size_t colon = line.find(':');
        const std::string_view name = trim(line.substr(0, colon));
        const std::string lname = lower(name);
        // The name must be non-empty and free of blanks, quotes, '{' and '<', so prose, JSON and
        // markup lines are not taken for headers. Cookie headers qualify too, although their names
        // are not secret.
        if (colon != std::string_view::npos && !name.empty() &&
            name.find_first_of(" \t\"{<") == std::string_view::npos &&
            (isSecretName(name) || lname == "proxy-authorization" || lname == "cookie" ||
             lname == "set-cookie")) {
            // Leading indentation is copied as is, and maskHeaderLine gets the line from its first
            // non-blank byte.
            const std::size_t lead = line.find_first_not_of(" \t");
            out.append(line.substr(0, lead));
            out += maskHeaderLine(line.substr(lead), masked);
        } else {
            out.append(line);
        }
        if (cr) {
            out += '\r';
        }
        if (end < s.size()) {
            out += '\n';
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

// Three bytes become four characters. A rest of 1 or 2 bytes gives 2 or 3 characters, plus one or
// two '=' when padded. For example "ab" gives three characters and "=".
std::string base64Encode(std::string_view s, bool urlSafe, bool padded) {
    static constexpr std::string_view kStandard =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr std::string_view kUrl =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const std::string_view alphabet = urlSafe ? kUrl : kStandard;
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) << 16) |
                       (static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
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

// Lowered and trimmed first, then three tiers: exact names, endings, and parts found anywhere.
// "X-Api-Key" ends in "-key", "session_token" contains "token", "PIN" matches exactly, while
// "pinboard" and an empty name match nothing.
bool isSecretName(std::string_view name) {
    const std::string n = lower(trim(name));
    // Short words only as whole names: "passenger", "passport", "shipping", "keyword",
    // "author" and "signal" are not secrets. "pw" also as an ending, as in the INI key
    // "proxypw", and so are "_key" and "signature" ("private_key", "request_signature").
    static constexpr std::array<std::string_view, 6> kExact = {"pass", "pin", "key",
                                                               "auth", "sig", "signature"};
    static constexpr std::array<std::string_view, 4> kEndings = {"pw", "_key", "-key", "signature"};
    static constexpr std::array<std::string_view, 13> kContained = {
        "password", "passwort", "kennwort", "passwd",     "passphrase",    "pwd",    "secret",
        "token",    "apikey",   "api_key",  "credential", "authorization", "api-key"};
    if (std::find(kExact.begin(), kExact.end(), n) != kExact.end() ||
        std::any_of(kEndings.begin(), kEndings.end(),
                    [&n](std::string_view end) { return n.ends_with(end); })) {
        return true;
    }
    return std::any_of(kContained.begin(), kContained.end(),
                       [&n](std::string_view part) { return n.find(part) != std::string::npos; });
}

std::string maskUrl(std::string_view url, std::vector<std::string>* masked) {
    std::string out;
    out.reserve(url.size());
    const std::size_t fragment = url.find('#');
    const std::string_view beforeFragment = url.substr(0, fragment);
    const std::size_t query = beforeFragment.find('?');
    std::string_view head = beforeFragment.substr(0, query);

    const std::size_t scheme = head.find("://");
    if (scheme != std::string_view::npos) {
        const std::size_t authStart = scheme + 3;
        const std::size_t authEnd = std::min(head.find('/', authStart), head.size());
        const std::string_view authority = head.substr(authStart, authEnd - authStart);
        const std::size_t at = authority.rfind('@');
        const std::size_t colon = authority.find(':');
        // The colon must come before '@'. In "u@h:8080" the colon is the port's, and nothing is
        // masked. Without "://" no authority is looked for.
        if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
            collect(masked, decodeFormComponent(authority.substr(colon + 1, at - colon - 1)));
            out.append(head.substr(0, authStart + colon + 1));
            out.append(kMask);
            head.remove_prefix(authStart + at);
        }
    }
    out.append(head);
    if (query != std::string_view::npos) {
        out += '?';
        out += maskParameterList(beforeFragment.substr(query + 1), masked);
    }
    if (fragment != std::string_view::npos) {
        out.append(url.substr(fragment));
    }
    return out;
}

std::string maskHeaderLine(std::string_view line, std::vector<std::string>* masked) {
    const std::size_t colon = line.find(':');
    const std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        name.find_first_of(" \t") != std::string_view::npos) {
        // A request or status line: only its URL can hold secrets.
        std::string out;
        std::size_t start = 0;
        while (start <= line.size()) {
            const std::size_t space = line.find(' ', start);
            const std::string_view token = line.substr(
                start, space == std::string_view::npos ? std::string_view::npos : space - start);
            out += maskUrl(token, masked);
            if (space == std::string_view::npos) {
                break;
            }
            out += ' ';
            start = space + 1;
        }
        return out;
    }

    const std::string lname = lower(trim(name));
    const std::string_view value = trim(line.substr(colon + 1));
    // A rewritten line is rebuilt as name, ": ", value; the blanks around the value are trimmed
    // away.
    std::string out(name);
    out += ": ";
    // A scheme word before the first blank stays. "Authorization: Basic abc" keeps "Basic " and
    // collects "abc" as it is, still encoded, so later passes can find it elsewhere.
    if (lname == "authorization" || lname == "proxy-authorization") {
        const std::size_t space = value.find(' ');
        if (space != std::string_view::npos) {
            out.append(value.substr(0, space + 1));
        }
        collect(masked,
                std::string(space == std::string_view::npos ? value : value.substr(space + 1)));
        out.append(kMask);
        return out;
    }
    if (lname == "cookie" || lname == "set-cookie") {
        // Session cookies are credentials too; the names remain for diagnosis. Of a Set-Cookie
        // only the first pair is the cookie, the rest are its attributes.
        std::size_t start = 0;
        bool first = true;
        // Pairs are split on ';' and rejoined with ';', each keeping the blank it had after the
        // ';'. Cookie values are masked but not collected.
        while (start <= value.size()) {
            const std::size_t semi = value.find(';', start);
            const std::string_view pair = value.substr(
                start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
            const std::size_t eq = pair.find('=');
            if (eq != std::string_view::npos && (lname == "cookie" || first)) {
                out.append(pair.substr(0, eq + 1));
                out.append(kMask);
            } else {
                out.append(pair);
            }
            first = false;
            if (semi == std::string_view::npos) {
                break;
            }
            out += ';';
            start = semi + 1;
        }
        return out;
    }
    // Any other header with a secret name loses its whole value. Lines that are not secret are
    // returned unchanged, spacing included.
    if (isSecretName(lname)) {
        collect(masked, std::string(value));
        out.append(kMask);
        return out;
    }
    return std::string(line);
}

std::string maskFormBody(std::string_view body, std::vector<std::string>* masked) {
    return maskParameterList(body, masked);
}

// Works on any text, JSON or not. Every string is copied, and a string followed by ':' is a key. A
// secret key's value of any kind becomes a quoted kMask. Only strings and scalars other than null,
// true and false are collected. Values of other keys are scanned on, so nested secret keys are
// found.
std::string maskJson(std::string_view s, std::vector<std::string>* masked) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '"') {
            out += s[i++];
            continue;
        }
        const std::size_t end = skipJsonString(s, i);
        const std::string_view token = s.substr(i, end - i);
        out.append(token);
        i = end;
        const std::size_t colon = skipJsonSpace(s, i);
        // Names are compared unescaped, so "pass\u0077ord" cannot slip through.
        const std::string key =
            decodeJsonString(token.size() >= 2 ? token.substr(1, token.size() - 2) : "");
        if (colon < s.size() && s[colon] == ':' && isSecretName(key)) {
            const std::size_t valueStart = skipJsonSpace(s, colon + 1);
            out.append(s.substr(i, valueStart - i));
            const std::size_t valueEnd = skipJsonValue(s, valueStart);
            const std::string_view value = s.substr(valueStart, valueEnd - valueStart);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                collect(masked, decodeJsonString(value.substr(1, value.size() - 2)));
            } else if (!value.empty() && value.front() != '{' && value.front() != '[' &&
                       value != "null" && value != "true" && value != "false") {
                collect(masked, std::string(value));
            }
            // A key whose value is missing (the text ends after the colon) gets no mask.
            if (valueEnd > valueStart) {
                out += '"';
                out.append(kMask);
                out += '"';
            }
            i = valueEnd;
        }
    }
    return out;
}

// Comments, CDATA sections, processing instructions, declarations and end tags are copied through.
// Start tags are rebuilt with their attributes masked. An element with a secret local name that
// does not close itself loses the text right after its start tag, or a CDATA section that follows
// at once.
std::string maskXml(std::string_view s, std::vector<std::string>* masked) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, lt - i));
        if (startsWith(s, lt, "<!--")) {
            i = copyThrough(s, lt, "-->", out);
            continue;
        }
        if (startsWith(s, lt, "<![CDATA[")) {
            i = copyThrough(s, lt, "]]>", out);
            continue;
        }
        if (startsWith(s, lt, "<?") || startsWith(s, lt, "<!") || startsWith(s, lt, "</")) {
            i = copyThrough(s, lt, ">", out);
            continue;
        }
        std::size_t j = lt + 1;
        // The tag name ends at a blank, '>' or '/'.
        while (j < s.size() && !isSpace(s[j]) && s[j] != '>' && s[j] != '/') {
            ++j;
        }
        const std::string_view name = s.substr(lt + 1, j - lt - 1);
        out += '<';
        out.append(name);
        bool selfClosing = false;
        i = maskXmlAttributes(s, j, out, selfClosing, masked);
        if (selfClosing || !isSecretName(localName(name))) {
            continue;
        }
        if (startsWith(s, i, "<![CDATA[")) {
            const std::size_t end = s.find("]]>", i);
            const std::size_t content = i + 9;
            collect(masked, std::string(s.substr(content, end == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : end - content)));
            out += "<![CDATA[";
            out.append(kMask);
            out += "]]>";
            i = end == std::string_view::npos ? s.size() : end + 3;
            continue;
        }
        // Only the first text run up to the next '<' is masked; child elements and later text keep
        // their content. Text of blanks alone stays as it is.
        const std::size_t next = std::min(s.find('<', i), s.size());
        const std::string_view text = s.substr(i, next - i);
        collect(masked, std::string(trim(text)));
        out.append(trim(text).empty() ? text : kMask);
        i = next;
    }
    return out;
}

// The first non-blank byte or the content type picks the masker, JSON before XML before form. A
// body without blanks that holds an '=' counts as a form even as "text/plain": "a=1&b=2" is one.
// Anything else is returned unchanged.
std::string maskBody(std::string_view body, std::string_view contentType,
                     std::vector<std::string>* masked) {
    const std::string type = lower(contentType);
    const std::string_view text = trim(body);
    const char first = text.empty() ? '\0' : text.front();
    if (first == '{' || first == '[' || type.find("json") != std::string::npos) {
        return maskJson(body, masked);
    }
    if (first == '<' || type.find("xml") != std::string::npos) {
        return maskXml(body, masked);
    }
    const bool looksLikeForm = text.find_first_of(" \t\r\n") == std::string_view::npos &&
                               text.find('=') != std::string_view::npos;
    if (type.find("x-www-form-urlencoded") != std::string::npos || looksLikeForm) {
        return maskFormBody(body, masked);
    }
    return std::string(body);
}

// Secrets made only of '*' (and empty ones) are dropped. The rest are searched for at every
// position, first in any mix of raw and encoded bytes through matchSpelling, then as any of their
// four base64 spellings, and each hit becomes kMask.
std::string maskKnownSecrets(std::string text, const std::vector<std::string>& secrets) {
    std::vector<std::string> wanted;
    for (const auto& secret : secrets) {
        if (maskable(secret)) {
            wanted.push_back(secret);
        }
    }
    if (wanted.empty()) {
        return text;
    }
    // The longest first, so a secret that contains another is masked whole.
    std::sort(wanted.begin(), wanted.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Each secret gets four base64 spellings: standard or URL alphabet, each with and without
    // padding. Longest first, so a padded spelling wins over its unpadded prefix.
    std::vector<std::string> base64Spellings;
    for (const auto& secret : wanted) {
        for (const bool urlSafe : {false, true}) {
            for (const bool padded : {true, false}) {
                base64Spellings.push_back(base64Encode(secret, urlSafe, padded));
            }
        }
    }
    std::sort(base64Spellings.begin(), base64Spellings.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    std::vector<std::vector<std::size_t>> reached;
    std::string bytes;
    // Masking can join the pieces around a hit into a new spelling ("aa*" less "a*"): the
    // passes go on until one finds nothing. Each hit removes characters other than '*', so
    // this ends.
    bool changed = true;
    while (changed) {
        changed = false;
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            std::size_t end = std::string::npos;
            for (const auto& secret : wanted) {
                end = matchSpelling(text, i, secret, reached, bytes);
                if (end != std::string::npos) {
                    break;
                }
            }
            // Base64 spellings are compared literally, with no decoding of escapes.
            for (std::size_t k = 0; end == std::string::npos && k < base64Spellings.size(); ++k) {
                if (startsWith(text, i, base64Spellings[k])) {
                    end = i + base64Spellings[k].size();
                }
            }
            if (end == std::string::npos) {
                out += text[i++];
                continue;
            }
            out.append(kMask);
            i = end;
            changed = true;
        }
        text = std::move(out);
    }
    return text;
}

std::string maskFreeText(std::string_view text, std::vector<std::string>* masked) {
    // Stages run on the output of the one before. Values already replaced equal kMask, which
    // maskAssignments skips, so they are not collected twice.
    std::string out = maskJson(text, masked);
    // maskXml only runs when a '<' remains, so plain text is not scanned for tags.
    if (out.find('<') != std::string::npos) {
        out = maskXml(out, masked);
    }
    out = maskHeaderLikeLines(out, masked);
    return maskAssignments(out, masked);
}

std::string maskRemoteText(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<std::string> masked;
    std::string out = maskFreeText(text, &masked);
    // Learned values shorter than kShortestLearnedSecret are not searched for in the rest of the
    // text; the caller's secrets are always searched.
    std::vector<std::string> all = secrets;
    for (auto& value : masked) {
        if (value.size() >= kShortestLearnedSecret) {
            all.push_back(std::move(value));
        }
    }
    return maskKnownSecrets(std::move(out), all);
}

std::string escapeControls(std::string_view s, LineBreaks lineBreaks) {
    std::string out;
    out.reserve(s.size());
    const auto escape = [&out](char32_t c, bool unicode) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, unicode ? "\\u%04X" : "\\x%02X",
                      static_cast<unsigned>(c));
        out += buffer;
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // With Keep, LF and a CR directly before LF stay. A lone CR is still written as "\r".
            if (lineBreaks == LineBreaks::Keep &&
                (c == '\n' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))) {
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20 || c == 0x7F) {
                escape(c, false);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // One replacement character per byte that starts no valid sequence.
        const Utf8Char ch = DecodeUtf8(s, i);
        // ch.length is used to advance whether or not the sequence was valid.
        if (!ch.valid) {
            out += "\xEF\xBF\xBD";
        } else if (ch.codePoint <= 0x9F) {
            escape(ch.codePoint, true);  // C1 controls: terminals read some as ESC sequences
        } else {
            out.append(s.substr(i, ch.length));
        }
        i += ch.length;
    }
    return out;
}

bool isCleartextUrl(std::string_view url) {
    const std::string u = lower(trim(url));
    return !u.empty() && !u.starts_with("https://");
}

std::string safeRemoteText(std::string_view text, const std::vector<std::string>& secrets) {
    // Masking runs before escaping because maskHeaderLikeLines splits on real '\n' bytes, which
    // escaping would turn into "\n" text.
    return escapeControls(maskRemoteText(text, secrets));
}

}  // namespace ov::net
