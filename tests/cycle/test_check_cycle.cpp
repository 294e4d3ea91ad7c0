/*
 * Runs the check cycle end to end against a test school database, fake HTTP shops, a POP test
 * server and a fixed clock, and asserts which steps ran, were skipped, failed or stayed absent.
 * Each test also checks what exit code, shown messages, log lines and INI timestamp each outcome
 * leaves behind. The CycleTest fixture writes an ov_import.ini with probe URLs, builds a Tdm_data
 * on a temporary data folder and routes messages into a recording sink. Its check() helper runs a
 * fresh CheckCycle, records requested sleeps and the CallBack and EnableTimer toggles, and returns
 * the CycleSummary. Tests either inject recording or throwing lambdas through CycleTasks, or use
 * DefaultCycleTasks to drive the real steps. The last tests mount a tiny tmpfs to provoke write
 * errors, and run the built executable as a child process.
 */
#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "app/cycle/check_cycle.h"
#include "app/cycle/default_tasks.h"
#include "app/cycle/dynamic_pricing.h"
#include "core/settings.h"
#include "net/dovecot_server.h"
#include "net/fake_server.h"
#include "shop/ov_shop_interface.h"
#include "support/agent_fixture.h"
#include "support/child_process.h"
#include "support/file_modes.h"
#include "support/school_db.h"

using namespace ov;
using State = TaskReport::State;
using ov::test::FakeServer;

namespace {

// The process's working directory for the life of the object.
class WorkingDirectory {
public:
    // Records the current directory before changing it, so the destructor can switch back; if the
    // change throws, no object exists and the directory is left as it was.
    explicit WorkingDirectory(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    // Copying is deleted so that no two objects hold the same saved path and restore it twice.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// The step names one cycle reports, in order; ExportKadenzos appears once per kind with the kind
// in parentheses, and ExportDeletedParticipants sits between the participant and hotel exports.
// Tests compare StepNames against this list, so any step added, renamed or moved in the cycle must
// be mirrored here.
const std::vector<std::string> kAllSteps{"MaintenanceSql",
                                         "Internet",
                                         "DynamicPricingHousekeeping",
                                         "CheckOnlineOrdersOV",
                                         "CheckPlatformBookings",
                                         "CheckOnlineOrdersOSC",
                                         "ConnectDB",
                                         "ExportKadenzos(journal)",
                                         "ExportKadenzos(reservation)",
                                         "ExportKadenzos(participant)",
                                         "ExportDeletedParticipants",
                                         "ExportKadenzos(hotel)",
                                         "ExportKadenzos(supplier)",
                                         "ExportKadenzos(employee)",
                                         "CheckCancellations",
                                         "CheckKeyFigures",
                                         "CheckPlarvo",
                                         "CheckTransfer",
                                         "CheckSwissSnowsports",
                                         "Mailbox",
                                         "SetLastUpdateTime"};

// One booking of one line, as the shop sends it.
constexpr const char* kOneBooking =
    R"([{"uuid": "U-A", "receipt_date": "2026-12-01 10:15:00", "barcode": "SHOP-U-A",
                    "customer_surname": "Gruber", "customer_firstname": "Maria",
                    "customer_email": "maria@example.org", "customer_language_id": "de",
                    "details": [{"id": 701, "barcode": "L-701", "participant_surname": "Gruber",
                                 "participant_firstname": "Lena",
                                 "participant_birthday": "2016-02-29",
                                 "article_external_id": 1, "article_ident": "Kinderskikurs",
                                 "quantity": 1, "persons": 1, "duration_days": 5,
                                 "article_price_net": 50, "article_vat_percent": 10,
                                 "discount_percent": 0, "startday": "2026-12-27",
                                 "coupon": false}]}])";

// Keeps the order in which the cycle appended its steps, so the comparison with kAllSteps checks
// order as well as membership.
std::vector<std::string> StepNames(const CycleSummary& s) {
    std::vector<std::string> names;
    for (const auto& st : s.steps) {
        names.push_back(st.name);
    }
    return names;
}

