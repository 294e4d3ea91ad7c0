#include <gtest/gtest.h>

#include <fstream>

#include "app/cycle/check_cycle.h"
#include "app/cycle/default_tasks.h"
#include "app/cycle/dynamic_pricing.h"
#include "core/settings.h"
#include "net/dovecot_server.h"
#include "net/fake_server.h"
#include "shop/ov_shop_interface.h"
#include "support/file_modes.h"
#include "support/school_db.h"

using namespace ov;
using State = StepResult::State;
using ov::test::FakeServer;

namespace {

// The process's working directory for the life of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

struct CycleTest : testing::Test {
    test::SchoolDb db;
    test::TempDir dir;
    FakeServer probe{FakeServer::Scheme::Http};
    FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 0}}};
    RecordingMessageSink sink;
    std::unique_ptr<Tdm_data> dm;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::string> calls;
    std::vector<bool> callBacks, timer;

    void SetUp() override {
        probe.reply("GET", "/", 200, "ok");
        std::ofstream(dir.path() / "ov_import.ini")
            << "[POP]\npopserver=\n[INTERNET]\nprobeUrl1=" << probe.url("/")
            << "\nprobeUrl2=" << probe.url("/2") << "\nprobeUrl3=" << probe.url("/3") << "\n";
        dm = std::make_unique<Tdm_data>(dir.path(), &clock);
        db.configure(*dm);
        dm->setMessageSink(sink);
        dm->global.setDebugMode(true);
    }

    CycleSummary check(CycleTasks tasks = {}) {
        CheckCycle cycle(*dm, std::move(tasks),
                         [this](std::chrono::milliseconds ms) { sleeps.push_back(ms); });
        cycle.CallBack = [this](bool on) { callBacks.push_back(on); };
        cycle.EnableTimer = [this](bool on) { timer.push_back(on); };
        return cycle.Check();
    }

    CycleTask recorder(const std::string& name) {
        return [this, name](StepResult& r) {
            calls.push_back(name);
            r.counts["orders"] = 2;
        };
    }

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

    static const StepResult& stepOf(const CycleSummary& s, const std::string& name) {
        for (const auto& st : s.steps) {
            if (st.name == name) {
                return st;
            }
        }
        throw std::runtime_error("no step " + name);
    }

    std::string lastUpdate() {
        return IniFile(dir.path() / "ov_import.ini").readString("DEFAULT", "lastUpdateTime", "-");
    }

    std::string file(const char* name) {
        std::ifstream in(dir.path() / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

}  // namespace

TEST_F(CycleTest, WithEverySwitchOffTheFixedStepsRunInOrder) {
    const CycleSummary s = check();
    std::vector<std::string> names;
    for (const auto& st : s.steps) {
        names.push_back(st.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"MaintenanceSql",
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
                                               "SetLastUpdateTime"}));
    EXPECT_EQ(stepOf(s, "Internet").state, State::Ran);
    EXPECT_EQ(stepOf(s, "ConnectDB").state, State::Ran);
    EXPECT_EQ(stepOf(s, "CheckOnlineOrdersOV").state, State::Skipped);
    EXPECT_EQ(stepOf(s, "ExportKadenzos(journal)").state, State::Skipped);
    EXPECT_EQ(stepOf(s, "CheckKeyFigures").state, State::Absent);
    EXPECT_EQ(stepOf(s, "Mailbox").state, State::Skipped);
    EXPECT_EQ(s.exitCode(), 0);
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09");
    EXPECT_EQ(callBacks, (std::vector<bool>{true, false}));
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_FALSE(dm->ib_db.connected());
    EXPECT_EQ(probe.requestCount(), 1u);

    const std::string perf = file("performance_log.txt");
    EXPECT_EQ(perf.rfind("[17.12.2026 10:05:09] :: #######Start Performance-Log "
                         "(Tf_emailhandler.Check) :: was executed = 0",
                         0),
              0u);
    EXPECT_NE(perf.find(":: CheckOnlineOrdersOV :: was executed = 0"), std::string::npos);
    EXPECT_EQ(perf.find(":: CheckTransfer ::"), std::string::npos) << "only when it ran";
}

