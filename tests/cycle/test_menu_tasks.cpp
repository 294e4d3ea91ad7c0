// The one list of tasks the tray menu and `ov_import run` share, and how `ov_import status`
// reads the last cycle back.
#include <gtest/gtest.h>

#include <fstream>

#include "app/cycle/cycle_status.h"
#include "app/cycle/default_tasks.h"
#include "app/cycle/menu_tasks.h"
#include "support/school_db.h"

using namespace ov;
using State = TaskReport::State;

namespace {

struct MenuTasksTest : testing::Test {
    test::TempDir dir;
    RecordingMessageSink shown;  // what the data module shows outside a task started by hand
    std::unique_ptr<Tdm_data> dm;

    void SetUp() override {
        dm = std::make_unique<Tdm_data>(dir.path());
        dm->setMessageSink(shown);
    }
};

// A typed name finds its task whatever its case, and with "ae" or "oe" in place of "ä" or "ö".
// Both "laender" and "LÄNDER" resolve to "Länder".
TEST(MenuTaskNames, AreFoundAsAPersonTypesThem) {
    test::TempDir dir;
    Tdm_data dm(dir.path());
    // The cycle tasks are left empty, so finding a task by name does not depend on whether it is
    // available.
    const auto tasks = MenuTasks(dm, {});
    struct Case {
        const char* typed;
        const char* caption;
    };
    for (const Case& c :
         {Case{"Länder", "Länder"}, Case{"laender", "Länder"}, Case{"LAENDER", "Länder"},
          Case{"LÄNDER", "Länder"}, Case{"maintenance sql", "Maintenance SQL"},
          Case{"Kadenzos geloeschte Teilnehmer", "Kadenzos gelöschte Teilnehmer"},
          Case{"PLARVO", "plarvo"}, Case{"swiss snowsports", "Swiss Snowsports"}}) {
        const MenuTask* t = FindMenuTask(tasks, c.typed);
        ASSERT_NE(t, nullptr) << c.typed;
        EXPECT_EQ(t->caption, c.caption) << c.typed;
    }
    // Only the whole folded caption matches. The prefix "Maintenance" finds nothing, and neither
    // does "Lander", where the "e" that stands for "ä" is missing.
    for (const char* unknown : {"", "Check", "Maintenance", "Lander", "CodeForeign"}) {
        EXPECT_EQ(FindMenuTask(tasks, unknown), nullptr) << unknown;
    }
}

TEST(MenuTaskNames, EveryTaskHasADescriptionAndOnlyTheFileImportsTakeFiles) {
    test::TempDir dir;
    Tdm_data dm(dir.path());
    for (const auto& t : MenuTasks(dm, {})) {
        EXPECT_FALSE(t.description.empty()) << t.caption;
        // A description must fit on one line, so it must not contain a newline.
        EXPECT_EQ(t.description.find('\n'), std::string::npos) << t.caption;
        // takesFiles is true for exactly these two captions and false for every other task.
        EXPECT_EQ(t.takesFiles, t.caption == "Platform-JSON" || t.caption == "Kontakt-INF")
            << t.caption;
    }
}

TEST_F(MenuTasksTest, AvailabilityFollowsTheCycleTasks) {
    // Collects the captions of the available tasks in the order MenuTasks lists them, so both the
    // set and the order of the list are checked.
    auto available = [&](const CycleTasks& cycle) {
        std::vector<std::string> names;
        for (const auto& t : MenuTasks(*dm, cycle)) {
            if (t.available()) {
                names.push_back(t.caption);
            }
        }
        return names;
    };
    // The tasks that read files or settings need no task of the cycle.
    EXPECT_EQ(available({}), (std::vector<std::string>{"Update Languages Participants", "Benchmark",
                                                       "Kontakt-INF", "Test default language"}));
    // Filling in two cycle tasks makes "plarvo" and "Maintenance SQL" available. They appear in
    // their fixed places in the list, between "Kontakt-INF" and "Test default language", not at
    // its end.
    CycleTasks cycle;
    cycle.CheckPlarvo = [](TaskReport&) {};
    cycle.MaintenanceSql = [](TaskReport&) {};
    EXPECT_EQ(available(cycle),
              (std::vector<std::string>{"Update Languages Participants", "Benchmark", "Kontakt-INF",
                                        "plarvo", "Maintenance SQL", "Test default language"}));
}

TEST_F(MenuTasksTest, ATaskStartedByHandReportsItsStepAndMessagesInsteadOfShowingThem) {
    CycleTasks cycle;
    // The task does two things: it sets a count on its report, and it raises a timed message
    // through the data module, as the cycle's code would.
    cycle.CheckKeyFigures = [&](TaskReport& r) {
        r.counts["figures"] = 7;
        dm->TimeMessage("three figures were late", DlgType::Warning, Buttons::Ok, 5000, mrOk);
    };
    const auto tasks = MenuTasks(*dm, cycle);
    // "Kennzahlen" is the caption bound to CheckKeyFigures. No files are passed because this task
    // takes none.
    const RunReport r = RunMenuTask(*dm, *FindMenuTask(tasks, "Kennzahlen"), {});
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_EQ(r.step.counts.at("figures"), 7);
    // The task's own message comes first, and "Finished" is added after the task completes without
    // failing.
    EXPECT_EQ(r.messages, (std::vector<std::string>{"three figures were late", "Finished"}));
    // While the task ran, its message went into the report, not to the recorded sink.
    EXPECT_TRUE(shown.messages().empty());
    // toText writes the messages first, then each count indented by two spaces, then the closing
    // line.
    EXPECT_EQ(r.toText(),
              "message: three figures were late\nmessage: Finished\n  figures=7\n"
              "Kennzahlen: done\n");
    // Afterwards the data module shows its messages where it did before.
    dm->TimeMessage("later", DlgType::Information, Buttons::Ok, 5000, mrOk);
    // Once the run is over, the sink is back in place and records the next message.
    EXPECT_EQ(shown.messages().size(), 1u);
}

// Each way a task can end maps to an exit code. A report set to Failed gives 1, with its outcome.
// A thrown exception gives 2, with "did not run" and the exception text. A task that does nothing
// gives 0. Files passed to a task that takes none give 2. A caption with no bound cycle task, such
// as Länder, also gives 2.
TEST_F(MenuTasksTest, ExitCodesAsCheckGivesThem) {
    CycleTasks cycle;
    cycle.CheckPlarvo = [](TaskReport& r) {
        r.state = State::Failed;
        r.outcome = "gateway refused";
    };
    cycle.CheckKeyFigures = [](TaskReport&) { throw std::runtime_error("no connection"); };
    cycle.CheckTransfer = [](TaskReport&) {};
    const auto tasks = MenuTasks(*dm, cycle);
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> files;
        int exitCode;
        std::string closing;
    };
    for (const Case& c : {
             Case{"plarvo", {}, 1, "plarvo: ended with an error: gateway refused\n"},
             Case{"Kennzahlen", {}, 2, "Kennzahlen: did not run: no connection\n"},
             Case{"JSON Mailexport", {}, 0, "JSON Mailexport: done\n"},
             Case{"JSON Mailexport",
                  {"/x.json"},
                  2,
                  "JSON Mailexport: did not run: takes no files\n"},
             Case{"Länder", {}, 2, "Länder: did not run: not available in this version\n"},
         }) {
        const RunReport r = RunMenuTask(*dm, *FindMenuTask(tasks, c.name), c.files);
        EXPECT_EQ(r.exitCode(), c.exitCode) << c.name;
        EXPECT_EQ(r.closingLine(), c.closing) << c.name;
        // A report read back from its JSON keeps the same closing line and exit code.
        const RunReport back = RunReport::fromJson(r.toJson());
        EXPECT_EQ(back.closingLine(), r.closingLine());
        EXPECT_EQ(back.exitCode(), r.exitCode());
    }
    // None of the runs showed a message through the sink, including the failing ones.
    EXPECT_TRUE(shown.messages().empty());
}