// Every test gets a fresh school database, temporary data folder, probe server and fixed clock, so
// the expected lastUpdateTime text is always the clock's own value. The recording vectors start
// empty and grow across repeated check() calls unless a test clears them.
struct CycleTest : testing::Test {
    test::SchoolDb db;
    test::TempDir dir;
    // Only "/" gets a reply in SetUp; probeUrl2 and probeUrl3 point at "/2" and "/3", which have
    // none.
    FakeServer probe{FakeServer::Scheme::Http};
    FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 0}}};
    RecordingMessageSink sink;
    // Created in SetUp only after ov_import.ini has been written into the same folder the
    // constructor is given.
    std::unique_ptr<Tdm_data> dm;
    // Each pause the cycle asks for is appended here instead of being slept, so tests never wait;
    // the no-internet test expects two pauses of 2000 ms.
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::string> calls;
    // Each value passed to the cycle's CallBack and EnableTimer hooks, in call order; a normal
    // cycle leaves {true, false} and {false, true}.
    std::vector<bool> callBacks, timer;

    void SetUp() override {
        probe.reply("GET", "/", 200, "ok");
        // The temporary ofstream is flushed and closed at the end of this statement, before
        // Tdm_data is built on the folder; popserver is left empty.
        std::ofstream(dir.path() / "ov_import.ini")
            << "[POP]\npopserver=\n[INTERNET]\nprobeUrl1=" << probe.url("/")
            << "\nprobeUrl2=" << probe.url("/2") << "\nprobeUrl3=" << probe.url("/3") << "\n";
        dm = std::make_unique<Tdm_data>(dir.path(), &clock);
        db.configure(*dm);
        dm->setMessageSink(sink);
        dm->global.setDebugMode(true);
    }

    // A new CheckCycle is built per call, so repeated checks in one test share only what dm, the
    // database and the files keep. A default CycleTasks leaves every task empty, which is how the
    // first test sees a step's bare switch logic.
    CycleSummary check(CycleTasks tasks = {}) {
        CheckCycle cycle(*dm, std::move(tasks),
                         [this](std::chrono::milliseconds ms) { sleeps.push_back(ms); });
        // The hooks are set after construction and before Check, so the cycle's toggles in both
        // directions are all recorded.
        cycle.CallBack = [this](bool on) { callBacks.push_back(on); };
        cycle.EnableTimer = [this](bool on) { timer.push_back(on); };
        return cycle.Check();
    }

    // The task logs its name into calls and reports orders = 2. Tests can then check that it ran,
    // in which order, and that its counts reached the summary.
    CycleTask recorder(const std::string& name) {
        return [this, name](TaskReport& r) {
            calls.push_back(name);
            r.counts["orders"] = 2;
        };
    }

    // Upserts one app_settings row in scope 1 through a connection of its own and commits it, so
    // the cycle's later connection sees the value. MATCHING on section, ident and scope makes a
    // repeated call overwrite the row instead of adding a second one.
    void setting(const std::string& section, const std::string& ident, const std::string& val) {
        auto conn = dm->CreateDefaultConnection();
        db::Query q(*conn);
        q.setSql(
            "UPDATE OR INSERT INTO app_settings (section, ident, val, id_app_scope) "
            "VALUES (:s, :i, :v, 1) MATCHING (section, ident, id_app_scope)");
        q.set("s", section).set("i", ident).set("v", val);
        q.execute();
        q.transaction().commit();
    }

    // Searches linearly by name and throws when no step matches, so a missing step fails the test
    // with its name instead of yielding a dangling reference.
    static const TaskReport& stepOf(const CycleSummary& s, const std::string& name) {
        for (const auto& st : s.steps) {
            if (st.name == name) {
                return st;
            }
        }
        throw std::runtime_error("no step " + name);
    }

    // The school's web shop is `shop`, and its import is on.
    void useShop(const FakeServer& shop) {
        {
            // Kept in an inner block, so this connection goes out of scope before the test starts
            // the cycle.
            auto conn = dm->CreateDefaultConnection();
            test::WriteShopLogin(*conn, shop.url("/"), "schule", "Geheim-42");
        }
        // Points the client at the fake shop's CA file, so its connection to the test server's
        // certificate can succeed.
        dm->caFile = shop.caFile().string();
        dm->importShopOV = true;
    }

    // "-" means the key is absent; tests compare with it to prove the cycle stopped before
    // SetLastUpdateTime.
    std::string lastUpdate() {
        return IniFile(dir.path() / "ov_import.ini").readString("DEFAULT", "lastUpdateTime", "-");
    }

    // A file that does not exist yields an empty string, because the failed stream delivers no
    // characters.
    std::string file(const char* name) {
        std::ifstream in(dir.path() / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

}  // namespace

// With every switch off and no task injected, every step is still listed. Internet and ConnectDB
// run, the switch-bound steps report Skipped, and CheckKeyFigures reports Absent. The cycle leaves
// no message, the database detached, and the timer switched back on.
TEST_F(CycleTest, WithEverySwitchOffTheFixedStepsRunInOrder) {
    const CycleSummary s = check();
    EXPECT_EQ(StepNames(s), kAllSteps);
    EXPECT_EQ(stepOf(s, "Internet").state, State::Ran);
    EXPECT_EQ(stepOf(s, "ConnectDB").state, State::Ran);
    EXPECT_EQ(stepOf(s, "CheckOnlineOrdersOV").state, State::Skipped);
    EXPECT_EQ(stepOf(s, "ExportKadenzos(journal)").state, State::Skipped);
    EXPECT_EQ(stepOf(s, "CheckKeyFigures").state, State::Absent);
    EXPECT_EQ(stepOf(s, "Mailbox").state, State::Skipped);
    EXPECT_EQ(s.exitCode(), 0);
    // The timestamp is written as day.month.year hour:minute:second from the fixed clock.
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09");
    EXPECT_EQ(callBacks, (std::vector<bool>{true, false}));
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_FALSE(dm->ib_db.connected());
    // One request: the first probe URL answered, so the other two were never asked.
    EXPECT_EQ(probe.requestCount(), 1u);

    const std::string perf = file("performance_log.txt");
    // rfind(text, 0) == 0 is a starts-with test: the log must begin with the start line of the
    // check.
    EXPECT_EQ(perf.rfind("[17.12.2026 10:05:09] :: #######Start Performance-Log "
                         "(Tf_emailhandler.Check) :: was executed = 0",
                         0),
              0u);
    EXPECT_NE(perf.find(":: CheckOnlineOrdersOV :: was executed = 0"), std::string::npos);
    // Skipped steps are logged with "was executed = 0", but CheckTransfer has no line at all in
    // this run.
    EXPECT_EQ(perf.find(":: CheckTransfer ::"), std::string::npos) << "only when it ran";
}

// Only steps whose switch or setting is on call their task; a throwing task fails only its own
// step.
TEST_F(CycleTest, TasksRunBehindTheirSwitchesAndSettings) {
    dm->importShopOV = true;
    dm->importPlatformOV = true;
    // Only journal, hotel and employee are switched on, yet the expected kinds also include
    // reservation, while participant and supplier stay out.
    setting("ONLINE_SHOP", "EcommerceKadenzosExportJournal", "1");
    setting("ONLINE_SHOP", "EcommerceKadenzosExportHotel", "1");
    setting("ONLINE_SHOP", "EcommerceKadenzosExportEmployee", "1");
    std::vector<TKadenzosType> kinds;
    CycleTasks tasks;
    tasks.CheckOnlineOrdersOV = recorder("shop");
    tasks.CheckPlatformBookings = recorder("platform");
    tasks.ExportKadenzos = [&](TKadenzosType k, TaskReport&) { kinds.push_back(k); };
    // The thrown text becomes one Error message and the step's Failed state; the cycle still
    // reaches SetLastUpdateTime.
    tasks.CheckCancellations = [](TaskReport&) { throw std::runtime_error("cancel failed"); };
    tasks.CheckKeyFigures = recorder("keyfigures");
    const CycleSummary s = check(tasks);

    // Calls follow step order; CheckCancellations adds nothing here because it throws before
    // recording.
    EXPECT_EQ(calls, (std::vector<std::string>{"shop", "platform", "keyfigures"}));
    EXPECT_EQ(kinds, (std::vector<TKadenzosType>{TKadenzosType::journal, TKadenzosType::reservation,
                                                 TKadenzosType::hotel, TKadenzosType::employee}));
    EXPECT_EQ(stepOf(s, "CheckOnlineOrdersOV").counts.at("orders"), 2);
    EXPECT_EQ(stepOf(s, "ExportDeletedParticipants").state, State::Skipped);
    // The cancellations' own error is shown and passed over; the cycle completes.
    EXPECT_EQ(stepOf(s, "CheckCancellations").state, State::Failed);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, "cancel failed");
    EXPECT_EQ(sink.messages()[0].type, DlgType::Error);
    EXPECT_FALSE(s.endedEarly);
    // Exit code 1 means the cycle completed with at least one failed step; the tests use 0 for a
    // clean cycle and 2 for one that ended early or never started.
    EXPECT_EQ(s.exitCode(), 1);
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09");
}

// All three probe URLs fail, so the cycle asks a Yes/No question; the answer decides whether any
// task runs.
TEST_F(CycleTest, NoInternetAndNoMeansNoTask) {
    // A local port that the helper reports as closed, so each probe fails at connect.
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(ov::test::closedLocalPort()) + "/";
    for (const char* key : {"probeUrl1", "probeUrl2", "probeUrl3"}) {
        dm->defaultIni->writeString("INTERNET", key, closed);
    }
    dm->importShopOV = true;

    struct Case {
        int answer;
        bool tasksRun;
    };
    // No ends the cycle with exit 2 and no update time; Yes runs the tasks and completes with 0.
    for (const Case c : {Case{mrNo, false}, Case{mrYes, true}}) {
        SCOPED_TRACE(c.answer);
        calls.clear();
        timer.clear();
        sleeps.clear();
        sink.clear();
        // The sink answers the next question with this value instead of waiting for a user.
        sink.scriptAnswers({c.answer});
        CycleTasks tasks;
        tasks.CheckOnlineOrdersOV = recorder("shop");
        const CycleSummary s = check(tasks);
        ASSERT_FALSE(sink.messages().empty());
        EXPECT_EQ(sink.messages()[0].buttons, Buttons::YesNo);
        EXPECT_EQ(sink.messages()[0].defaultResult, mrYes);
        // Two pauses of 2000 ms, one fewer than the three probe URLs.
        EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{
                              std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}));
        EXPECT_EQ(!calls.empty(), c.tasksRun);
        EXPECT_EQ(lastUpdate() != "-", c.tasksRun);
        EXPECT_EQ(s.exitCode(), c.tasksRun ? 0 : 2);
        // The timer is switched off and back on in both cases, even when the cycle ended early.
        EXPECT_EQ(timer, (std::vector<bool>{false, true})) << "the timer runs again";
    }
}