TEST_F(CycleTest, TasksRunBehindTheirSwitchesAndSettings) {
    dm->importShopOV = true;
    dm->importPlatformOV = true;
    setting("ONLINE_SHOP", "EcommerceKadenzosExportJournal", "1");
    setting("ONLINE_SHOP", "EcommerceKadenzosExportHotel", "1");
    setting("ONLINE_SHOP", "EcommerceKadenzosExportEmployee", "1");
    std::vector<TKadenzosType> kinds;
    CycleTasks tasks;
    tasks.CheckOnlineOrdersOV = recorder("shop");
    tasks.CheckPlatformBookings = recorder("platform");
    tasks.ExportKadenzos = [&](TKadenzosType k, StepResult&) { kinds.push_back(k); };
    tasks.CheckCancellations = [](StepResult&) { throw std::runtime_error("cancel failed"); };
    tasks.CheckKeyFigures = recorder("keyfigures");
    const CycleSummary s = check(tasks);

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
    EXPECT_EQ(s.exitCode(), 1);
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09");
}

TEST_F(CycleTest, NoInternetAndNoMeansNoTask) {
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
    for (const Case c : {Case{mrNo, false}, Case{mrYes, true}}) {
        SCOPED_TRACE(c.answer);
        calls.clear();
        timer.clear();
        sleeps.clear();
        sink.clear();
        sink.scriptAnswers({c.answer});
        CycleTasks tasks;
        tasks.CheckOnlineOrdersOV = recorder("shop");
        const CycleSummary s = check(tasks);
        ASSERT_FALSE(sink.messages().empty());
        EXPECT_EQ(sink.messages()[0].buttons, Buttons::YesNo);
        EXPECT_EQ(sink.messages()[0].defaultResult, mrYes);
        EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{
                              std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}));
        EXPECT_EQ(!calls.empty(), c.tasksRun);
        EXPECT_EQ(lastUpdate() != "-", c.tasksRun);
        EXPECT_EQ(s.exitCode(), c.tasksRun ? 0 : 2);
        EXPECT_EQ(timer, (std::vector<bool>{false, true})) << "the timer runs again";
    }
}

TEST_F(CycleTest, UnreachableDatabaseSkipsOnlyThePartnerExports) {
    dm->dbFile = db.database() + ".missing";
    const CycleSummary s = check();
    EXPECT_EQ(stepOf(s, "ConnectDB").state, State::Failed);
    bool warned = false;
    for (const auto& m : sink.messages()) {
        warned |= m.text == "Keine Verbindung zum Datenbank - Server möglich!";
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(stepOf(s, "SetLastUpdateTime").state, State::Ran);
    EXPECT_FALSE(s.endedEarly);
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09");
}

TEST_F(CycleTest, MailboxLoginFailureEndsTheCycleBeforeTheUpdateTime) {
    dm->importResForm = true;
    dm->importResFormImport = true;
    bool disconnected = false;
    CycleTasks tasks;
    tasks.ConnectMailbox = []() -> std::int64_t {
        throw std::runtime_error("-ERR [AUTH] Authentication failed.");
    };
    tasks.DisconnectMailbox = [&] { disconnected = true; };
    const CycleSummary s = check(tasks);
    EXPECT_TRUE(s.endedEarly);
    EXPECT_EQ(s.exitCode(), 2);
    EXPECT_EQ(stepOf(s, "Mailbox").state, State::Failed);
    ASSERT_FALSE(sink.messages().empty());
    EXPECT_EQ(sink.messages().back().text,
              "Fehler beim Verbindungsaufbau\r\n-ERR [AUTH] Authentication failed.");
    EXPECT_EQ(lastUpdate(), "-");
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));

    tasks.ConnectMailbox = [] { return std::int64_t{3}; };
    const CycleSummary ok = check(tasks);
    EXPECT_EQ(stepOf(ok, "Mailbox").counts.at("messages"), 3);
    EXPECT_EQ(ok.exitCode(), 0);
}

