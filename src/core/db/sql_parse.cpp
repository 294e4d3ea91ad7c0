/*
 * Scans Firebird SQL text, using skipOpaque as the one rule for string literals, quoted
 * identifiers and comments, so that every other scan steps over them whole. leadingWords reads a
 * statement's first words to choose a case. parseNamedParameters rewrites :name into ? and records
 * the names in order. splitScript cuts a script at its current terminator, tracking line numbers
 * and consuming SET TERM.
 */
#include "core/db/sql_parse.h"

#include <cctype>

namespace ov::db {
namespace {

bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// Length of a string literal, quoted identifier or comment starting at `i`, 0 when none
// starts there. Unterminated ones run to the end of the text (the engine reports them).
std::size_t skipOpaque(std::string_view s, std::size_t i) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
        std::size_t j = i + 1;
        while (j < s.size()) {
            if (s[j] == c) {
                if (j + 1 < s.size() && s[j + 1] == c) {  // doubled quote inside
                    j += 2;
                    continue;
                }
                return j + 1 - i;
            }
            ++j;
        }
        return s.size() - i;
    }
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
        const auto end = s.find('\n', i);
        return (end == std::string_view::npos ? s.size() : end) - i;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
        const auto end = s.find("*/", i + 2);
        return (end == std::string_view::npos ? s.size() : end + 2) - i;
    }
    return 0;
}

// Upper-case words of the text outside opaque parts, up to `limit` words.
std::vector<std::string> leadingWords(std::string_view s, std::size_t limit) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size() && words.size() < limit) {
        if (const auto n = skipOpaque(s, i)) {
            i += n;
        } else if (isIdentStart(s[i])) {
            std::size_t j = i;
            while (j < s.size() && isIdentChar(s[j])) {
                ++j;
            }
            words.push_back(upperAscii(s.substr(i, j - i)));
            i = j;
        } else if (std::isspace(static_cast<unsigned char>(s[i])) != 0) {
            ++i;
        } else {
            break;
        }
    }
    return words;
}

// kw must be upper case, since only the text side is raised. Both ends need an identifier
// boundary, so "AS" does not match inside CAST or ALIAS.
bool startsWithKeyword(std::string_view s, std::size_t i, std::string_view kw) {
    if (i + kw.size() > s.size()) {
        return false;
    }
    for (std::size_t k = 0; k < kw.size(); ++k) {
        if (std::toupper(static_cast<unsigned char>(s[i + k])) != kw[k]) {
            return false;
        }
    }
    const bool boundaryBefore = i == 0 || !isIdentChar(s[i - 1]);
    const bool boundaryAfter = i + kw.size() == s.size() || !isIdentChar(s[i + kw.size()]);
    return boundaryBefore && boundaryAfter;
}

}  // namespace

std::string upperAscii(std::string_view s) {
    // Not std::toupper: that is a library call per character and follows the C locale,
    // which may map bytes above 127 when a program sets one.
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// Unlike isIdentStart, the first character must be a letter; a leading '_' is refused.
bool isPlainIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 63 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (char c : name) {
        if (!isIdentChar(c)) {
            return false;
        }
    }
    return true;
}

