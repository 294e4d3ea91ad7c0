/*
 * Tests for the SQL helpers: parseNamedParameters, which turns :name placeholders into '?' and
 * lists their names in order; splitScript, which cuts a script into statements with their starting
 * lines; and isPlainIdentifier, which accepts only bare names.
 */
#include <gtest/gtest.h>

#include "core/db/sql_parse.h"

using namespace ov::db;

TEST(NamedParameters, RewritesOnlyRealPlaceholders) {
    // engineSql is the text with '?' in place of each placeholder, and names lists one name for
    // each '?', in the same order.
    struct Case {
        const char* sql;
        const char* engineSql;
        std::vector<std::string> names;
    };
    // Names are upper-cased unless they are quoted, and a name used again appears again. Colons
    // inside strings, quoted identifiers, comments, times and array bounds are left alone. In
    // procedure and trigger bodies, and in the body of EXECUTE BLOCK, ":x" stays as it is; only
    // the EXECUTE BLOCK parameter list is rewritten.
    const Case cases[] = {
        {"SELECT * FROM t WHERE a = :a AND b = :B OR a = :A",
         "SELECT * FROM t WHERE a = ? AND b = ? OR a = ?",
         {"A", "B", "A"}},
        {"SELECT ':x', \":y\" FROM t WHERE z = :z",
         "SELECT ':x', \":y\" FROM t WHERE z = ?",
         {"Z"}},
        {"SELECT 'it''s :no' FROM t -- :c\nWHERE /* :d */ e = :e_1$",
         "SELECT 'it''s :no' FROM t -- :c\nWHERE /* :d */ e = ?",
         {"E_1$"}},
        {"SELECT '10:30' FROM t WHERE x=:p", "SELECT '10:30' FROM t WHERE x=?", {"P"}},
        {"UPDATE t SET \"Name\" = :\"Mixed Case\"", "UPDATE t SET \"Name\" = ?", {"Mixed Case"}},
        {"SELECT a[1:2] FROM t", "SELECT a[1:2] FROM t", {}},
        // PSQL bodies: ":x" is a local variable
        {"CREATE PROCEDURE p (x INT) AS BEGIN x = :x; END",
         "CREATE PROCEDURE p (x INT) AS BEGIN x = :x; END",
         {}},
        {"  recreate trigger tr for t before insert as begin new.a = :a; end",
         "  recreate trigger tr for t before insert as begin new.a = :a; end",
         {}},
        {"EXECUTE BLOCK (n INT = :n, m VARCHAR(5) = :m) RETURNS (r INT) AS BEGIN r = :n; SUSPEND; "
         "END",
         "EXECUTE BLOCK (n INT = ?, m VARCHAR(5) = ?) RETURNS (r INT) AS BEGIN r = :n; SUSPEND; "
         "END",
         {"N", "M"}},
        {"execute block as declare v int; begin v = :v; end",
         "execute block as declare v int; begin v = :v; end",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // The parse runs once per case, and both the rewritten text and the name list are
        // compared.
        const auto parsed = parseNamedParameters(c.sql);
        EXPECT_EQ(parsed.sql, c.engineSql);
        EXPECT_EQ(parsed.positions, c.names);
    }
}

TEST(ScriptSplit, HonoursTerminatorsStringsCommentsAndLines) {
    // The script uses SET TERM to switch the terminator to '^' and back; the SET TERM lines do not
    // become statements. The terminator found inside strings, quoted identifiers and comments does
    // not split. Each line number is the 1-based line on which the statement's text starts, after
    // any comment in front of it, and the empty statement left by ";;" is dropped.
    const auto stmts = splitScript(
        "-- header; comment\n"
        "INSERT INTO t VALUES (';');\n"
        "/* block; */ INSERT INTO t VALUES ('a''; b');\n"
        "SET TERM ^ ;\n"
        "CREATE PROCEDURE p AS BEGIN x = 1; y = 2; END^\n"
        "SET TERM ; ^\n"
        "\n"
        "SELECT \"a;b\" FROM t;;\n"
        "DELETE FROM t");
    ASSERT_EQ(stmts.size(), 5u);
    EXPECT_EQ(stmts[0].sql, "INSERT INTO t VALUES (';')");
    EXPECT_EQ(stmts[0].line, 2);
    EXPECT_EQ(stmts[1].sql, "INSERT INTO t VALUES ('a''; b')");
    EXPECT_EQ(stmts[1].line, 3);
    EXPECT_EQ(stmts[2].sql, "CREATE PROCEDURE p AS BEGIN x = 1; y = 2; END");
    EXPECT_EQ(stmts[2].line, 5);
    EXPECT_EQ(stmts[3].sql, "SELECT \"a;b\" FROM t");
    EXPECT_EQ(stmts[3].line, 8);
    // the last statement needs no terminator
    EXPECT_EQ(stmts[4].sql, "DELETE FROM t");
    EXPECT_EQ(stmts[4].line, 9);
    // A script with only a comment and empty statements gives no statements at all.
    EXPECT_TRUE(splitScript("  -- only a comment\n ; ;").empty());
}

TEST(Identifiers, OnlyPlainNamesPass) {
    // A plain name starts with a letter and goes on with letters, digits, '_' or '$'.
    for (const char* ok : {"KURS", "teilnehmer", "T_1", "A$B"}) {
        EXPECT_TRUE(isPlainIdentifier(ok)) << ok;
    }
    // The last entry is 64 characters long and otherwise plain, so it fails on its length alone.
    for (const char* bad : {"", "1abc", "_x", "a b", "t;DROP TABLE x", "\"q\"", "a.b", "a-b",
                            "A123456789012345678901234567890123456789012345678901234567890123"}) {
        EXPECT_FALSE(isPlainIdentifier(bad)) << bad;
    }
}
