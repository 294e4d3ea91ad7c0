#include "core/db/rule_check.h"

#include <cctype>
#include <vector>

#include "core/db/sql_parse.h"

namespace ov {
namespace {

bool isLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool isIdentChar(char c) {
    return isLetter(c) || isDigit(c) || c == '_' || c == '$';
}

// The end of the literal or quoted identifier that opens with `quote` at `i` (after its
// closing quote; a doubled quote stays inside), npos when it is not closed.
std::size_t quotedEnd(std::string_view s, std::size_t i, char quote, std::string* content) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] != quote) {
            if (content != nullptr) {
                *content += s[j];
            }
        } else if (j + 1 < s.size() && s[j + 1] == quote) {
            if (content != nullptr) {
                *content += quote;
            }
            ++j;
        } else {
            return j + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string ConversionRuleRefusal(std::string_view sql) {
    // The words as the engine reads them, upper case; a quoted identifier counts as its word.
    // Where the engine's reading could differ, the text is taken for more words, never fewer.
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'') {
            if (i > 0 && (sql[i - 1] == 'q' || sql[i - 1] == 'Q')) {
                return "it uses an alternative string literal (q'...')";
            }
            i = quotedEnd(sql, i, c, nullptr);
            if (i == std::string_view::npos) {
                return "it leaves a string literal open";
            }
        } else if (c == '"') {
            std::string name;
            i = quotedEnd(sql, i, c, &name);
            if (i == std::string_view::npos) {
                return "it leaves a quoted identifier open";
            }
            words.push_back(db::upperAscii(name));
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // The engine ends it at a line feed only: ending at either line end reads no less.
            i = sql.find_first_of("\r\n", i);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const auto end = sql.find("*/", i + 2);
            if (end == std::string_view::npos) {
                return "it leaves a comment open";
            }
            i = end + 2;
        } else if (isLetter(c) || c == '_' || c == '$') {
            std::size_t j = i;
            while (j < sql.size() && isIdentChar(sql[j])) {
                ++j;
            }
            words.push_back(db::upperAscii(sql.substr(i, j - i)));
            i = j;
        } else {
            // Digits end before a letter, so that "1GEN_ID" still shows its word.
            ++i;
        }
    }
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k] == "GEN_ID") {
            return "it moves a generator (GEN_ID)";
        }
        if (words[k] == "RDB$SET_CONTEXT") {
            return "it sets a context variable (RDB$SET_CONTEXT)";
        }
        if (words[k] == "NEXT" && k + 2 < words.size() && words[k + 1] == "VALUE" &&
            words[k + 2] == "FOR") {
            return "it moves a generator (NEXT VALUE FOR)";
        }
    }
    return {};
}

}  // namespace ov