// A missing database file fails ConnectDB with a warning, but the steps after it still run and the
// update time is written.
TEST_F(CycleTest, UnreachableDatabaseSkipsOnlyThePartnerExports) {
    dm->dbFile = db.database() + ".missing";
    const CycleSummary s = check();
    EXPECT_EQ(stepOf(s, "ConnectDB").state, State::Failed);
    bool warned = false;
    for (const auto& m : sink.messages()) {
        // The loop checks every message, because other messages may be shown before or after the
        // warning.
        warned |= m.text == "Keine Verbindung zum Datenbank - Server möglich!";
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(stepOf(s, "SetLastUpdateTime").state, State::Ran);
    EXPECT_FALSE(s.endedEarly);
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09");
}

// A mailbox login error ends the cycle early with exit 2 before the update time is written. The
// mailbox is still disconnected and the timer switched on again.
TEST_F(CycleTest, MailboxLoginFailureEndsTheCycleBeforeTheUpdateTime) {
    dm->importResForm = true;
    dm->importResFormImport = true;
    bool disconnected = false;
    CycleTasks tasks;
    // ConnectMailbox returns the number of waiting messages; here it throws, like a refused login.
    tasks.ConnectMailbox = []() -> std::int64_t {
        throw std::runtime_error("-ERR [AUTH] Authentication failed.");
    };
    tasks.DisconnectMailbox = [&] { disconnected = true; };
    const CycleSummary s = check(tasks);
    EXPECT_TRUE(s.endedEarly);
    EXPECT_EQ(s.exitCode(), 2);
    EXPECT_EQ(stepOf(s, "Mailbox").state, State::Failed);
    ASSERT_FALSE(sink.messages().empty());
    // The shown text is "Fehler beim Verbindungsaufbau", then CRLF, then the server's reply
    // unchanged.
    EXPECT_EQ(sink.messages().back().text,
              "Fehler beim Verbindungsaufbau\r\n-ERR [AUTH] Authentication failed.");
    EXPECT_EQ(lastUpdate(), "-");
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));

    // Reuses the same tasks, now with a login that reports three messages.
    tasks.ConnectMailbox = [] { return std::int64_t{3}; };
    const CycleSummary ok = check(tasks);
    EXPECT_EQ(stepOf(ok, "Mailbox").counts.at("messagesWaiting"), 3);
    // Counted but not read: the messages wait for a version that can handle them.
    EXPECT_EQ(stepOf(ok, "Mailbox").state, State::Absent);
    EXPECT_EQ(ok.exitCode(), 0);
}

// A stop requested while a step runs lets that step finish its own report. The next step is never
// begun, and the end reason names it.
TEST_F(CycleTest, AStopDuringATaskEndsTheCycleBeforeItsNextStepWithoutAMessage) {
    StopSource stop;
    dm->setStopToken(stop.get_token());
    dm->importShopOV = true;
    dm->importShopOSC = true;
    CycleTasks tasks;
    tasks.CheckOnlineOrdersOV = [&](TaskReport& r) {
        // The stop is requested from inside the task, so the cycle only notices it after the task
        // returns.
        stop.request_stop();
        r.state = State::Failed;
        r.outcome = "cancelled: HTTP request to the shop";
    };
    tasks.CheckOnlineOrdersOSC = recorder("osc");
    const CycleSummary s = check(tasks);
    EXPECT_TRUE(s.endedEarly);
    EXPECT_EQ(s.exitCode(), 2);
    EXPECT_EQ(s.endReason, "cancelled: stopped on request before CheckPlatformBookings");
    // The interrupted step is the last one recorded, with the outcome the task wrote.
    EXPECT_EQ(s.steps.back().name, "CheckOnlineOrdersOV");
    EXPECT_EQ(s.steps.back().outcome, "cancelled: HTTP request to the shop");
    EXPECT_TRUE(calls.empty()) << "no task after the stop";
    // A stop is reported through endReason and the exit code, not through the message sink.
    EXPECT_TRUE(sink.messages().empty()) << "a cancellation is no error to show";
    EXPECT_EQ(lastUpdate(), "-");
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
}

// An exception thrown by the injected maintenance task keeps the cycle from starting. Nothing else
// happens: no toggles, no probe request, no task call.
TEST_F(CycleTest, AMaintenanceConnectionFailureKeepsTheCycleFromStarting) {
    CycleTasks tasks;
    // The default maintenance task reports its failures in its report instead, and then the cycle
    // goes on, as a later test shows.
    tasks.MaintenanceSql = [](TaskReport&) { throw std::runtime_error("no database"); };
    tasks.CheckOnlineOrdersOV = recorder("shop");
    dm->importShopOV = true;
    const CycleSummary s = check(tasks);
    EXPECT_FALSE(s.started);
    EXPECT_EQ(s.exitCode(), 2);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(timer.empty()) << "the timer is left as it was";
    EXPECT_TRUE(callBacks.empty());
    EXPECT_EQ(probe.requestCount(), 0u);
}

