// A termination signal stops the real program ("ov_import check") while a shop hangs: the
// program ends on its own, says it was cancelled, and leaves the database undamaged; a second
// signal ends it at once. The shop answers the order request with a head and then nothing, and
// the INI sets no read time-out, so without the stop the child would wait for ever.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/db/connection.h"
#include "net/fake_server.h"
#include "shop/ov_shop_interface.h"
#include "support/agent_fixture.h"
#include "support/child_process.h"
#include "support/school_db.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A safety net for a child that hangs (the fault this file is about), not a measured time.
constexpr milliseconds kLongest{60'000};

struct HungShopSite {
    test::TempDir dir;
    test::SchoolDb db;
    test::FakeServer shop{test::FakeServer::Scheme::Http};
    fs::path data = dir.path() / "data";

    HungShopSite() {
        shop.reply("GET", "/probe", 200, "ok");
        shop.on("POST", test::kOvOrdersPath,
                shop.misbehaving(test::FakeServer::Misbehaviour::HeadersThenNothing));
        fs::create_directories(data);
        std::ofstream(data / "ov_import.ini")
            << "[DEFAULT]\nimportShopOV=1\nlogImport=1\nreadTimeout=-1\ninterval=1\n"
            << "[POP]\npopserver=\n"
            << "[INTERNET]\nprobeUrl1=" << shop.url("/probe")
            << "\nprobeUrl2=" << shop.url("/probe") << "\nprobeUrl3=" << shop.url("/probe") << "\n";
        test::WriteAgentIni(db, data);
        db::Connection conn(db.params());
        test::WriteShopLogin(conn, shop.url("/"), "schule", "stop-test-pw");
    }

    // "check", or "--headless" (whose first cycle starts after the INI's one second).
    std::unique_ptr<test::ChildProcess> start(const std::string& mode = "check") {
        return std::make_unique<test::ChildProcess>(
            fs::path(OV_IMPORT_EXE), std::vector<std::string>{mode, "--data", data.string()}, data,
            dir.path() / "out.txt", dir.path() / "err.txt");
    }
    // Returns once the child waits for the shop's answer.
    void waitForOrderRequest(test::ChildProcess& child) {
        while (test::RequestsTo(shop, test::kOvOrdersPath).empty() && child.running()) {
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    std::string out() const { return test::readFile(dir.path() / "out.txt"); }
    std::string err() const { return test::readFile(dir.path() / "err.txt"); }
    std::string statusLog() const { return test::readFile(data / "log_status.txt"); }

    void expectUndamaged() {
        const auto r = test::RunToEnd(
            OV_GFIX, {"-validate", "-full", "-no_update", "-user", "SYSDBA", db.file().string()},
            dir.path(), kLongest);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(std::regex_search(r.output, std::regex("errors\\s*:"))) << r.output;
    }
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(StopSignal, EndsAHungCycleAsACancellationAndLeavesTheDatabaseConsistent) {
    struct Case {
        const char* mode;
        int sig;
        int exitStatus;
    };
    const Case cases[] = {
        {"check", SIGTERM, 128 + SIGTERM},
        {"check", SIGINT, 128 + SIGINT},
        {"check", SIGHUP, 128 + SIGHUP},
        {"--headless", SIGTERM, 0},  // the service ends as it should on a stop
    };
    for (const auto& [mode, sig, exitStatus] : cases) {
        SCOPED_TRACE(std::string(mode) + " " + strsignal(sig));
        HungShopSite site;
        auto child = site.start(mode);
        site.waitForOrderRequest(*child);
        ASSERT_TRUE(child->running()) << site.out() << site.err();
        ASSERT_EQ(::kill(child->pid(), sig), 0);

        const auto status = child->wait(kLongest);
        ASSERT_TRUE(status.has_value()) << "the signal did not end the check";
        EXPECT_FALSE(child->killedBySignal());
        EXPECT_EQ(*status, exitStatus) << site.err();
        const std::string out = site.out();
        const std::string err = site.err();
        // The summary names the shop step as cancelled, not as a refused document.
        EXPECT_TRUE(has(out, "cancelled: HTTP request to 127.0.0.1")) << out;
        EXPECT_FALSE(has(out + err, "refused")) << out << err;
        EXPECT_TRUE(has(out, "cycle ended early after")) << out;
        EXPECT_FALSE(has(out, "SetLastUpdateTime")) << "no step after the stop: " << out;
        EXPECT_TRUE(has(err, std::string(strsignal(sig)) + ": stopping the work in progress"))
            << err;
        const std::string stopped = std::string("stopped on request (") + strsignal(sig) +
                                    "); work in progress was rolled back, the database is "
                                    "consistent";
        EXPECT_TRUE(has(err, stopped)) << err;
        const std::string log = site.statusLog();
        EXPECT_TRUE(has(log, "[checkOnlineOrdersOV_Cancelled]")) << log;
        EXPECT_TRUE(has(log, stopped)) << log;
        child.reset();
        site.expectUndamaged();
    }
}

// Two signals at once: the second is read while the first is being handled and ends the
// process on the spot, whatever the first had still to do.
TEST(StopSignal, ASecondSignalEndsTheProcessAtOnce) {
    HungShopSite site;
    auto child = site.start();
    site.waitForOrderRequest(*child);
    ASSERT_TRUE(child->running()) << site.out() << site.err();
    ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(child->pid(), SIGINT), 0);

    const auto status = child->wait(kLongest);
    ASSERT_TRUE(status.has_value()) << "two signals did not end the check";
    EXPECT_FALSE(child->killedBySignal());
    EXPECT_TRUE(*status == 128 + SIGTERM || *status == 128 + SIGINT) << *status;
    const std::string err = site.err();
    EXPECT_TRUE(has(err, "a second signal, ending at once")) << err;
    EXPECT_FALSE(has(err, "stopped on request")) << "the second signal did not wait: " << err;
    child.reset();
    site.expectUndamaged();
}

}  // namespace
}  // namespace ov
