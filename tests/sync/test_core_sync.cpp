#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/sql_parse.h"
#include "core/settings.h"
#include "coresync/core_sync.h"
#include "net/fake_server.h"
#include "support/case_name.h"
#include "support/file_modes.h"
#include "support/school_db.h"

using namespace ov;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using test::readFile;

// The synchronisation service: bearer tokens, a token that expires, uploads that may fail.
class FakeService {
public:
    FakeService() {
        server.on("POST", "/api/oauth/signin/", [this](const auto& req, auto& res) {
            std::lock_guard lock(m);
            ++signins;
            const json body = json::parse(req.body, nullptr, false);
            if (body.is_object() && body.value("username", "") == "ovuser" &&
                body.value("password", "") == "ovpass") {
                const std::string token = "tok-" + std::to_string(signins + 1);
                if (renewedTokensWork) {
                    validToken = token;
                }
                res.set_content(json{{"token", token}}.dump(), "application/json");
            } else {
                res.status = 403;
            }
        });
        route("GET", "/internal/ovshoveler/export-settings", [this] { return exportSettings; });
        route("GET", "/internal/ovshoveler/sync-tables", [this] { return tables; });
        route("GET", "/internal/ovshoveler/reexport-tables", [this] { return reexports; });
        route("POST", "/internal/ovshoveler/reexport-tables", [] { return std::string("{}"); });
        server.on("POST", "/internal/ovshoveler/upload/", [this](const auto& req, auto& res) {
            std::lock_guard lock(m);
            if (req.get_header_value("Authorization") != "Bearer " + validToken) {
                res.status = 401;
                return;
            }
            if (uploadStatus != 200) {
                res.status = uploadStatus;
                res.set_content("boom", "text/plain");
                return;
            }
            const auto& f = req.get_file_value("file");
            uploads.emplace_back(f.filename, f.content);
            res.set_content("ok", "text/plain");
        });
    }

    void route(const std::string& method, const std::string& path,
               std::function<std::string()> answer) {
        server.on(method, path, [this, answer, path](const auto& req, auto& res) {
            std::lock_guard lock(m);
            if (tablesUnauthorizedOnce && path == "/internal/ovshoveler/sync-tables") {
                tablesUnauthorizedOnce = false;
                validToken = "rotated";
            }
            if (req.get_header_value("Authorization") != "Bearer " + validToken) {
                res.status = 401;
                res.set_content(R"({"error":"expired"})", "application/json");
                return;
            }
            res.set_content(answer(), "application/json");
        });
    }

    std::size_t count(const std::string& method, const std::string& path) const {
        const auto all = server.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) {
            return r.method == method && r.path == path;
        }));
    }

    test::FakeServer server;
    mutable std::mutex m;
    std::string validToken = "tok-1";
    std::string exportSettings = R"({"exportActive":true,"exportInterval":60000})";
    std::string tables = R"([{"table":"sync_item","pk":"id"}])";
    std::string reexports = "[]";
    bool tablesUnauthorizedOnce = false;
    bool renewedTokensWork = true;
    int uploadStatus = 200;
    int signins = 0;
    std::vector<std::pair<std::string, std::string>> uploads;
};

