/*
 * Tests of Query on the DbTest fixture's connection and its table t. They cover binding every
 * column type by name and through Param handles, reading values back with and without NULL, and
 * how named parameters are found in the statement text. They also cover repeated runs of a
 * prepared statement, RETURNING, procedures and EXECUTE BLOCK, and the errors raised for values a
 * column cannot take. A Query built on *conn works in the transaction reached through
 * transaction(), which the tests commit before checking. count() counts rows of t.
 */
#include <optional>
#include <string>
#include <vector>

#include "core/db/query.h"
#include "db_fixture.h"

using namespace ov::db;

TEST_F(DbTest, EveryTypeRoundTripsExactly) {
    const std::string bigText(1'000'000, 'x');
    Query ins(*conn);
    ins.setSql(
        "INSERT INTO t (id, si, bi, n2, n4, n6, dbl, ch, vc, vlong, d, tm, ts, memo) VALUES "
        "(:id, :si, :bi, :n2, :n4, :n6, :dbl, :ch, :vc, :vlong, :d, :tm, :ts, :memo)");
    // set returns the query, so the calls chain.
    ins.set("id", 1)
        .set("si", -32768)
        .set("bi", int64_t{9'007'199'254'740'993})  // not representable as double
        .set("n2", Currency::parse("1234567.89"))
        .set("n4", Currency::parse("-92233720368547.5807"))
        .set("n6", Currency::parse("0.0001"))
        .set("dbl", 0.1)
        .set("ch", "äb")
        .set("vc", "🎿äß")  // three characters, nine bytes: fits VARCHAR(3)
        .set("vlong", std::string(8000, 'y'))
        .set("d", Date{2026, 2, 28})
        .set("tm", Time{23, 59, 58, 1234})
        .set("ts", Timestamp{{2024, 2, 29}, {0, 0, 1, 0}})
        .set("memo", bigText);
    ins.execute();
    // The second row keeps id and sets every other column to NULL.
    ins.set("id", 2);
    for (const char* col :
         {"si", "bi", "n2", "n4", "n6", "dbl", "ch", "vc", "vlong", "d", "tm", "ts", "memo"}) {
        ins.setNull(col);
    }
    ins.execute();
    ins.transaction().commit();

    Query q(*conn);
    q.setSql("SELECT * FROM t ORDER BY id");
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("SI").asInt(), -32768);
    EXPECT_EQ(q.field("bi").asInt64(), 9'007'199'254'740'993);
    EXPECT_EQ(q.field("n2").asCurrency(), Currency::parse("1234567.89"));
    // asString prints the column's scale: two decimals for n2 and six for n6, which is why 0.0001
    // reads back as "0.000100".
    EXPECT_EQ(q.field("n2").asString(), "1234567.89");
    EXPECT_EQ(q.field("n4").asCurrency().raw(), -922337203685475807);
    EXPECT_EQ(q.field("n6").asCurrency(), Currency::parse("0.0001"));
    EXPECT_EQ(q.field("n6").asString(), "0.000100");
    EXPECT_DOUBLE_EQ(q.field("dbl").asDouble(), 0.1);
    EXPECT_EQ(q.field("ch").asString(), "äb");  // CHAR padding removed
    EXPECT_EQ(q.field("vc").asString(), "🎿äß");
    EXPECT_EQ(q.field("vlong").asString(), std::string(8000, 'y'));
    EXPECT_EQ(q.field("d").asDate(), (Date{2026, 2, 28}));
    EXPECT_EQ(q.field("tm").asTime(), (Time{23, 59, 58, 1234}));
    EXPECT_EQ(q.field("ts").asTimestamp(), (Timestamp{{2024, 2, 29}, {0, 0, 1, 0}}));
    EXPECT_EQ(q.field("memo").asString(), bigText);
    EXPECT_EQ(q.field(0u).name(), "ID");

    ASSERT_TRUE(q.next());
    // Every kind of NULL read is checked: isNull, a monostate value, an empty string from
    // asString, and an empty optional from get.
    for (unsigned i = 1; i < q.fieldCount(); ++i) {
        SCOPED_TRACE(q.field(i).name());
        EXPECT_TRUE(q.field(i).isNull());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(q.field(i).value()));
        EXPECT_EQ(q.field(i).asString(), "");
        EXPECT_FALSE(q.field(i).get<std::string>().has_value());
    }
    EXPECT_FALSE(q.next());
    EXPECT_TRUE(q.eof());
}

TEST_F(DbTest, TextParametersConvertToTheColumnType) {
    // A task may hand over what it parsed as text; the engine converts it.
    Query q(*conn);
    q.setSql("INSERT INTO t (id, n2, d, ts) VALUES (:id, :n2, :d, :ts)");
    // All four values go in as text, and the engine converts each one to its column's type.
    q.set("id", "7").set("n2", "12.35").set("d", "2026-12-17").set("ts", "2026-12-17 10:00:00");
    q.execute();
    q.transaction().commit();
    EXPECT_EQ(SelectValue<Currency>(*conn, "SELECT n2 FROM t WHERE id = 7", {}),
              Currency::parse("12.35"));
    EXPECT_EQ(SelectValue<Date>(*conn, "SELECT d FROM t WHERE id = 7", {}), (Date{2026, 12, 17}));
}

TEST_F(DbTest, NamedParametersRepeatAndIgnoreStringsAndComments) {
    RunSql(*conn, "INSERT INTO t (id, vc) VALUES (1, ':x')");
    Query q(*conn);
    q.setSql(
        "SELECT id, vc, CAST(:A AS INTEGER) + CAST(:a AS INTEGER) AS twice FROM t -- :nope\n"
        "WHERE vc = ':x' /* :neither */ AND id = :a");
    // Parameter names ignore case: :A and :a are one parameter. A :name inside a string literal, a
    // line comment or a block comment is not a parameter.
    EXPECT_TRUE(q.hasParam("A"));
    EXPECT_FALSE(q.hasParam("x"));
    EXPECT_FALSE(q.hasParam("nope"));
    q.set("a", 1);
    q.open();
    ASSERT_FALSE(q.eof());
    // One set fills all three places of a, so 1 + 1 gives 2 and the row with id 1 is found.
    EXPECT_EQ(q.field("twice").asInt(), 2);
    EXPECT_EQ(q.field("vc").asString(), ":x");
}

TEST_F(DbTest, UnsetParametersAreNullAndUnknownNamesFail) {
    Query q(*conn);
    q.setSql("INSERT INTO t (id, vc) VALUES (:id, :vc)");
    q.set("id", 1);
    q.execute();  // :vc never set
    // An unknown name throws even after the statement has run.
    EXPECT_THROW(q.set("vcc", "x"), Error);
    q.transaction().commit();
    EXPECT_EQ(count("WHERE vc IS NULL"), 1);
}

TEST_F(DbTest, PreparedOnceRunsManyRowsWithChangingShapes) {
    Query q(*conn);
    q.setSql("INSERT INTO t (id, vc, vlong, n2) VALUES (:id, :vc, :vlong, :n2)");
    // Prepared once, then run 500 times with NULL or 0 to 3 characters in vc, 0 to 6999 in vlong,
    // and n2 given as Currency or as int.
    q.prepare();
    for (int i = 0; i < 500; ++i) {
        q.set("id", i);
        if (i % 3 == 0) {
            q.setNull("vc");
        } else {
            q.set("vc", std::string(static_cast<size_t>(i % 4), 'a'));
        }
        q.set("vlong", std::string(static_cast<size_t>(i * 13 % 7000), 'z'));
        if (i % 2 == 0) {
            q.set("n2", Currency::fromUnits(i));
        } else {
            q.set("n2", i);  // integer into NUMERIC
        }
        q.execute();
        EXPECT_EQ(q.rowsAffected(), 1);
    }
    q.transaction().commit();
    EXPECT_EQ(count(), 500);
    // Both branches store i whole units, so the sum is 0 + 1 + … + 499 = 124750. This only holds
    // if an int i stores the same amount as Currency::fromUnits(i).
    EXPECT_EQ(SelectValue<Currency>(*conn, "SELECT SUM(n2) FROM t", {}),
              Currency::fromUnits(124750));
    // 499 * 13 = 6487, which stays below 7000, so row 499 holds 6487 characters.
    EXPECT_EQ(
        SelectValue<int64_t>(*conn, "SELECT SUM(CHAR_LENGTH(vlong)) FROM t WHERE id = 499", 0),
        499 * 13 % 7000);
}

TEST_F(DbTest, ReturningAndUpdateOrInsert) {
    Query q(*conn);
    q.setSql(
        "UPDATE OR INSERT INTO t (id, vc, n2) VALUES (:id, :vc, :n2) MATCHING (id) "
        "RETURNING id, vc, OLD.vc AS old_vc");
    q.set("id", 5).set("vc", "neu").set("n2", Currency::parse("1.5"));
    // The first run inserts, so OLD.vc is NULL. The returned row is readable right after execute,
    // without open.
    q.execute();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("id").asInt(), 5);
    EXPECT_TRUE(q.field("old_vc").isNull());
    q.set("vc", "upd");
    // The same id now matches, so this run updates, and OLD.vc returns the previous "neu".
    q.execute();
    EXPECT_EQ(q.field("old_vc").asString(), "neu");
    EXPECT_EQ(q.field("VC").asString(), "upd");
    q.transaction().commit();
    EXPECT_EQ(count(), 1);

    Query ins(*conn);
    ins.setSql("INSERT INTO treffpunkt (name) VALUES (:name) RETURNING tp_id");
    ins.set("name", "Gondel");
    ins.execute();
    // The generated key comes back through RETURNING in field 0.
    const int id = ins.field(0u).asInt();
    ins.transaction().commit();
    EXPECT_EQ(SelectValue<std::string>(
                  *conn, "SELECT name FROM treffpunkt WHERE tp_id = " + std::to_string(id), ""),
              "Gondel");
}

