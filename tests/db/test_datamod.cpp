#include <gtest/gtest.h>

#include <string>

#include "core/datamod.h"
#include "core/db/school_database.h"
#include "support/school_db.h"

using namespace ov;

TEST(DataModule, ConnectsWithRolesAndRunsStatements) {
    test::SchoolDb db;
    test::TempDir dir;
    Tdm_data dm(dir.path());
    db.configure(dm);

    // ConnectDB takes a role name, not a database. The CURRENT_ROLE check shows the attachment
    // runs under that role, reported in upper case as "SKI".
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
    // GetDBVersion reads the version of the database. The same value is checked again after the
    // failing update, so a change there would show up as a mismatch.
    EXPECT_EQ(dm.GetDBVersion(), 202151);
    EXPECT_EQ(
        SelectDefaultValue<std::string>(dm, "SELECT name FROM treffpunkt WHERE 1 = 0", "none"),
        "none");

    // A failed statement rolls back and reaches the caller.
    EXPECT_THROW(dm.ExecuteSql("UPDATE modify_db SET version = 'x'", conn.get()), db::Error);
    // Unchanged from the check above: nothing of the refused update remains after the rollback.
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
    // Each case gives a database string and password that cannot connect. "Secr3t-pw" is used
    // wherever the password check below is meaningful, so a leak of it into the message would be
    // found.
    std::vector<Case> cases = {
        {"missing file", target.serverPrefix + (target.folder / "no_such.fdb").string(),
         target.password},
        {"unreachable server", "localhost/1:" + db.file().string(), "Secr3t-pw"},
    };
    // The wrong-password case is added only when the target reports a server.
    if (target.server) {
        cases.push_back({"wrong password", db.database(), "Secr3t-pw"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Tdm_data dm(dir.path());
        // TryConnectDB reports failure by returning false. The reason is kept in lastConnectError,
        // which must name the database and must never contain the password text.
        EXPECT_FALSE(dm.TryConnectDB(c.database, "SYSDBA", c.password));
        EXPECT_NE(dm.lastConnectError().find(c.database), std::string::npos)
            << dm.lastConnectError();
        EXPECT_EQ(dm.lastConnectError().find("Secr3t-pw"), std::string::npos);
        // The bad settings are written into the fields that ConnectDB and CreateDefaultConnection
        // read. The first of these reports failure by returning false, and the second throws
        // db::Error.
        dm.dbFile = c.database;
        dm.connectPwd = c.password;
        EXPECT_FALSE(dm.ConnectDB("ski"));
        EXPECT_THROW(dm.CreateDefaultConnection(), db::Error);
    }
}

TEST(DataModule, RefusesToOverwriteAnExistingDatabase) {
    test::SchoolDb db;
    // Passing false must refuse a file that already exists. The connection below proves the
    // refused call left the file openable.
    EXPECT_THROW(db::CreateSchoolDatabase(db.params(""), false), db::Error);
    // the existing file still opens
    db::Connection conn(db.params());
    EXPECT_TRUE(conn.connected());
}

TEST(DataModule, InsertTodoWritesTheReminderAndCutsLongTexts) {
    test::SchoolDb db;
    test::TempDir dir;
    Tdm_data dm(dir.path());
    db.configure(dm);

    // The module is not yet connected, so the reminder cannot be stored. errorlog.txt appearing in
    // the module's folder shows the loss was recorded.
    dm.InsertTodo("log_status.txt", "Buchung 4711 nicht übernommen");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "errorlog.txt"))
        << "without the main connection the row is dropped, but not silently";
    // The file is removed so the connected calls below start without it.
    std::filesystem::remove(dir.path() / "errorlog.txt");

    ASSERT_TRUE(dm.ConnectDB("ski"));
    dm.InsertTodo("log_status.txt", "Buchung 4711 nicht übernommen");
    // 2490 + 1 + 100 = 2591 characters, before the appended log file line is even counted. The
    // stored description stops at 2500 characters: 2490 x, the umlaut, and 9 y.
    dm.InsertTodo("log_status.txt", std::string(2490, 'x') + "ü" + std::string(100, 'y'));
    auto q = dm.CreateDataSet();
    q->setSql(
        "SELECT erledigt, betreff, beschreibung, verfasser, beauftragter, prioritaet FROM todo "
        "ORDER BY id");
    q->open();
    ASSERT_FALSE(q->eof());
    EXPECT_EQ(q->field("erledigt").asInt(), 0);
    EXPECT_EQ(q->field("betreff").asString(), "Fehler Online-Buchung");
    // The description is the given text, an empty line, then "Logdatei: " and the file name,
    // joined with CRLF.
    EXPECT_EQ(q->field("beschreibung").asString(),
              "Buchung 4711 nicht übernommen\r\n\r\nLogdatei: log_status.txt");
    EXPECT_EQ(q->field("verfasser").asString(), "ov_import");
    EXPECT_EQ(q->field("beauftragter").asString(), "");
    EXPECT_EQ(q->field("prioritaet").asInt(), 2);
    ASSERT_TRUE(q->next());
    // 2500 characters: the umlaut counts as one, the log file name is cut off
    EXPECT_EQ(q->field("beschreibung").asString(),
              std::string(2490, 'x') + "ü" + std::string(9, 'y'));
}
