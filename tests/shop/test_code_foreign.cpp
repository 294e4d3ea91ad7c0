#include "booking/code_foreign.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "support/school_db.h"

using namespace ov;

namespace {

constexpr const char* kSource = "uOnlineShop.TOrdersOV.Save";

struct Mapping {
    std::string type, table, foreignId, value, source, id;
    bool operator==(const Mapping&) const = default;
};

void PrintTo(const Mapping& m, std::ostream* os) {
    *os << m.type << '/' << m.table << '/' << m.foreignId << " = " << m.value << " (" << m.source
        << ')';
}

struct CodeForeignTest : testing::Test {
    test::SchoolDb db;
    db::Connection conn{db.params()};

    // What another connection sees: only committed rows.
    std::vector<Mapping> committed() {
        db::Connection other(db.params());
        db::Query q(other);
        q.setSql(
            "SELECT t.ct_name, f.cf_tablename, f.cf_foreignid, f.cf_value, f.cf_source, f.cf_id "
            "FROM code_foreign f JOIN code_type t ON t.ct_id = f.ct_id "
            "ORDER BY t.ct_name, f.cf_tablename, f.cf_foreignid");
        std::vector<Mapping> rows;
        for (q.open(); !q.eof(); q.next()) {
            rows.push_back({q.field(0u).asString(), q.field(1u).asString(), q.field(2u).asString(),
                            q.field(3u).asString(), q.field(4u).asString(),
                            q.field(5u).asString()});
        }
        return rows;
    }

    std::int64_t count(const std::string& table) {
        db::Connection other(db.params());
        return db::SelectValue<std::int64_t>(other, "SELECT COUNT(*) FROM " + table, -1);
    }

    bool set(const std::string& type, const std::string& id, const std::string& table,
             const std::string& code, const std::string& source = kSource) {
        return TCodeForeign::AddOrSet(&conn, type, id, table, source, code);
    }
};

// The values of a mapping without its generated key, for comparing with expectations.
std::vector<Mapping> withoutIds(std::vector<Mapping> rows) {
    for (auto& r : rows) {
        r.id.clear();
    }
    return rows;
}

}  // namespace

TEST_F(CodeForeignTest, FirstCallCreatesTypeAndMappingSecondCallUpdatesTheSameRow) {
    ASSERT_EQ(count("code_type"), 0);

    ASSERT_TRUE(set("RXW", "42", "RESERVIERUNG", "BC-1"));
    const auto first = committed();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].value, "BC-1");
    EXPECT_EQ(first[0].source, kSource);
    const std::regex guid(
        R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
    EXPECT_TRUE(std::regex_match(first[0].id, guid)) << first[0].id;
    db::Query type(conn);
    type.setSql("SELECT ct_id FROM code_type WHERE ct_name = 'RXW'");
    type.open();
    ASSERT_FALSE(type.eof());
    EXPECT_TRUE(std::regex_match(type.field(0u).asString(), guid));
    type.transaction().commit();

    ASSERT_TRUE(set("RXW", "42", "RESERVIERUNG", "BC-2", "import.Tf_import.miCodeForeignClick"));
    const auto second = committed();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_EQ(second[0].value, "BC-2");
    EXPECT_EQ(second[0].source, "import.Tf_import.miCodeForeignClick");
    EXPECT_EQ(count("code_type"), 1);
}

TEST_F(CodeForeignTest, AnExistingTypeIsUsedUnderItsOwnKey) {
    db::RunSql(conn, "INSERT INTO code_type (ct_id, ct_name) VALUES ('{legacy-key}', 'RXW')");
    ASSERT_TRUE(set("RXW", "7", "RESERVIERUNG", "BC"));
    EXPECT_EQ(count("code_type"), 1);
    EXPECT_EQ(db::SelectValue(conn, "SELECT ct_id FROM code_foreign", ""), "{legacy-key}");
}