TEST_F(CycleTest, AStopDuringATaskEndsTheCycleBeforeItsNextStepWithoutAMessage) {
    StopSource stop;
    dm->setStopToken(stop.get_token());
    dm->importShopOV = true;
    dm->importShopOSC = true;
    CycleTasks tasks;
    tasks.CheckOnlineOrdersOV = [&](StepResult& r) {
        stop.request_stop();
        r.state = State::Failed;
        r.outcome = "cancelled: HTTP request to the shop";
    };
    tasks.CheckOnlineOrdersOSC = recorder("osc");
    const CycleSummary s = check(tasks);
    EXPECT_TRUE(s.endedEarly);
    EXPECT_EQ(s.exitCode(), 2);
    EXPECT_EQ(s.endReason, "cancelled: stopped on request before CheckPlatformBookings");
    EXPECT_EQ(s.steps.back().name, "CheckOnlineOrdersOV");
    EXPECT_EQ(s.steps.back().outcome, "cancelled: HTTP request to the shop");
    EXPECT_TRUE(calls.empty()) << "no task after the stop";
    EXPECT_TRUE(sink.messages().empty()) << "a cancellation is no error to show";
    EXPECT_EQ(lastUpdate(), "-");
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
}

TEST_F(CycleTest, AMaintenanceConnectionFailureKeepsTheCycleFromStarting) {
    CycleTasks tasks;
    tasks.MaintenanceSql = [](StepResult&) { throw std::runtime_error("no database"); };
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

TEST(DynamicPricing, DueOncePerDayInModeOne) {
    const LocalDateTime now{{2026, 12, 17}, {10, 0, 0, 0}};
    struct Case {
        std::optional<int> use, mode;
        const char* last;
        bool due;
    };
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
    EXPECT_THROW(DynamicPricingDue(1, 1, "gestern", now), std::invalid_argument);
}

TEST_F(CycleTest, DynamicPricingRunsTheProcedureAndRecordsWhen) {
    setting("OPTIONEN_VERKAUF", "dynamicPricing", "1");
    setting("OPTIONEN_VERKAUF", "dynamicPricingMode", "1");
    auto runs = [&] {
        auto conn = dm->CreateDefaultConnection();
        return db::SelectValue<int>(*conn, "SELECT COUNT(*) FROM dynamic_pricing_run", -1);
    };
    EXPECT_TRUE(checkDynamicPricingHousekeeping(*dm));
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(VarToStr(dm->GetSettingFromSkischool("OPTIONEN_VERKAUF", "dynamicPricingLastCalcISO",
                                                   std::string())),
              "2026-12-17T10:05:09.000Z");
    clock.advance(std::chrono::hours(23));
    EXPECT_TRUE(checkDynamicPricingHousekeeping(*dm));
    EXPECT_EQ(runs(), 1);
    clock.advance(std::chrono::hours(1));
    EXPECT_TRUE(checkDynamicPricingHousekeeping(*dm));
    EXPECT_EQ(runs(), 2);

    setting("OPTIONEN_VERKAUF", "dynamicPricingLastCalcISO", "kaputt");
    EXPECT_TRUE(checkDynamicPricingHousekeeping(*dm)) << "unreadable: warned, not due";
    EXPECT_EQ(runs(), 2);
    EXPECT_FALSE(sink.messages().empty());
}

TEST_F(CycleTest, TheMaintenanceScriptRunsFirstAndItsErrorsDoNotStopTheCycle) {
    const WorkingDirectory in(dir.path());

    const CycleSummary none = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(none, "MaintenanceSql").state, State::Skipped);

    std::ofstream(dir.path() / "maintenance.sql")
        << "UPDATE modify_db SET version = 1;\nUPDATE nowhere SET x = 1;\n";
    const CycleSummary s = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(s, "MaintenanceSql").state, State::Failed);
    EXPECT_EQ(stepOf(s, "MaintenanceSql").counts.at("statements"), 1);
    EXPECT_EQ(dm->GetDBVersion(), 1);
    EXPECT_EQ(s.exitCode(), 1);
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09") << "the cycle went on";
    ASSERT_FALSE(sink.messages().empty());
    EXPECT_EQ(sink.messages()[0].text.rfind("Tf_emailHandler.Maintenance\r\n", 0), 0u);
}