TEST_F(DbTest, ProceduresAndExecuteBlock) {
    RunSql(*conn, R"(
        CREATE PROCEDURE p_double (x INTEGER) RETURNS (y INTEGER, label VARCHAR(10)) AS
        BEGIN
            y = :x * 2;
            label = 'doubled';
        END)");
    RunSql(*conn, R"(
        CREATE PROCEDURE p_range (n INTEGER) RETURNS (i INTEGER) AS
        BEGIN
            i = 1;
            WHILE (i <= n) DO BEGIN SUSPEND; i = i + 1; END
        END)");

    Query exec(*conn);
    exec.setSql("EXECUTE PROCEDURE p_double(:x)");
    exec.set("x", 21);
    // EXECUTE PROCEDURE fills the output fields on execute.
    exec.execute();
    EXPECT_EQ(exec.field("y").asInt(), 42);
    EXPECT_EQ(exec.field("label").asString(), "doubled");

    Query sel(*conn);
    sel.setSql("SELECT i FROM p_range(:n)");
    sel.set("n", 4);
    int sum = 0;
    // The selectable procedure yields 1 to 4, one row per SUSPEND, so the sum is 10.
    for (sel.open(); !sel.eof(); sel.next()) {
        sum += sel.field("i").asInt();
    }
    EXPECT_EQ(sum, 10);

    // The body's ":total" and ":n" are PSQL variables, not parameters of the statement.
    Query block(*conn);
    block.setSql(R"(
        EXECUTE BLOCK (n INTEGER = :n) RETURNS (total INTEGER) AS
        DECLARE i INTEGER = 0;
        BEGIN
            total = 0;
            WHILE (i < :n) DO BEGIN i = i + 1; total = :total + i; END
            SUSPEND;
        END)");
    // Only the :n in the block's header is a statement parameter. The loop adds 1 to 10, giving
    // 55.
    block.set("n", 10);
    block.open();
    ASSERT_FALSE(block.eof());
    EXPECT_EQ(block.field("total").asInt(), 55);
}