ParsedSql parseNamedParameters(std::string_view sql) {
    ParsedSql out;
    const auto words = leadingWords(sql, 2);
    // DDL comes back unchanged and with no positions, so its PSQL colons stay as written.
    if (!words.empty() && (words[0] == "CREATE" || words[0] == "ALTER" || words[0] == "RECREATE")) {
        out.sql = std::string(sql);
        return out;
    }
    const bool executeBlock = words.size() == 2 && words[0] == "EXECUTE" && words[1] == "BLOCK";

    out.sql.reserve(sql.size());
    // Parenthesis depth keeps an AS inside the header, as in "(x INT = CAST(:x AS INT))", from
    // being taken for the start of the body.
    int depth = 0;
    std::size_t i = 0;
    while (i < sql.size()) {
        if (const auto n = skipOpaque(sql, i)) {
            out.sql.append(sql.substr(i, n));
            i += n;
            continue;
        }
        const char c = sql[i];
        if (executeBlock && depth == 0 && startsWithKeyword(sql, i, "AS")) {
            out.sql.append(sql.substr(i));  // the PSQL body: colons are local variables
            break;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        }
        // The colon must not follow an identifier character. "id = :id OR p = :Id" becomes "id = ?
        // OR p = ?" with positions ID, ID.
        if (c == ':' && i + 1 < sql.size() && isIdentStart(sql[i + 1]) &&
            (i == 0 || !isIdentChar(sql[i - 1]))) {
            std::size_t j = i + 1;
            while (j < sql.size() && isIdentChar(sql[j])) {
                ++j;
            }
            out.positions.push_back(upperAscii(sql.substr(i + 1, j - i - 1)));
            out.sql.push_back('?');
            i = j;
            continue;
        }
        // Needs at least one character after the quote. The name is read between the quotes, with
        // doubled quotes collapsed: :"a""b" gives n = 6, and the loop keeps a, one quote, then b.
        if (c == ':' && i + 2 < sql.size() && sql[i + 1] == '"') {
            // :"Quoted Name" keeps its case
            const auto n = skipOpaque(sql, i + 1);
            std::string name;
            for (std::size_t k = i + 2; k + 1 < i + 1 + n; ++k) {
                name.push_back(sql[k]);
                if (sql[k] == '"') {
                    ++k;
                }
            }
            out.positions.push_back(name);
            out.sql.push_back('?');
            i += 1 + n;
            continue;
        }
        out.sql.push_back(c);
        ++i;
    }
    return out;
}

// The line counter advances on every newline, including those inside opaque parts. startLine is
// taken right after each terminator, so finish can add the newlines it strips.
std::vector<ScriptStatement> splitScript(std::string_view script) {
    std::vector<ScriptStatement> out;
    std::string term = ";";
    std::size_t start = 0;
    int line = 1;       // line of position i
    int startLine = 1;  // line of position `start`

    auto finish = [&](std::size_t end) {
        std::string_view text = script.substr(start, end - start);
        // Trailing white space goes first, so a statement that is only blank ends up empty and is
        // dropped.
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
            text.remove_suffix(1);
        }
        // Leading blanks and comments are dropped so that the line names the statement itself.
        std::size_t k = 0;
        while (k < text.size()) {
            std::size_t n = 0;
            if (std::isspace(static_cast<unsigned char>(text[k])) != 0) {
                n = 1;
            } else if (text[k] == '-' || text[k] == '/') {
                n = skipOpaque(text, k);
            }
            if (n == 0) {
                break;
            }
            k += n;
        }
        int stmtLine = startLine;
        for (std::size_t m = 0; m < k; ++m) {
            stmtLine += text[m] == '\n' ? 1 : 0;
        }
        text.remove_prefix(k);
        if (text.empty()) {
            return;
        }
        const auto words = leadingWords(text, 2);
        // "SET TERM ^ ;" makes ^ the terminator for everything after it, and "SET TERM ; ^"
        // switches back. With no token after TERM the terminator stays as it was.
        if (words.size() == 2 && words[0] == "SET" && words[1] == "TERM") {
            // "SET TERM <new> <old>": the new terminator is the first token after TERM.
            std::size_t p = text.find_first_of(" \t\r\n", 3);
            p = text.find_first_not_of(" \t\r\n", p);  // at TERM
            p = text.find_first_of(" \t\r\n", p);
            p = text.find_first_not_of(" \t\r\n", p);
            if (p != std::string_view::npos) {
                const auto e = text.find_first_of(" \t\r\n", p);
                term = std::string(text.substr(p, e == std::string_view::npos ? e : e - p));
            }
            return;
        }
        out.push_back({std::string(text), stmtLine});
    };

    std::size_t i = 0;
    while (i < script.size()) {
        // A terminator inside a literal, quoted identifier or comment never splits the script.
        if (const auto n = skipOpaque(script, i)) {
            for (std::size_t k = i; k < i + n; ++k) {
                line += script[k] == '\n' ? 1 : 0;
            }
            i += n;
            continue;
        }
        // The terminator is matched case-sensitively at any position, with no word boundary
        // required.
        if (script.compare(i, term.size(), term) == 0) {
            finish(i);
            i += term.size();
            start = i;
            startLine = line;
            continue;
        }
        line += script[i] == '\n' ? 1 : 0;
        ++i;
    }
    // Text after the last terminator still becomes a statement, unless it is blank.
    finish(script.size());
    return out;
}

}  // namespace ov::db
