// The core-synchronisation timer t_ovcore as the handler attaches it: each tick starts a run
// unless one is going, and queues one job on the task thread that refreshes the run's copy of
// the settings and runs a requested scheduled CSV export; the end of a run hands the
// service's interval back to the timer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/gui/core_sync_timer.h"
#include "app/gui/email_handler.h"
#include "core/db/query.h"
#include "core/settings.h"
#include "net/fake_server.h"
#include "support/agent_fixture.h"
#include "support/task_thread.h"

using namespace ov;
using namespace ov::app;
namespace fs = std::filesystem;

namespace {

using test::Eventually;

// The synchronisation service as far as the timer sees it: the export settings, which carry
// the interval. The answer can be held back, so that a run stays in progress while the test
// ticks again.
class ExportSettingsService {
public:
    ExportSettingsService() {
        server.on("GET", "/internal/ovshoveler/export-settings", [this](const auto&, auto& res) {
            std::unique_lock lock(m_);
            ++calls_;
            answered_.notify_all();
            open_.wait_for(lock, std::chrono::seconds(60), [this] { return !held_; });
            res.set_content(
                R"({"exportActive":false,"exportInterval":)" + std::to_string(interval_) + "}",
                "application/json");
        });
    }
    ~ExportSettingsService() { release(); }

    void interval(int ms) {
        std::lock_guard lock(m_);
        interval_ = ms;
    }
    void hold() {
        std::lock_guard lock(m_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(m_);
        held_ = false;
        open_.notify_all();
    }
    int calls() {
        std::lock_guard lock(m_);
        return calls_;
    }
    // Until a call has arrived (the run is inside its first service call).
    bool waitForCall() {
        std::unique_lock lock(m_);
        return answered_.wait_for(lock, std::chrono::seconds(30), [this] { return calls_ > 0; });
    }

    test::FakeServer server;

private:
    std::mutex m_;
    std::condition_variable open_, answered_;
    bool held_ = false;
    int calls_ = 0;
    int interval_ = 60000;
};

struct CoreSyncTimerTest : testing::Test {
    test::AgentFixture agent{LocalDateTime{{2026, 12, 17}, {10, 5, 9, 70}}, "data"};
    ExportSettingsService service;
    std::unique_ptr<Tf_emailHandler> handler;

    void SetUp() override {
        agent.dm.connectRole = agent.db.params().role;
        agent.dm.caFile = service.server.caFile().string();
        agent.dm.interval = 0;  // no check cycle in between
        agent.exec("DELETE FROM app_settings WHERE section IN ('OVCORE', 'EXPORT')");
        setting("EXPORT", "manualCSVExport", "0");
    }

    void TearDown() override {
        service.release();  // a held run must be able to end
        handler.reset();
    }

    void configureService() {
        setting("OVCORE", "apiURL", service.server.url("/"));
        setting("OVCORE", "apiUsername", "ovuser");
        setting("OVCORE", "apiPassword", "ovpass");
        setting("OVCORE", "apiAuthToken", "tok-1");
    }

    void start() {
        Tf_emailHandler::Options options;
        options.sleep = [](std::chrono::milliseconds) {};
        handler = std::make_unique<Tf_emailHandler>(agent.dm, CycleTasks{}, options);
        handler->start();
        ASSERT_NE(handler->coreSync(), nullptr);
    }

    QTimer& timer() { return *handler->coreSync()->timer(); }