struct CoreSyncTest : testing::Test {
    test::SchoolDb db;
    test::TempDir root;
    FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 70}}};
    RecordingMessageSink sink;
    std::unique_ptr<Tdm_data> dmPtr;
    FakeService service;

    Tdm_data& dm() { return *dmPtr; }
    fs::path csvFolder() const { return root.path() / "coresync"; }

    void SetUp() override {
        fs::create_directories(root.path() / "data");
        dmPtr = std::make_unique<Tdm_data>(root.path() / "data", &clock);
        db.configure(dm());
        dm().connectRole = db.params().role;
        dm().setMessageSink(sink);
        dm().caFile = service.server.caFile().string();
        sql("DELETE FROM app_settings");
        setting("apiURL", service.server.url("/"));
        setting("apiUsername", "ovuser");
        setting("apiPassword", "ovpass");
        setting("apiAuthToken", "tok-1");
        sql(R"(CREATE TABLE sync_item (
                   id    INTEGER NOT NULL PRIMARY KEY,
                   name  VARCHAR(40),
                   price NUMERIC(9,2),
                   valid_on DATE))");
        insertItems(1, 5);
    }

    void sql(const std::string& text) {
        auto conn = dm().CreateDefaultConnection();
        db::RunSql(*conn, text);
    }
    void setting(const std::string& ident, const std::string& value) {
        auto conn = dm().CreateDefaultConnection();
        db::Query q(*conn);
        q.setSql(
            "UPDATE OR INSERT INTO app_settings (section, ident, val) VALUES ('OVCORE', :i, :v) "
            "MATCHING (section, ident)");
        q.set("i", ident).set("v", value);
        q.execute();
        q.transaction().commit();
    }
    std::string storedSetting(const std::string& ident) {
        auto conn = dm().CreateDefaultConnection();
        return VarToStr(ReadSetting(*conn, "OVCORE", ident, std::string()));
    }
    void insertItems(int from, int to) {
        for (int i = from; i <= to; ++i) {
            sql("INSERT INTO sync_item VALUES (" + std::to_string(i) + ", 'item " +
                std::to_string(i) + "', " + std::to_string(i) + ".5, '2026-12-0" +
                std::to_string(i % 9 + 1) + "')");
        }
    }
    std::int64_t marked(const std::string& table = "sync_item") {
        auto conn = dm().CreateDefaultConnection();
        db::Query q(*conn);
        q.setSql("SELECT COUNT(*) FROM OVCORE_TRACKING WHERE TABLE_NAME = :t");
        q.set("t", table);
        q.open();
        return q.field(0u).asInt64();
    }
    std::set<std::int64_t> markedIds() {
        auto conn = dm().CreateDefaultConnection();
        db::Query q(*conn);
        q.setSql("SELECT ID FROM OVCORE_TRACKING WHERE TABLE_NAME = 'sync_item'");
        std::set<std::int64_t> ids;
        for (q.open(); !q.eof(); q.next()) {
            ids.insert(q.field(0u).asInt64());
        }
        return ids;
    }

    std::int64_t unsettledBatches() {
        return db::SelectValue<std::int64_t>(*dm().CreateDefaultConnection(),
                                             "SELECT COUNT(*) FROM OVCORE_SETTLE", std::int64_t{0});
    }
    // A connection of the school's program, beside the run.
    std::unique_ptr<db::Connection> schoolConnection() {
        return db::NewConnection(db.params().database, db.params().user, db.params().password,
                                 "SKI");
    }
    void nextMinute() {
        minute_ += 1;
        clock.set({{2026, 12, 17}, {10, minute_, 0, 0}});
    }
    int minute_ = 5;

    CoreSyncSetup setup() { return MakeCoreSyncSetup(dm()); }
    // Places another transaction's work between a run's file and its marks.
    struct MarkHooks : CoreSyncProbe {
        std::function<void(const std::string&)> before, after;
        void BeforeMarks(const std::string& table) override {
            if (before) {
                before(table);
            }
        }
        void AfterMarks(const std::string& table) override {
            if (after) {
                after(table);
            }
        }
    };
    int run(CoreSyncSetup s, CoreSyncProbe* probe = nullptr) {
        TOVCoreSyncSingle single(std::move(s), nullptr, probe);
        single.Execute();
        return single.ExportInterval();
    }
    int run() { return run(setup()); }

    std::string log() { return readFile(root.path() / "data" / "log_ovcore_sync.txt"); }
    std::vector<std::string> filesInFolder() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(csvFolder())) {
            if (e.is_regular_file()) {
                names.push_back(e.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Data lines of every upload, in order.
    std::vector<std::string> uploadedLines() {
        std::vector<std::string> lines;
        std::lock_guard lock(service.m);
        for (const auto& [name, content] : service.uploads) {
            std::istringstream in(content);
            std::string line;
            std::getline(in, line);  // header
            while (std::getline(in, line)) {
                lines.push_back(line);
            }
        }
        return lines;
    }
};

TEST_F(CoreSyncTest, ExportsMarksUploadsAndTheTriggerBringsChangedRowsBack) {
    service.tables =
        R"([{"table":"sync_item","pk":"id","conversion_rules":[{"sql":"UPPER(s.name) AS \"UP,NAME\""}]},
            {"table":"teilnehmer","pk":"tn_id"}])";
    EXPECT_EQ(run(), 60000);

    ASSERT_EQ(service.uploads.size(), 2u);
    EXPECT_EQ(service.uploads[0].first, "sync_item_2026-12-17T10-05-09-007Z.csv");
    EXPECT_EQ(service.uploads[1].first, "teilnehmer_2026-12-17T10-05-09-007Z.csv");
    const std::string& csv = service.uploads[0].second;
    EXPECT_EQ(csv.substr(0, csv.find("\r\n", csv.find("\r\n") + 2) + 2),
              "ID,NAME,PRICE,VALID_ON,\"UP,NAME\"\r\n"
              "\"1\",\"item 1\",\"1,5\",\"02.12.2026\",\"ITEM 1\"\r\n");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
    EXPECT_EQ(marked(), 5);
    EXPECT_GT(marked("teilnehmer"), 0);
    EXPECT_TRUE(filesInFolder().empty());
    EXPECT_EQ(
        db::SelectValue<std::int64_t>(*dm().CreateDefaultConnection(),
                                      "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME IN "
                                      "('UPD_SYNC_ITEM_CORESYNC', 'UPD_TEILNEHMER_CORESYNC')",
                                      std::int64_t{0}),
        2);
    // The token was kept, no renewal was needed; nothing secret is in the log.
    EXPECT_EQ(service.signins, 0);
    const std::string text = log();
    EXPECT_NE(text.find("[INFO] :: TOVCoreSyncSingle.CreateUpdateTriggerIfMissing :: Created "
                        "trigger UPD_SYNC_ITEM_CORESYNC for table sync_item"),
              std::string::npos);
    EXPECT_NE(text.find(":: TOVCoreSyncSingle.Execute :: Finished in "), std::string::npos);
    EXPECT_EQ(text.find("ovpass"), std::string::npos);
    EXPECT_EQ(text.find("tok-1"), std::string::npos);

    // Nothing new: no file, no trigger created twice.
    service.uploads.clear();
    clock.set({{2026, 12, 17}, {10, 6, 0, 0}});
    run();
    EXPECT_TRUE(service.uploads.empty());

    // A changed row loses its mark and goes out again, alone.
    sql("UPDATE sync_item SET name = 'changed' WHERE id = 3");
    EXPECT_EQ(marked(), 4);
    run();
    ASSERT_EQ(service.uploads.size(), 1u);
    EXPECT_EQ(uploadedLines(),
              std::vector<std::string>{"\"3\",\"changed\",\"3,5\",\"04.12.2026\",\"CHANGED\"\r"});
    EXPECT_EQ(marked(), 5);
    EXPECT_EQ(log().find("Created trigger UPD_SYNC_ITEM_CORESYNC", text.size()), std::string::npos);
}

TEST_F(CoreSyncTest, BatchSizeLimitsEachRunInKeyOrder) {
    service.exportSettings = R"({"exportActive":true,"exportInterval":60000,"batchSize":2})";
    run();
    clock.set({{2026, 12, 17}, {10, 6, 0, 0}});
    run();
    EXPECT_EQ(uploadedLines().size(), 4u);
    EXPECT_EQ(markedIds(), (std::set<std::int64_t>{1, 2, 3, 4}));

    // Without "batchSize" (or with another type) the default holds.
    service.exportSettings = R"({"exportActive":true,"batchSize":"many"})";
    TOVCoreSyncSingle single(setup());
    EXPECT_EQ(single.FBatchSize, 5000);
    EXPECT_EQ(single.ExportInterval(), 30000);
    EXPECT_TRUE(single.FExportActive);
}

TEST_F(CoreSyncTest, ReExportsCleanTrackingAndReportTheCleanedIds) {
    run();
    ASSERT_EQ(marked(), 5);
    service.uploads.clear();
    service.reexports =
        R"([{"reexportId":7,"table":"sync_item","fromLastExport":"2999-01-01T00:00:00Z"},
                            {"reexportId":8,"table":"sync_item","fromLastExport":""},
                            {"reexportId":9,"table":"sync_item","fromLastExport":"garbage"},
                            {"reexportId":"10","table":"sync_item","fromLastExport":""},
                            42])";
    clock.set({{2026, 12, 17}, {10, 6, 0, 0}});
    run();
    // The empty time removed every mark of the table, so every row went out again.
    EXPECT_EQ(uploadedLines().size(), 5u);
    const auto posts = service.server.requests();
    const auto done = std::find_if(posts.begin(), posts.end(), [](const auto& r) {
        return r.method == "POST" && r.path == "/internal/ovshoveler/reexport-tables";
    });
    ASSERT_NE(done, posts.end());
    EXPECT_EQ(json::parse(done->body), json::parse(R"({"cleanedReexportIds":[7,8]})"));
    EXPECT_NE(log().find("[ERR] :: TOVCoreSyncSingle.DeleteFromTracking :: "), std::string::npos);
}