// DynamicPricingDue is true only when use and mode are both 1 and the last run is empty, at least
// 24 hours old, or in the future. A missing setting (nullopt) is never due.
TEST(DynamicPricing, DueOncePerDayInModeOne) {
    const LocalDateTime now{{2026, 12, 17}, {10, 0, 0, 0}};
    struct Case {
        // std::nullopt stands for a setting that is not present.
        std::optional<int> use, mode;
        const char* last;
        bool due;
    };
    // With now at 10:00, a last run at 11:00 the day before is 23 hours ago and not due; one at
    // 10:00 is exactly 24 hours and due. The last row has no milliseconds and is still parsed.
    const Case cases[] = {
        {1, 1, "", true},
        {1, 2, "", false},
        {0, 1, "", false},
        {std::nullopt, 1, "", false},
        {1, std::nullopt, "", false},
        {1, 1, "2026-12-16T11:00:00.000Z", false},  // 23 hours ago
        {1, 1, "2026-12-16T10:00:00.000Z", true},   // 24 hours ago
        {1, 1, "2026-12-18T10:00:00.000Z", true},   // a day in the future
        {1, 1, "2026-12-17T09:00:00Z", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        EXPECT_EQ(DynamicPricingDue(c.use, c.mode, c.last, now), c.due);
    }
    // A text that is not an ISO timestamp throws std::invalid_argument rather than counting as due
    // or not due.
    EXPECT_THROW(DynamicPricingDue(1, 1, "gestern", now), std::invalid_argument);
}

// The housekeeping step runs the procedure when due, adds a dynamic_pricing_run row, and stores
// the run time as ISO text with milliseconds and Z. Advancing 23 hours is not due; one more hour
// makes it due again.
TEST_F(CycleTest, DynamicPricingRunsTheProcedureAndRecordsWhen) {
    setting("OPTIONEN_VERKAUF", "dynamicPricing", "1");
    setting("OPTIONEN_VERKAUF", "dynamicPricingMode", "1");
    auto runs = [&] {
        auto conn = dm->CreateDefaultConnection();
        // Counts the rows through a new connection; -1 is returned when the select yields nothing.
        return db::SelectValue<int>(*conn, "SELECT COUNT(*) FROM dynamic_pricing_run", -1);
    };
    using Outcome = DynamicPricingCheck::Outcome;
    EXPECT_EQ(checkDynamicPricingHousekeeping(*dm).outcome, Outcome::Done);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(VarToStr(dm->GetSettingFromSkischool("OPTIONEN_VERKAUF", "dynamicPricingLastCalcISO",
                                                   std::string())),
              "2026-12-17T10:05:09.000Z");
    // Moves the fixed clock, so the stored run time is now 23 hours old.
    clock.advance(std::chrono::hours(23));
    EXPECT_EQ(checkDynamicPricingHousekeeping(*dm).outcome, Outcome::NotDue);
    EXPECT_EQ(runs(), 1);
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(checkDynamicPricingHousekeeping(*dm).outcome, Outcome::Done);
    EXPECT_EQ(runs(), 2);

    // An unreadable stored time gives CouldNotCheck, with ok() still true and the value quoted in
    // problem. A message is shown, and the procedure does not run.
    setting("OPTIONEN_VERKAUF", "dynamicPricingLastCalcISO", "kaputt");
    const DynamicPricingCheck unreadable = checkDynamicPricingHousekeeping(*dm);
    EXPECT_TRUE(unreadable.ok()) << "unreadable: warned, not due";
    EXPECT_EQ(unreadable.outcome, Outcome::CouldNotCheck);
    EXPECT_NE(unreadable.problem.find("kaputt"), std::string::npos) << unreadable.problem;
    EXPECT_EQ(runs(), 2);
    EXPECT_FALSE(sink.messages().empty());
}

// A maintenance.sql in the data folder runs before the other steps; a failing statement fails only
// that step. Exit code 1, and the update time is still written.
TEST_F(CycleTest, TheMaintenanceScriptRunsFirstAndItsErrorsDoNotStopTheCycle) {
    // The working directory and the data folder are the same here; the next test separates them.
    const WorkingDirectory in(dir.path());

    // No script: the step reports Skipped.
    const CycleSummary none = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(none, "MaintenanceSql").state, State::Skipped);

    // Two statements: the first succeeds and sets version 1, the second fails on a table that does
    // not exist, so statementsRun is 1.
    std::ofstream(dir.path() / "maintenance.sql")
        << "UPDATE modify_db SET version = 1;\nUPDATE nowhere SET x = 1;\n";
    const CycleSummary s = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(s, "MaintenanceSql").state, State::Failed);
    EXPECT_EQ(stepOf(s, "MaintenanceSql").counts.at("statementsRun"), 1);
    EXPECT_EQ(dm->GetDBVersion(), 1);
    EXPECT_EQ(s.exitCode(), 1);
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09") << "the cycle went on";
    ASSERT_FALSE(sink.messages().empty());
    // The shown message starts with "Tf_emailHandler.Maintenance" and CRLF.
    EXPECT_EQ(sink.messages()[0].text.rfind("Tf_emailHandler.Maintenance\r\n", 0), 0u);
}

// Whoever may write the folder the agent was started from must not get SQL run with its
// credentials: the script is read from the data folder only.
TEST_F(CycleTest, TheMaintenanceScriptComesFromTheDataFolderNotTheWorkingDirectory) {
    // A second folder that serves only as the working directory, never as the data folder.
    test::TempDir elsewhere;
    const WorkingDirectory in(elsewhere.path());
    const std::string script = "UPDATE modify_db SET version = 77;\n";

    // A script in the working directory is ignored, so the version never becomes 77.
    std::ofstream(elsewhere.path() / "maintenance.sql") << script;
    const CycleSummary ignored = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(ignored, "MaintenanceSql").state, State::Skipped);
    EXPECT_NE(dm->GetDBVersion(), 77);

    std::ofstream(dir.path() / "maintenance.sql") << script;
    // Mode 0666 makes the file group- and world-writable; the step refuses and names the mode in
    // its outcome.
    std::filesystem::permissions(dir.path() / "maintenance.sql", std::filesystem::perms(0666));
    const CycleSummary refused = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(refused, "MaintenanceSql").state, State::Failed);
    EXPECT_EQ(stepOf(refused, "MaintenanceSql").outcome,
              "maintenance.sql not run: the file is writable by group or others (mode 0666)");
    EXPECT_NE(dm->GetDBVersion(), 77);

    // Mode 0600 is owner-only, so the same script now runs and sets version 77.
    std::filesystem::permissions(dir.path() / "maintenance.sql", std::filesystem::perms(0600));
    const CycleSummary ran = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(ran, "MaintenanceSql").state, State::Ran);
    EXPECT_EQ(dm->GetDBVersion(), 77);
}

// The summary file gets mode 0600 under the umask that UsualUmask holds for its scope, and
// contains a "steps" key.
TEST_F(CycleTest, TheSummaryFileIsOwnerOnly) {
    const test::UsualUmask umask;
    WriteCycleSummary(check(), dir.path() / "last_cycle.json");
    EXPECT_EQ(test::ModeOf(dir.path() / "last_cycle.json"), 0600u);
    EXPECT_NE(test::readFile(dir.path() / "last_cycle.json").find("\"steps\""), std::string::npos);
}

