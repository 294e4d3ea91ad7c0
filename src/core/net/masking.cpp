#include "core/net/masking.h"

#include "core/net/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ov::net {
namespace {

char lowerAscii(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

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
    if (masked != nullptr && !value.empty()) {
        masked->push_back(std::move(value));
    }
}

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
        if (amp == std::string_view::npos) {
            break;
        }
        out += '&';
        start = amp + 1;
    }
    return out;
}

std::string_view localName(std::string_view qualified) {
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// JSON scanning: positions just past a string, a value, white space. Broken input ends at
// the end of the text instead of failing: a log line is better masked too much than not.
std::size_t skipJsonString(std::string_view s, std::size_t i) {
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
    return s.substr(at, prefix.size()) == prefix;
}

// Copies a markup construct that ends with `terminator` (comment, CDATA, declaration).
std::size_t copyThrough(std::string_view s, std::size_t at, std::string_view terminator,
                        std::string& out) {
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
        if (k >= s.size() || s[k] != '=') {
            continue;
        }
        k = skipJsonSpace(s, k + 1);
        out.append(s.substr(j, k - j));
        const bool secret = isSecretName(localName(name));
        if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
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

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) {
        return;
    }
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

std::string jsonEscape(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '/') {
            out += "\\/";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool isSecretName(std::string_view name) {
    const std::string n = lower(trim(name));
    // "pass" and "pin" only as whole names: "passenger", "passport" and "shipping" are not
    // secrets. "pw" also as an ending, as in the INI key "proxypw".
    static constexpr std::array<std::string_view, 2> kExact = {"pass", "pin"};
    static constexpr std::array<std::string_view, 13> kContained = {
        "password", "passwort", "kennwort", "passwd",     "passphrase",    "pwd",    "secret",
        "token",    "apikey",   "api_key",  "credential", "authorization", "api-key"};
    if (std::find(kExact.begin(), kExact.end(), n) != kExact.end() || n.ends_with("pw")) {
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
    std::string out(name);
    out += ": ";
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
        const std::string_view key = token.size() >= 2 ? token.substr(1, token.size() - 2) : "";
        if (colon < s.size() && s[colon] == ':' && isSecretName(key)) {
            const std::size_t valueStart = skipJsonSpace(s, colon + 1);
            out.append(s.substr(i, valueStart - i));
            const std::size_t valueEnd = skipJsonValue(s, valueStart);
            const std::string_view value = s.substr(valueStart, valueEnd - valueStart);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                collect(masked, std::string(value.substr(1, value.size() - 2)));
            } else if (!value.empty() && value.front() != '{' && value.front() != '[' &&
                       value != "null" && value != "true" && value != "false") {
                collect(masked, std::string(value));
            }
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
        const std::size_t next = std::min(s.find('<', i), s.size());
        const std::string_view text = s.substr(i, next - i);
        collect(masked, std::string(trim(text)));
        out.append(trim(text).empty() ? text : kMask);
        i = next;
    }
    return out;
}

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

std::string maskKnownSecrets(std::string text, const std::vector<std::string>& secrets) {
    std::vector<std::string> spellings;
    for (const auto& secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        spellings.push_back(secret);
        spellings.push_back(formEncode(secret));
        spellings.push_back(jsonEscape(secret));
    }
    // The longest first, so a secret that contains another is masked whole.
    std::sort(spellings.begin(), spellings.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& spelling : spellings) {
        replaceAll(text, spelling, kMask);
    }
    return text;
}

}  // namespace ov::net