TEST_F(CoreSyncTest, AnExpiredTokenIsRenewedOncePerCallAndStored) {
    setting("apiAuthToken", "expired");
    service.tablesUnauthorizedOnce = true;  // the tables call rejects the first renewed token
    run();
    // export settings: 401, renewal (tok-2), repeat; tables: 401, renewal (tok-3), repeat.
    EXPECT_EQ(service.signins, 2);
    EXPECT_EQ(service.count("GET", "/internal/ovshoveler/export-settings"), 2u);
    EXPECT_EQ(service.count("GET", "/internal/ovshoveler/sync-tables"), 2u);
    EXPECT_EQ(storedSetting("apiAuthToken"), "tok-3");
    EXPECT_EQ(uploadedLines().size(), 5u);

    // A token the service keeps rejecting is renewed once, and the call is not repeated again.
    service.validToken = "never";
    service.renewedTokensWork = false;
    service.server.clearRequests();
    TOVCoreSyncSingle single(setup());
    EXPECT_EQ(service.count("GET", "/internal/ovshoveler/export-settings"), 2u);
    EXPECT_EQ(service.count("POST", "/api/oauth/signin/"), 1u);
    EXPECT_FALSE(single.FExportActive);
    EXPECT_EQ(log().find("tok-"), std::string::npos);
}

TEST_F(CoreSyncTest, AFailedUploadStaysAndTheNextRunSendsIt) {
    service.uploadStatus = 500;
    run();
    const auto left = filesInFolder();
    ASSERT_EQ(left, std::vector<std::string>{"sync_item_2026-12-17T10-05-09-007Z.csv"});
    EXPECT_EQ(marked(), 5);
    EXPECT_NE(log().find("[ERR] :: TOVCoreSyncSingle.SendFile :: File "
                         "\"sync_item_2026-12-17T10-05-09-007Z.csv\" could not be sent "
                         "(HTTP_500): boom"),
              std::string::npos);

    // A new row in the same millisecond never overwrites the waiting file.
    insertItems(6, 6);
    service.uploadStatus = 200;
    run();
    ASSERT_EQ(service.uploads.size(), 2u);
    EXPECT_EQ(service.uploads[0].first, "sync_item_2026-12-17T10-05-09-007Z-1.csv");
    EXPECT_EQ(service.uploads[1].first, "sync_item_2026-12-17T10-05-09-007Z.csv");
    EXPECT_EQ(uploadedLines().size(), 6u);
    EXPECT_TRUE(filesInFolder().empty());

    // No answer at all: the exception first, then the status line with 0.
    insertItems(7, 7);
    clock.set({{2026, 12, 17}, {10, 7, 0, 0}});
    auto s = setup();
    s.uploadClient = std::make_unique<net::HttpClient>();  // does not trust the test CA
    run(std::move(s));
    EXPECT_NE(log().find("\" could not be sent: "), std::string::npos);
    EXPECT_NE(log().find("\" could not be sent (HTTP_0): "), std::string::npos);
    EXPECT_EQ(filesInFolder().size(), 1u);
}

// The files hold the school's customers: the folders and a file that waits for its upload are
// for the agent's user only.
TEST_F(CoreSyncTest, FoldersAndWaitingFilesAreOwnerOnly) {
    const test::UsualUmask umask;
    service.uploadStatus = 500;
    run();
    ASSERT_EQ(filesInFolder().size(), 1u);
    EXPECT_EQ(test::ModeOf(csvFolder()), 0700u);
    EXPECT_EQ(test::ModeOf(csvFolder() / ".partial"), 0700u);
    EXPECT_EQ(test::ModeOf(csvFolder() / filesInFolder()[0]), 0600u);
}

TEST_F(CoreSyncTest, NamesThatAreNoPlainIdentifiersAreSkipped) {
    service.tables = R"([{"table":"sync_item; DELETE FROM teilnehmer","pk":"id"},
                         {"table":"sync_item","pk":"id) OR (1=1"},
                         {"table":"../sync_item","pk":"id"},
                         {"table":"sync_item"},
                         {"table":"sync_item","pk":"id"}])";
    run();
    EXPECT_EQ(service.uploads.size(), 1u);
    const std::string text = log();
    EXPECT_NE(text.find("Skipped table \"sync_item; DELETE FROM teilnehmer\""), std::string::npos);
    EXPECT_NE(text.find("with key \"id) OR (1=1\""), std::string::npos);
    EXPECT_NE(text.find("Skipped table \"../sync_item\""), std::string::npos);
}

TEST_F(CoreSyncTest, ConversionRulesCannotWrite) {
    sql(R"(CREATE PROCEDURE sneaky RETURNS (x INTEGER) AS
           BEGIN
             DELETE FROM teilnehmer;
             x = 1;
             SUSPEND;
           END)");
    sql("GRANT EXECUTE ON PROCEDURE sneaky TO ROLE SKI");
    const auto before = db::SelectValue<std::int64_t>(
        *dm().CreateDefaultConnection(), "SELECT COUNT(*) FROM teilnehmer", std::int64_t{0});
    ASSERT_GT(before, 0);
    service.tables = R"([{"table":"teilnehmer","pk":"tn_id",
                          "conversion_rules":[{"sql":"(SELECT x FROM sneaky) AS X"}]},
                         {"table":"sync_item","pk":"id"}])";
    run();
    EXPECT_EQ(db::SelectValue<std::int64_t>(*dm().CreateDefaultConnection(),
                                            "SELECT COUNT(*) FROM teilnehmer", std::int64_t{0}),
              before);
    EXPECT_EQ(marked("teilnehmer"), 0);
    EXPECT_NE(log().find("[ERR] :: TOVCoreSyncSingle.CreateCSV :: "), std::string::npos);
    // The run went on with the next table.
    ASSERT_EQ(service.uploads.size(), 1u);
    EXPECT_EQ(service.uploads[0].first.rfind("sync_item_", 0), 0u);
}

// The service's conversion rules run in a read-only transaction, which still lets them move a
// generator or set context variables: such rules are refused, wherever they hide, and their
// table is not exported; the words in a string literal or a comment are harmless.
struct RuleCase {
    std::string name;
    std::string sql;
    std::string refusal;  // the end of the log line; empty: the rule runs
};