// ---- last_cycle.json read back ----

struct LastCycleTest : testing::Test {
    test::TempDir dir;
    // All staleness checks measure from 10:00 on this date.
    const LocalDateTime now{{2026, 12, 17}, {10, 0, 0, 0}};
    std::filesystem::path file() const { return dir.path() / "last_cycle.json"; }

    // Writes a summary with two steps. failedStep marks the second step Failed with an outcome,
    // and endedEarly sets the end reason. Each case calls this again, so it is read back on its
    // own.
    void write(const std::string& startedAt, bool failedStep, bool endedEarly) {
        CycleSummary s;
        s.started = true;
        s.startedAt = startedAt;
        s.endedEarly = endedEarly;
        s.endReason = endedEarly ? "Fehler beim Verbindungsaufbau" : "";
        s.steps.push_back({"MaintenanceSql", State::Ran, 3.5, "", {{"statementsRun", 2}}, {}, {}});
        s.steps.push_back({"CheckOnlineOrdersOV",
                           failedStep ? State::Failed : State::Ran,
                           12.0,
                           failedStep ? "shop answered 500" : "",
                           {},
                           {},
                           {}});
        WriteCycleSummary(s, file());
    }
};

TEST_F(LastCycleTest, ItsExitCodeSaysHowTheLastCycleWent) {
    struct Case {
        const char* startedAt;
        bool failedStep, endedEarly;
        int exitCode;
        const char* says;
    };
    // The interval is 900 s: older than 2700 s is stale.
    for (const Case& c : {
             // The stale limit is three intervals of 900 s, which is 2700 s. A start at 09:14 is
             // 2760 s before now, so it is stale and gives exit code 2. A start at 09:16 is 2640 s
             // before now, so it is fresh and gives 0.
             Case{"2026-12-17T09:50:00.000", false, false, 0, "complete, no errors"},
             Case{"2026-12-17T09:50:00.000", true, false, 1, "complete, with errors"},
             Case{"2026-12-17T09:50:00.000", false, true, 2, "ended early"},
             Case{"2026-12-17T09:14:00.000", false, false, 2, "older than three cycle intervals"},
             Case{"2026-12-17T09:16:00.000", false, false, 0, "44 min ago"},
         }) {
        write(c.startedAt, c.failedStep, c.endedEarly);
        const LastCycleStatus st = ReadLastCycle(file(), now, 900);
        EXPECT_EQ(st.exitCode(), c.exitCode) << c.startedAt << c.says;
        EXPECT_NE(st.verdict().find(c.says), std::string::npos) << st.verdict();
        ASSERT_TRUE(st.summary);
        // A summary converted to JSON and parsed back prints the same text.
        EXPECT_EQ(st.summary->toText(), CycleSummaryFromJson(st.summary->toJson()).toText());
        EXPECT_EQ(st.toJson()["exitCode"], c.exitCode);
    }
    // Cycles only by hand: never stale.
    write("2026-01-01T00:00:00.000", false, false);
    // An interval of 0 turns off the staleness check, so a cycle from January still gives exit
    // code 0.
    EXPECT_EQ(ReadLastCycle(file(), now, 0).exitCode(), 0);
}

TEST_F(LastCycleTest, NoOrABrokenFileMeansNoCycleRan) {
    // With no file at all, the result is exit code 2 and a fixed verdict.
    LastCycleStatus st = ReadLastCycle(file(), now, 900);
    EXPECT_EQ(st.exitCode(), 2);
    EXPECT_EQ(st.verdict(), "no cycle has run (no last_cycle.json)");
    // The file stops partway through a JSON object, so reading it fails and the result is also
    // exit code 2.
    std::ofstream(file()) << "{\"startedAt\": ";
    st = ReadLastCycle(file(), now, 900);
    EXPECT_EQ(st.exitCode(), 2);
    EXPECT_NE(st.verdict().find("cannot be read"), std::string::npos) << st.verdict();
}

}  // namespace