// The mailbox step counts and reads messages over plain POP, STARTTLS and implicit TLS, selected
// by popSSL 0, 1 and 2. Messages whose subject is not the configured one are skipped and left on
// the server.
TEST_F(CycleTest, TheMailboxIsCountedOverEachTlsMode) {
    test::DovecotServer pop;
    pop.addMessage("From: a@example.org\r\nSubject: Voucherbestellung\r\n\r\nHallo\r\n");
    pop.addMessage("From: b@example.org\r\nSubject: Voucherbestellung\r\n\r\nServus\r\n");
    dm->importResForm = true;
    dm->importResFormImport = true;
    dm->subject = "Reservierung";
    dm->account = pop.user();
    dm->pwd = pop.password();
    dm->caFile = pop.caFile().string();
    struct Case {
        int popSSL;
        std::string host;
        int port;
    };
    // Each case pairs a popSSL value with the host and port the test server offers for that mode.
    for (const Case& c :
         {Case{0, pop.plainHost(), pop.plainPort()}, Case{1, pop.host(), pop.startTlsPort()},
          Case{2, pop.host(), pop.implicitTlsPort()}}) {
        SCOPED_TRACE(c.popSSL);
        dm->popserver = c.host;
        // The port is kept as text in dm.
        dm->port = std::to_string(c.port);
        dm->popSSL = c.popSSL;
        const CycleSummary s = check(DefaultCycleTasks(*dm));
        // Read; not form mails (another subject), so they stay.
        EXPECT_EQ(stepOf(s, "Mailbox").state, State::Ran) << stepOf(s, "Mailbox").outcome;
        EXPECT_EQ(stepOf(s, "Mailbox").counts.at("messagesWaiting"), 2);
        EXPECT_EQ(stepOf(s, "Mailbox").counts.at("messagesSkipped"), 2);
        EXPECT_EQ(s.exitCode(), 0);
    }
    // Two messages after three cycles: the skipped messages were never deleted.
    EXPECT_EQ(pop.storedMessageCount(), 2u) << "skipped messages stay";

    // A form mail is imported by the cycle's step and deleted.
    dm->subject = "Voucherbestellung";
    // The mailbox is emptied, so the following import sees only the one form mail.
    pop.clearMailbox();
    pop.addMessage(
        "From: a@example.org\r\nSubject: Voucherbestellung\r\n\r\n"
        "Nachname: Huber\r\nKurstyp: 1\r\nBeginn: 15.01.2027\r\n");
    const CycleSummary imported = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(imported, "Mailbox").counts.at("formsImported"), 1)
        << stepOf(imported, "Mailbox").outcome;
    EXPECT_EQ(pop.storedMessageCount(), 0u);

    // A wrong password ends the cycle early. The message carries the server's "Authentication
    // failed" but never the password text.
    dm->pwd = "wrong";
    const CycleSummary s = check(DefaultCycleTasks(*dm));
    EXPECT_TRUE(s.endedEarly);
    EXPECT_NE(sink.messages().back().text.find("Authentication failed"), std::string::npos);
    EXPECT_EQ(sink.messages().back().text.find("wrong"), std::string::npos);
}

// The OSC import runs only with importShopOSC on. It posts for pending orders, stores each order,
// then confirms it by id with a request to orders_status.php.
TEST_F(CycleTest, TheOscShopImportRunsBehindItsSwitch) {
    FakeServer osc{FakeServer::Scheme::Http};
    osc.reply("POST", "/addons_ov/pending_orders.php", 200,
              "<orders><order id=\"5\"><product id=\"1\"><model>1</model>"
              "<participant>Lena Gruber</participant></product></order></orders>",
              "text/xml");
    osc.reply("POST", "/addons_ov/orders_status.php", 200, "ok");
    dm->OSCshopURL = osc.url("/");

    // With the switch off the step reports Skipped and the server sees no request at all.
    const CycleSummary off = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(off, "CheckOnlineOrdersOSC").state, State::Skipped);
    EXPECT_EQ(osc.requestCount(), 0u);

    dm->importShopOSC = true;
    const CycleSummary s = check(DefaultCycleTasks(*dm));
    const TaskReport& step = stepOf(s, "CheckOnlineOrdersOSC");
    EXPECT_EQ(step.state, State::Ran) << step.outcome;
    // One product in one order gives one order line, one stored order and one confirmation.
    EXPECT_EQ(step.counts.at("orderLines"), 1);
    EXPECT_EQ(step.counts.at("ordersStored"), 1);
    EXPECT_EQ(step.counts.at("ordersConfirmed"), 1);
    // The confirmation carries the order's id attribute, 5, in the query string.
    EXPECT_EQ(osc.lastRequest().target, "/addons_ov/orders_status.php?order_id=5");
    // A step that ran is logged with "was executed = -1", whereas skipped steps show 0.
    EXPECT_NE(file("performance_log.txt").find(":: CheckOnlineOrdersOSC :: was executed = -1"),
              std::string::npos);

    // Truncated XML fails only this step; the cycle completes and still writes the update time.
    osc.reply("POST", "/addons_ov/pending_orders.php", 200, "<orders><order", "text/xml");
    const CycleSummary broken = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(broken, "CheckOnlineOrdersOSC").state, State::Failed);
    EXPECT_FALSE(broken.endedEarly) << "the task handles its own errors";
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09");
}

// The shop step with the event export on: the import comes first, then the shop's known events
// and one add-or-edit call per course; the step carries both sets of counts, and an export that
// could not read the shop's events fails the step.
TEST_F(CycleTest, TheShopStepRunsTheEventExportAfterTheImportAndCountsIt) {
    // The two shop endpoints of the event export, besides the order and confirm paths.
    constexpr const char* kKnown = "/interface/events/get_all_events_json";
    constexpr const char* kEvent = "/interface/events/add_or_edit_event";
    FakeServer shop;
    shop.reply("POST", test::kOvOrdersPath, 200, kOneBooking, "application/json");
    shop.reply("POST", test::kOvConfirmPath, 200, "ok");
    // The shop reports one known event with external_id 2, which gives eventsKnown = 1.
    shop.reply("POST", kKnown, 200, R"([{"external_id": 2, "contingent": 5}])", "application/json");
    shop.reply("POST", kEvent, 200, "saved");
    // useShop turns importShopOV on and stores the shop login, so the step's import runs before
    // the export.
    useShop(shop);
    dm->exportEventsOV = true;

    const CycleSummary s = check(DefaultCycleTasks(*dm));
    const TaskReport& step = stepOf(s, "CheckOnlineOrdersOV");
    EXPECT_EQ(step.state, State::Ran) << step.outcome;
    // Returns -1 for a missing count, so an absent key fails the comparison instead of throwing
    // like at().
    const auto count = [&step](const char* name) -> std::int64_t {
        const auto it = step.counts.find(name);
        return it == step.counts.end() ? -1 : it->second;
    };
    EXPECT_EQ(count("orderLines"), 1);
    EXPECT_EQ(count("bookingsStored"), 1);
    EXPECT_EQ(count("bookingsConfirmed"), 1);
    EXPECT_EQ(count("rowsInserted"), 1);
    EXPECT_EQ(count("rowsUpdated"), 0);
    // The demo school offers courses 1 to 4 online this winter (4 is the second part of 3, so
    // it goes out as course 3 with its parts); the shop knows course 2.
    EXPECT_EQ(count("eventsKnown"), 1);
    EXPECT_EQ(count("eventsLocal"), 4);
    // eventsSent must match the requests the shop actually received, and that number must be 4.
    EXPECT_EQ(count("eventsSent"),
              static_cast<std::int64_t>(test::RequestsTo(shop, kEvent).size()));
    EXPECT_EQ(count("eventsSent"), 4);
    // Consecutive requests to the same path are collapsed into one entry, so the list shows
    // phases: orders, confirm, known events, event calls.
    std::vector<std::string> order;
    for (const auto& r : shop.requests()) {
        if (order.empty() || order.back() != r.path) {
            order.push_back(r.path);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{test::kOvOrdersPath, test::kOvConfirmPath, kKnown,
                                               kEvent}));
    EXPECT_EQ(s.exitCode(), 0);

    // Second run: no orders, and the known-events call answers 500. The step fails with an "event
    // export: " outcome and no eventsSent count, and no event call is made; the exit code is 1.
    shop.clearRequests();
    shop.reply("POST", test::kOvOrdersPath, 200, "[]", "application/json");
    shop.reply("POST", kKnown, 500, "boom");
    const CycleSummary failed = check(DefaultCycleTasks(*dm));
    const TaskReport& broken = stepOf(failed, "CheckOnlineOrdersOV");
    EXPECT_EQ(broken.state, State::Failed);
    EXPECT_EQ(broken.outcome.rfind("event export: ", 0), 0u) << broken.outcome;
    EXPECT_EQ(broken.counts.count("eventsSent"), 0u);
    EXPECT_TRUE(test::RequestsTo(shop, kEvent).empty());
    EXPECT_FALSE(failed.endedEarly) << "the task handles its own errors";
    EXPECT_EQ(failed.exitCode(), 1);
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09");
}

