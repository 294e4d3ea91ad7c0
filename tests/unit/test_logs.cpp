/*
 * Tests the logging, log rotation and INI time handling of Tdm_data and its global object. The
 * LogTest fixture builds each Tdm_data on a temporary folder with a clock fixed at 17.12.2026
 * 10:05:09. Every timestamp in a log line is therefore known, and whole lines can be compared. Log
 * files are created in the data module's folder and read back with readFile.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/datamod.h"
#include "support/school_db.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

using ov::test::readFile;

// Creates or overwrites p with exactly the given number of bytes, used to put a log right at or
// over its size limit.
void writeSize(const fs::path& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

struct LogTest : testing::Test {
    test::TempDir dir;
    FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 0}}};
    // Declared after dir and clock so that both exist when the data module is built from them.
    Tdm_data dm{dir.path(), &clock};
};

}  // namespace

TEST_F(LogTest, StatusLogOnlyWhenSwitchedOn) {
    // With logImport off, LogDebugMsg writes nothing and does not even create the file.
    dm.LogDebugMsg("checkOnlineOrdersOV_Exception.Message", "kaputt");
    EXPECT_FALSE(fs::exists(dir.path() / "log_status.txt"));
    dm.logImport = true;
    dm.LogDebugMsg("checkOnlineOrdersOV_Exception.Message", "kaputt");
    EXPECT_EQ(readFile(dir.path() / "log_status.txt"),
              "17.12.2026 10:05:09 [checkOnlineOrdersOV_Exception.Message]\t kaputt\n");
}

TEST_F(LogTest, LineLogsHaveTheirFormats) {
    dm.global.LogCoreSync("INFO", "TOVCoreSyncSingle.SendFile", "sent");
    dm.global.LogPlarvo("ERR", "TPlarvoToken.Send", "no mail");
    dm.global.LogBenchmark("INFO", "TOVBenchmark.Export", "ok");
    EXPECT_EQ(readFile(dir.path() / "log_ovcore_sync.txt"),
              "[17.12.2026 10:05:09] [INFO] :: TOVCoreSyncSingle.SendFile :: sent\n");
    EXPECT_EQ(readFile(dir.path() / "log_plarvo.txt"),
              "[17.12.2026 10:05:09] [ERR] :: TPlarvoToken.Send :: no mail\n");
    EXPECT_TRUE(fs::exists(dir.path() / "log_benchmark.txt"));

    dm.global.LogPerformance("Shop", true, 12.5);
    // LogPerformance writes only in debug mode.
    EXPECT_FALSE(fs::exists(dir.path() / "performance_log.txt")) << "written without debug";
    dm.global.setDebugMode(true);
    dm.global.LogPerformance("Shop", true, 12.5);
    dm.global.LogPerformance("OSC", false, 0);
    // true is logged as -1 and false as 0; the time uses the locale's decimal comma and drops a
    // zero fraction.
    EXPECT_EQ(readFile(dir.path() / "performance_log.txt"),
              "[17.12.2026 10:05:09] :: Shop :: was executed = -1 :: execution time = 12,5ms\n"
              "[17.12.2026 10:05:09] :: OSC :: was executed = 0 :: execution time = 0ms\n");
}

TEST_F(LogTest, StatusLogRotatesToTheFirstFreeNumber) {
    const auto status = dir.path() / "log_status.txt";
    writeSize(status, 1'000'000);
    // Rotation starts only above 1,000,000 bytes.
    dm.CheckFileSizeLog(status);
    EXPECT_EQ(fs::file_size(status), 1'000'000u) << "a file at the limit stays";

    writeSize(status, 1'000'001);
    writeSize(dir.path() / "log_status001.txt", 3);
    // log_status001.txt is taken, so the oversized file moves to 002, the first free number, and
    // the taken file keeps its content.
    dm.CheckFileSizeLog(status);
    EXPECT_FALSE(fs::exists(status));
    EXPECT_EQ(fs::file_size(dir.path() / "log_status002.txt"), 1'000'001u);
    EXPECT_EQ(fs::file_size(dir.path() / "log_status001.txt"), 3u);
    dm.CheckFileSizeLog(dir.path() / "missing.txt");  // nothing to do, no error
}

TEST_F(LogTest, ErrorLogStartsAfreshBeyondItsLimit) {
    const auto errors = dir.path() / "errorlog.txt";
    dm.connectUsr = "SYSDBA";
    // Above 5,000,000 bytes the error log is started anew instead of rotated; the new line holds
    // the timestamp, the connect user and the message.
    writeSize(errors, 5'000'001);
    dm.HandleException(std::runtime_error("boom"));
    const std::string text = readFile(errors);
    EXPECT_EQ(text.rfind("17.12.2026 10:05:09 [", 0), 0u) << text;
    EXPECT_NE(text.find(" / SYSDBA] \t boom\n"), std::string::npos) << text;
    // Fewer than 200 bytes shows the old content is gone.
    EXPECT_LT(text.size(), 200u);

    dm.LogException("second");
    EXPECT_NE(readFile(errors).find("second"), std::string::npos);
}

TEST_F(LogTest, WritersThatMustNotThrowSurviveAMissingFolder) {
    // The folder does not exist: the debug and exception writers swallow the failure, while
    // LogCoreSync reports it as system_error.
    Tdm_data lost(dir.path() / "gone", &clock);
    lost.logImport = true;
    EXPECT_NO_THROW(lost.LogDebugMsg("x", "y"));
    EXPECT_NO_THROW(lost.LogException("z"));
    EXPECT_THROW(lost.global.LogCoreSync("INFO", "a.b", "c"), std::system_error);
}

TEST_F(LogTest, ConcurrentAppendsKeepEveryLineWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes 400 lines of 200 copies of its own letter, so a line split by another
        // thread's write would mix letters or lose its prefix.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                dm.global.LogCoreSync("INFO", "T.thread" + std::to_string(t),
                                      std::string(200, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::istringstream lines(readFile(dir.path() / "log_ovcore_sync.txt"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // The last letter names the thread that wrote the line.
        const char c = line.back();
        ASSERT_EQ(line, "[17.12.2026 10:05:09] [INFO] :: T.thread" + std::to_string(c - 'a') +
                            " :: " + std::string(200, c));
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, UpdateTimesParseInTheLocaleOrFallBack) {
    // With no advertisement time set the result is midnight; text that is not a time falls back to
    // 00:00:01.
    EXPECT_EQ(dm.GetAdvertisementTime().time, (db::Time{0, 0, 0, 0}));
    dm.advertisementTime = "12:19:00";
    EXPECT_EQ(dm.GetAdvertisementTime().time, (db::Time{12, 19, 0, 0}));
    dm.advertisementTime = "mittags";
    EXPECT_EQ(dm.GetAdvertisementTime().time, (db::Time{0, 0, 1, 0}));

    dm.SetLastUpdateTime("16.12.2026 23:59:58");
    EXPECT_EQ(dm.lastUpdateTime, "00:00:00") << "the field is not changed by the write";
    EXPECT_EQ(dm.GetLastUpdateTime(), (LocalDateTime{{2026, 12, 16}, {23, 59, 58, 0}}));
    dm.SetLastUpdateTime("2026-12-16T23:59:58");  // not the locale's format
    // A value not in the locale's format reads back as the 00:00:01 fallback time.
    EXPECT_EQ(dm.GetLastUpdateTime().time, (db::Time{0, 0, 1, 0}));

    // WriteIniFile leaves the last update alone
    dm.SetLastUpdateTime("16.12.2026 08:00:00");
    dm.lastUpdateTime = "01.01.2000 00:00:00";
    // WriteIniFile must not write the lastUpdateTime field, so the stored date stays 16.12.2026.
    dm.WriteIniFile();
    EXPECT_EQ(dm.GetLastUpdateTime().date, (db::Date{2026, 12, 16}));
}

TEST_F(LogTest, LocaleCanBeOverriddenInTheIni) {
    // A LOCALE section in the INI overrides the settings used for the log timestamp and the
    // performance time.
    std::ofstream(dir.path() / "ov_import.ini")
        << "[LOCALE]\nshortDateFormat=yyyy-mm-dd\ndateSeparator=-\ndecimalSeparator=.\n";
    Tdm_data other(dir.path(), &clock);
    other.global.LogCoreSync("INFO", "a.b", "c");
    EXPECT_EQ(readFile(dir.path() / "log_ovcore_sync.txt").substr(0, 21), "[2026-12-17 10:05:09]");
    other.global.setDebugMode(true);
    other.global.LogPerformance("x", true, 1.5);
    EXPECT_NE(readFile(dir.path() / "performance_log.txt").find("= 1.5ms"), std::string::npos);
}

TEST_F(LogTest, ProxyPasswordIsWrittenEncipheredAndOldClearValuesStillRead) {
    std::ofstream(dir.path() / "ov_import.ini") << "[PROXY]\nproxypw=clear-secret\n";
    Tdm_data old(dir.path(), &clock);
    EXPECT_EQ(old.proxyPW, "clear-secret");
    old.WriteIniFile();
    // After WriteIniFile the clear password no longer appears in the file, yet a new module still
    // reads the same value.
    EXPECT_EQ(readFile(dir.path() / "ov_import.ini").find("clear-secret"), std::string::npos);
    Tdm_data again(dir.path(), &clock);
    EXPECT_EQ(again.proxyPW, "clear-secret");
}

TEST_F(LogTest, AttachmentsGoBesideTheDataFolderByMonth) {
    fs::create_directories(dir.path() / "data");
    Tdm_data inner(dir.path() / "data", &clock);
    const auto folder = inner.GetAttachPath();
    // The attachment folder is Attach beside the data folder, then the clock's year and month;
    // GetAttachPath also creates it.
    EXPECT_EQ(folder, (dir.path() / "Attach" / "2026" / "12" / "").lexically_normal());
    EXPECT_TRUE(fs::is_directory(folder));
}