// Whoever may write the folder the agent was started from must not get SQL run with its
// credentials: the script is read from the data folder only.
TEST_F(CycleTest, TheMaintenanceScriptComesFromTheDataFolderNotTheWorkingDirectory) {
    test::TempDir elsewhere;
    const WorkingDirectory in(elsewhere.path());
    const std::string script = "UPDATE modify_db SET version = 77;\n";

    std::ofstream(elsewhere.path() / "maintenance.sql") << script;
    const CycleSummary ignored = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(ignored, "MaintenanceSql").state, State::Skipped);
    EXPECT_NE(dm->GetDBVersion(), 77);

    std::ofstream(dir.path() / "maintenance.sql") << script;
    std::filesystem::permissions(dir.path() / "maintenance.sql", std::filesystem::perms(0666));
    const CycleSummary refused = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(refused, "MaintenanceSql").state, State::Failed);
    EXPECT_EQ(stepOf(refused, "MaintenanceSql").outcome,
              "maintenance.sql not run: the file is writable by group or others (mode 0666)");
    EXPECT_NE(dm->GetDBVersion(), 77);

    std::filesystem::permissions(dir.path() / "maintenance.sql", std::filesystem::perms(0600));
    const CycleSummary ran = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(ran, "MaintenanceSql").state, State::Ran);
    EXPECT_EQ(dm->GetDBVersion(), 77);
}

TEST_F(CycleTest, TheSummaryFileIsOwnerOnly) {
    const test::UsualUmask umask;
    WriteCycleSummary(check(), dir.path() / "last_cycle.json");
    EXPECT_EQ(test::ModeOf(dir.path() / "last_cycle.json"), 0600u);
    EXPECT_NE(test::readFile(dir.path() / "last_cycle.json").find("\"steps\""), std::string::npos);
}

TEST_F(CycleTest, TheMailboxIsCountedOverEachTlsMode) {
    test::DovecotServer pop;
    pop.addMessage("From: a@example.org\r\nSubject: Voucherbestellung\r\n\r\nHallo\r\n");
    pop.addMessage("From: b@example.org\r\nSubject: Voucherbestellung\r\n\r\nServus\r\n");
    dm->importResForm = true;
    dm->importResFormImport = true;
    dm->account = pop.user();
    dm->pwd = pop.password();
    dm->caFile = pop.caFile().string();
    struct Case {
        int popSSL;
        std::string host;
        int port;
    };
    for (const Case& c :
         {Case{0, pop.plainHost(), pop.plainPort()}, Case{1, pop.host(), pop.startTlsPort()},
          Case{2, pop.host(), pop.implicitTlsPort()}}) {
        SCOPED_TRACE(c.popSSL);
        dm->popserver = c.host;
        dm->port = std::to_string(c.port);
        dm->popSSL = c.popSSL;
        const CycleSummary s = check(DefaultCycleTasks(*dm));
        EXPECT_EQ(stepOf(s, "Mailbox").state, State::Ran) << stepOf(s, "Mailbox").outcome;
        EXPECT_EQ(stepOf(s, "Mailbox").counts.at("messages"), 2);
        EXPECT_EQ(s.exitCode(), 0);
    }
    EXPECT_EQ(pop.storedMessageCount(), 2u) << "counting deletes nothing";

    dm->pwd = "wrong";
    const CycleSummary s = check(DefaultCycleTasks(*dm));
    EXPECT_TRUE(s.endedEarly);
    EXPECT_NE(sink.messages().back().text.find("Authentication failed"), std::string::npos);
    EXPECT_EQ(sink.messages().back().text.find("wrong"), std::string::npos);
}

