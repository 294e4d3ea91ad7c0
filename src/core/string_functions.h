#pragma once

// The text functions of the participant messages and the statistics exports: the template
// expander that turns a message template into the text of one e-mail or SMS, a splitter, a
// byte-to-hex converter, a memo appender, and the reader of the school's enciphered settings.
// Texts are UTF-8.
//
// Placeholders are prefix + name + postfix ("{$ganzname$}" with the prefix "{$" and the postfix
// "$}"); names are the columns of a record or the built-in names below.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/locale.h"
#include "core/text_functions.h"

namespace ov {

class TOVStringFunctions {
public:
    TOVStringFunctions() = delete;

    // The built-in placeholders, expanded in this order.
    static constexpr std::string_view kToday = "__TODAY";               // long date of the locale
    static constexpr std::string_view kTime = "__TIME";                 // long time of the locale
    static constexpr std::string_view kSchoolName = "__SSL_NAME";       // setting ANSCHRIFT ssName
    static constexpr std::string_view kCurrency = "__CURRENCY";         // currency symbol
    static constexpr std::string_view kConnectDb = "__CONNECT_DB";      // database name
    static constexpr std::string_view kConnectUser = "__CONNECT_USER";  // user of the connection
    static constexpr std::string_view kConnectPwd = "__CONNECT_PWD";    // always empty

    // Expands the built-in placeholders of `templ`, each wherever it occurs in any case, by the
    // values of `connection`, the clock and the locale `formats`. A placeholder counts only
    // when it occurs as built in the upper-cased template, so affixes with lower-case letters
    // never match. The settings table is read only for the school's name (its errors reach the
    // caller); the connection's user only when asked for. The database password is never given
    // to a template: its placeholder expands to nothing.
    static std::string PerformTemplateReplace(db::Connection& connection, std::string_view templ,
                                              std::string_view varPrefix,
                                              std::string_view varPostfix,
                                              const FormatSettings& formats, const Clock& clock);

    // Removes the comment lines (those whose first three characters are "REM" in any case),
    // ends every remaining line with CR LF, expands the columns of the current row of the open
    // query `record` in column order (names ignoring case, NULL as "", dates, times and numbers
    // in the locale's default form), then the built-in placeholders on the query's connection.
    // A value holding a placeholder of a later column or a built-in name is expanded too; an
    // unknown placeholder stays as it stands.
    static std::string PerformTemplateReplace(std::string_view templ, const db::Query& record,
                                              std::string_view varPrefix,
                                              std::string_view varPostfix,
                                              const FormatSettings& formats, const Clock& clock);

    // Appends to `a` the pieces of `s` between the borders (empty pieces count, a border at the
    // end gives an empty last piece) and returns their number; an empty `s` gives 0 and leaves
    // `a` as it is.
    static std::size_t Explode(TStrArray& a, std::string_view border, std::string_view s);

    // Two upper-case hexadecimal digits per byte, first byte first.
    static std::string StringToHex(std::string_view bytes);

    // The memo `aOrg` with the note `aNew` appended under a date line "<dd.mm.yy>", unless the
    // note (trimmed, two blanks made one) is empty or already in the memo, ignoring case; an
    // empty memo gets the note alone.
    static std::string AddMemoToMemo(std::string_view aOrg, std::string_view aNew,
                                     const Clock& clock);

    // The plain text of a value of the school's settings table enciphered with `passPhrase`;
    // "" for an empty value and for every value that cannot be read (callers treat it as an
    // unset credential). Nothing is logged. DecryptSetting (setting_cipher.h) says why.
    static std::string DecryptOV(std::string_view aText, std::string_view passPhrase) noexcept;

    // The lines of `templ` without the comment lines, each ended by CR LF.
    static std::string RemoveCommentLines(std::string_view templ);
    // Every occurrence of `pattern` in `text`, found ignoring case, replaced by `value`; the
    // search goes on after the inserted value.
    static std::string ReplaceTextAll(std::string_view text, std::string_view pattern,
                                      std::string_view value);
};

}  // namespace ov