class CoreSyncRules : public CoreSyncTest, public testing::WithParamInterface<RuleCase> {};

TEST_P(CoreSyncRules, ThatCouldMoveAGeneratorOrSetAContextAreRefused) {
    const RuleCase& c = GetParam();
    sql("CREATE SEQUENCE g_probe");
    sql("GRANT USAGE ON SEQUENCE g_probe TO ROLE SKI");
    service.tables =
        json::array(
            {{{"table", "sync_item"}, {"pk", "id"}, {"conversion_rules", {{{"sql", c.sql}}}}},
             {{"table", "teilnehmer"}, {"pk", "tn_id"}}})
            .dump();
    run();
    EXPECT_EQ(db::SelectValue<std::int64_t>(*dm().CreateDefaultConnection(),
                                            "SELECT GEN_ID(g_probe, 0) FROM RDB$DATABASE",
                                            std::int64_t{-1}),
              0);
    const std::string text = log();
    std::vector<std::string> names;
    for (const auto& [name, content] : service.uploads) {
        names.push_back(name.substr(0, name.find('_', 5)));
    }
    if (c.refusal.empty()) {
        EXPECT_EQ(names, (std::vector<std::string>{"sync_item", "teilnehmer"}));
        EXPECT_EQ(text.find("[ERR]"), std::string::npos) << text;
    } else {
        // The rest of the run goes on.
        EXPECT_EQ(names, std::vector<std::string>{"teilnehmer"});
        EXPECT_EQ(marked(), 0);
        EXPECT_NE(text.find("[ERR] :: TOVCoreSyncSingle.GetSyncTables :: Skipped table "
                            "\"sync_item\": conversion rule \""),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\" refused: " + c.refusal + "\n"), std::string::npos) << text;
    }
}

constexpr const char* kGenId = "it moves a generator (GEN_ID)";
constexpr const char* kNextValue = "it moves a generator (NEXT VALUE FOR)";
constexpr const char* kSetContext = "it sets a context variable (RDB$SET_CONTEXT)";

INSTANTIATE_TEST_SUITE_P(
    Rules, CoreSyncRules,
    testing::Values(
        RuleCase{"GenId", "GEN_ID(g_probe, 1) AS X", kGenId},
        RuleCase{"GenIdLowerCase", "gen_id(g_probe,1) AS x", kGenId},
        RuleCase{"GenIdWithBlanksAndComments", "Gen_Id /* why */ \n\t (g_probe, 1) AS x", kGenId},
        RuleCase{"GenIdAfterALineComment", "-- a note\r\nGEN_ID(g_probe, 1) AS x", kGenId},
        RuleCase{"GenIdInASubselect",
                 "(SELECT FIRST 1 GEN_ID(g_probe, 1) FROM RDB$DATABASE) || '' AS x", kGenId},
        RuleCase{"GenIdQuoted", "\"GEN_ID\"(g_probe, 1) AS x", kGenId},
        RuleCase{"GenIdAfterADigit", "1+0GEN_ID(g_probe, 1) AS x", kGenId},
        RuleCase{"NextValueFor", "NEXT VALUE FOR g_probe AS x", kNextValue},
        RuleCase{"NextValueForSplit", "next/**/value\n  FOR\tg_probe AS x", kNextValue},
        RuleCase{"SetContext", "RDB$SET_CONTEXT('USER_SESSION', 'k', 'v') AS x", kSetContext},
        RuleCase{"SetContextLowerCaseInASubselect",
                 "(SELECT rdb$set_context('USER_TRANSACTION', 'k', s.name) FROM RDB$DATABASE) AS "
                 "x",
                 kSetContext},
        RuleCase{"LiteralLeftOpen", "'abc AS x", "it leaves a string literal open"},
        RuleCase{"CommentLeftOpen", "1 /* AS x", "it leaves a comment open"},
        RuleCase{"QuotedIdentifierLeftOpen", "1 AS \"X", "it leaves a quoted identifier open"},
        RuleCase{"AlternativeLiteral", "q'{gen_id}' AS x",
                 "it uses an alternative string literal (q'...')"},
        RuleCase{"WordsInALiteral",
                 "'gen_id(g_probe, 1), next value for g_probe, rdb$set_context' AS note", ""},
        RuleCase{"WordsInALiteralWithDoubledQuotes", "'it''s GEN_ID(g_probe, 1)' AS note", ""},
        RuleCase{"WordsInComments",
                 "UPPER(s.name) /* not gen_id(g_probe, 1) */ -- next value for g_probe\n AS up",
                 ""},
        RuleCase{"LongerNames", "s.id AS gen_id_copy, s.name AS next_value_for", ""}),
    test::CaseName());