    // One tick as the timer gives it (its timeout signal), then every job it queued is done.
    void tick() {
        ASSERT_TRUE(QMetaObject::invokeMethod(&timer(), "timeout", Qt::DirectConnection));
        drain();
    }
    void drain() {
        std::promise<void> done;
        handler->runTask("drain", [&] { done.set_value(); });
        auto f = done.get_future();
        ASSERT_TRUE(Eventually(
            [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        QApplication::processEvents();
    }
    // Until the run in progress has ended and its end reached the timer.
    void finishRun() {
        ASSERT_TRUE(Eventually([&] { return !handler->coreSync()->thread().Running(); }));
        QApplication::processEvents();
    }

    void setting(const std::string& section, const std::string& ident, const std::string& val) {
        test::WriteSchoolSetting(*agent.check, section, ident, val);
    }
    std::string manualCSVExport() {
        return VarToStr(ReadSetting(*agent.check, "EXPORT", "manualCSVExport", std::string()));
    }
    // The school's export view: one row into `folder` unless `rows` is false.
    void defineView(const fs::path& folder, bool rows) {
        agent.exec("CREATE OR ALTER VIEW vw_scheduled_csv_export AS SELECT CAST('" +
                   folder.string() +
                   "/' AS VARCHAR(500)) AS export_path, "
                   "CAST('kurse' AS VARCHAR(100)) AS filename, 7 AS id FROM RDB$DATABASE" +
                   (rows ? "" : " WHERE 1 = 0"));
    }
    std::string coreSyncLog() {
        return test::readFile(agent.dm.dataFolder() / "log_ovcore_sync.txt");
    }
};

constexpr const char* kChanged =
    "[17.12.2026 10:05:09] [INFO] :: Tf_emailHandler.CoreSyncThreadTerminated :: ";

}  // namespace

TEST_F(CoreSyncTimerTest, ATickRunsTheRequestedExportAndClearsTheRequestOnlyWhenItRan) {
    const struct Case {
        const char* name;
        const char* request;
        bool viewHasRows;
        bool exported;
        const char* requestAfter;
    } cases[] = {
        {"requested", "1", true, true, "0"},
        {"requested, nothing to export", "1", false, false, "1"},
        {"not requested", "0", true, false, "0"},
    };
    start();
    ASSERT_EQ(timer().objectName(), "t_ovcore");
    EXPECT_EQ(timer().interval(), 30000);
    EXPECT_TRUE(timer().isActive());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = agent.dir.path() / "export" / c.name;
        defineView(folder, c.viewHasRows);
        setting("EXPORT", "manualCSVExport", c.request);
        tick();
        finishRun();
        EXPECT_EQ(test::FilesIn(folder).size(), c.exported ? 1u : 0u) << coreSyncLog();
        EXPECT_EQ(manualCSVExport(), c.requestAfter);
    }
    // Unconfigured runs get no interval from anybody: the timer stays as it was.
    EXPECT_EQ(timer().interval(), 30000);
    EXPECT_EQ(coreSyncLog().find("CoreSyncThreadTerminated"), std::string::npos);
}

TEST_F(CoreSyncTimerTest, AnIntervalBelowTheMinimumSetsTheMinimumAndIsLoggedAfterEveryRun) {
    configureService();
    service.interval(5000);
    start();
    for (int run = 0; run < 2; ++run) {
        tick();
        finishRun();
        EXPECT_EQ(timer().interval(), 10000);
        EXPECT_TRUE(timer().isActive());
    }
    EXPECT_EQ(service.calls(), 2);
    const std::string lines = std::string(kChanged) +
                              "Changed timer interval from 30000 to 10000\n" + kChanged +
                              "Ignored received interval of 5000 (min interval is 10000)\n" +
                              kChanged + "Changed timer interval from 10000 to 10000\n" + kChanged +
                              "Ignored received interval of 5000 (min interval is 10000)\n";
    EXPECT_NE(coreSyncLog().find(lines), std::string::npos) << coreSyncLog();
}

TEST_F(CoreSyncTimerTest, ATickDuringARunStartsNoSecondRunButStillExports) {
    configureService();
    service.interval(60000);
    service.hold();
    start();
    tick();
    ASSERT_TRUE(service.waitForCall());
    ASSERT_TRUE(handler->coreSync()->thread().Running());

    const fs::path folder = agent.dir.path() / "export";
    defineView(folder, true);
    setting("EXPORT", "manualCSVExport", "1");
    tick();
    EXPECT_EQ(test::FilesIn(folder).size(), 1u) << coreSyncLog();
    EXPECT_EQ(manualCSVExport(), "0");

    service.release();
    finishRun();
    EXPECT_EQ(service.calls(), 1);
    EXPECT_EQ(timer().interval(), 60000);
    const std::string log = coreSyncLog();
    const std::string line = std::string(kChanged) + "Changed timer interval from 30000 to 60000\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

// A long import occupies the task thread: a tick starts its run all the same, and the run's
// end reaches the timer before the import is over.
TEST_F(CoreSyncTimerTest, ATickStartsARunWhileALongTaskOccupiesTheTaskThread) {
    configureService();
    service.interval(60000);
    start();
    struct Gate {
        std::promise<void> open;
        bool opened = false;
        void release() {
            if (!opened) {
                opened = true;
                open.set_value();
            }
        }
        ~Gate() { release(); }  // a failing test must not leave the task thread waiting
    } gate;
    std::promise<void> entered;
    handler->runTask("long import", [&entered, released = gate.open.get_future().share()] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();

    ASSERT_TRUE(QMetaObject::invokeMethod(&timer(), "timeout", Qt::DirectConnection));
    EXPECT_TRUE(service.waitForCall());
    finishRun();
    EXPECT_EQ(service.calls(), 1);
    EXPECT_EQ(timer().interval(), 60000);
    EXPECT_EQ(handler->runTask("probe", [] {}), TaskRunner::Queued::AfterRunning);
    gate.release();
    drain();
}

// The run takes the data module's values as the task thread last copied them (at start, and
// then with every tick's job): a changed value reaches the runs after the next tick.
TEST_F(CoreSyncTimerTest, ChangedSettingsReachTheLaterRuns) {
    configureService();
    start();
    handler->runTask("settings",
                     [this] { agent.dm.caFile = (agent.dir.path() / "no-such-ca.pem").string(); });
    tick();
    finishRun();
    const int calls = service.calls();
    tick();
    finishRun();
    EXPECT_EQ(service.calls(), calls) << "the run should no longer trust the service";
}