// The Swiss Snowsports switch: only a database that cannot be reached is passed over (the
// database step reports it); a value that cannot be read ends the cycle like any step's error.
TEST_F(CycleTest, TheSwissSnowsportsSwitchPassesOverOnlyAnUnreachableDatabase) {
    // The CheckSwissSnowsports switch: off is Skipped, on runs the task, and an unreadable value
    // ends the cycle with exit 2 and no update time. An unreachable database is Skipped with exit
    // 1, the failure that ConnectDB reports.
    struct Case {
        const char* name;
        const char* value;
        bool reachable;
        State state;
        int exitCode;
        bool updateWritten;
    };
    const Case cases[] = {
        {"off", "0", true, State::Skipped, 0, true},
        {"on", "1", true, State::Ran, 0, true},
        {"not a boolean", "vielleicht", true, State::Failed, 2, false},
        {"database away", "1", false, State::Skipped, 1, true},
    };
    const std::string database = dm->dbFile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case points dbFile at a missing file, so every iteration first restores the
        // real one.
        dm->dbFile = database;
        setting("SWISSSNOWSPORTS", "exportSwissSnowsports", c.value);
        // Deleting the key lets lastUpdate() show whether this iteration alone wrote it.
        dm->defaultIni->deleteKey("DEFAULT", "lastUpdateTime");
        if (!c.reachable) {
            dm->dbFile = database + ".missing";
        }
        calls.clear();
        sink.clear();
        CycleTasks tasks;
        tasks.CheckSwissSnowsports = recorder("swiss");
        const CycleSummary s = check(tasks);
        const TaskReport& step = stepOf(s, "CheckSwissSnowsports");
        EXPECT_EQ(step.state, c.state) << step.outcome;
        EXPECT_EQ(calls.size(), c.state == State::Ran ? 1u : 0u);
        EXPECT_EQ(s.exitCode(), c.exitCode) << s.toText();
        EXPECT_EQ(lastUpdate() != "-", c.updateWritten);
        if (std::string(c.value) == "vielleicht") {
            EXPECT_NE(step.outcome.find("'vielleicht' is not a boolean"), std::string::npos);
            ASSERT_FALSE(sink.messages().empty());
            // The unreadable switch is shown with the same "Fehler beim Verbindungsaufbau" prefix
            // as connection errors.
            EXPECT_EQ(sink.messages().back().text.rfind("Fehler beim Verbindungsaufbau\r\n", 0),
                      0u);
        }
        if (!c.reachable) {
            EXPECT_EQ(step.outcome.rfind("switch not read: ", 0), 0u) << step.outcome;
        }
    }
}

