/*
 * Tests the scheduled CSV export against a real school database and a fixed clock. The fixture
 * creates a scratch table `csv_source`, and each test redefines the export view so that its first
 * two columns name the target folder and the file's base name. The tests then call
 * RunScheduledExport and compare the written file, the modes of the folders it made and the sync
 * log byte for byte. JoinCSVLine is also tested on its own for its quoting rule, and
 * ExportDataSetToCSV is run directly on the view the school database already has. Each fixture
 * instance writes into its own two temporary folders, so one test never sees another test's files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/datamod.h"
#include "core/sync/scheduled_export.h"
#include "support/file_modes.h"
#include "support/school_db.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

using ov::test::readFile;

// Lists every regular file below folder, at any depth, as a path relative to folder. Folders are
// left out, so a created folder only shows through a file inside it. The list is sorted so that
// two listings compare equal whatever order the iterator gives.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            names.push_back(fs::relative(e.path(), folder).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Wraps s in single quotes and doubles each quote inside it, so a'b becomes 'a''b'. This keeps a
// folder path that contains an apostrophe a valid SQL literal in defineView.
std::string sqlText(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// Every expected file name is the view's base name, a dash, this stamp and ".csv"; the export
// builds the stamp from the fixed clock.
constexpr const char* kStamp = "2026-12-17T10-05-09-007Z";

// Members are initialised in the order they are declared, so data and clock must come before dm,
// which is built from data.path() and &clock.
struct ScheduledExportTest : testing::Test {
    test::SchoolDb db;
    test::TempDir data;
    test::TempDir out;
    FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 70}}};
    RecordingMessageSink sink;
    Tdm_data dm{data.path(), &clock};

    // Connects dm to the test database under its role and routes dialogs into sink. It then
    // creates `csv_source` with one column of each type whose text form the export must get right.
    void SetUp() override {
        db.configure(dm);
        dm.connectRole = db.params().role;
        dm.setMessageSink(sink);
        sql(R"(CREATE TABLE csv_source (
                   id       INTEGER NOT NULL,
                   name     VARCHAR(40),
                   von      DATE,
                   note     VARCHAR(40),
                   betrag   NUMERIC(9,2),
                   faktor   DOUBLE PRECISION,
                   erstellt TIMESTAMP,
                   beginn   TIME,
                   aktiv    BOOLEAN,
                   memo     BLOB SUB_TYPE TEXT))");
    }

    // Each call opens a fresh default connection, so the statement does not depend on any state
    // left by an earlier call.
    void sql(const std::string& text) { dm.ExecuteSql(text, dm.CreateDefaultConnection().get()); }

    // The school defines the view; each test points it at its own folder.
    void defineView(const std::string& exportPath, const std::string& fileName,
                    const std::string& columns = "id, name",
                    const std::string& tail = "FROM csv_source") {
        // CREATE OR ALTER lets one test redefine the view inside a loop. The casts give
        // export_path and filename fixed VARCHAR types whatever literal is passed.
        sql("CREATE OR ALTER VIEW vw_scheduled_csv_export AS SELECT CAST(" + sqlText(exportPath) +
            " AS VARCHAR(500)) AS export_path, CAST(" + sqlText(fileName) +
            " AS VARCHAR(100)) AS filename, " + columns + " " + tail);
    }

    // Used as the failure message of assertions, so a failed export shows what it logged.
    std::string coreSyncLog() { return readFile(data.path() / "log_ovcore_sync.txt"); }
};

}  // namespace

// Each value is put in double quotes and the values are joined with ';'. A value that already
// holds a double quote is written as it stands and is not escaped. An empty list gives an empty
// line, and a single empty value gives "".
TEST(JoinCSVLine, QuotesEveryValueWithoutAQuoteOfItsOwn) {
    const struct {
        std::vector<std::string> values;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{""}, R"("")"},
        {{"a", "b;c", ""}, R"("a";"b;c";"")"},
        {{R"(Kurs "Flocke")", "x"}, R"(Kurs "Flocke";"x")"},
        {{R"(")"}, R"(")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinCSVLine(c.values), c.line);
    }
}

// Row 1 shows surrounding spaces trimmed, a DATE written day.month.year, NULL written as the word
// NULL, and 12.50 as 12,5 (decimal comma, trailing zero dropped). Row 2 shows a single space
// becoming "", a midnight TIMESTAMP losing its time part, and 1E20 kept as it is.
TEST_F(ScheduledExportTest, WritesEveryTypeInItsTextForm) {
    sql(R"(INSERT INTO csv_source VALUES (1, '  Anna Müller  ', DATE '2026-12-27', NULL, 12.50,
           0.25, TIMESTAMP '2026-12-17 10:05:09', TIME '09:30:00', TRUE, 'Lange Notiz '))");
    sql(R"(INSERT INTO csv_source VALUES (2, 'Kurs "Flocke"', DATE '2027-01-04', ' ', -3,
           1E20, TIMESTAMP '2027-01-04 00:00:00', NULL, FALSE, NULL))");
    defineView(out.path().string() + "/", "kurse",
               "id, name, von, note, betrag, faktor, erstellt, beginn, aktiv, memo");

    ASSERT_TRUE(RunScheduledExport(dm)) << coreSyncLog();
    const fs::path file = out.path() / (std::string("kurse-") + kStamp + ".csv");
    // The file starts with a UTF-8 byte order mark. The header holds the upper-case column names
    // without export_path and filename, and every line, the last one included, ends in CR LF.
    EXPECT_EQ(readFile(file),
              "\xEF\xBB\xBF"
              R"("ID";"NAME";"VON";"NOTE";"BETRAG";"FAKTOR";"ERSTELLT";"BEGINN";"AKTIV";"MEMO")"
              "\r\n"
              R"("1";"Anna Müller";"27.12.2026";"NULL";"12,5";"0,25";"17.12.2026 10:05:09";)"
              R"("09:30:00";"True";"Lange Notiz")"
              "\r\n"
              R"("2";Kurs "Flocke";"04.01.2027";"";"-3";"1E20";"04.01.2027";"NULL";"False";)"
              R"("NULL")"
              "\r\n");
    // A successful run logs exactly two INFO lines: first the target read from the view, then the
    // full path of the file it wrote.
    EXPECT_EQ(coreSyncLog(),
              "[17.12.2026 10:05:09] [INFO] :: TGlobal.RunScheduledExport :: EXPORT_PATH: " +
                  out.path().string() + "/, FILENAME: kurse\n" +
                  "[17.12.2026 10:05:09] [INFO] :: TGlobal.RunScheduledExport.GetFilename :: "
                  "CSV: " +
                  file.string() + "\n");
    EXPECT_TRUE(sink.messages().empty());
}

// The header leaves out the first two columns by position, while rows leave out export_path and
// filename by name. With the view id, export_path, name, filename, the header is NAME;FILENAME but
// the row is 7;x.
TEST_F(ScheduledExportTest, SkipsTheTargetColumnsByNameButTheHeaderByPosition) {
    sql("INSERT INTO csv_source (id, name) VALUES (7, 'x')");
    // A view that puts the target columns elsewhere gets a header that does not fit its rows:
    // the file is only well-formed when they come first, as the view's contract says.
    sql("CREATE OR ALTER VIEW vw_scheduled_csv_export AS SELECT id, CAST(" +
        sqlText(out.path().string() + "/") + " AS VARCHAR(500)) AS export_path, name, " +
        "CAST('f' AS VARCHAR(10)) AS filename FROM csv_source");
    ASSERT_TRUE(RunScheduledExport(dm));
    EXPECT_EQ(readFile(out.path() / (std::string("f-") + kStamp + ".csv")),
              "\xEF\xBB\xBF\"NAME\";\"FILENAME\"\r\n\"7\";\"x\"\r\n");
}

// With no rows the export returns false, creates no file and writes nothing to the log, so the log
// file does not exist at all.
TEST_F(ScheduledExportTest, ViewWithoutRowsWritesNothing) {
    defineView(out.path().string() + "/", "leer");
    EXPECT_FALSE(RunScheduledExport(dm));
    EXPECT_TRUE(filesIn(out.path()).empty());
    EXPECT_FALSE(fs::exists(data.path() / "log_ovcore_sync.txt"));
}

// Cases: an existing folder, a chain of new folders that gets created, spaces trimmed from both
// path and name, a missing trailing separator, and a regular file in the middle of the path, which
// makes folder creation fail.
TEST_F(ScheduledExportTest, TargetFolderAndNameComeFromTheFirstRow) {
    sql("INSERT INTO csv_source (id, name) VALUES (1, 'a')");
    fs::create_directories(out.path() / "existing");
    std::ofstream(out.path() / "plainfile") << "x";
    const std::string base = out.path().string() + "/";
    const std::string file = std::string("-") + kStamp + ".csv";
    const struct {
        std::string path, name;
        bool ok;
        std::string written;  // relative to the test folder
    } cases[] = {
        {base + "existing/", "kurse", true, "existing/kurse" + file},
        {base + "neu/jahr/monat/", "kurse", true, "neu/jahr/monat/kurse" + file},
        {"  " + base + "existing/  ", "  trimmed ", true, "existing/trimmed" + file},
        // No separator is added: the name is glued to the last folder, one level up.
        {base + "existing", "kurse", true, "existingkurse" + file},
        {base + "plainfile/unter/", "kurse", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " | " + c.name);
        // Files from earlier cases stay in the folder, so only the names that are new since this
        // snapshot are compared.
        const auto before = filesIn(out.path());
        defineView(c.path, c.name);
        EXPECT_EQ(RunScheduledExport(dm), c.ok);
        auto after = filesIn(out.path());
        std::erase_if(after, [&](const std::string& f) {
            return std::find(before.begin(), before.end(), f) != before.end();
        });
        EXPECT_EQ(after, c.ok ? std::vector<std::string>{c.written} : std::vector<std::string>{});
        if (c.ok) {
            EXPECT_EQ(readFile(out.path() / c.written),
                      "\xEF\xBB\xBF\"ID\";\"NAME\"\r\n\"1\";\"a\"\r\n");
        }
    }
    const std::string log = coreSyncLog();
    // The logged error names the folder without its trailing separator.
    EXPECT_NE(log.find("[ERR] :: TGlobal.RunScheduledExport.ExportDataSetToCSV :: cannot create "
                       "folder '" +
                       base + "plainfile/unter'"),
              std::string::npos)
        << log;
}

// The export holds the school's data: whatever folder the view names, what the agent makes
// there is for its own user.
TEST_F(ScheduledExportTest, TheFileAndTheFoldersItMadeAreOwnerOnly) {
    const test::UsualUmask umask;
    sql("INSERT INTO csv_source (id, name) VALUES (1, 'a')");
    // The existing folder is set to 0755 first, so the check below can tell that the export leaves
    // its mode alone.
    fs::permissions(out.path(), fs::perms(0755));
    defineView(out.path().string() + "/neu/jahr/", "kurse");
    ASSERT_TRUE(RunScheduledExport(dm)) << coreSyncLog();
    EXPECT_EQ(test::ModeOf(out.path()), 0755u) << "a folder that was there keeps its mode";
    // Folders the export creates get 0700 and the file gets 0600, whatever the mode of the folder
    // above them.
    EXPECT_EQ(test::ModeOf(out.path() / "neu"), 0700u);
    EXPECT_EQ(test::ModeOf(out.path() / "neu" / "jahr"), 0700u);
    EXPECT_EQ(test::ModeOf(out.path() / "neu" / "jahr" / ("kurse-" + std::string(kStamp) + ".csv")),
              0600u);
}

// The quotient 10 / (id - 2) works for id 1 and divides by zero for id 2. The export returns
// false, deletes the part it already wrote and logs an ERR line carrying the database's message.
TEST_F(ScheduledExportTest, FailureWhileWritingLeavesNoFileBehind) {
    sql("INSERT INTO csv_source (id, name) VALUES (1, 'a')");
    sql("INSERT INTO csv_source (id, name) VALUES (2, 'b')");
    // The second row fails while it is fetched: the first is already in the buffer.
    defineView(out.path().string() + "/", "kaputt", "id, 10 / (id - 2) AS quotient");
    EXPECT_FALSE(RunScheduledExport(dm));
    EXPECT_TRUE(filesIn(out.path()).empty());
    const std::string log = coreSyncLog();
    EXPECT_NE(log.find("[ERR] :: TGlobal.RunScheduledExport.ExportDataSetToCSV :: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("divide"), std::string::npos) << log;
}

// A view without the two target columns, and a database that cannot be reached, both throw
// db::Error to the caller instead of returning false.
TEST_F(ScheduledExportTest, ViewMissingItsTargetColumnsReachesTheCaller) {
    sql("INSERT INTO csv_source (id, name) VALUES (1, 'a')");
    sql("CREATE OR ALTER VIEW vw_scheduled_csv_export AS SELECT id, name FROM csv_source");
    EXPECT_THROW(RunScheduledExport(dm), db::Error);
    dm.dbFile += ".missing";
    EXPECT_THROW(RunScheduledExport(dm), db::Error);
}

TEST_F(ScheduledExportTest, DemoViewExportsTheCourses) {
    // Opens the connection under role REPLICATION and reads the view as the school database ships
    // it. It does not call defineView.
    auto conn = dm.CreateDefaultConnection("REPLICATION");
    db::Query q(*conn);
    q.setSql("SELECT * FROM vw_scheduled_csv_export");
    const fs::path file = out.path() / "demo.csv";
    ASSERT_TRUE(ExportDataSetToCSV(q, file, dm.global)) << coreSyncLog();
    // The query is handed over closed; ExportDataSetToCSV opens it itself and closes it again
    // before returning.
    EXPECT_FALSE(q.active()) << "a query that came closed is closed again";

    const std::string text = readFile(file);
    const auto courses = db::SelectValue<std::int64_t>(*conn, "SELECT COUNT(*) FROM kurs", 0);
    ASSERT_GT(courses, 0);
    std::size_t lines = 0;
    // Counts CR LF pairs. The expected count is one for the header plus one per row of kurs.
    for (std::size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2) {
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(courses) + 1);
    EXPECT_TRUE(text.starts_with(
        "\xEF\xBB\xBF\"KURS_ID\";\"KURS\";\"KURSTYP\";\"VON\";\"BIS\";\"TREFFZEIT\";"
        "\"MAX_TEILNEHMER\";\"HAUPT_KURS_ID\"\r\n"))
        << text;
    // One known course, including a NULL main-course id written as "NULL" and its meeting time
    // written as 09:30.
    EXPECT_NE(text.find("\"1\";\"Kinderskikurs Weihnachten\";\"Gruppenskikurs\";\"27.12.2026\";"
                        "\"31.12.2026\";\"09:30\";\"10\";\"NULL\"\r\n"),
              std::string::npos)
        << text;
}