TEST_F(DbTest, BadValuesFailClearlyAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(Query&)> set;
        const char* messagePart;
    };
    // Each case overwrites one of the valid values set before it. The name and the expected part
    // of the error message go with it.
    const Case cases[] = {
        {"too long", [](Query& q) { q.set("vc", "abcd"); }, "truncation"},
        {"four characters of four bytes", [](Query& q) { q.set("vc", "🎿🎿🎿🎿"); }, "truncation"},
        {"date that does not exist",
         [](Query& q) {
             q.set("d", Date{2023, 2, 30});
         },
         "invalid date"},
        {"invalid UTF-8", [](Query& q) { q.set("vc", std::string("a\xC3", 2)); }, "UTF-8"},
        {"invalid UTF-8 after a run of ASCII",
         [](Query& q) { q.set("vc", std::string("abcdefghijklmnop\xC3\xA4\xC3", 19)); }, "UTF-8"},
        {"surrogate in UTF-8 after a run of ASCII",
         [](Query& q) { q.set("vc", std::string("abcdefgh\xED\xA0\x80", 11)); }, "UTF-8"},
        {"number out of NUMERIC(9,2)", [](Query& q) { q.set("n2", Currency::fromUnits(99999999)); },
         "overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transaction tx(*conn);
        Query q(tx);
        q.setSql("INSERT INTO t (id, vc, d, n2) VALUES (1, :vc, :d, :n2)");
        q.set("vc", "ok").set("d", Date{2026, 1, 1}).set("n2", 1);
        c.set(q);
        try {
            q.execute();
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
        // Rolling back each case's own transaction keeps the row count at 0 for every case.
        tx.rollback();
        EXPECT_EQ(count(), 0);
    }
}

TEST_F(DbTest, SyntaxErrorsCarryTheEngineMessageAndSqlState) {
    Query q(*conn);
    q.setSql("SELECT nothing FROM nowhere");
    try {
        q.open();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("NOWHERE"), std::string::npos) << e.what();
        // The error carries the engine's message naming the table, its SQLSTATE, and a nonzero gds
        // code.
        EXPECT_EQ(e.sqlState(), "42S02");
        EXPECT_NE(e.gdsCode(), 0);
    }
    // the query stays usable
    q.setSql("SELECT 1 FROM rdb$database");
    // After the error, new SQL on the same query runs normally.
    q.open();
    EXPECT_EQ(q.field(0u).asInt(), 1);
}