// With the database away the cycle goes on, but every step that needed it says it could not
// do its work instead of reporting that it ran.
TEST_F(CycleTest, WithTheDatabaseAwayNoStepClaimsItRan) {
    // The database file is missing, so every database-bound step must report why it did nothing,
    // while the step list stays complete.
    dm->dbFile = db.database() + ".missing";
    dm->importPlatformOV = true;
    CycleTasks tasks;
    tasks.ExportKadenzos = [&](TKadenzosType, TaskReport&) { calls.push_back("export"); };
    tasks.CheckCancellations = recorder("cancellations");
    tasks.CheckSwissSnowsports = recorder("swiss");
    const CycleSummary s = check(tasks);
    EXPECT_EQ(StepNames(s), kAllSteps);
    EXPECT_TRUE(calls.empty());
    // The outcome start shared by every step that was passed over for lack of a connection.
    constexpr const char* kNotRun = "not run: no database connection";
    struct Case {
        const char* step;
        State state;
        const char* outcomeStart;
    };
    // DynamicPricingHousekeeping and ConnectDB report Failed; the exports, CheckCancellations and
    // the switch read report Skipped with their reason. SetLastUpdateTime still runs and records
    // the time.
    const Case cases[] = {
        {"DynamicPricingHousekeeping", State::Failed, "could not check: cannot connect"},
        {"ConnectDB", State::Failed, "cannot connect"},
        {"ExportKadenzos(journal)", State::Skipped, kNotRun},
        {"ExportKadenzos(reservation)", State::Skipped, kNotRun},
        {"ExportKadenzos(participant)", State::Skipped, kNotRun},
        {"ExportDeletedParticipants", State::Skipped, kNotRun},
        {"ExportKadenzos(hotel)", State::Skipped, kNotRun},
        {"ExportKadenzos(supplier)", State::Skipped, kNotRun},
        {"ExportKadenzos(employee)", State::Skipped, kNotRun},
        {"CheckCancellations", State::Skipped, kNotRun},
        {"CheckSwissSnowsports", State::Skipped, "switch not read: cannot connect"},
        {"SetLastUpdateTime", State::Ran, "17.12.2026 10:05:09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const TaskReport& step = stepOf(s, c.step);
        EXPECT_EQ(step.state, c.state);
        EXPECT_EQ(step.outcome.rfind(c.outcomeStart, 0), 0u) << step.outcome;
    }
    EXPECT_FALSE(s.endedEarly);
    EXPECT_EQ(s.exitCode(), 1);
    // The search text spans the name and outcome fields, so it depends on how toJson lays out a
    // step.
    const std::string json = s.toJson().dump();
    EXPECT_NE(json.find(R"("name":"DynamicPricingHousekeeping","outcome":"could not check)"),
              std::string::npos)
        << json;
}

// A maintenance script that is there but cannot be read is no missing script.
TEST_F(CycleTest, AMaintenanceScriptThatCannotBeReadFailsItsStep) {
    // A script that cannot be read fails its step, while a missing or empty one is Skipped; the
    // cycle starts in all three cases.
    const WorkingDirectory in(dir.path());
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        State state;
        const char* outcome;
    };
    // Each maker leaves the path missing, as an empty file, or as a folder.
    const Case cases[] = {
        {"missing", [](const std::filesystem::path&) {}, State::Skipped, "no maintenance.sql"},
        {"empty", [](const std::filesystem::path& f) { std::ofstream{f}; }, State::Skipped,
         "maintenance.sql is empty"},
        {"a folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
         State::Failed, "maintenance.sql could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / "maintenance.sql";
        // remove_all also clears a folder left by an earlier iteration, so each case starts from
        // nothing.
        std::filesystem::remove_all(file);
        c.make(file);
        const CycleSummary s = check(DefaultCycleTasks(*dm));
        const TaskReport& step = stepOf(s, "MaintenanceSql");
        EXPECT_EQ(step.state, c.state);
        EXPECT_EQ(step.outcome.rfind(c.outcome, 0), 0u) << step.outcome;
        EXPECT_TRUE(s.started);
    }
}

// A detach the engine refuses: here because a transaction is still open on the main
// connection that the connection object does not know of (started on the raw attachment, as a
// library call could leave one; the engine refuses to detach with open transactions). A killed
// attachment would not do: the embedded engine lets that detach succeed.
TEST_F(CycleTest, ADetachTheEngineRefusesIsShown) {
    // Turns the journal export on, so the injected ExportKadenzos task is called with the journal
    // kind.
    setting("ONLINE_SHOP", "EcommerceKadenzosExportJournal", "1");
    CycleTasks tasks;
    tasks.ExportKadenzos = [&](TKadenzosType kind, TaskReport&) {
        if (kind == TKadenzosType::journal) {
            // ThrowStatusWrapper makes startTransaction throw on an engine error instead of only
            // filling the status.
            Firebird::IStatus* status = Firebird::fb_get_master_interface()->getStatus();
            Firebird::ThrowStatusWrapper st(status);
            // Freed with the attachment when the failed detach lets it go.
            dm->ib_db.handle()->startTransaction(&st, 0, nullptr);
            status->dispose();
        }
    };
    const CycleSummary s = check(tasks);
    bool warned = false;
    for (const auto& m : sink.messages()) {
        // The warning must be of type Warning and close itself after 5000 ms.
        warned |= m.text == "Abmelden von Datenbank - Server fehlgeschlagen!" &&
                  m.type == DlgType::Warning && m.closeMs == 5000;
    }
    EXPECT_TRUE(warned);
    // The connection counts as disconnected even though the engine refused the detach.
    EXPECT_FALSE(dm->ib_db.connected());
    // The refusal is written to errorlog.txt with "DisconnectDB: cannot detach".
    EXPECT_NE(file("errorlog.txt").find("DisconnectDB: cannot detach"), std::string::npos)
        << file("errorlog.txt");
    EXPECT_EQ(stepOf(s, "SetLastUpdateTime").state, State::Ran) << "the cycle goes on";
}

// The shop offers a booking again whose confirmation was lost: its row is written again, and
// the summary says that nothing new came in.
TEST_F(CycleTest, TheShopStepCountsBookingsLinesAndNewAndUpdatedRowsApart) {
    // The fake shop offers the same booking on every request, so the second run sees it again.
    FakeServer shop;
    shop.reply("POST", test::kOvOrdersPath, 200, kOneBooking, "application/json");
    shop.reply("POST", test::kOvConfirmPath, 200, "ok");
    useShop(shop);
    struct Run {
        std::int64_t inserted, updated;
        const char* outcome;
    };
    // The first run inserts one row with an empty outcome; the second updates that row and says
    // that nothing new came in.
    for (const Run& run : {Run{1, 0, ""}, Run{0, 1,
                                              "no new reservations; 1 row(s) of an "
                                              "earlier import updated"}}) {
        SCOPED_TRACE(run.inserted);
        const CycleSummary s = check(DefaultCycleTasks(*dm));
        const TaskReport& step = stepOf(s, "CheckOnlineOrdersOV");
        EXPECT_EQ(step.state, State::Ran) << step.outcome;
        // The whole map is compared, so an extra or missing count key also fails.
        const std::map<std::string, std::int64_t> counts{{"orderLines", 1},
                                                         {"bookingsStored", 1},
                                                         {"bookingsConfirmed", 1},
                                                         {"rowsInserted", run.inserted},
                                                         {"rowsUpdated", run.updated},
                                                         {"linesFailed", 0}};
        EXPECT_EQ(step.counts, counts);
        EXPECT_EQ(step.outcome, run.outcome);
    }
    auto conn = dm->CreateDefaultConnection();
    // Two imports of uuid U-A still leave exactly one reservierung row.
    EXPECT_EQ(test::CountRows(*conn, "reservierung", "uuid = 'U-A'"), 1);

    // An empty JSON array gives the outcome "no orders waiting".
    shop.reply("POST", test::kOvOrdersPath, 200, "[]", "application/json");
    EXPECT_EQ(stepOf(check(DefaultCycleTasks(*dm)), "CheckOnlineOrdersOV").outcome,
              "no orders waiting");
}

// A refused order document points to the file that holds the reason: the error log, which is
// always written (the status log only with "logImport" on, which is off here).
TEST_F(CycleTest, ARefusedShopDocumentPointsToTheLogThatHoldsTheReason) {
    // A JSON object where the step expects an order list is refused; the outcome names the full
    // path of errorlog.txt.
    FakeServer shop;
    shop.reply("POST", test::kOvOrdersPath, 200, R"({"kaputt": true})", "application/json");
    useShop(shop);
    // Asserted so that the check that log_status.txt does not exist is meaningful.
    ASSERT_FALSE(dm->logImport);
    const CycleSummary s = check(DefaultCycleTasks(*dm));
    const TaskReport& step = stepOf(s, "CheckOnlineOrdersOV");
    EXPECT_EQ(step.state, State::Failed);
    const std::string errorLog = (dir.path() / "errorlog.txt").string();
    EXPECT_EQ(step.outcome, "the shop's order document was refused (reason in " + errorLog + ")");
    EXPECT_NE(file("errorlog.txt").find("TOrdersOV.ParseJson: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "log_status.txt"));
}

namespace {

// A small tmpfs of the test's own, to fill up or to make read-only; only where the test may
// mount (root in a container). Without it the cases that need it are skipped.
class SmallTmpfs {
public:
    // Mounts a 256k tmpfs with nosuid and nodev; a failed mount only leaves mounted_ false, so
    // callers can skip.
    explicit SmallTmpfs(const std::filesystem::path& at) : at_(at) {
        std::filesystem::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0;
    }
    ~SmallTmpfs() {
        // MNT_DETACH lets the unmount succeed even while files on the mount are still open.
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    // Writes a filler until the file system refuses with ENOSPC.
    void fill() const {
        // ASSERT_NE returns only from fill, which gtest allows because fill returns void.
        std::FILE* f = std::fopen((at_ / "filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'x');
        // The loop stops at the first short write or failed fflush; flushing each block makes
        // ENOSPC show up rather than stay hidden in stdio's buffer.
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    bool makeReadOnly() const {
        // Remounts read-only and reports success instead of asserting, so the caller chooses how
        // to fail.
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace

// A full disk or a read-only INI file is no connection problem: the warning names the file and
// the system's reason.
TEST_F(CycleTest, AFileThatCannotBeWrittenIsNamedWithTheSystemsReason) {
    // Each case names the errno whose strerror text must appear in the message and in endReason.
    struct Case {
        const char* name;
        bool fill;  // else: read-only
        int error;
    };
    for (const Case& c : {Case{"disk full", true, ENOSPC}, Case{"read-only", false, EROFS}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own subfolder, so the second mount does not land on the first.
        const auto data = dir.path() / (std::string("fs_") + (c.fill ? "full" : "ro"));
        SmallTmpfs fs(data);
        if (!fs.mounted()) {
            GTEST_SKIP() << "this test process may not mount a tmpfs";
        }
        // The INI is copied before the file system is filled or made read-only, since after that
        // nothing can be written there.
        std::filesystem::copy_file(dir.path() / "ov_import.ini", data / "ov_import.ini");
        // A Tdm_data of its own on the tmpfs folder, sharing the fixture's clock, database and
        // sink.
        Tdm_data onFs(data, &clock);
        db.configure(onFs);
        onFs.setMessageSink(sink);
        if (c.fill) {
            fs.fill();
        } else {
            ASSERT_TRUE(fs.makeReadOnly());
        }
        sink.clear();
        // The sleep function does nothing, so a probe pause would not slow the test.
        CheckCycle cycle(onFs, {}, [](std::chrono::milliseconds) {});
        const CycleSummary s = cycle.Check();
        // A failed INI write fails SetLastUpdateTime and ends the cycle early; the message starts
        // with "Fehler beim Dateizugriff" and names the file.
        EXPECT_EQ(stepOf(s, "SetLastUpdateTime").state, State::Failed);
        EXPECT_TRUE(s.endedEarly);
        ASSERT_FALSE(sink.messages().empty());
        const std::string text = sink.messages().back().text;
        EXPECT_EQ(text.rfind("Fehler beim Dateizugriff\r\n", 0), 0u) << text;
        EXPECT_NE(text.find((data / "ov_import.ini").string()), std::string::npos) << text;
        EXPECT_NE(text.find(std::strerror(c.error)), std::string::npos) << text;
        EXPECT_NE(s.endReason.find(std::strerror(c.error)), std::string::npos) << s.endReason;
    }
}

// A summary that cannot be written (here: its file on a device that is always full) leaves no
// half-written ".part" file and keeps the last complete summary.
TEST_F(CycleTest, ASummaryThatCannotBeWrittenLeavesNoPartFile) {
    // WriteCycleSummary writes through a ".part" file next to the target.
    const auto file = dir.path() / "last_cycle.json";
    CycleSummary previous;
    previous.started = true;
    previous.startedAt = "2026-12-16T10:00:00.000";
    WriteCycleSummary(previous, file);
    const std::string before = test::readFile(file);
    // The ".part" path is a symlink to /dev/full, so every write through it fails with ENOSPC.
    std::filesystem::create_symlink("/dev/full", dir.path() / "last_cycle.json.part");

    CycleSummary now;
    now.startedAt = "2026-12-17T10:00:00.000";
    try {
        WriteCycleSummary(now, file);
        // Reaching this line means the write reported success.
        ADD_FAILURE() << "a full device took the summary";
    } catch (const std::system_error& e) {
        // The exception carries ENOSPC, and its text names the ".part" path and the system's
        // reason.
        EXPECT_EQ(e.code().value(), ENOSPC);
        EXPECT_NE(std::string(e.what()).find(file.string() + ".part"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos);
    }
    // symlink_status also sees a dangling link, so this proves the link itself was removed.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(dir.path() / "last_cycle.json.part")));
    // The earlier complete summary is left byte for byte as it was.
    EXPECT_EQ(test::readFile(file), before);
}

// `ov_import check` as a school's scheduler runs it: a process of its own on the data folder.
// Each case prepares the folder; a summary of an earlier successful cycle is there before.
TEST_F(CycleTest, TheCheckCommandTellsWhyItsCycleDidNotRun) {
    // Each case runs "check" as a separate process and expects an exit status and output
    // fragments. The summary it leaves must replace the earlier one, and the benchmark log must
    // show open before close when the cycle started.
    const auto ini = dir.path() / "ov_import.ini";
    const std::string probeIni = file("ov_import.ini");
    // Holds a second database connection open while the child runs; reset right after the run.
    std::unique_ptr<db::Connection> held;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::filesystem::path data;
        int status;
        std::vector<std::string> output;  // each must appear
        bool started;
    };
    // Statuses: 0 for a clean cycle, 1 when the database is held elsewhere, 2 when the cycle could
    // not start.
    const Case cases[] = {
        {"a cycle", [] {}, dir.path(), 0, {"cycle complete"}, true},
        {"the database held by another process",
         [&] { held = dm->CreateDefaultConnection(); },
         dir.path(),
         1,
         {"ConnectDB", "another process has the database open (maybe a running OV Import agent)",
          "\"ov_import run\" or \"ov_import --request-check\"",
          "already opened with engine instance, incompatible with current"},
         true},
        {"an INI file that cannot be read",
         [&] {
             // The INI path becomes a folder, so it exists but cannot be read as a file.
             std::filesystem::remove(ini);
             std::filesystem::create_directory(ini);
         },
         dir.path(),
         2,
         {"cycle could not start: ", ini.string()},
         false},
        {"no INI file",
         [&] { std::filesystem::remove(ini); },
         dir.path(),
         2,
         {"cycle could not start: no configuration: " + ini.string() + " does not exist"},
         false},
        {"no data folder",
         [] {},
         dir.path() / "missing",
         2,
         {"cycle could not start: no data folder: " + (dir.path() / "missing").string()},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all because the previous case may have turned the INI path into a folder.
        std::filesystem::remove_all(ini);
        std::ofstream(ini) << probeIni;
        test::WriteAgentIni(db, dir.path());
        CycleSummary earlier;
        earlier.started = true;
        earlier.startedAt = "2026-12-16T10:00:00.000";
        // An earlier summary with an old startedAt, so the later check can tell whether a new
        // summary replaced it.
        WriteCycleSummary(earlier, dir.path() / "last_cycle.json");
        // Removed so that lines found in the benchmark log come from this run only.
        std::filesystem::remove(dir.path() / "log_benchmark.txt");
        c.prepare();

        // Runs the built executable on the case's data folder, with dir as working directory, for
        // at most two minutes.
        const test::RunResult r =
            test::RunToEnd(OV_IMPORT_EXE, {"check", "--data", c.data.string()}, dir.path(),
                           std::chrono::minutes(2));
        // Released only after the child has ended, so the held case keeps its hold for the whole
        // run.
        held.reset();
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const auto& text : c.output) {
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        }
        // With no data folder nothing is written, and the folder is not created for the summary.
        if (c.data != dir.path()) {
            EXPECT_FALSE(std::filesystem::exists(c.data)) << "no folder is made for the summary";
            continue;
        }
        const auto json = nlohmann::json::parse(file("last_cycle.json"));
        EXPECT_EQ(json.at("started"), c.started) << json.dump(2);
        // A new summary must have replaced the earlier one, even in the cases where the cycle did
        // not start.
        EXPECT_NE(json.at("startedAt"), "2026-12-16T10:00:00.000") << "the earlier summary stayed";
        EXPECT_EQ(json.at("exitCode"), c.status);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "last_cycle.json.part"));
        const std::string benchmark = file("log_benchmark.txt");
        // Only a started cycle must log "Opened" before "Closed" in the benchmark log.
        if (c.started) {
            const auto opened =
                benchmark.find("[INFO] :: Tf_import.FormCreate :: OV Import Opened");
            const auto closed =
                benchmark.find("[INFO] :: Tf_import.FormDestroy :: OV Import Closed");
            EXPECT_NE(opened, std::string::npos) << benchmark;
            EXPECT_NE(closed, std::string::npos) << benchmark;
            EXPECT_LT(opened, closed);
        }
    }
}
