/*
 * Tests how Tdm_data reads and writes the app_settings table through GetSettingFromSkischool and
 * SetSettingForSkischool. SetUp lets the school database configure dm, sends dm's messages to a
 * RecordingMessageSink and deletes every setting, so a test sees only the rows it adds with row().
 * scopeValue() reads one scope's value back over plain SQL, apart from the code under test. The
 * cases cover defaults for missing rows, NULL kept as NULL, bound parameters, writes that change
 * only scope 1, and a database file that cannot be opened.
 */
#include <gtest/gtest.h>

#include "core/datamod.h"
#include "core/settings.h"
#include "support/school_db.h"

using namespace ov;

namespace {

struct SettingsTest : testing::Test {
    test::SchoolDb db;
    test::TempDir dir;
    RecordingMessageSink sink;
    // Declared after dir, so dir.path() is already valid here: members are built in declaration
    // order.
    Tdm_data dm{dir.path()};

    void SetUp() override {
        db.configure(dm);
        dm.setMessageSink(sink);
        // Empties the table so each test sees only the rows it inserts with row(); the temporary
        // connection lives until the end of this statement.
        dm.ExecuteSql("DELETE FROM app_settings", dm.CreateDefaultConnection().get());
    }

    void row(const std::string& section, const std::string& ident, const char* val, int scope) {
        auto conn = dm.CreateDefaultConnection();
        db::Query q(*conn);
        q.setSql(
            "INSERT INTO app_settings (section, ident, val, id_app_scope) "
            "VALUES (:s, :i, :v, :scope)");
        q.set("s", section).set("i", ident).set("scope", scope);
        // Leaving :v unbound stores NULL in val, which ReadsValuesNullsAndDefaults relies on for
        // apiURL.
        if (val != nullptr) {
            q.set("v", val);
        }
        q.execute();
        // Commits so the row is visible outside this insert's own transaction.
        q.transaction().commit();
    }

    std::string scopeValue(const std::string& section, const std::string& ident, int scope) {
        auto conn = dm.CreateDefaultConnection();
        db::Query q(*conn);
        q.setSql(
            "SELECT val FROM app_settings WHERE section = :s AND ident = :i AND id_app_scope = :c");
        q.set("s", section).set("i", ident).set("c", scope);
        q.open();
        // The "<no row>" text keeps a missing row apart from one whose value is empty.
        return q.eof() ? "<no row>" : q.field(0u).asString();
    }
};

}  // namespace

TEST_F(SettingsTest, ReadsValuesNullsAndDefaults) {
    row("EXPORT", "manualCSVExport", "1", 1);
    row("OVCORE", "apiURL", nullptr, 1);
    EXPECT_TRUE(VarToBool(dm.GetSettingFromSkischool("EXPORT", "manualCSVExport", false)));
    EXPECT_FALSE(VarToBool(dm.GetSettingFromSkischool("EXPORT", "missing", false)));
    EXPECT_EQ(VarToInt(dm.GetSettingFromSkischool("FREMDSCHLUESSEL", "GUTSCHRIFT", 5)), 5);
    // a NULL value is NULL, not the default
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        dm.GetSettingFromSkischool("OVCORE", "apiURL", std::string("default"))));
    // section and ident are parameters, never SQL text
    EXPECT_EQ(VarToStr(dm.GetSettingFromSkischool("EXPORT' OR '1'='1", "x", std::string("d"))),
              "d");
}

TEST_F(SettingsTest, WritesOnlyUpdateTheFirstScope) {
    row("EXPORT", "manualCSVExport", "1", 1);
    row("EXPORT", "onlyScope2", "a", 2);
    EXPECT_TRUE(dm.SetSettingForSkischool("EXPORT", "manualCSVExport", "0"));
    EXPECT_EQ(scopeValue("EXPORT", "manualCSVExport", 1), "0");
    EXPECT_TRUE(dm.SetSettingForSkischool("EXPORT", "onlyScope2", "b"));
    EXPECT_EQ(scopeValue("EXPORT", "onlyScope2", 2), "a");
    EXPECT_EQ(scopeValue("EXPORT", "onlyScope2", 1), "<no row>");
    EXPECT_TRUE(dm.SetSettingForSkischool("NEW", "row", "x"));  // nothing to update: still true
    EXPECT_EQ(scopeValue("NEW", "row", 1), "<no row>");
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(SettingsTest, FailedWriteReportsAndReturnsFalse) {
    dm.dbFile = db.params().database + ".missing";
    EXPECT_FALSE(dm.SetSettingForSkischool("EXPORT", "manualCSVExport", "0"));
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].type, DlgType::Information);
    EXPECT_NE(sink.messages()[0].text.find(".missing"), std::string::npos);
    EXPECT_THROW(dm.GetSettingFromSkischool("EXPORT", "x", 0), db::Error);
}
