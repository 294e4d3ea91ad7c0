/*
 * Expands message templates in two stages. The record overload strips REM lines and substitutes
 * each column of the current row as valueText formats it. It then hands the result to the
 * connection overload, which substitutes the built-in names. Both stages rely on ReplaceTextAll,
 * which rebuilds the text around each hit and resumes after the inserted value. The remaining
 * helpers stand alone: hex conversion, memo appending under a date line, and a decryption wrapper
 * that turns every failure into an empty string.
 */
#include "core/string_functions.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <variant>

#include "core/db/database.h"
#include "core/db/sql_parse.h"
#include "core/setting_cipher.h"
#include "core/settings.h"

namespace ov {

namespace {

// A column value as the school's application shows it in the current locale.
std::string valueText(const db::Value& value, const FormatSettings& formats) {
    return std::visit(
        [&formats](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return FloatToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Currency>) {
                std::string text = v.toString();
                // Currency text comes with a dot and gets the locale's separator: "12.50" becomes
                // "12,50" when decimalSeparator is ','.
                std::replace(text.begin(), text.end(), '.', formats.decimalSeparator);
                return text;
            } else if constexpr (std::is_same_v<T, db::Date>) {
                return DateToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Time>) {
                return TimeToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Timestamp>) {
                return DateTimeToStr(v, formats);
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "True" : "False";
            } else {
                // Fires only when instantiated, so a type added to db::Value without a branch here
                // stops the build.
                static_assert(!sizeof(T), "a value type without its text form");
            }
        },
        value);
}

std::string placeholder(std::string_view prefix, std::string_view name, std::string_view postfix) {
    std::string p(prefix);
    p.append(name).append(postfix);
    return p;
}

}  // namespace

std::string TOVStringFunctions::RemoveCommentLines(std::string_view templ) {
    std::string out;
    std::size_t pos = 0;
    while (pos < templ.size()) {
        std::size_t end = templ.find_first_of("\r\n", pos);
        const std::string_view line =
            templ.substr(pos, end == std::string_view::npos ? templ.size() - pos : end - pos);
        if (end == std::string_view::npos) {
            pos = templ.size();
        } else {
            // CR LF counts as one break, and a lone CR or a lone LF as one each. A last line
            // without a break is still taken and gets CR LF too.
            pos = end +
                  (templ[end] == '\r' && end + 1 < templ.size() && templ[end + 1] == '\n' ? 2 : 1);
        }
        // Only the first three characters are compared, so lines such as "Remark" or "REMOVE" are
        // dropped as well.
        if (line.size() >= 3 && db::upperAscii(line.substr(0, 3)) == "REM") {
            continue;
        }
        out.append(line).append("\r\n");
    }
    return out;
}