TEST_F(CycleTest, TheOscShopImportRunsBehindItsSwitch) {
    FakeServer osc{FakeServer::Scheme::Http};
    osc.reply("POST", "/addons_ov/pending_orders.php", 200,
              "<orders><order id=\"5\"><product id=\"1\"><model>1</model>"
              "<participant>Lena Gruber</participant></product></order></orders>",
              "text/xml");
    osc.reply("POST", "/addons_ov/orders_status.php", 200, "ok");
    dm->OSCshopURL = osc.url("/");

    const CycleSummary off = check(DefaultCycleTasks(*dm));
    EXPECT_EQ(stepOf(off, "CheckOnlineOrdersOSC").state, State::Skipped);
    EXPECT_EQ(osc.requestCount(), 0u);

    dm->importShopOSC = true;
    const CycleSummary s = check(DefaultCycleTasks(*dm));
    const StepResult& step = stepOf(s, "CheckOnlineOrdersOSC");
    EXPECT_EQ(step.state, State::Ran) << step.outcome;
    EXPECT_EQ(step.counts.at("lines"), 1);
    EXPECT_EQ(step.counts.at("orders"), 1);
    EXPECT_EQ(step.counts.at("confirmed"), 1);
    EXPECT_EQ(osc.lastRequest().target, "/addons_ov/orders_status.php?order_id=5");
    EXPECT_NE(file("performance_log.txt").find(":: CheckOnlineOrdersOSC :: was executed = -1"),
              std::string::npos);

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
    constexpr const char* kKnown = "/interface/events/get_all_events_json";
    constexpr const char* kEvent = "/interface/events/add_or_edit_event";
    FakeServer shop;
    shop.reply("POST", test::kOvOrdersPath, 200,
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
                                 "coupon": false}]}])",
               "application/json");
    shop.reply("POST", test::kOvConfirmPath, 200, "ok");
    shop.reply("POST", kKnown, 200, R"([{"external_id": 2, "contingent": 5}])", "application/json");
    shop.reply("POST", kEvent, 200, "saved");
    {
        auto conn = dm->CreateDefaultConnection();
        test::WriteShopLogin(*conn, shop.url("/"), "schule", "Geheim-42");
    }
    dm->caFile = shop.caFile().string();
    dm->importShopOV = true;
    dm->exportEventsOV = true;

    const CycleSummary s = check(DefaultCycleTasks(*dm));
    const StepResult& step = stepOf(s, "CheckOnlineOrdersOV");
    EXPECT_EQ(step.state, State::Ran) << step.outcome;
    const auto count = [&step](const char* name) -> std::int64_t {
        const auto it = step.counts.find(name);
        return it == step.counts.end() ? -1 : it->second;
    };
    EXPECT_EQ(count("orders"), 1);
    EXPECT_EQ(count("confirmed"), 1);
    // The demo school offers courses 1 to 4 online this winter (4 is the second part of 3, so
    // it goes out as course 3 with its parts); the shop knows course 2.
    EXPECT_EQ(count("eventsKnown"), 1);
    EXPECT_EQ(count("eventsLocal"), 4);
    EXPECT_EQ(count("eventsSent"),
              static_cast<std::int64_t>(test::RequestsTo(shop, kEvent).size()));
    EXPECT_EQ(count("eventsSent"), 4);
    std::vector<std::string> order;
    for (const auto& r : shop.requests()) {
        if (order.empty() || order.back() != r.path) {
            order.push_back(r.path);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{test::kOvOrdersPath, test::kOvConfirmPath, kKnown,
                                               kEvent}));
    EXPECT_EQ(s.exitCode(), 0);

    shop.clearRequests();
    shop.reply("POST", test::kOvOrdersPath, 200, "[]", "application/json");
    shop.reply("POST", kKnown, 500, "boom");
    const CycleSummary failed = check(DefaultCycleTasks(*dm));
    const StepResult& broken = stepOf(failed, "CheckOnlineOrdersOV");
    EXPECT_EQ(broken.state, State::Failed);
    EXPECT_EQ(broken.outcome.rfind("event export: ", 0), 0u) << broken.outcome;
    EXPECT_EQ(broken.counts.count("eventsSent"), 0u);
    EXPECT_TRUE(test::RequestsTo(shop, kEvent).empty());
    EXPECT_FALSE(failed.endedEarly) << "the task handles its own errors";
    EXPECT_EQ(failed.exitCode(), 1);
    EXPECT_EQ(lastUpdate(), "17.12.2026 10:05:09");
}
