// The booking platform's import in the agent: the cycle's step and the two menu items, bound
// as the program binds them, against the fake platform and the embedded school database.
#include <gtest/gtest.h>

#include <fstream>

#include "app/cycle/check_cycle.h"
#include "app/cycle/default_tasks.h"
#include "app/cycle/menu_tasks.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "net/fake_server.h"
#include "platform/fake_partner.h"
#include "platform/fake_platform.h"
#include "support/agent_fixture.h"
#include "support/platform_document.h"
#include "support/school_db.h"

using namespace ov;
using State = TaskReport::State;
using ov::test::FakePlatform;

namespace {

// The fixture connects a data module to the test school database, with a fixed clock and a
// recording sink. The ini points its probe URL at a fake server that answers 200. The shop
// settings hold the fake platform's URL and login, and the platform serves two bookings of one
// item each.
struct PlatformStepTest : testing::Test {
    test::SchoolDb db;
    test::TempDir dir;
    test::FakeServer probe{test::FakeServer::Scheme::Http};
    FakePlatform platform;
    FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 0}}};
    RecordingMessageSink sink;
    std::unique_ptr<Tdm_data> dm;

    void SetUp() override {
        probe.reply("GET", "/", 200, "ok");
        std::ofstream(dir.path() / "ov_import.ini")
            << "[POP]\npopserver=\n[INTERNET]\nprobeUrl1=" << probe.url("/") << "\n";
        // The ini is written before the data module is created over the same directory.
        dm = std::make_unique<Tdm_data>(dir.path(), &clock);
        db.configure(*dm);
        dm->setMessageSink(sink);
        dm->caFile = platform.caFile().string();
        auto conn = dm->CreateDefaultConnection();
        test::WriteShopSetting(*conn, "EcommerceURL", platform.interfaceUrl());
        test::WriteShopSetting(*conn, "EcommerceUsername", platform.options().username);
        test::WriteShopSetting(*conn, "EcommercePassword", platform.options().password);
        test::PlatformDocumentShape shape;
        shape.bookings = 2;
        shape.itemsPerBooking = 1;
        // Two bookings with one item each are why the tests expect 2 order lines and 2 confirmed
        // bookings.
        platform.setDocument(FakePlatform::Route::Bookings, test::PlatformDocument(shape));
    }

    CycleSummary check() {
        // The cycle runs with the same default tasks the program uses. The millisecond callback
        // does nothing, so the check returns without pausing.
        CheckCycle cycle(*dm, DefaultCycleTasks(*dm), [](std::chrono::milliseconds) {});
        return cycle.Check();
    }

    // Finds a step by name. It throws if the step is missing, so the test fails with that name
    // instead of reading a missing entry.
    static const TaskReport& stepOf(const CycleSummary& s, const std::string& name) {
        for (const auto& st : s.steps) {
            if (st.name == name) {
                return st;
            }
        }
        throw std::runtime_error("no step " + name);
    }

    // Builds the menu exactly as the program does and looks up the caption as if it were typed in.
    // It throws if no task has that name.
    RunReport run(const char* caption, const MenuTask::Files& files = {}) {
        const auto tasks = MenuTasks(*dm, DefaultCycleTasks(*dm));
        const MenuTask* task = FindMenuTask(tasks, caption);
        if (task == nullptr) {
            throw std::runtime_error(std::string("no task ") + caption);
        }
        return RunMenuTask(*dm, *task, files);
    }
};

}  // namespace

TEST_F(PlatformStepTest, TheCycleRunsTheImportBehindItsSwitchAndCountsIt) {
    const CycleSummary off = check();
    // With importPlatformOV off, the step is skipped and no token is ever requested from the
    // platform.
    EXPECT_EQ(stepOf(off, "CheckPlatformBookings").state, State::Skipped);
    EXPECT_TRUE(platform.tokenBodies().empty());

    dm->importPlatformOV = true;
    const CycleSummary s = check();
    const TaskReport& step = stepOf(s, "CheckPlatformBookings");
    EXPECT_EQ(step.state, State::Ran) << step.outcome;
    EXPECT_EQ(step.counts.at("orderLines"), 2);
    EXPECT_EQ(step.counts.at("bookingsConfirmed"), 2);
    EXPECT_NE(s.toText().find("bookingsConfirmed=2"), std::string::npos) << s.toText();
    // Both bookings are confirmed in one request to the platform.
    EXPECT_EQ(platform.confirmations().size(), 1u);
    // The database connection is closed again once the cycle ends.
    EXPECT_FALSE(dm->ib_db.connected());
}

