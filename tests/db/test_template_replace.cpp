// The message templates expanded from a row of the school database and the connection.
#include <gtest/gtest.h>

#include <string>

#include "core/db/database.h"
#include "core/string_functions.h"
#include "support/school_db.h"

namespace ov {
namespace {

using SF = TOVStringFunctions;

// FixedClock pins now to Wednesday 7 January 2026, 09:30:05, so {$__TODAY$} and {$__TIME$} give
// fixed text; german keeps the default FormatSettings.
struct TemplateReplace : testing::Test {
    test::SchoolDb db;
    db::Connection conn{db.params()};
    FormatSettings german;  // the defaults
    // A Wednesday.
    FixedClock clock{{{2026, 1, 7}, {9, 30, 5, 0}}};
};

TEST_F(TemplateReplace, ExpandsTheColumnsOfTheRowThenTheBuiltInNames) {
    db::Query q(conn);
    q.setSql(
        "SELECT 'Anna Muster' AS ganzname, CAST('2026-02-14' AS DATE) AS kursbeginn, "
        "CAST(12.5 AS NUMERIC(9,2)) AS preis, CAST(NULL AS VARCHAR(10)) AS leer, "
        "'{$__TODAY$}' AS notiz, '{$__CONNECT_PWD$}' AS pw, '{$ganzname$}' AS echo "
        "FROM RDB$DATABASE");
    q.open();
    const std::string templ =
        "REM Begrüßung, nicht senden\r\n"
        "Hallo {$GanzName$}, Kurs am {$kursbeginn$} für {$PREIS$} {$__CURRENCY$}.\n"
        "rem noch ein Kommentar\n"
        "{$notiz$}|{$leer$}|{$unbekannt$}|{$__connect_pwd$}|{$pw$}|{$echo$}\r"
        "Schule: {$__SSL_NAME$}, {$__TIME$}";
    // Column names match placeholders in any case (GanzName, PREIS); lines starting with REM or
    // rem are dropped; a NULL column and {$__CONNECT_PWD$} give empty text while {$unbekannt$}
    // stays as written; each line, the last one too, ends with "\r\n" whatever its ending was.
    // Columns are replaced before the built-in names, so the {$__TODAY$} in notiz and the
    // {$__CONNECT_PWD$} in pw are expanded as well.
    EXPECT_EQ(SF::PerformTemplateReplace(templ, q, "{$", "$}", german, clock),
              "Hallo Anna Muster, Kurs am 14.02.2026 für 12,5 €.\r\n"
              // A value holding a later column's placeholder is not expanded again by an
              // earlier column: ganzname came first.
              "Mittwoch, 7. Januar 2026||{$unbekannt$}|||{$ganzname$}\r\n"
              "Schule: Skischule Sonnberg, 09:30:05\r\n");
    // Ends the read transaction that q.open() started.
    q.transaction().commit();
}

TEST_F(TemplateReplace, TheConnectionFormGivesTheConnectionButNeverThePassword) {
    const std::string templ =
        "{$__CONNECT_DB$} {$__connect_user$} [{$__CONNECT_PWD$}] {$__TODAY$} {$__SSL_NAME$}";
    EXPECT_EQ(SF::PerformTemplateReplace(conn, templ, "{$", "$}", german, clock),
              db.database() + " SYSDBA [] Mittwoch, 7. Januar 2026 Skischule Sonnberg");
    // Unchanged without placeholders; no line ends are added by this form.
    EXPECT_EQ(SF::PerformTemplateReplace(conn, "Hallo", "{$", "$}", german, clock), "Hallo");
}

TEST_F(TemplateReplace, AffixesWithLowerCaseLettersNeverMatch) {
    // With "X{" both "x{" and "X{" in the text are replaced, so the text is matched against the
    // affix as given without regard to case, and the lower-case affix "x{" matches nothing.
    EXPECT_EQ(SF::PerformTemplateReplace(conn, "x{__TIME} X{__TIME}", "x{", "}", german, clock),
              "x{__TIME} X{__TIME}");
    EXPECT_EQ(SF::PerformTemplateReplace(conn, "x{__TIME} X{__TIME}", "X{", "}", german, clock),
              "09:30:05 09:30:05");
}

TEST_F(TemplateReplace, TheLocaleGivesTheForms) {
    // Only longMonthNames[0] is set because the clock's month is January; "h" gives 9 without a
    // leading zero.
    FormatSettings english;
    english.longDateFormat = "mmmm d, yyyy";
    english.longTimeFormat = "h:nn:ss am/pm";
    english.currencySymbol = "$";
    english.longMonthNames[0] = "January";
    EXPECT_EQ(SF::PerformTemplateReplace(conn, "{$__TODAY$} {$__TIME$} {$__CURRENCY$}", "{$", "$}",
                                         english, clock),
              "January 7, 2026 9:30:05 am $");
}

}  // namespace
}  // namespace ov
