// The running agent and the people (or programs) that change its INI file meanwhile: the
// agent as a headless service in a process of its own, a cycle every second, and changes
// made from outside between its cycles.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/ini_file.h"
#include "net/fake_server.h"
#include "support/agent_fixture.h"
#include "support/child_process.h"
#include "support/school_db.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kLongest{120'000};

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

struct HeadlessAgent {
    test::TempDir dir;
    test::SchoolDb db;
    test::FakeServer probe{test::FakeServer::Scheme::Http};
    fs::path data = dir.path() / "data";
    fs::path out = dir.path() / "agent.out";
    std::unique_ptr<test::ChildProcess> child;

    HeadlessAgent() {
        probe.reply("GET", "/", 200, "ok");
        fs::create_directories(data);
        std::ofstream(data / "ov_import.ini")
            << "[DEFAULT]\ninterval=1\n[POP]\npopserver=\n[INTERNET]\nprobeUrl1=" << probe.url("/")
            << "\nprobeUrl2=" << probe.url("/") << "\nprobeUrl3=" << probe.url("/") << "\n";
        test::WriteAgentIni(db, data);
        child = std::make_unique<test::ChildProcess>(
            fs::path(OV_IMPORT_EXE),
            std::vector<std::string>{"--headless", "--data", data.string()}, data, out,
            dir.path() / "agent.err");
    }

    std::string output() const {
        return test::readFile(out) + test::readFile(dir.path() / "agent.err");
    }
    std::size_t cyclesDone() const { return countOf(test::readFile(out), "SetLastUpdateTime"); }

    // Waits until `n` cycles have written their update time; false when the agent ended or
    // took longer than any cycle may.
    bool waitForCycles(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + kLongest;
        while (cyclesDone() < n) {
            if (!child->running() || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    void stop() {
        ::kill(child->pid(), SIGTERM);
        if (!child->wait(kLongest)) {
            child->kill();
        }
    }
};

}  // namespace

// Before, every cycle wrote the whole file from what the agent had read at its start, so
// "ov_import set-db" or any other change made while the service ran was undone a second later.
TEST(IniEditsWhileTheAgentRuns, SurviveTheNextCycles) {
    HeadlessAgent agent;
    ASSERT_TRUE(agent.waitForCycles(1)) << agent.output();

    const fs::path ini = agent.data / "ov_import.ini";
    const auto setDb = test::RunToEnd(
        fs::path(OV_IMPORT_EXE),
        // --no-test: the running agent may hold the embedded database at this moment.
        {"set-db", "--data", agent.data.string(), "--db", agent.db.database(), "--role", "AUSSEN",
         "--no-test"},
        agent.dir.path(), kLongest);
    ASSERT_EQ(setDb.status, 0) << setDb.output;
    IniFile(ini).writeString("NOTIZEN", "vonAussen", "bleibt");
    const std::size_t afterEdit = agent.cyclesDone();

    ASSERT_TRUE(agent.waitForCycles(afterEdit + 2)) << agent.output();
    agent.stop();

    const IniFile after(ini);
    EXPECT_EQ(after.readString("DB", "connectRole", ""), "AUSSEN");
    EXPECT_EQ(after.readString("NOTIZEN", "vonAussen", ""), "bleibt");
    EXPECT_NE(after.readString("DEFAULT", "lastUpdateTime", ""), "");
    EXPECT_EQ(after.readInteger("DEFAULT", "interval", 0), 1);
}