// A token the platform refuses is the cycle's to handle: it ends with its warning.
TEST_F(PlatformStepTest, ARefusedTokenEndsTheCycle) {
    dm->importPlatformOV = true;
    platform.setTokenAnswer(FakePlatform::TokenAnswer::Refuse);
    const CycleSummary s = check();
    EXPECT_TRUE(s.endedEarly);
    EXPECT_EQ(s.exitCode(), 2);
    ASSERT_FALSE(sink.messages().empty());
    // rfind starting at position 0 checks that the last message begins with the connection error
    // followed by CRLF.
    EXPECT_EQ(sink.messages().back().text.rfind("Fehler beim Verbindungsaufbau\r\n", 0), 0u);
    EXPECT_FALSE(dm->ib_db.connected());
}

TEST_F(PlatformStepTest, TheMenuItemsRunByHand) {
    const RunReport token = run("Test Platform Authentication");
    EXPECT_EQ(token.exitCode(), 0) << token.toText();
    EXPECT_EQ(token.messages, std::vector<std::string>{"Finished"});

    platform.setTokenAnswer(FakePlatform::TokenAnswer::Refuse);
    // The lowercase spelling finds the same task. A refused token gives exit code 1 and a single
    // message that is not "Finished".
    const RunReport refused = run("test platform authentication");
    EXPECT_EQ(refused.exitCode(), 1) << refused.toText();
    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_NE(refused.messages[0], "Finished");
    // Puts back the normal token answer so the file import that follows can authenticate.
    platform.setTokenAnswer(FakePlatform::TokenAnswer::Token);

    const auto file = dir.path() / "bookings.json";
    // Writes a one-booking document to a file, so the import has one row to insert.
    std::ofstream(file) << test::PlatformDocument({.bookings = 1, .itemsPerBooking = 1});
    const RunReport json = run("Platform-JSON", {file});
    EXPECT_EQ(json.exitCode(), 0) << json.toText();
    EXPECT_NE(json.toText().find("rowsInserted=1"), std::string::npos) << json.toText();
    // Importing from a file confirms nothing with the platform.
    EXPECT_TRUE(platform.confirmations().empty());
    // Run with no files, the file import reports that it needs them.
    EXPECT_EQ(run("Platform-JSON").step.outcome, "needs the files to read");
}

// The tray item and `ov_import run` reach the partner export's report of deleted participants:
// it connects, posts the missing ids, records them and disconnects again.
TEST_F(PlatformStepTest, TheDeletedParticipantsItemReportsTheMissingIds) {
    test::FakePartner partner{platform};
    {
        // The demo participants end at 4: ids 5 to 7 belonged to deleted ones.
        auto conn = dm->CreateDefaultConnection();
        db::Transaction tx(*conn);
        // Restarting the generator at 7 makes ids 5 to 7 count as missing, since the demo
        // participants end at 4.
        db::Query(tx, "ALTER SEQUENCE gen_tn_id RESTART WITH 7").execute();
        tx.commit();
    }
    const RunReport r = run("Kadenzos gelöschte Teilnehmer");
    EXPECT_EQ(r.exitCode(), 0) << r.toText();
    EXPECT_EQ(r.messages, std::vector<std::string>{"Finished"});
    EXPECT_EQ(r.step.counts.at("ids"), 3) << r.toText();
    // All three missing ids are posted in a single request body.
    EXPECT_EQ(partner.bodies(test::FakePartner::kDelete), std::vector<std::string>{"[5,6,7]"});
    EXPECT_FALSE(dm->ib_db.connected());

    // Recorded as reported: typed in ASCII, the item finds nothing left to send.
    const RunReport again = run("Kadenzos geloeschte Teilnehmer");
    EXPECT_EQ(again.exitCode(), 0) << again.toText();
    EXPECT_EQ(again.step.outcome, "nothing to send");
    EXPECT_EQ(partner.bodies(test::FakePartner::kDelete).size(), 1u);
}