// Table names from the service: only a table of the school database is exported; the
// engine's tables, views, the marks themselves and names that exist nowhere are refused.
TEST_F(CoreSyncTest, OnlyTablesOfTheSchoolAreExported) {
    service.tables = R"([{"table":"RDB$RELATIONS","pk":"RDB$RELATION_ID"},
                         {"table":"mon$attachments","pk":"mon$attachment_id"},
                         {"table":"no_such_table","pk":"id"},
                         {"table":"vw_scheduled_csv_export","pk":"id"},
                         {"table":"ovcore_tracking","pk":"id"},
                         {"table":"sync_item","pk":"id"}])";
    run();
    ASSERT_EQ(service.uploads.size(), 1u);
    EXPECT_EQ(service.uploads[0].first.rfind("sync_item_", 0), 0u);
    const std::string text = log();
    for (const char* name : {"RDB$RELATIONS", "mon$attachments", "no_such_table",
                             "vw_scheduled_csv_export", "ovcore_tracking"}) {
        EXPECT_NE(text.find("[ERR] :: TOVCoreSyncSingle.GetSyncTables :: Skipped table \"" +
                            std::string(name) + "\": no table of the school database\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(
        db::SelectValue<std::int64_t>(
            *dm().CreateDefaultConnection(),
            "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE TRIM(RDB$TRIGGER_NAME) LIKE 'UPD_%_CORESYNC'",
            std::int64_t{0}),
        1);
}

struct BadAnswer {
    std::string name;
    std::string exportSettings;
    std::string tables;
    std::string line;
};

class CoreSyncBadAnswers : public CoreSyncTest, public testing::WithParamInterface<BadAnswer> {};

TEST_P(CoreSyncBadAnswers, AreLoggedAndTheRunGoesOn) {
    const BadAnswer& c = GetParam();
    if (!c.exportSettings.empty()) {
        service.exportSettings = c.exportSettings;
    }
    if (!c.tables.empty()) {
        service.tables = c.tables;
    }
    run();
    EXPECT_NE(log().find(c.line), std::string::npos) << log();
    EXPECT_TRUE(service.uploads.empty());
    EXPECT_EQ(marked(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Service, CoreSyncBadAnswers,
    testing::Values(
        BadAnswer{"SettingsArray", "[]", "",
                  "[ERR] :: TOVCoreSyncSingle.GetExportSettings :: Expected TJSONObject, got "
                  "TJSONArray (HTTP_200)"},
        BadAnswer{"SettingsNotJson", "<html>", "",
                  "[ERR] :: TOVCoreSyncSingle.GetExportSettings :: Response JSON is nil"},
        BadAnswer{"TablesObject", "", R"({"table":"sync_item"})",
                  "[ERR] :: TOVCoreSyncSingle.GetSyncTables :: Expected TJSONArray, got "
                  "TJSONObject (HTTP_200)"},
        BadAnswer{"TablesString", "", R"("sync_item")",
                  "[ERR] :: TOVCoreSyncSingle.GetSyncTables :: Expected TJSONArray, got "
                  "TJSONString (HTTP_200)"},
        BadAnswer{"TablesNumber", "", "12", "Expected TJSONArray, got TJSONNumber (HTTP_200)"}),
    test::CaseName());

struct ReadyCase {
    std::string name;
    std::string url, user, password;
    std::string line;  // empty: no line
};

class CoreSyncReady : public CoreSyncTest, public testing::WithParamInterface<ReadyCase> {};

TEST_P(CoreSyncReady, ReportsOnlyTheFirstMissingValue) {
    const ReadyCase& c = GetParam();
    setting("apiURL", c.url == "*" ? service.server.url("/") : c.url);
    setting("apiUsername", c.user);
    setting("apiPassword", c.password);
    TOVCoreSyncSingle single(setup());
    single.FExportActive = true;
    EXPECT_FALSE(single.ExecuteReady());
    const std::string text = log();
    if (c.line.empty()) {
        EXPECT_EQ(text.find("ExecuteReady"), std::string::npos);
    } else {
        EXPECT_NE(text.find("[ERR] :: TOVCoreSyncSingle.ExecuteReady :: " + c.line + "\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CoreSyncReady,
    testing::Values(ReadyCase{"NotConfigured", "", "", "", ""},
                    ReadyCase{"NoUrl", "", "u", "", "Missing API URL \"\""},
                    ReadyCase{"NoUser", "*", "", "", "Missing API Username \"\""},
                    ReadyCase{"NoPassword", "*", "u", "", "Missing API Password \"\""}),
    test::CaseName());

TEST_F(CoreSyncTest, AFolderThatCannotBeCreatedIsLoggedAndNothingIsMarked) {
    auto s = setup();
    std::ofstream(root.path() / "blocker") << "a file where the folder should be";
    s.csvFolder = root.path() / "blocker" / "coresync";
    run(std::move(s));
    const std::string text = log();
    EXPECT_NE(text.find("[ERR] :: TOVCoreSyncSingle.Create :: CSV folder"), std::string::npos);
    EXPECT_NE(text.find("[ERR] :: TOVCoreSyncSingle.CreateCSV :: "), std::string::npos);
    EXPECT_EQ(marked(), 0);
}

TEST(CoreSyncInterval, LogsChangesAndTheMinimum) {
    test::TempDir dir;
    FixedClock clock{{{2026, 12, 17}, {10, 0, 0, 0}}};
    FormatSettings formats;
    TGlobal log(dir.path(), clock, formats);
    EXPECT_EQ(CoreSyncTimerInterval(30000, 30000, log), 30000);
    EXPECT_EQ(readFile(dir.path() / "log_ovcore_sync.txt"), "");
    EXPECT_EQ(CoreSyncTimerInterval(30000, 60000, log), 60000);
    // Below the minimum: raised, and since 5000 never equals the timer's 10000, both lines come
    // after every run.
    EXPECT_EQ(CoreSyncTimerInterval(60000, 5000, log), 10000);
    EXPECT_EQ(CoreSyncTimerInterval(10000, 5000, log), 10000);
    const std::string text = readFile(dir.path() / "log_ovcore_sync.txt");
    const std::string source = "[INFO] :: Tf_emailHandler.CoreSyncThreadTerminated :: ";
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.substr(line.find("[INFO]")));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         source + "Changed timer interval from 30000 to 60000",
                         source + "Changed timer interval from 60000 to 10000",
                         source + "Ignored received interval of 5000 (min interval is 10000)",
                         source + "Changed timer interval from 10000 to 10000",
                         source + "Ignored received interval of 5000 (min interval is 10000)"}));
}

// Rows inserted or changed by another connection between the file and the marks: the file
// and the marks still cover the same rows, nothing is lost and no version goes out twice.
TEST_F(CoreSyncTest, RowsChangedWhileTheRunWorksAreNeitherLostNorDoubled) {
    auto s = setup();
    MarkHooks hooks;
    hooks.before = [this](const std::string&) {
        sql("INSERT INTO sync_item VALUES (0, 'new below', 0, NULL)");
        sql("INSERT INTO sync_item VALUES (99, 'new above', 0, NULL)");
        sql("UPDATE sync_item SET name = 'changed' WHERE id = 2");
        sql("DELETE FROM sync_item WHERE id = 4");
    };
    run(std::move(s), &hooks);
    ASSERT_EQ(service.uploads.size(), 1u);
    EXPECT_EQ(uploadedLines().size(), 5u);  // the file as read: 1..5, old name of 2
    // Marked: what the file holds and is still that version.
    EXPECT_EQ(markedIds(), (std::set<std::int64_t>{1, 3, 5}));

    service.uploads.clear();
    clock.set({{2026, 12, 17}, {10, 6, 0, 0}});
    run();
    const auto lines = uploadedLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("\"0\",\"new below\",", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("\"2\",\"changed\",", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("\"99\",\"new above\",", 0), 0u) << lines[2];
    EXPECT_EQ(markedIds(), (std::set<std::int64_t>{0, 1, 2, 3, 5, 99}));
}

// Marks go out in blocks: rows in full blocks and in the last, partial one are all marked,
// and a row changed inside a block loses its mark like any other.
TEST_F(CoreSyncTest, MarksOfLargeFilesCoverEveryRow) {
    auto conn = dm().CreateDefaultConnection();
    db::RunSql(*conn,
               "EXECUTE BLOCK AS DECLARE i INTEGER = 6; BEGIN WHILE (i <= 300) DO BEGIN "
               "INSERT INTO sync_item (id, name) VALUES (:i, 'item ' || :i); i = i + 1; END END");
    auto s = setup();
    MarkHooks hooks;
    hooks.before = [this](const std::string&) {
        sql("UPDATE sync_item SET name = 'changed' WHERE id = 200");
    };
    run(std::move(s), &hooks);
    EXPECT_EQ(uploadedLines().size(), 300u);
    const auto ids = markedIds();
    EXPECT_EQ(ids.size(), 299u);
    EXPECT_EQ(ids.count(200), 0u);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 300);
}

// The same, free-running: a writer on its own connection inserts and updates rows while runs
// export them. In the end every row's last exported line is its current content, and the same
// content never goes out twice.
TEST_F(CoreSyncTest, ConcurrentWriterAgainstRepeatedRuns) {
    sql("DELETE FROM sync_item");
    service.exportSettings = R"({"exportActive":true,"batchSize":40})";
    std::atomic<bool> stop{false};
    std::string writerErrors;
    std::atomic<int> written{0};
    std::thread writer([&] {
        auto conn =
            db::NewConnection(db.params().database, db.params().user, db.params().password, "SKI");
        int next = 1;
        int version = 0;
        while (!stop) {
            db::Query q(*conn);
            try {
                q.setSql("INSERT INTO sync_item (id, name) VALUES (:id, 'v0')");
                q.set("id", next);
                q.execute();
                q.setSql("UPDATE sync_item SET name = :n WHERE id = :id");
                q.set("n", "v" + std::to_string(++version));
                q.set("id", 1 + (version * 7919) % next);
                q.execute();
                q.transaction().commit();
                ++next;
                ++written;
            } catch (const std::exception& e) {
                q.transaction().rollback();
                writerErrors += std::string(e.what()) + "\n";
            }
        }
    });
    // At least six runs, and on until the writer has made some rows.
    for (int i = 0; i < 6 || (written < 60 && i < 59); ++i) {
        clock.set({{2026, 12, 17}, {11, i, 0, 0}});
        run();
    }
    stop = true;
    writer.join();
    EXPECT_EQ(writerErrors, "");
    int extra = 0;
    std::size_t before = 0;
    do {
        before = uploadedLines().size();
        clock.set({{2026, 12, 17}, {12, extra, 0, 0}});
        run();
    } while (uploadedLines().size() != before && ++extra < 50);

    std::map<std::string, std::vector<std::string>> byId;
    for (const auto& line : uploadedLines()) {
        byId[line.substr(0, line.find(','))].push_back(line);
    }
    auto conn = dm().CreateDefaultConnection();
    db::Query q(*conn);
    q.setSql("SELECT id, name FROM sync_item");
    int rows = 0;
    for (q.open(); !q.eof(); q.next(), ++rows) {
        const std::string id = "\"" + std::to_string(q.field(0u).asInt()) + "\"";
        const auto& exported = byId[id];
        ASSERT_FALSE(exported.empty()) << id << " was never exported";
        EXPECT_EQ(exported.back().substr(0, exported.back().find(",", id.size() + 1)),
                  id + ",\"" + q.field(1u).asString() + "\"");
        for (std::size_t i = 1; i < exported.size(); ++i) {
            EXPECT_NE(exported[i], exported[i - 1]) << id << " went out twice unchanged";
        }
    }
    EXPECT_GE(rows, 60);
    EXPECT_EQ(marked(), rows);
}

TEST_F(CoreSyncTest, TheThreadRunsOneAtATimeAndStopsCleanly) {
    CoreSyncThread thread;
    std::promise<int> done;
    ASSERT_TRUE(thread.Start(setup(), [&](int interval) { done.set_value(interval); }));
    EXPECT_FALSE(thread.Start(setup(), [](int) {}));
    EXPECT_EQ(done.get_future().get(), 60000);
    thread.Wait();
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(marked(), 5);

    // Asked to stop before its first table: nothing is written, nothing marked, no half file.
    insertItems(6, 8);
    auto s = setup();
    ASSERT_TRUE(thread.Start(std::move(s), {}));
    thread.RequestStop();
    thread.Wait();
    EXPECT_LE(marked(), 8);
    for (const auto& e : fs::directory_iterator(csvFolder() / ".partial")) {
        ADD_FAILURE() << "half-written file left: " << e.path();
    }

    // Closed (the program ends): no run starts any more.
    thread.Close();
    EXPECT_FALSE(thread.Start(setup(), [](int) {}));
}

// The thread lets nothing escape, but what it catches from the end-of-run handler is logged.
TEST_F(CoreSyncTest, TheThreadLogsAFailingEndOfRunHandler) {
    CoreSyncThread thread;
    ASSERT_TRUE(
        thread.Start(setup(), [](int) { throw std::runtime_error("the interval went nowhere"); }));
    thread.Wait();
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(marked(), 5);
    EXPECT_NE(log().find("[ERR] :: CoreSyncThread.Terminated :: the interval went nowhere\n"),
              std::string::npos)
        << log();
}

// A transaction that changes an exported row while the run marks it and ends only after the
// run: its trigger ran before the mark was there to delete (or, for a snapshot, could not see
// it). Once it has ended, the next run finds the stale mark and exports the row again; a
// rolled-back change leaves the mark, and nothing goes out twice.
struct RaceCase {
    std::string name;
    db::Isolation isolation;
    bool changeAfterMarks;  // else between the read and the marks
    bool commit;
};

class CoreSyncRace : public CoreSyncTest, public testing::WithParamInterface<RaceCase> {};

TEST_P(CoreSyncRace, AChangeTheTriggerMissedGoesOutWithTheNextRun) {
    const RaceCase& c = GetParam();
    auto school = schoolConnection();
    db::TxOptions options;
    options.isolation = c.isolation;
    db::Transaction racer(*school, options);
    const auto change = [&] {
        db::Query q(racer, "UPDATE sync_item SET name = 'raced' WHERE id = 2");
        q.execute();
    };
    auto s = setup();
    MarkHooks hooks;
    hooks.before = [&](const std::string&) {
        racer.start();
        if (!c.changeAfterMarks) {
            change();
        }
    };
    hooks.after = [&](const std::string&) {
        if (c.changeAfterMarks) {
            change();
        }
    };
    run(std::move(s), &hooks);
    EXPECT_EQ(uploadedLines().size(), 5u);
    EXPECT_EQ(unsettledBatches(), 1);

    // While it runs, its change cannot be judged: the batch waits, nothing goes out.
    service.uploads.clear();
    nextMinute();
    run();
    EXPECT_TRUE(service.uploads.empty());
    EXPECT_EQ(unsettledBatches(), 1);

    if (c.commit) {
        racer.commit();
    } else {
        racer.rollback();
    }
    nextMinute();
    run();
    if (c.commit) {
        EXPECT_EQ(uploadedLines(),
                  std::vector<std::string>{"\"2\",\"raced\",\"2,5\",\"03.12.2026\"\r"});
    } else {
        EXPECT_TRUE(service.uploads.empty());
    }
    EXPECT_EQ(marked(), 5);

    service.uploads.clear();
    nextMinute();
    run();
    EXPECT_TRUE(service.uploads.empty());
    EXPECT_EQ(marked(), 5);
    EXPECT_EQ(unsettledBatches(), 0);
    EXPECT_EQ(log().find("[ERR]"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, CoreSyncRace,
    testing::Values(
        RaceCase{"ReadCommittedBeforeTheMarksCommits", db::Isolation::ReadCommitted, false, true},
        RaceCase{"ReadCommittedBeforeTheMarksRollsBack", db::Isolation::ReadCommitted, false,
                 false},
        RaceCase{"SnapshotAfterTheMarksCommits", db::Isolation::Snapshot, true, true},
        RaceCase{"SnapshotAfterTheMarksRollsBack", db::Isolation::Snapshot, true, false},
        // Sees the committed marks: its trigger deletes the mark as usual.
        RaceCase{"ReadCommittedAfterTheMarksCommits", db::Isolation::ReadCommitted, true, true}),
    test::CaseName());

// Only transactions older than the marks keep a batch waiting: one that stays open from
// before the run delays the check, one started after the run does not.
TEST_F(CoreSyncTest, ABatchWaitsForTheTransactionsOlderThanItsMarks) {
    auto older = schoolConnection();
    db::Transaction olderTx(*older);
    olderTx.start();
    db::Query(olderTx, "UPDATE sync_item SET price = price WHERE id = 5").execute();
    auto school = schoolConnection();
    db::Transaction racer(*school);
    auto s = setup();
    MarkHooks hooks;
    hooks.before = [&](const std::string&) {
        db::Query(racer, "UPDATE sync_item SET name = 'raced' WHERE id = 2").execute();
    };
    run(std::move(s), &hooks);
    racer.commit();
    auto newer = schoolConnection();
    db::Transaction newerTx(*newer);
    newerTx.start();
    db::Query(newerTx, "UPDATE sync_item SET price = price WHERE id = 4").execute();

    service.uploads.clear();
    nextMinute();
    run();
    EXPECT_TRUE(service.uploads.empty());
    EXPECT_EQ(unsettledBatches(), 1);

    olderTx.rollback();
    nextMinute();
    run();
    EXPECT_EQ(uploadedLines(),
              std::vector<std::string>{"\"2\",\"raced\",\"2,5\",\"03.12.2026\"\r"});
    newerTx.rollback();
    EXPECT_EQ(log().find("[ERR]"), std::string::npos) << log();
}

// The check takes the stale marks away while the school's program may be deleting them
// through its trigger: it must neither wait for that transaction nor take a mark away for
// good when that transaction rolls back.
TEST_F(CoreSyncTest, ACheckThatMeetsATriggerFailsAtOnceAndIsRepeated) {
    auto school = schoolConnection();
    db::Transaction racer(*school);
    auto s = setup();
    MarkHooks hooks;
    hooks.before = [&](const std::string&) {
        db::Query(racer, "UPDATE sync_item SET name = 'raced' WHERE id = 2").execute();
    };
    hooks.after = [&](const std::string&) { racer.commit(); };
    run(std::move(s), &hooks);
    EXPECT_EQ(marked(), 5);  // the mark of row 2 is stale

    auto other = schoolConnection();
    db::Transaction holder(*other);
    db::Query(holder, "UPDATE sync_item SET name = 'undone' WHERE id = 2").execute();
    service.uploads.clear();
    nextMinute();
    run();
    EXPECT_TRUE(service.uploads.empty());
    EXPECT_EQ(unsettledBatches(), 1);
    EXPECT_NE(log().find("[ERR] :: TOVCoreSyncSingle.SettleMarks :: "), std::string::npos);

    holder.rollback();  // the mark is back, still stale
    nextMinute();
    run();
    EXPECT_EQ(uploadedLines(),
              std::vector<std::string>{"\"2\",\"raced\",\"2,5\",\"03.12.2026\"\r"});
    EXPECT_EQ(marked(), 5);
}

// Batches whose settle transaction is unusable: never recorded (the run ended between the
// marks and the record), or from the database before a restore from backup, whose
// transaction numbers started again low. Both are checked at once. A row with a name that
// is no plain identifier is left alone.
struct SettleRowCase {
    std::string name;
    std::string keyName;
    std::string settleTx;  // SQL
    bool checked;
};

class CoreSyncSettleRows : public CoreSyncTest,
                           public testing::WithParamInterface<SettleRowCase> {};

TEST_P(CoreSyncSettleRows, AreCheckedWhenTheyCanBe) {
    const SettleRowCase& c = GetParam();
    run();
    nextMinute();
    run();  // checks the first batch
    ASSERT_EQ(unsettledBatches(), 0);
    sql("UPDATE OVCORE_TRACKING SET ROW_VERSION = ROW_VERSION - 1 WHERE ID = 4");
    sql("INSERT INTO OVCORE_SETTLE (TABLE_NAME, EXPORT_TIMESTAMP, KEY_NAME, SETTLE_TX) "
        "SELECT FIRST 1 TABLE_NAME, EXPORT_TIMESTAMP, '" +
        c.keyName + "', " + c.settleTx + " FROM OVCORE_TRACKING WHERE TABLE_NAME = 'sync_item'");
    service.uploads.clear();
    nextMinute();
    run();
    if (c.checked) {
        const auto lines = uploadedLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("\"4\",", 0), 0u) << lines[0];
        EXPECT_EQ(log().find("[ERR]"), std::string::npos) << log();
    } else {
        EXPECT_TRUE(service.uploads.empty());
        EXPECT_NE(log().find("[ERR] :: TOVCoreSyncSingle.SettleMarks :: Skipped marks of table "
                             "\"sync_item\" with key \"" +
                             c.keyName + "\""),
                  std::string::npos)
            << log();
    }
    EXPECT_EQ(marked(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, CoreSyncSettleRows,
    testing::Values(SettleRowCase{"NeverRecorded", "id", "NULL", true},
                    SettleRowCase{"FromBeforeARestore", "id", "1000000000000", true},
                    SettleRowCase{"KeyNoPlainIdentifier", "id = id OR 1", "NULL", false}),
    test::CaseName());

// The run's connection is a plain user's with the role SKI: the check reads the oldest
// active transaction and works on the batches through the role's rights.
TEST_F(CoreSyncTest, APlainUserWithTheRoleSettlesTheMarks) {
    if (test::DbTarget::current().server) {
        GTEST_SKIP() << "needs a second user, which only the embedded engine takes unchecked";
    }
    run();
    ASSERT_EQ(unsettledBatches(), 1);
    sql("GRANT SKI TO OV_AGENT");
    sql("GRANT SELECT ON sync_item TO ROLE SKI");
    sql("UPDATE OVCORE_TRACKING SET ROW_VERSION = ROW_VERSION - 1 WHERE ID = 3");
    auto s = setup();
    s.database.user = "OV_AGENT";
    TOVCoreSyncSingle single(std::move(s));
    EXPECT_EQ(single.SettleMarks(), 1);
    EXPECT_EQ(unsettledBatches(), 0);
    EXPECT_EQ(markedIds(), (std::set<std::int64_t>{1, 2, 4, 5}));
    EXPECT_EQ(log().find("[ERR]"), std::string::npos) << log();
}

}  // namespace

TEST_F(CoreSyncTest, AnOlderTrackingTableGetsTheVersionColumnAndTheSettleTable) {
    // A school database from before the settle check.
    sql("DROP TABLE OVCORE_SETTLE");
    sql("ALTER TABLE OVCORE_TRACKING DROP ROW_VERSION");
    run();
    EXPECT_EQ(marked(), 5);
    EXPECT_EQ(unsettledBatches(), 1);
    const std::string text = log();
    EXPECT_NE(text.find("Added column ROW_VERSION to OVCORE_TRACKING"), std::string::npos);
    EXPECT_NE(text.find("Created table OVCORE_SETTLE"), std::string::npos);
    EXPECT_EQ(text.find("[ERR]"), std::string::npos) << text;

    // Once in place, nothing is created again.
    nextMinute();
    run();
    EXPECT_EQ(log().find("Created table OVCORE_SETTLE", text.size()), std::string::npos);
}

// An older school database (no ROW_VERSION, no OVCORE_SETTLE) whose agent connects as a user
// that does not own it and may not alter it. Its rows still go out and are marked the older
// way, each run says once what an administrator must run, and once that has been run, the
// same user's runs mark exactly.
TEST_F(CoreSyncTest, AUserThatMayNotAddTheTrackingObjectsStillExports) {
    if (test::DbTarget::current().server) {
        GTEST_SKIP() << "needs a second user, which only the embedded engine takes unchecked";
    }
    sql("DROP TABLE OVCORE_SETTLE");
    sql("ALTER TABLE OVCORE_TRACKING DROP ROW_VERSION");
    // What the installation was given when it was set up: the role, the rights on the tracked
    // table and its trigger.
    sql("GRANT SKI TO OV_AGENT");
    sql("GRANT SELECT ON sync_item TO ROLE SKI");
    TOVCoreSyncSingle(setup()).CreateUpdateTriggerIfMissing(TOVCoreSyncTable("sync_item", "id"));
    const auto agent = [this] {
        auto s = setup();
        s.database.user = "OV_AGENT";
        return s;
    };
    const auto errors = [this] {
        const std::string text = log();
        std::vector<std::string> lines;
        for (std::size_t at = text.find("[ERR]"); at != std::string::npos;
             at = text.find("[ERR]", at + 1)) {
            lines.push_back(text.substr(at, text.find('\n', at) - at));
        }
        return lines;
    };
    // One changed row and the run after it: what went out.
    const auto changeAndRun = [&](int id, const std::string& name) {
        sql("UPDATE sync_item SET name = '" + name + "' WHERE id = " + std::to_string(id));
        service.uploads.clear();
        nextMinute();
        run(agent());
        return uploadedLines();
    };

    run(agent());
    EXPECT_EQ(uploadedLines().size(), 5u);
    EXPECT_EQ(marked(), 5);
    auto lines = errors();
    ASSERT_EQ(lines.size(), 1u) << log();
    EXPECT_EQ(lines[0].rfind("[ERR] :: TOVCoreSyncSingle.CreateTrackingObjectsIfMissing :: Missing "
                             "column ROW_VERSION of OVCORE_TRACKING and table OVCORE_SETTLE, "
                             "which this user may not add (",
                             0),
              0u)
        << lines[0];

    // The trigger still takes the mark of a changed row; the line comes again.
    EXPECT_EQ(changeAndRun(3, "changed"),
              std::vector<std::string>{"\"3\",\"changed\",\"3,5\",\"04.12.2026\"\r"});
    EXPECT_EQ(marked(), 5);
    lines = errors();
    ASSERT_EQ(lines.size(), 2u) << log();
    EXPECT_EQ(lines[1], lines[0]);

    // The administrator runs what the line says.
    const std::string marker = "An administrator (the database owner or SYSDBA) must run: ";
    const auto from = lines[1].find(marker);
    ASSERT_NE(from, std::string::npos) << lines[1];
    const auto statements = db::splitScript(lines[1].substr(from + marker.size()));
    ASSERT_EQ(statements.size(), 5u) << lines[1];
    EXPECT_EQ(statements.back().sql, "COMMIT");
    for (std::size_t i = 0; i + 1 < statements.size(); ++i) {
        sql(statements[i].sql);
    }
    EXPECT_EQ(changeAndRun(4, "again"),
              std::vector<std::string>{"\"4\",\"again\",\"4,5\",\"05.12.2026\"\r"});
    EXPECT_EQ(errors().size(), 2u) << log();
    EXPECT_EQ(unsettledBatches(), 1);
    EXPECT_EQ(
        db::SelectValue<std::int64_t>(
            *dm().CreateDefaultConnection(),
            "SELECT COUNT(*) FROM OVCORE_TRACKING WHERE ROW_VERSION IS NOT NULL", std::int64_t{0}),
        1);
}