// Rows written once by name and once through param() handles must be identical, for every
// type, NULL, text at and beyond the column's width, and BLOB text.
TEST_F(DbTest, HandlesBindExactlyAsNames) {
    const std::string sql =
        "INSERT INTO t (id, si, bi, n2, n4, dbl, ch, vc, vlong, d, tm, ts, memo) VALUES "
        "(:id, :si, :bi, :n2, :n4, :dbl, :ch, :vc, :vlong, :d, :tm, :ts, :memo)";
    struct Row {
        std::int64_t bi;
        std::optional<int> si;
        Currency n2;
        double dbl;
        const char* ch;
        std::optional<std::string> vc;
        std::string vlong;
        std::optional<Date> d;
        Time tm;
        Timestamp ts;
        std::optional<std::string> memo;
    };
    // Row one holds full values, row two mostly NULLs and empty defaults, and row three edge
    // values: -1, 1e300, the year 1, and the last day of 9999.
    const Row rows[] = {
        {9'007'199'254'740'993, -32768, Currency::parse("1234567.89"), 0.1, "äb", "🎿äß",
         std::string(8000, 'y'), Date{2026, 2, 28}, Time{23, 59, 58, 1234},
         Timestamp{{2024, 2, 29}, {0, 0, 1, 0}}, std::string(70'000, 'm')},
        {0, std::nullopt, Currency{}, -2.5, "", std::nullopt, "", std::nullopt, Time{}, Timestamp{},
         std::nullopt},
        {-1, 7, Currency::parse("-0.01"), 1e300, "abcde", "x", "ü", Date{1, 1, 1}, Time{0, 0, 0, 1},
         Timestamp{{9999, 12, 31}, {23, 59, 59, 9999}}, "äöü"},
    };
    auto write = [&](Query& q, bool byHandle, int idBase) {
        // Mixed-case names show that handle lookup ignores case. n4 is set through setValue with a
        // Value instead of set.
        const char* names[] = {"id", "si",    "BI", "n2", "N4", "dbl", "ch",
                               "vc", "vlong", "d",  "tm", "ts", "memo"};
        std::vector<Param> p;
        for (const char* n : names) {
            p.push_back(q.param(n));
        }
        int id = idBase;
        for (const Row& r : rows) {
            if (byHandle) {
                q.set(p[0], id++).set(p[1], r.si).set(p[2], r.bi).set(p[3], r.n2);
                q.setValue(p[4], Value{r.n2}).set(p[5], r.dbl).set(p[6], r.ch).set(p[7], r.vc);
                q.set(p[8], r.vlong).set(p[9], r.d).set(p[10], r.tm).set(p[11], r.ts);
                q.set(p[12], r.memo);
            } else {
                q.set("id", id++).set("si", r.si).set("bi", r.bi).set("n2", r.n2);
                q.setValue("n4", Value{r.n2}).set("dbl", r.dbl).set("ch", r.ch).set("vc", r.vc);
                q.set("vlong", r.vlong).set("d", r.d).set("tm", r.tm).set("ts", r.ts);
                q.set("memo", r.memo);
            }
            q.execute();
        }
    };
    {
        Transaction tx(*conn);
        Query byName(tx, sql);
        Query byHandle(tx, sql);
        // Both queries write in one transaction: by name from id 1, by handle from id 101.
        write(byName, false, 1);
        write(byHandle, true, 101);
        tx.commit();
    }
    Query a(*conn);
    a.setSql("SELECT * FROM t WHERE id < 100 ORDER BY id");
    Query b(a.transaction());
    b.setSql("SELECT * FROM t WHERE id > 100 ORDER BY id");
    int n = 0;
    for (a.open(), b.open(); !a.eof(); a.next(), b.next(), ++n) {
        ASSERT_FALSE(b.eof());
        // Column 0, the id, is skipped because it differs by design. Every other column must match
        // in its NULL flag and its text.
        for (unsigned i = 1; i < a.fieldCount(); ++i) {
            SCOPED_TRACE(a.field(i).name() + " of row " + std::to_string(n));
            EXPECT_EQ(a.field(i).isNull(), b.field(i).isNull());
            EXPECT_EQ(a.field(i).asString(), b.field(i).asString());
        }
    }
    EXPECT_TRUE(b.eof());
    EXPECT_EQ(n, 3);
    // The 70000-character memo written by handle arrives whole.
    EXPECT_EQ(SelectValue<std::string>(*conn, "SELECT memo FROM t WHERE id = 101", ""),
              std::string(70'000, 'm'));
}

TEST_F(DbTest, HandlesFollowTheStatementText) {
    Query q(*conn);
    q.setSql(
        "SELECT CAST(:b AS INTEGER) + CAST(:A AS INTEGER) + CAST(:b AS INTEGER) AS s "
        "FROM rdb$database");
    // The repeated :b counts once, so there are two parameters, indexed in order of first
    // appearance.
    EXPECT_EQ(q.paramCount(), 2u);
    EXPECT_EQ(q.param("B").index(), 0u);  // in order of first appearance
    EXPECT_EQ(q.param("a").index(), 1u);
    EXPECT_THROW(q.param("c"), Error);
    // Param(2) is past the two parameters and is refused.
    EXPECT_THROW(q.set(Param(2), 1), Error);
    // Names set out of the statement's order still find their parameter.
    q.set("a", 1).set("b", 10).set("a", 2);
    q.open();
    // The last set of a wins: 10 + 2 + 10 = 22.
    EXPECT_EQ(q.field("s").asInt(), 22);
    q.set(Param(0), 100);
    q.open();
    // Param(0) is b, so the result is 100 + 2 + 100 = 202.
    EXPECT_EQ(q.field("S").asInt(), 202);
    q.setSql("SELECT CAST(:x AS INTEGER) AS s FROM rdb$database");
    // New SQL replaces the parameter list. Only x exists now, so index 1 and the name a are
    // refused.
    EXPECT_THROW(q.set(Param(1), 1), Error);
    EXPECT_THROW(q.set("a", 1), Error);
}

// Text longer than the column's width makes a wider message for that row; the next, shorter
// row goes back to the column's width, and the engine still rejects what does not fit.
TEST_F(DbTest, TextWidthFollowsEachRow) {
    Transaction tx(*conn);
    Query q(tx, "INSERT INTO t (id, vc, vlong) VALUES (:id, :vc, :vlong)");
    const Param id = q.param("id"), vc = q.param("vc"), vlong = q.param("vlong");
    q.set(id, 1).set(vc, "abc").set(vlong, std::string(9000, 'z'));
    // 9000 characters exceed VARCHAR(8000). The failed execute leaves the transaction usable for
    // the rows that follow.
    EXPECT_THROW(q.execute(), Error);  // longer than VARCHAR(8000)
    q.set(vlong, std::string(8000, 'z'));
    q.execute();
    q.set(id, 2).set(vc, "ab").set(vlong, "z");
    q.execute();
    q.set(id, 3).set(vc, "abcd");
    EXPECT_THROW(q.execute(), Error);
    tx.commit();
    EXPECT_EQ(count(), 2);
    // Two rows are stored, with 8000 + 1 characters of vlong.
    EXPECT_EQ(SelectValue<std::int64_t>(*conn, "SELECT SUM(CHAR_LENGTH(vlong)) FROM t", 0), 8001);
}

TEST_F(DbTest, NullAwareReads) {
    RunSql(*conn, "INSERT INTO t (id, vc, n2, d) VALUES (1, 'ab', 2.5, DATE '2026-12-17')");
    RunSql(*conn, "INSERT INTO t (id, vc, n2, d, si) VALUES (2, NULL, NULL, NULL, 0)");
    Query q(*conn);
    q.setSql("SELECT vc, n2, d, si FROM t ORDER BY id");
    q.open();
    EXPECT_EQ(q.field("vc").get<std::string>(), std::optional<std::string>("ab"));
    EXPECT_EQ(q.field("vc").valueOr("none"), "ab");
    EXPECT_EQ(q.field("n2").valueOr(Currency::fromUnits(-1)), Currency::parse("2.5"));
    EXPECT_EQ(q.field("d").valueOr(Date{2000, 1, 1}), (Date{2026, 12, 17}));
    // Row one has si NULL, so valueOr gives the default -1 and get gives nullopt.
    EXPECT_EQ(q.field("si").valueOr(-1), -1);
    EXPECT_EQ(q.field("si").get<int>(), std::nullopt);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.field("vc").get<std::string>(), std::nullopt);
    EXPECT_EQ(q.field("vc").valueOr("none"), "none");
    EXPECT_EQ(q.field("n2").valueOr(Currency::fromUnits(-1)), Currency::fromUnits(-1));
    EXPECT_EQ(q.field("d").valueOr(Date{2000, 1, 1}), (Date{2000, 1, 1}));
    EXPECT_EQ(q.field("si").valueOr(-1), 0);  // zero is a value, not NULL
    EXPECT_EQ(q.field("si").get<int>(), std::optional<int>(0));
}
