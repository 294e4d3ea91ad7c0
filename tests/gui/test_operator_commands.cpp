// The operator's commands of the real program, each a process of its own: `run` with and
// without an agent of the data folder, `status` in each of its states, `check --quiet/--json`
// and `set-db` on a first run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/cycle/default_tasks.h"
#include "core/date_functions.h"
#include "core/ini_file.h"
#include "net/fake_server.h"
#include "support/agent_fixture.h"
#include "support/child_process.h"
#include "support/school_db.h"

using namespace ov;
using nlohmann::json;
using ov::test::FakeServer;

namespace {

namespace fs = std::filesystem;
// Upper bound for one child process; a child still going after two minutes is killed.
constexpr std::chrono::milliseconds kLongest{120'000};

// What one run of the program left behind: its exit status (-1 until set) and its stdout and
// stderr text.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Each test gets a fresh school database and a temporary folder. The folder's data subfolder holds
// the INI and maintenance.sql. probe is a plain HTTP server answering GET / with 200.
struct OperatorCommands : testing::Test {
    test::SchoolDb db;
    test::TempDir dir;
    FakeServer probe{FakeServer::Scheme::Http};
    fs::path data;

    void SetUp() override {
        probe.reply("GET", "/", 200, "ok");
        data = dir.path() / "data";
        fs::create_directories(data);
        // All three internet probe URLs point at probe, so the online check has a server that
        // answers. The mailbox server is left empty. The 900 s cycle interval is what
        // StatusSaysHowTheLastCycleWent relies on.
        std::ofstream(data / "ov_import.ini")
            << "[POP]\npopserver=\n[DEFAULT]\nlogImport=1\ninterval=900\n[INTERNET]\nprobeUrl1="
            << probe.url("/") << "\nprobeUrl2=" << probe.url("/")
            << "\nprobeUrl3=" << probe.url("/") << "\n";
        // Adds the database connection for the school database held by db to the agent's INI.
        test::WriteAgentIni(db, data);
        // What "Maintenance SQL" runs: maintenance.sql of the data folder.
        std::ofstream(data / "maintenance.sql") << "SELECT 1 FROM rdb$database;\n";
    }

    // Runs the built program with args in workDir, which is the temporary folder by default;
    // relative paths in args resolve against it.
    Ran run(const std::vector<std::string>& args, const fs::path& workDir = {}) {
        const fs::path wd = workDir.empty() ? dir.path() : workDir;
        Ran r;
        {
            test::ChildProcess child(OV_IMPORT_EXE, args, wd, dir.path() / "out.txt",
                                     dir.path() / "err.txt");
            // A hung child is killed instead of blocking the suite; its exit status is still
            // taken.
            if (!child.wait(kLongest)) {
                child.kill();
            }
            r.status = child.exitStatus();
        }
        r.out = test::readFile(dir.path() / "out.txt");
        r.err = test::readFile(dir.path() / "err.txt");
        return r;
    }

    // Writes last_cycle.json as a cycle would, with one CheckOnlineOrdersOV step with an orders
    // count of 3. The step fails with an outcome text if failedStep is set. The cycle is marked
    // ended early, with a reason, if endedEarly is set.
    void writeLastCycle(int minutesAgo, bool failedStep, bool endedEarly) {
        CycleSummary s;
        s.started = true;
        s.endedEarly = endedEarly;
        s.endReason = endedEarly ? "Fehler beim Verbindungsaufbau" : "";
        // Start time is now minus 60,000 ms per minute; minutesAgo 50 gives 3,000,000 ms, fifty
        // minutes back.
        s.startedAt = DateTimeToISO(AddMilliseconds(SystemClock().now(), -60'000LL * minutesAgo));
        TaskReport step{
            "CheckOnlineOrdersOV", TaskReport::State::Ran, 5, "", {{"orders", 3}}, {}, {}};
        if (failedStep) {
            step.state = TaskReport::State::Failed;
            step.outcome = "shop answered 500";
        }
        s.steps.push_back(step);
        WriteCycleSummary(s, data / "last_cycle.json");
    }
};

// Substring test used on command output.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(OperatorCommands, RunListNamesEveryTaskAndWhichAreMissing) {
    const Ran r = run({"run", "--list", "--data", data.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each output line names its task in its first pair of double quotes, and lines are keyed by
    // that name, so the map holds one entry per distinct task.
    std::istringstream lines(r.out);
    std::map<std::string, std::string> byName;
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find('"');
        const auto close = line.find('"', open + 1);
        // A line without two quotes fails here instead of being keyed by a wrong substring.
        ASSERT_NE(close, std::string::npos) << line;
        byName[line.substr(open + 1, close - open - 1)] = line;
    }
    // Fifteen tasks across both menus.
    EXPECT_EQ(byName.size(), 15u) << r.out;
    EXPECT_FALSE(Has(byName["Maintenance SQL"], "not available")) << r.out;
    // The caption with its umlaut must be listed as written.
    EXPECT_TRUE(byName.contains("Kadenzos gelöschte Teilnehmer")) << r.out;
    // Every task of both menus exists in this version (a task without its action would be
    // listed "(not available in this version)"; the menu tests cover that case).
    EXPECT_FALSE(Has(r.out, "not available")) << r.out;
    // A task that takes files shows FILE... after its quoted name.
    EXPECT_TRUE(Has(byName["Platform-JSON"], "\"Platform-JSON\" FILE...")) << r.out;
}

TEST_F(OperatorCommands, RunRefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    for (const Case& c : {
             Case{{"run", "Maintenanse SQL"}, "no task \"Maintenanse SQL\""},
             // Found by its caption typed in ASCII: the refusal is about the file.
             Case{{"run", "Kadenzos geloeschte Teilnehmer", "missing.json"},
                  "missing.json is not a file"},
             Case{{"run", "Maintenance SQL", "missing.json"}, "missing.json is not a file"},
             Case{{"run"}, "run needs the name of a task"},
         }) {
        std::vector<std::string> args = c.args;
        // --data is appended after the case's arguments. Each refusal must exit with status 2, and
        // its text may be on either output stream.
        args.insert(args.end(), {"--data", data.string()});
        const Ran r = run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        EXPECT_TRUE(Has(r.out + r.err, c.says)) << r.out << r.err;
    }
}

TEST_F(OperatorCommands, RunWithoutAnAgentRunsTheTaskHere) {
    // No agent runs for this data folder, so the task runs in this process, and the lowercase name
    // still finds "Maintenance SQL". The output lists the messages, then the counts indented, then
    // the task's result line.
    const Ran plain = run({"run", "maintenance sql", "--data", data.string()});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "message: Finished\n  statementsRun=1\nMaintenance SQL: done\n");

    const Ran quiet = run({"run", "Maintenance SQL", "--quiet", "--data", data.string()});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    // --quiet keeps only the result line.
    EXPECT_EQ(quiet.out, "Maintenance SQL: done\n");

    const Ran asJson = run({"run", "Maintenance SQL", "--json", "--data", data.string()});
    EXPECT_EQ(asJson.status, 0) << asJson.err;
    const json j = json::parse(asJson.out);
    EXPECT_EQ(j["exitCode"], 0);
    EXPECT_EQ(j["counts"]["statementsRun"], 1);
    EXPECT_EQ(j["messages"], json::array({"Finished"}));
    // agentPid 0 marks a task run by the command itself.
    EXPECT_EQ(j["agentPid"], 0);
}

TEST_F(OperatorCommands, RunAndStatusGoToTheAgentOfTheDataFolder) {
    // With no agent and no last_cycle.json, status exits with 2.
    const Ran none = run({"status", "--data", data.string()});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(Has(none.out, "agent: not running")) << none.out;
    EXPECT_TRUE(Has(none.out, "no cycle has run")) << none.out;

    // Starts a headless agent on the same data folder. Status is polled every 100 ms, up to 600
    // times (one minute), until it reports the agent. Polling stops early if the agent process
    // ends.
    test::ChildProcess agent(OV_IMPORT_EXE, {"--headless", "--data", data.string()}, dir.path(),
                             dir.path() / "agent_out.txt", dir.path() / "agent_err.txt");
    Ran st;
    for (int i = 0; i < 600 && agent.running(); ++i) {  // until it listens
        st = run({"status", "--data", data.string()});
        if (Has(st.out, "agent: running")) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(Has(st.out, "agent: running (process " + std::to_string(agent.pid()) + ")"))
        << st.out << test::readFile(dir.path() / "agent_err.txt");

    // This run is handed to the agent, so agentPid is the agent's process id and the task's entry
    // lands in log_status.txt.
    const Ran r = run({"run", "Maintenance SQL", "--json", "--data", data.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["agentPid"], agent.pid());
    EXPECT_EQ(j["counts"]["statementsRun"], 1);
    EXPECT_EQ(j["messages"], json::array({"Finished"}));
    EXPECT_TRUE(Has(test::readFile(data / "log_status.txt"), "[Tf_import.Maintenance SQL]"));

    const Ran plain = run({"run", "Test default language", "--data", data.string()});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // The plain form adds a line naming the agent process that ran the task.
    EXPECT_EQ(plain.out,
              "message: Default language: DE\nTest default language: done: default language DE\n"
              "(run by the agent of this data folder, process " +
                  std::to_string(agent.pid()) + ")\n");

    // Another data folder has no agent.
    const Ran elsewhere = run({"status", "--data", (dir.path() / "other").string()});
    EXPECT_TRUE(Has(elsewhere.out, "agent: not running")) << elsewhere.out;

    // Asks the agent for a cycle, then waits up to 1200 × 100 ms, two minutes, for last_cycle.json
    // to appear.
    const Ran request = run({"--request-check", "--data", data.string()});
    EXPECT_EQ(request.status, 0) << request.err;
    for (int i = 0; i < 1200 && !fs::exists(data / "last_cycle.json"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const Ran after = run({"status", "--json", "--data", data.string()});
    EXPECT_EQ(after.status, 0) << after.out;
    const json s = json::parse(after.out);
    EXPECT_EQ(s["agent"]["running"], true);
    EXPECT_EQ(s["agent"]["pid"], agent.pid());
    // With the agent running and a clean cycle just written, status exits with 0.
    EXPECT_EQ(s["lastCycle"]["exitCode"], 0);
}

TEST_F(OperatorCommands, StatusSaysHowTheLastCycleWent) {
    struct Case {
        int minutesAgo;
        bool failedStep, endedEarly;
        int status;
        std::string says;
    };
    // The INI's interval is 900 s: a cycle is stale after 45 minutes.
    for (const Case& c : {
             // The exit status follows the last cycle: 0 when complete without errors, 1 when a
             // step failed, 2 when it ended early or is stale. Stale here is 50 minutes against
             // the 45-minute limit, which is 3 × 900 s = 2700 s.
             Case{2, false, false, 0, "complete, no errors"},
             Case{2, true, false, 1, "complete, with errors"},
             Case{2, false, true, 2, "ended early: Fehler beim Verbindungsaufbau"},
             Case{50, false, false, 2, "older than three cycle intervals"},
         }) {
        writeLastCycle(c.minutesAgo, c.failedStep, c.endedEarly);
        const Ran r = run({"status", "--data", data.string()});
        EXPECT_EQ(r.status, c.status) << c.says << r.out;
        EXPECT_TRUE(Has(r.out, c.says)) << r.out;
        EXPECT_TRUE(Has(r.out, "agent: not running")) << r.out;
        EXPECT_TRUE(Has(r.out, "CheckOnlineOrdersOV")) << r.out;  // the steps

        const Ran quiet = run({"status", "--quiet", "--data", data.string()});
        // --quiet drops the step lines but keeps the verdict.
        EXPECT_FALSE(Has(quiet.out, "CheckOnlineOrdersOV")) << quiet.out;
        EXPECT_TRUE(Has(quiet.out, c.says)) << quiet.out;

        const Ran asJson = run({"status", "--json", "--data", data.string()});
        EXPECT_EQ(asJson.status, c.status);
        const json j = json::parse(asJson.out);
        // The JSON repeats the exit status and carries each step's counts.
        EXPECT_EQ(j["exitCode"], c.status);
        EXPECT_EQ(j["agent"]["running"], false);
        EXPECT_EQ(j["lastCycle"]["steps"][0]["counts"]["orders"], 3);
    }
}

TEST_F(OperatorCommands, CheckQuietPrintsTheSummaryLineAndJsonTheSummary) {
    const Ran quiet = run({"check", "--quiet", "--data", data.string()});
    EXPECT_EQ(quiet.status, 0) << quiet.out << quiet.err;
    // Exactly one line, the summary.
    EXPECT_TRUE(quiet.out.starts_with("cycle complete in ")) << quiet.out;
    EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 1) << quiet.out;

    const Ran asJson = run({"check", "--json", "--data", data.string()});
    EXPECT_EQ(asJson.status, 0) << asJson.err;
    const json j = json::parse(asJson.out);
    EXPECT_EQ(j["exitCode"], 0);
    EXPECT_EQ(j["steps"][0]["name"], "MaintenanceSql");
    // --json prints the same summary that the cycle wrote to last_cycle.json.
    EXPECT_EQ(j, json::parse(test::readFile(data / "last_cycle.json")));
}

// ---- set-db on a first run ----

fs::perms ModeOf(const fs::path& file) {
    // Masks off everything but the permission bits, so owner read and write can be compared
    // exactly.
    return fs::status(file).permissions() & fs::perms::mask;
}

TEST_F(OperatorCommands, SetDbTestsTheConnectionBeforeItWrites) {
    const fs::path fresh = dir.path() / "fresh";
    const fs::path ini = fresh / "ov_import.ini";
    // fresh does not exist yet. missing.fdb is relative, so it resolves against the default
    // working folder dir.path(). The error must name dir.path()/missing.fdb and point to
    // --no-test, and no INI may be written.
    const Ran refused = run({"set-db", "--data", fresh.string(), "--db", "missing.fdb"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(Has(refused.err, "no connection to " + (dir.path() / "missing.fdb").string()))
        << refused.err;
    EXPECT_TRUE(Has(refused.err, "--no-test")) << refused.err;
    EXPECT_FALSE(fs::exists(ini));

    // Untested, as asked; the path is stored as the agent will need it, from any folder.
    const Ran untested =
        run({"set-db", "--data", fresh.string(), "--db", "missing.fdb", "--no-test"});
    EXPECT_EQ(untested.status, 0) << untested.err;
    // With --no-test the same absolute path is stored without a connection attempt.
    EXPECT_EQ(IniFile(ini).readString("DB", "dbFile", ""), (dir.path() / "missing.fdb").string());
}

TEST_F(OperatorCommands, SetDbWritesANewIniWithTheMailboxOffForTheOwnerOnly) {
    const fs::path fresh = dir.path() / "fresh";
    const fs::path ini = fresh / "ov_import.ini";
    // A relative path from the database's folder: tested and stored absolute.
    const Ran r = run({"set-db", "--data", fresh.string(), "--db", db.file().filename().string(),
                       "--user", "SYSDBA"},
                      db.file().parent_path());
    // The relative file name was resolved against the database's own folder, and the connection
    // was tested.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "(connection tested)")) << r.out;
    const IniFile written(ini);
    EXPECT_EQ(written.readString("DB", "dbFile", ""), db.file().string());
    // A new INI gets an empty mailbox server and importResForm off. readBool's default of true
    // shows that the key was written as false.
    EXPECT_EQ(written.readString("POP", "popserver", "?"), "");
    EXPECT_FALSE(written.readBool("DEFAULT", "importResForm", true));
    // Only the owner may read and write the new INI.
    EXPECT_EQ(ModeOf(ini), fs::perms::owner_read | fs::perms::owner_write);
    // The written INI is enough for a quiet check cycle to pass.
    EXPECT_EQ(run({"check", "--quiet", "--data", fresh.string()}, dir.path()).status, 0);

    // An existing INI keeps its mailbox, and is closed to others.
    IniFile(ini).writeString("POP", "popserver", "pop.school.example");
    fs::permissions(ini, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    // A second set-db over the existing INI must keep its popserver and drop the group and others
    // read bits just added.
    const Ran again = run({"set-db", "--data", fresh.string(), "--db", db.file().string()});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(IniFile(ini).readString("POP", "popserver", ""), "pop.school.example");
    EXPECT_EQ(ModeOf(ini), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(OperatorCommands, SetDbReportsAWrongPasswordInsteadOfWritingIt) {
    const char* server = std::getenv("OV_TEST_FB_SERVER");
    // Skipped unless OV_TEST_FB_SERVER names a server; an empty value counts as unset.
    if (server == nullptr || *server == '\0') {
        GTEST_SKIP() << "needs the private Firebird server (scripts/fbserver)";
    }
    // Standard input is empty: the password is wrong for the server's SYSDBA.
    const fs::path fresh = dir.path() / "fresh";
    // The database is given as server:path, so the connection goes to that server with the
    // password read from standard input.
    const Ran r =
        run({"set-db", "--data", fresh.string(), "--db",
             std::string(server) + ":" + (dir.path() / "any.fdb").string(), "--password-stdin"});
    // A refused password exits with 2 and mentions the password.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "password")) << r.err;
    // No INI is left behind after the refusal.
    EXPECT_FALSE(fs::exists(fresh / "ov_import.ini"));
}

}  // namespace
