#include <gtest/gtest.h>

#include <string>

#include "core/datamod.h"
#include "core/db/school_database.h"
#include "support/school_db.h"

using namespace ov;

TEST(DataModule, ConnectsWithRolesAndRunsStatements) {
    test::SchoolDb db;
    test::TempDir dir;
    Tdm_data dm(dir.path() / "ov_import.ini");
    dm.dbFile = db.params().database;
    dm.connectUsr = db.params().user;
    dm.connectPwd = db.params().password;

    ASSERT_TRUE(dm.ConnectDB("ski")) << dm.lastConnectError();
    EXPECT_EQ(db::SelectValue<std::string>(dm.ib_db, "SELECT CURRENT_ROLE FROM rdb$database", ""),
              "SKI");
    auto q = dm.CreateDataSet();
    q->setSql("SELECT COUNT(*) FROM kurs");
    q->open();
    EXPECT_GT(q->field(0u).asInt(), 0);
    // Reconnecting closes the old attachment even with a query still open on it.
    ASSERT_TRUE(dm.ConnectDB("ski"));
    dm.ExecuteSql("UPDATE modify_db SET version = version + 1");
    dm.DisconnectDB();
    EXPECT_FALSE(dm.ib_db.connected());

    auto conn = dm.CreateDefaultConnection();  // INI default role "replication"
    EXPECT_EQ(db::SelectValue<std::string>(*conn, "SELECT CURRENT_ROLE FROM rdb$database", ""),
              "REPLICATION");
    EXPECT_EQ(dm.GetDBVersion(), 202151);
    EXPECT_EQ(
        SelectDefaultValue<std::string>(dm, "SELECT name FROM treffpunkt WHERE 1 = 0", "none"),
        "none");

    // A failed statement rolls back and reaches the caller.
    EXPECT_THROW(dm.ExecuteSql("UPDATE modify_db SET version = 'x'", conn.get()), db::Error);
    EXPECT_EQ(dm.GetDBVersion(), 202151);
}

TEST(DataModule, FailedConnectsReturnFalseAndNameTheDatabaseNotThePassword) {
    test::SchoolDb db;
    const auto& target = test::DbTarget::current();
    struct Case {
        const char* name;
        std::string database;
        std::string password;
    };
    std::vector<Case> cases = {
        {"missing file", target.serverPrefix + (target.folder / "no_such.fdb").string(),
         target.password},
        {"unreachable server", "localhost/1:" + db.file().string(), "Secr3t-pw"},
    };
    if (target.server) {
        cases.push_back({"wrong password", db.database(), "Secr3t-pw"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Tdm_data dm(dir.path() / "ov_import.ini");
        EXPECT_FALSE(dm.TryConnectDB(c.database, "SYSDBA", c.password));
        EXPECT_NE(dm.lastConnectError().find(c.database), std::string::npos)
            << dm.lastConnectError();
        EXPECT_EQ(dm.lastConnectError().find("Secr3t-pw"), std::string::npos);
        dm.dbFile = c.database;
        dm.connectPwd = c.password;
        EXPECT_FALSE(dm.ConnectDB("ski"));
        EXPECT_THROW(dm.CreateDefaultConnection(), db::Error);
    }
}

TEST(DataModule, RefusesToOverwriteAnExistingDatabase) {
    test::SchoolDb db;
    EXPECT_THROW(db::CreateSchoolDatabase(db.params(""), false), db::Error);
    // the existing file still opens
    db::Connection conn(db.params());
    EXPECT_TRUE(conn.connected());
}