TEST_F(CodeForeignTest, TableRowAndTypeTogetherIdentifyOneMapping) {
    struct Call {
        const char *type, *id, *table, *code;
    };
    const std::vector<Call> calls = {
        {"RXW", "1", "RESERVIERUNG", "a"}, {"RXW", "2", "RESERVIERUNG", "b"},
        {"RXW", "1", "TEILNEHMER", "c"},   {"SKD", "1", "RESERVIERUNG", "d"},
        {"RXW", "1", "RESERVIERUNG", "e"},  // replaces "a"
        {"rxw", "1", "RESERVIERUNG", "f"},  // type names are compared exactly
    };
    for (const auto& c : calls) {
        ASSERT_TRUE(set(c.type, c.id, c.table, c.code)) << c.code;
    }
    const std::vector<Mapping> expected = {
        {"RXW", "RESERVIERUNG", "1", "e", kSource, ""},
        {"RXW", "RESERVIERUNG", "2", "b", kSource, ""},
        {"RXW", "TEILNEHMER", "1", "c", kSource, ""},
        {"SKD", "RESERVIERUNG", "1", "d", kSource, ""},
        {"rxw", "RESERVIERUNG", "1", "f", kSource, ""},
    };
    EXPECT_EQ(withoutIds(committed()), expected);
    EXPECT_EQ(count("code_type"), 3);
}

TEST_F(CodeForeignTest, EmptyCodeRemovesOnlyThatMapping) {
    ASSERT_TRUE(set("RXW", "1", "RESERVIERUNG", "keep"));
    ASSERT_TRUE(set("RXW", "2", "RESERVIERUNG", "drop"));

    struct Case {
        const char *what, *type, *id;
    };
    for (const Case& c :
         {Case{"existing mapping", "RXW", "2"}, Case{"already removed", "RXW", "2"},
          Case{"never mapped row", "RXW", "3"}, Case{"never used type", "NEW", "1"}}) {
        EXPECT_TRUE(set(c.type, c.id, "RESERVIERUNG", "")) << c.what;
        const std::vector<Mapping> expected = {{"RXW", "RESERVIERUNG", "1", "keep", kSource, ""}};
        EXPECT_EQ(withoutIds(committed()), expected) << c.what;
    }
}