std::string TOVStringFunctions::ReplaceTextAll(std::string_view text, std::string_view pattern,
                                               std::string_view value) {
    if (pattern.empty()) {
        return std::string(text);
    }
    std::string out;
    std::size_t from = 0;
    for (std::size_t hit = FindText(text, pattern); hit != std::string_view::npos;
         hit = FindText(text, pattern, from)) {
        // The search resumes after the hit, never inside the inserted value. A value containing
        // the pattern ("x" by "xx") cannot loop, and overlapping hits count once ("aaa" for "aa"
        // gives one).
        out.append(text.substr(from, hit - from)).append(value);
        from = hit + pattern.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string TOVStringFunctions::PerformTemplateReplace(
    db::Connection& connection, std::string_view templ, std::string_view varPrefix,
    std::string_view varPostfix, const FormatSettings& formats, const Clock& clock) {
    // One reading of the clock serves both the date and the time, so the two agree.
    const LocalDateTime now = clock.now();
    // Each value is computed only when its placeholder occurs.
    const std::array<std::pair<std::string_view, std::function<std::string()>>, 7> builtIns{{
        {kToday, [&] { return FormatDateTime(formats.longDateFormat, now, formats); }},
        {kTime, [&] { return FormatDateTime(formats.longTimeFormat, now, formats); }},
        {kSchoolName,
         [&] { return VarToStr(ReadSetting(connection, "ANSCHRIFT", "ssName", std::string())); }},
        {kCurrency, [&] { return formats.currencySymbol; }},
        {kConnectDb, [&] { return connection.database(); }},
        {kConnectUser,
         [&] { return db::SelectValue(connection, "SELECT CURRENT_USER FROM RDB$DATABASE", ""); }},
        {kConnectPwd, [] { return std::string(); }},
    }};
    std::string text(templ);
    for (const auto& [name, value] : builtIns) {
        const std::string p = placeholder(varPrefix, name, varPostfix);
        // The text is upper-cased anew for each built-in because an earlier replacement may have
        // changed it. A value already inserted can itself contain a later placeholder and be
        // expanded.
        if (db::upperAscii(text).find(p) != std::string::npos) {
            text = ReplaceTextAll(text, p, value());
        }
    }
    return text;
}

std::string TOVStringFunctions::PerformTemplateReplace(
    std::string_view templ, const db::Query& record, std::string_view varPrefix,
    std::string_view varPostfix, const FormatSettings& formats, const Clock& clock) {
    std::string text = RemoveCommentLines(templ);
    // No presence check is needed: a column whose placeholder is absent leaves the text as it is.
    for (unsigned i = 0; i < record.fieldCount(); ++i) {
        const db::Field field = record.field(i);
        text = ReplaceTextAll(text, placeholder(varPrefix, field.name(), varPostfix),
                              valueText(field.value(), formats));
    }
    return PerformTemplateReplace(record.connection(), text, varPrefix, varPostfix, formats, clock);
}

std::size_t TOVStringFunctions::Explode(TStrArray& a, std::string_view border, std::string_view s) {
    TStrArray pieces;
    const std::size_t count = ov::Explode(pieces, border, s);
    // Entries already in `a` stay in front; the new pieces are moved onto its end.
    a.insert(a.end(), std::make_move_iterator(pieces.begin()),
             std::make_move_iterator(pieces.end()));
    return count;
}

std::string TOVStringFunctions::StringToHex(std::string_view bytes) {
    static constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // High half first: byte 165 gives 'A' (10) and then '5'.
        out += kDigits[b >> 4];
        out += kDigits[b & 15u];
    }
    return out;
}

std::string TOVStringFunctions::AddMemoToMemo(std::string_view aOrg, std::string_view aNew,
                                              const Clock& clock) {
    std::string memo(Trim(aOrg));
    // One pass: four blanks become two.
    std::string note;
    const std::string_view trimmedNew = Trim(aNew);
    for (std::size_t i = 0; i < trimmedNew.size(); ++i) {
        note += trimmedNew[i];
        // A blank followed by a blank is written once and the second skipped, so each pair halves:
        // three blanks become two.
        if (trimmedNew[i] == ' ' && i + 1 < trimmedNew.size() && trimmedNew[i + 1] == ' ') {
            ++i;
        }
    }
    // The memo comes back trimmed but otherwise unchanged when the note adds nothing.
    if (note.empty() || FoldCase(memo).find(FoldCase(note)) != std::string::npos) {
        return memo;
    }
    if (!memo.empty()) {
        // The date line uses default FormatSettings, not the caller's locale.
        memo += "\r\n<" + FormatDateTime("dd.mm.yy", clock.now(), FormatSettings{}) + ">\r\n";
    }
    return memo + note;
}

std::string TOVStringFunctions::DecryptOV(std::string_view aText,
                                          std::string_view passPhrase) noexcept {
    try {
        return DecryptSetting(aText, passPhrase);
    } catch (...) {
        // Every exception becomes an empty result, which keeps the noexcept promise and looks like
        // an unset value to callers.
        return {};
    }
}

}  // namespace ov
