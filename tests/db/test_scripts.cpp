/*
 * Tests two script paths against table m. MaintenanceSql looks for maintenance.sql in the data
 * folder, refuses it if anyone other than the agent's user or root could have changed it, runs it
 * as a multi-statement script and reports errors through the message sink. TSync runs a file line
 * by line and commits each line on its own. rows() turns the table into one string so that each
 * case compares a whole table at once.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <system_error>

#include "core/datamod.h"
#include "core/sync/maintenance.h"
#include "core/sync/script_runner.h"
#include "support/school_db.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

// Binary mode writes CR LF pairs and the byte order mark exactly as given.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

struct ScriptsTest : testing::Test {
    test::SchoolDb db;
    test::TempDir data;
    test::TempDir work;
    RecordingMessageSink sink;
    Tdm_data dm{data.path()};

    void SetUp() override {
        db.configure(dm);
        dm.connectRole = db.params().role;
        dm.setMessageSink(sink);
        dm.ExecuteSql("CREATE TABLE m (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40))",
                      dm.CreateDefaultConnection().get());
    }

    // Renders m as id=name; pairs in id order, for example 1=eins;2=block;.
    std::string rows() {
        auto conn = dm.CreateDefaultConnection();
        db::Query q(*conn);
        q.setSql("SELECT id, name FROM m ORDER BY id");
        std::string out;
        for (q.open(); !q.eof(); q.next()) {
            out += q.field(0u).asString() + "=" + q.field(1u).asString() + ";";
        }
        return out;
    }

    MaintenanceResult maintenance() { return MaintenanceSql(dm); }
    fs::path maintenanceFile() const { return data.path() / "maintenance.sql"; }
};

}  // namespace

// A missing file, an empty file and a file holding only a byte order mark all count as no script:
// nothing runs and nothing is shown.
TEST_F(ScriptsTest, MaintenanceWithoutAScriptDoesNothing) {
    const struct {
        const char* label;
        const char* content;  // nullptr: no file
    } cases[] = {{"missing", nullptr}, {"empty", ""}, {"byte-order mark only", "\xEF\xBB\xBF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(maintenanceFile());
        if (c.content != nullptr) {
            writeFile(maintenanceFile(), c.content);
        }
        const auto r = maintenance();
        EXPECT_FALSE(r.ran);
        EXPECT_TRUE(sink.messages().empty());
    }
    // Nothing is opened for an absent script, so a broken database does not matter yet.
    dm.dbFile += ".missing";
    EXPECT_FALSE(maintenance().ran);
}

// The comment and the two SET TERM lines are not statements, and the ';' inside the string does
// not split it. That leaves INSERT, EXECUTE BLOCK and UPDATE as three statements. The file is
// still there after the run.
TEST_F(ScriptsTest, MaintenanceRunsTheWholeScriptAndKeepsTheFile) {
    writeFile(maintenanceFile(),
              "\xEF\xBB\xBF-- Korrektur vom Support; bitte danach löschen\r\n"
              "INSERT INTO m VALUES (1, 'Grüße; mit Semikolon');\r\n"
              "SET TERM ^ ;\r\n"
              "EXECUTE BLOCK AS BEGIN INSERT INTO m VALUES (2, 'block'); END^\r\n"
              "SET TERM ; ^\r\n"
              "UPDATE m SET name = 'eins' WHERE id = 1;\r\n");
    const auto r = maintenance();
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.statements, 3u);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(rows(), "1=eins;2=block;");
    EXPECT_TRUE(fs::exists(maintenanceFile()));
}

TEST_F(ScriptsTest, MaintenanceErrorIsShownAtEveryRunAndKeepsWhatRanBefore) {
    writeFile(maintenanceFile(),
              "INSERT INTO m VALUES ((SELECT COALESCE(MAX(id), 0) + 1 FROM m), 'vorher');\n"
              "INSRT INTO m VALUES (100, 'tippfehler');\n"
              "INSERT INTO m VALUES (200, 'danach');\n");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto r = maintenance();
        EXPECT_TRUE(r.ran);
        EXPECT_EQ(r.statements, 1u);
        EXPECT_NE(r.error.find("line 2"), std::string::npos) << r.error;
        const auto messages = sink.messages();
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(run));
        const auto& m = messages.back();
        EXPECT_EQ(m.text, "Tf_emailHandler.Maintenance\r\n" + r.error);
        EXPECT_EQ(m.type, DlgType::Error);
        EXPECT_EQ(m.buttons, Buttons::Ok);
        EXPECT_EQ(m.closeMs, 5000);
        EXPECT_EQ(m.defaultResult, mrOk);
    }
    // Each statement is committed on its own: the one before the error ran at every cycle,
    // the one after it never.
    EXPECT_EQ(rows(), "1=vorher;2=vorher;");
}

// A folder in place of the file cannot be read: the script does not run and one error message is
// shown. An unreachable database instead throws db::Error and shows nothing.
TEST_F(ScriptsTest, MaintenanceUnreadableOrUnreachable) {
    fs::create_directory(maintenanceFile());  // exists, but cannot be read as a file
    EXPECT_FALSE(maintenance().ran);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_TRUE(sink.messages()[0].text.starts_with("uTest fileToString\r\ncannot read '" +
                                                    maintenanceFile().string() + "'"))
        << sink.messages()[0].text;
    EXPECT_EQ(sink.messages()[0].type, DlgType::Error);
    fs::remove(maintenanceFile());

    // A database that cannot be reached is the cycle's problem, not a message of the script.
    writeFile(maintenanceFile(), "INSERT INTO m VALUES (1, 'x');");
    dm.dbFile += ".missing";
    sink.clear();
    EXPECT_THROW(maintenance(), db::Error);
    EXPECT_TRUE(sink.messages().empty());
}

// The script runs with the agent's database credentials: whoever can plant or change it owns
// the school's data. Only the agent's own user and root may be able to.
TEST_F(ScriptsTest, MaintenanceScriptOthersCouldChangeIsRefusedAndLogged) {
    constexpr uid_t kNobody = 65534;
    // Modes that run are 0644 in a 0700 folder and 0400 in a 0755 folder. Any group or other write
    // bit on the file or its folder refuses the script, the sticky bit included, and the reason
    // shows the mode in octal.
    const struct {
        const char* label;
        fs::perms fileMode;
        fs::perms folderMode;
        bool ownedByNobody;  // needs root to make
        bool symlink;
        const char* reason;  // "" for a script that runs
    } cases[] = {
        {"owner's file in the owner's folder", fs::perms(0644), fs::perms(0700), false, false, ""},
        {"read-only file in a shared readable folder", fs::perms(0400), fs::perms(0755), false,
         false, ""},
        {"world-writable file", fs::perms(0646), fs::perms(0700), false, false,
         "the file is writable by group or others (mode 0646)"},
        {"group-writable file", fs::perms(0664), fs::perms(0700), false, false,
         "the file is writable by group or others (mode 0664)"},
        {"world-writable folder", fs::perms(0644), fs::perms(0777), false, false,
         "its folder is writable by group or others (mode 0777)"},
        {"sticky world-writable folder", fs::perms(0644), fs::perms(01777), false, false,
         "its folder is writable by group or others (mode 1777)"},
        {"file of another user", fs::perms(0644), fs::perms(0700), true, false,
         "the file belongs to user id 65534, neither the agent's user nor root"},
        {"symbolic link", fs::perms(0644), fs::perms(0700), false, true, "it is a symbolic link"},
    };
    // Each refusal must add exactly one line to this log, and a script that runs must not create
    // it.
    const fs::path log = data.path() / "errorlog.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only root can give a file to another user, so that case is skipped otherwise.
        if (c.ownedByNobody && ::geteuid() != 0) {
            std::cout << "not run without root (a file cannot be given away): " << c.label << "\n";
            continue;
        }
        fs::remove(maintenanceFile());
        fs::remove(log);
        // For the link case the real script is written elsewhere and maintenance.sql is made a
        // symbolic link to it.
        const fs::path script = c.symlink ? work.path() / "elsewhere.sql" : maintenanceFile();
        writeFile(script, "INSERT INTO m VALUES ((SELECT COALESCE(MAX(id), 0) + 1 FROM m), 'x');");
        fs::permissions(script, c.fileMode);
        if (c.symlink) {
            fs::create_symlink(script, maintenanceFile());
        }
        if (c.ownedByNobody) {
            ASSERT_EQ(::chown(script.c_str(), kNobody, kNobody), 0);
        }
        // The folder mode is set only after the file has been written, and it is put back to 0700
        // straight after the run so that the next case can write there again.
        fs::permissions(data.path(), c.folderMode);
        const std::string before = rows();

        const auto r = maintenance();
        fs::permissions(data.path(), fs::perms(0700));

        if (*c.reason == '\0') {
            EXPECT_TRUE(r.ran);
            EXPECT_EQ(r.refused, "");
            EXPECT_NE(rows(), before);
            EXPECT_FALSE(fs::exists(log)) << test::readFile(log);
            continue;
        }
        // A refused script leaves the table unchanged, writes one log line naming the path and the
        // reason, and shows no dialog.
        EXPECT_FALSE(r.ran);
        EXPECT_EQ(r.refused, std::string("maintenance.sql not run: ") + c.reason);
        EXPECT_EQ(rows(), before);
        const std::string logged = test::readFile(log);
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        EXPECT_NE(logged.find("'" + maintenanceFile().string() + "' is not run: " + c.reason),
                  std::string::npos)
            << logged;
        EXPECT_TRUE(sink.messages().empty());
    }
}

// Each line is one statement, committed on its own; a failing line is counted and the run goes on.
// In the third case the duplicate key fails but the UPDATE still applies, which gives 1=b.
TEST_F(ScriptsTest, ScriptRunnerCommitsEachLineOnItsOwn) {
    const struct {
        const char* label;
        std::string text;
        std::string rows;
        std::size_t ok, failed;
    } cases[] = {
        {"second of three lines fails",
         "INSERT INTO m VALUES (1, 'eins')\n"
         "INSERT INTO nowhere VALUES (2)\n"
         "INSERT INTO m VALUES (3, 'drei')\n",
         "1=eins;3=drei;", 2, 1},
        {"CR LF, blank lines, byte-order mark, a closing ';', no final line end",
         "\xEF\xBB\xBFINSERT INTO m VALUES (1, 'Müller')\r\n\r\n   \r\n"
         "INSERT INTO m VALUES (2, 'zwei');",
         "1=Müller;2=zwei;", 2, 0},
        {"a failing line does not take the lines before it along",
         "INSERT INTO m VALUES (1, 'a')\n"
         "INSERT INTO m VALUES (1, 'doppelt')\n"
         "UPDATE m SET name = 'b' WHERE id = 1\n",
         "1=b;", 2, 1},
    };
    auto conn = dm.CreateDefaultConnection();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dm.ExecuteSql("DELETE FROM m", conn.get());
        const fs::path file = work.path() / "script.sql";
        writeFile(file, c.text);
        TSync sync(file, *conn);
        sync.ExecuteScript();
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(sync.executedLines(), c.ok);
        EXPECT_EQ(sync.failedLines(), c.failed);
    }
    EXPECT_TRUE(sink.messages().empty());
    // A run with failed lines still shows no dialog and creates no status log.
    EXPECT_FALSE(fs::exists(data.path() / "log_status.txt"));
}

// A missing file, or a folder given as the file, throws std::system_error instead of being counted
// as a failed line.
TEST_F(ScriptsTest, ScriptRunnerFileErrorsReachTheCaller) {
    auto conn = dm.CreateDefaultConnection();
    TSync missing(work.path() / "missing.sql", *conn);
    EXPECT_THROW(missing.ExecuteScript(), std::system_error);
    TSync folder(work.path(), *conn);
    EXPECT_THROW(folder.ExecuteScript(), std::system_error);
}
