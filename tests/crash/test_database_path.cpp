// A school whose folder has an umlaut in its name: the real program creates ("init-db") and
// opens ("check") its database there, embedded and through a server, whatever locale it was
// started with. Services and cron jobs run it under LANG=C, where the client library would
// take database paths for ASCII.
//
// The server rows need a server (scripts/fbserver, OV_TEST_FB_* in the environment) and are
// skipped without one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/database.h"
#include "net/fake_server.h"
#include "support/case_name.h"
#include "support/child_process.h"
#include "support/school_db.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kLongest{120'000};
constexpr const char* kSchoolFolder = "Skischule Österreich";
constexpr const char* kDatabaseName = "Schüler.fdb";

struct PathCase {
    std::string name;
    bool server;
    bool create;         // init-db, else a check cycle on an existing database
    std::string locale;  // LANG and LC_ALL of the program

    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

// The private server of scripts/fbserver, as its env file names it.
struct Server {
    std::string prefix;  // "localhost/PORT:"
    std::string user = "SYSDBA";
    std::string password;
    fs::path folder;
};

std::optional<Server> ConfiguredServer() {
    const char* server = std::getenv("OV_TEST_FB_SERVER");
    const char* folder = std::getenv("OV_TEST_FB_DBDIR");
    if (server == nullptr || *server == '\0' || folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    Server s;
    s.prefix = std::string(server) + ":";
    s.folder = folder;
    if (const char* pw = std::getenv("OV_TEST_FB_PASSWORD")) {
        s.password = pw;
    }
    if (const char* user = std::getenv("OV_TEST_FB_USER")) {
        s.user = user;
    }
    return s;
}

class DatabasePathTest : public testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        const PathCase& c = GetParam();
        if (c.server) {
            server_ = ConfiguredServer();
            if (!server_) {
                GTEST_SKIP() << "OV_TEST_FB_SERVER is not set";
            }
            // The server may open files only below its own folder.
            serverFolder_ = server_->folder / ("path_" + fs::path(dir_.path()).filename().string());
            fileFolder_ = serverFolder_ / kSchoolFolder;
        } else {
            fileFolder_ = dir_.path() / kSchoolFolder;
        }
        fs::create_directories(fileFolder_);
        fs::create_directories(data_);
        file_ = fileFolder_ / kDatabaseName;
        database_ = (server_ ? server_->prefix : std::string()) + file_.string();
        probe_.on("GET", "/probe", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
    }

    void TearDown() override {
        if (!serverFolder_.empty()) {
            std::error_code ec;
            fs::remove_all(serverFolder_, ec);
        }
    }

    db::ConnectParams params() const {
        return server_ ? db::ConnectParams{database_, server_->user, server_->password, ""}
                       : db::ConnectParams{database_, "SYSDBA", "", ""};
    }

    // The program under the case's locale; the server's password, where init-db needs one,
    // comes from the environment as with the server's own tools.
    test::RunResult runProgram(const std::vector<std::string>& args) {
        const PathCase& c = GetParam();
        std::vector<std::string> envArgs = {"LANG=" + c.locale, "LC_ALL=" + c.locale};
        if (server_) {
            envArgs.push_back("ISC_USER=" + server_->user);
            envArgs.push_back("ISC_PASSWORD=" + server_->password);
        }
        envArgs.emplace_back(OV_IMPORT_EXE);
        envArgs.insert(envArgs.end(), args.begin(), args.end());
        return test::RunToEnd("/usr/bin/env", envArgs, dir_.path(), kLongest);
    }

    // The agent's INI: this database, and the internet probe answered on 127.0.0.1.
    void writeIni() {
        std::ofstream(data_ / "ov_import.ini")
            << "[POP]\npopserver=\n[INTERNET]\nprobeUrl1=" << probe_.url("/probe")
            << "\nprobeUrl2=" << probe_.url("/probe") << "\nprobeUrl3=" << probe_.url("/probe")
            << "\n";
        Tdm_data dm(data_);
        dm.dbFile = database_;
        dm.connectUsr = params().user;
        dm.connectPwd = params().password;
        dm.WriteIniFile();
    }

    test::TempDir dir_;
    fs::path data_ = dir_.path() / kSchoolFolder / "data";
    std::optional<Server> server_;
    fs::path serverFolder_;
    fs::path fileFolder_;
    fs::path file_;
    std::string database_;
    test::FakeServer probe_{test::FakeServer::Scheme::Http};
};

TEST_P(DatabasePathTest, TheProgramCreatesAndOpensTheSchoolDatabase) {
    const PathCase& c = GetParam();
    if (c.create) {
        const auto r = runProgram({"init-db", database_});
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(fs::exists(file_)) << r.output;
    } else {
        // The school database as the tests make it, put where the school keeps it.
        const test::SchoolDb school;
        fs::copy_file(school.file(), file_);
        writeIni();
        const auto r = runProgram({"check", "--data", data_.string()});
        const auto summary = nlohmann::json::parse(test::readFile(data_ / "last_cycle.json"),
                                                   nullptr, /*allow_exceptions=*/false);
        ASSERT_TRUE(summary.is_object()) << r.output;
        EXPECT_TRUE(summary.value("started", false)) << r.output;
        bool connected = false;
        for (const auto& step : summary.at("steps")) {
            if (step.value("name", "") == "ConnectDB") {
                connected = step.value("state", "") == "ran";
                EXPECT_TRUE(connected) << step.dump();
            }
        }
        EXPECT_TRUE(connected) << r.output;
    }
    // What was made or opened there is the school database, under exactly that name.
    db::Connection conn(params());
    EXPECT_EQ(
        db::SelectValue<std::int64_t>(
            conn, "SELECT COUNT(*) FROM rdb$relations WHERE rdb$relation_name = 'TEILNEHMER'", -1),
        1);
    EXPECT_EQ(db::SelectValue<std::string>(conn, "SELECT TRIM(mon$database_name) FROM mon$database",
                                           std::string()),
              file_.string());
}

std::vector<PathCase> PathCases() {
    std::vector<PathCase> cases;
    for (const bool server : {false, true}) {
        for (const bool create : {true, false}) {
            for (const std::string locale : {"C", "C.UTF-8"}) {
                std::string name = std::string(server ? "Server" : "Embedded") +
                                   (create ? "Create" : "Open") +
                                   (locale == "C" ? "LangC" : "LangCUtf8");
                cases.push_back({name, server, create, locale});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Locales, DatabasePathTest, testing::ValuesIn(PathCases()),
                         test::CaseName{});

}  // namespace
}  // namespace ov