TEST_F(CodeForeignTest, IncompleteCallsWriteNothing) {
    struct Case {
        const char *what, *type, *id, *table, *source;
    };
    const std::vector<Case> cases = {
        {"no type", "", "1", "RESERVIERUNG", kSource},
        {"no row id", "RXW", "", "RESERVIERUNG", kSource},
        {"no table", "RXW", "1", "", kSource},
        {"no source", "RXW", "1", "RESERVIERUNG", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(TCodeForeign::AddOrSet(&conn, c.type, c.id, c.table, c.source, "BC"))
            << c.what;
        db::Transaction tx(conn);
        EXPECT_FALSE(TCodeForeign::AddOrSet(&tx, c.type, c.id, c.table, c.source, "BC")) << c.what;
        EXPECT_FALSE(tx.active()) << c.what;
    }
    EXPECT_EQ(count("code_type"), 0);
    EXPECT_EQ(count("code_foreign"), 0);
}

TEST_F(CodeForeignTest, NoTransactionOrNoOpenConnectionIsRefused) {
    EXPECT_FALSE(TCodeForeign::AddOrSet(static_cast<db::Connection*>(nullptr), "RXW", "1",
                                        "RESERVIERUNG", kSource, "BC"));
    EXPECT_FALSE(TCodeForeign::AddOrSet(static_cast<db::Transaction*>(nullptr), "RXW", "1",
                                        "RESERVIERUNG", kSource, "BC"));

    db::Connection never;
    EXPECT_FALSE(TCodeForeign::AddOrSet(&never, "RXW", "1", "RESERVIERUNG", kSource, "BC"));

    auto closed = std::make_unique<db::Connection>(db.params());
    db::Transaction onClosed(*closed);
    closed->detach();
    EXPECT_FALSE(TCodeForeign::AddOrSet(&onClosed, "RXW", "1", "RESERVIERUNG", kSource, "BC"));

    db::Transaction orphan(*closed);
    closed.reset();
    EXPECT_FALSE(TCodeForeign::AddOrSet(&orphan, "RXW", "1", "RESERVIERUNG", kSource, "BC"));

    EXPECT_EQ(count("code_foreign"), 0);
}

TEST_F(CodeForeignTest, TheCallerDecidesAboutItsTransaction) {
    for (const bool commit : {false, true}) {
        db::Transaction tx(conn);
        ASSERT_TRUE(TCodeForeign::AddOrSet(&tx, "RXW", "5", "RESERVIERUNG", kSource, "BC"));
        EXPECT_TRUE(committed().empty()) << "visible before the caller ends its transaction";
        if (commit) {
            tx.commit();
        } else {
            tx.rollback();
        }
        EXPECT_EQ(count("code_foreign"), commit ? 1 : 0) << commit;
        EXPECT_EQ(count("code_type"), commit ? 1 : 0) << commit;
    }
}

TEST_F(CodeForeignTest, ValuesAreStoredLiterally) {
    const std::vector<std::string> texts = {
        "O'Brien", "x'); DELETE FROM code_type; --", ":code", "Größe ÄÖÜ 雪 🎿", "  padded  ",
    };
    for (const auto& t : texts) {
        ASSERT_TRUE(set(t, t, t, t, t)) << t;
    }
    const auto rows = committed();
    ASSERT_EQ(rows.size(), texts.size());
    for (const auto& r : rows) {
        EXPECT_EQ(r.type, r.value);
        EXPECT_EQ(r.table, r.value);
        EXPECT_EQ(r.foreignId, r.value);
        EXPECT_EQ(r.source, r.value);
    }
    for (const auto& t : texts) {  // each found again under its own identity
        ASSERT_TRUE(set(t, t, t, "again")) << t;
    }
    EXPECT_EQ(count("code_foreign"), static_cast<std::int64_t>(texts.size()));
    EXPECT_EQ(count("code_type"), static_cast<std::int64_t>(texts.size()));
}

TEST_F(CodeForeignTest, DatabaseErrorsReachTheCallerAndNothingIsCommitted) {
    const std::string tooLong(256, 'x');  // wider than the code column
    EXPECT_THROW(set("RXW", "1", "RESERVIERUNG", tooLong), db::Error);
    EXPECT_EQ(count("code_type"), 0) << "the type added before the failure is rolled back too";
    EXPECT_EQ(count("code_foreign"), 0);

    // The caller's transaction stays usable: only the failed statement is undone.
    db::Transaction tx(conn);
    EXPECT_THROW(TCodeForeign::AddOrSet(&tx, "RXW", "1", "RESERVIERUNG", kSource, tooLong),
                 db::Error);
    EXPECT_TRUE(TCodeForeign::AddOrSet(&tx, "RXW", "1", "RESERVIERUNG", kSource, "BC"));
    tx.commit();
    const std::vector<Mapping> expected = {{"RXW", "RESERVIERUNG", "1", "BC", kSource, ""}};
    EXPECT_EQ(withoutIds(committed()), expected);
}

TEST_F(CodeForeignTest, OneWriterServesAWholeImport) {
    constexpr int kRows = 60;
    db::Transaction tx(conn);
    TCodeForeignWriter writer(tx);
    for (const char* code : {"first", "second"}) {
        for (int i = 1; i <= kRows; ++i) {
            ASSERT_TRUE(writer.AddOrSet("RXW", std::to_string(i), "RESERVIERUNG", kSource,
                                        std::string(code) + std::to_string(i)));
        }
    }
    // every third mapping removed again in the same transaction
    for (int i = 3; i <= kRows; i += 3) {
        ASSERT_TRUE(writer.AddOrSet("RXW", std::to_string(i), "RESERVIERUNG", kSource, ""));
    }
    tx.commit();
    const auto rows = committed();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows - kRows / 3));
    for (const auto& r : rows) {
        EXPECT_EQ(r.value, "second" + r.foreignId);
        EXPECT_NE(std::stoi(r.foreignId) % 3, 0);
    }
    EXPECT_EQ(count("code_type"), 1);
}

TEST_F(CodeForeignTest, BothRolesMayWriteMappings) {
    // SYSDBA may do anything, so the roles' rights are tried by a user without rights of its own.
    db::RunSql(conn, "GRANT SKI TO CLERK");
    db::RunSql(conn, "GRANT REPLICATION TO CLERK");
    for (const char* role : {"SKI", "REPLICATION"}) {
        auto params = db.params(role);
        params.user = "CLERK";
        db::Connection clerk(params);
        EXPECT_TRUE(TCodeForeign::AddOrSet(&clerk, "RXW", "1", "RESERVIERUNG", kSource, role));
        EXPECT_TRUE(TCodeForeign::AddOrSet(&clerk, "RXW", role, "RESERVIERUNG", kSource, "x"));
        EXPECT_TRUE(TCodeForeign::AddOrSet(&clerk, "RXW", role, "RESERVIERUNG", kSource, ""));
    }
    const std::vector<Mapping> expected = {
        {"RXW", "RESERVIERUNG", "1", "REPLICATION", kSource, ""}};
    EXPECT_EQ(withoutIds(committed()), expected);

    auto params = db.params("");
    params.user = "CLERK";
    db::Connection withoutRole(params);
    EXPECT_THROW(TCodeForeign::AddOrSet(&withoutRole, "RXW", "1", "RESERVIERUNG", kSource, "x"),
                 db::Error);
}
