// The monthly key figures: which month is due, the script, its upload to a real FTP server on
// 127.0.0.1 and what is stored afterwards, against the embedded school database.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/datamod.h"
#include "core/db/database.h"
#include "core/ini_secrets.h"
#include "core/settings.h"
#include "statistics/ftp_server.h"
#include "statistics/key_figures.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"

namespace ov::test {
namespace {

// Every test moment is 10:30 on the given day, so only the date decides which month is due.
LocalDateTime On(int year, int month, int day) {
    return LocalDateTime{{year, month, day}, {10, 30, 0, 0}};
}

// Binary mode keeps the CRLF line ends that the expected Line() strings contain.
std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds one expected statement exactly as the export writes it, ending in CRLF. The project
// defaults to the 4711 the fixture stores; for example, Line(1, "01.11.2025", 2) expects value 2
// for key figure 1 on 1 November.
std::string Line(int kennzahl, const std::string& datum, std::int64_t wert,
                 const std::string& project = "4711") {
    return "UPDATE OR INSERT INTO KENNZAHLWERTE (ID_KENNZAHL, DATUM, WERT, ID_PROJEKT) VALUES (" +
           std::to_string(kennzahl) + ", '" + datum + "', " + std::to_string(wert) + ", " +
           project + ") MATCHING (ID_KENNZAHL, DATUM, ID_PROJEKT);\r\n";
}

// Matches whole lines exactly, so "STOR x" does not match "STOR xy".
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A school with project number 4711 on the given day, its FTP account in the INI.
class KeyFiguresTest : public ::testing::Test {
protected:
    // The fixture clock defaults to 3 December 2025. The project number goes into app_settings
    // before any test runs, because file names and statements use it.
    explicit KeyFiguresTest(LocalDateTime today = On(2025, 12, 3)) : agent(today, "data") {
        agent.exec("UPDATE app_settings SET val = '4711' WHERE ident = 'ssProjectNr'");
    }

    // Points the key-figure INI section at the given server. An empty user or password means the
    // server's own account. tls is the numeric ftpTLS setting: 0 for plain, and 1 for explicit or
    // 2 for implicit, as the TLS tests use it. The CA file comes from the server, so its
    // certificate is trusted.
    void useServer(const FtpServer& ftp, int tls = 0, const std::string& user = "",
                   const std::string& password = "") {
        IniFile& ini = *agent.dm.defaultIni;
        ini.writeString("KEYFIGURES", "ftpHost", ftp.host());
        ini.writeInteger("KEYFIGURES", "ftpPort", ftp.port());
        ini.writeString("KEYFIGURES", "ftpUser", user.empty() ? ftp.user() : user);
        WriteIniSecret(ini, *FindIniSecret("KEYFIGURES", "ftpPassword"),
                       password.empty() ? ftp.password() : password);
        ini.writeInteger("KEYFIGURES", "ftpTLS", tls);
        agent.dm.caFile = ftp.caFile().string();
    }

    // lkz selects the separate setting kept for the LKZ export, so the monthly date and the LKZ
    // date move independently.
    void lastExport(const std::string& value, bool lkz = false) {
        WriteSchoolSetting(*agent.check, "ADVANCED_DB",
                           lkz ? "KeyFiguresLastExportLKZ" : "KeyFiguresLastExport", value);
    }
    // Reads over a connection of its own, so the value comes from the database rather than through
    // agent.check.
    std::string storedLastExport(bool lkz = false) {
        auto conn = agent.dm.CreateDefaultConnection();
        return VarToStr(ReadSetting(*conn, "ADVANCED_DB",
                                    lkz ? "KeyFiguresLastExportLKZ" : "KeyFiguresLastExport", ""));
    }
    std::int64_t generator(const std::string& name) {
        // GEN_ID with step 0 reads the generator without moving it; -1 means no value came back.
        return db::SelectValue<std::int64_t>(
            *agent.check, "SELECT GEN_ID(" + name + ", 0) FROM rdb$database", -1);
    }
    std::vector<std::string> messages() {
        // The texts of the messages the agent showed, in order.
        std::vector<std::string> texts;
        for (const auto& m : agent.sink.messages()) {
            texts.push_back(m.text);
        }
        return texts;
    }
    // Replaces the school's LKZ procedure by one with fixed rows.
    void fixedLkzRows() {
        // Four fixed rows: a December value, a null value, a November value and a December zero.
        // The tests check that the null row is dropped, the zero is kept and the November row is
        // written only for some dates.
        agent.exec(
            "CREATE OR ALTER PROCEDURE SP_GEN_LKZ RETURNS (kennzahl INTEGER, datum DATE, wert "
            "INTEGER) AS BEGIN "
            "kennzahl = 2926960; datum = '2025-12-01'; wert = 42; SUSPEND; "
            "kennzahl = 2926961; datum = '2025-12-01'; wert = NULL; SUSPEND; "
            "kennzahl = 2926965; datum = '2025-11-01'; wert = 7; SUSPEND; "
            "kennzahl = 2926962; datum = '2025-12-01'; wert = 0; SUSPEND; END");
    }

    AgentFixture agent;
};

// ---- which month is due ----

struct DateCase {
    const char* name;
    bool lkz;
    // The stored last-export date in dd.mm.yyyy form; an empty string means never exported.
    const char* stored;
    LocalDateTime today;
    // nullopt when nothing is due yet.
    std::optional<db::Date> expected;
};

class DetermineDateTest : public ::testing::TestWithParam<DateCase> {};

// Each case gets a fresh agent on its own day, so cases share no stored setting.
TEST_P(DetermineDateTest, MonthDue) {
    const DateCase& c = GetParam();
    AgentFixture agent(c.today);
    WriteSchoolSetting(*agent.check, "ADVANCED_DB",
                       c.lkz ? "KeyFiguresLastExportLKZ" : "KeyFiguresLastExport", c.stored);
    EXPECT_EQ(TKeyFigures(agent.dm).DetermineDate(c.lkz), c.expected);
}

// Monthly export: the month after the stored one becomes due once today lies past it. For example,
// 15.10.2025 gives 15.11.2025 on 1 December but nothing on 20 November. Several missed months come
// one at a time (20.08 gives 20.09), and a day the month lacks is clamped (31.01 gives 28.02). LKZ
// export: due on the first of a month not yet exported, or on any day when it was never exported.
INSTANTIATE_TEST_SUITE_P(
    Months, DetermineDateTest,
    ::testing::Values(
        DateCase{"OctoberStoredInNovember", false, "15.10.2025", On(2025, 11, 20), std::nullopt},
        DateCase{"OctoberStoredInDecember", false, "15.10.2025", On(2025, 12, 1),
                 db::Date{2025, 11, 15}},
        DateCase{"AugustStoredInDecember", false, "20.08.2025", On(2025, 12, 10),
                 db::Date{2025, 9, 20}},
        DateCase{"DecemberStoredInJanuary", false, "15.12.2025", On(2026, 1, 5), std::nullopt},
        DateCase{"DecemberStoredInFebruary", false, "15.12.2025", On(2026, 2, 1),
                 db::Date{2026, 1, 15}},
        DateCase{"EndOfJanuaryClampsToFebruary", false, "31.01.2026", On(2026, 3, 10),
                 db::Date{2026, 2, 28}},
        DateCase{"StoredMonthInTheFutureWaits", false, "15.03.2026", On(2026, 1, 10), std::nullopt},
        DateCase{"LkzNeverExported", true, "", On(2025, 11, 17), db::Date{2025, 11, 17}},
        DateCase{"LkzOnTheSecond", true, "01.10.2025", On(2025, 11, 2), std::nullopt},
        DateCase{"LkzOnTheFirst", true, "01.10.2025", On(2025, 11, 1), db::Date{2025, 11, 1}},
        DateCase{"LkzAlreadyDoneToday", true, "01.11.2025", On(2025, 11, 1), std::nullopt},
        DateCase{"LkzNewYear", true, "01.12.2025", On(2026, 1, 1), db::Date{2026, 1, 1}},
        DateCase{"LkzAfterAMissedFirst", true, "01.08.2025", On(2025, 11, 1),
                 db::Date{2025, 11, 1}}),
    CaseName());

// The stored date keeps the dd.mm.yyyy form even when the agent's format settings are US style.
TEST(DetermineDate, ReadsTheGermanFormWhateverTheLocale) {
    AgentFixture agent(On(2025, 12, 3));
    agent.dm.formatSettings.shortDateFormat = "mm/dd/yyyy";
    agent.dm.formatSettings.dateSeparator = '/';
    WriteSchoolSetting(*agent.check, "ADVANCED_DB", "KeyFiguresLastExport", "15.10.2025");
    EXPECT_EQ(TKeyFigures(agent.dm).DetermineDate(false), (db::Date{2025, 11, 15}));
}

TEST(DetermineDate, UnreadableStoredDateRaises) {
    AgentFixture agent(On(2025, 12, 3));
    // Month 13 cannot be parsed, so DetermineDate raises instead of guessing a month.
    WriteSchoolSetting(*agent.check, "ADVANCED_DB", "KeyFiguresLastExport", "31.13.2025");
    try {
        TKeyFigures(agent.dm).DetermineDate(false);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TKeyFigures.DetermineDate: Date conversion failed");
    }
}

// The first export covers the first twelve months of bookings, but never the current month.
TEST(DetermineDate, FirstExportFromTheEarliestBooking) {
    struct Case {
        const char* von;
        db::Date expected;
    };
    // Without a stored date, the month is counted from the earliest booking's von. 10.03.2024
    // gives 10.02.2025, eleven months on. 20.01.2026 would reach past today (15.06.2026), so the
    // expected date is 15.05.2026, the month before today on today's day. A booking in 1998 gives
    // 01.12.2000.
    for (const Case& c : {Case{"2024-03-10", {2025, 2, 10}}, Case{"2026-01-20", {2026, 5, 15}},
                          Case{"1998-05-02", {2000, 12, 1}}}) {
        // A fresh agent per case, so only this case's booking is the earliest.
        AgentFixture agent(On(2026, 6, 15));
        agent.exec(std::string("INSERT INTO journal (kurstyp, datum, von, storno) VALUES (1, "
                               "'2026-06-01', '") +
                   c.von + "', 0)");
        EXPECT_EQ(TKeyFigures(agent.dm).DetermineDate(false), c.expected) << c.von;
    }
}

// ---- the export ----

TEST_F(KeyFiguresTest, MonthJustPastIsUploadedAndCountersReset) {
    // Today is 3 December and the last export was 15.10.2025, so November is due. The LKZ export,
    // never run, is due as well.
    FtpServer ftp;
    useServer(ftp);
    lastExport("15.10.2025");
    agent.exec(
        "INSERT INTO journal (kurstyp, datum, von, personen, storno) VALUES (1, '2025-10-20', "
        "'2025-11-08', 2, 0)");
    agent.exec(
        "INSERT INTO journal (kurstyp, datum, von, personen, storno) VALUES (1, '2025-11-02', "
        "'2025-11-30', 3, 0)");
    agent.exec(
        "INSERT INTO journal (kurstyp, datum, von, personen, storno, storno_dat) VALUES (1, "
        "'2025-09-02', '2025-12-30', 1, 1, '2025-11-11')");
    // Counters 5 and 4 reappear as key figures 4 and 5 in the file, and both must read 0
    // afterwards.
    agent.exec("SET GENERATOR gen_num_sms TO 5");
    agent.exec("SET GENERATOR gen_num_sms_send TO 4");
    // The folder is missing, so the upload must create it, which the MKD check below confirms.
    ASSERT_FALSE(std::filesystem::exists(ftp.root() / "keyfigures"));

    const KeyFiguresResult r = CheckKeyFigures(agent.dm);

    EXPECT_FALSE(r.failed()) << r.monthly.error << r.lkz.error << ftp.log();
    EXPECT_TRUE(r.monthly.sent);
    EXPECT_TRUE(r.monthly.countersReset);
    // Every line is dated the first of the uploaded month. The file name is the project number
    // plus yyyymm: 4711_202511.sql.
    const std::string expected = Line(1, "01.11.2025", 2) + Line(2, "01.11.2025", 5) +
                                 Line(3, "01.11.2025", 1) + Line(4, "01.11.2025", 5) +
                                 Line(5, "01.11.2025", 4);
    // The upload and the local copy must match the expected bytes exactly. TYPE A is sent, and the
    // server stores ASCII uploads unchanged, so the CRLF ends survive.
    EXPECT_EQ(FileText(ftp.root() / "keyfigures" / "4711_202511.sql"), expected);
    EXPECT_EQ(FileText(KeyFigureFile(agent.dm, false)), expected);
    // The stored date moves on by one month, from 15.10 to 15.11.
    EXPECT_EQ(storedLastExport(), "15.11.2025");
    EXPECT_EQ(generator("gen_num_sms"), 0);
    EXPECT_EQ(generator("gen_num_sms_send"), 0);
    const auto commands = ftp.commands();
    EXPECT_TRUE(Contains(commands, "CWD /keyfigures"));
    EXPECT_TRUE(Contains(commands, "MKD /keyfigures"));
    EXPECT_TRUE(Contains(commands, "TYPE A"));
    EXPECT_TRUE(Contains(commands, "PASV"));
    EXPECT_TRUE(Contains(commands, "STOR 4711_202511.sql"));
    EXPECT_TRUE(messages().empty());
    // The report names both files, the LKZ one for December, and counts the five monthly lines.
    const TaskReport report = KeyFiguresReport(r);
    EXPECT_EQ(report.state, TaskReport::State::Ran);
    EXPECT_EQ(report.outcome, "4711_202511.sql, 4711_lkz_ovsports_1_202512.sql uploaded");
    EXPECT_EQ(report.counts.at("keyFigureLines"), 5);
}

// The agent signs in as a user of its own that holds the roles, not as the owner of the
// generators: it may use them but not set them, and the counters are reset all the same.
TEST_F(KeyFiguresTest, CountersResetUnderTheAgentsOwnUser) {
    FtpServer ftp;
    useServer(ftp);
    lastExport("15.10.2025");
    agent.exec("GRANT SKI TO OV_AGENT");
    agent.exec("GRANT REPLICATION TO OV_AGENT");
    // From here on the export connects as OV_AGENT.
    agent.dm.connectUsr = "OV_AGENT";
    agent.exec("SET GENERATOR gen_num_sms TO 5");
    agent.exec("SET GENERATOR gen_num_sms_send TO 4");
    {
        // Establishes the precondition: as OV_AGENT, the generator cannot be set directly.
        db::ConnectParams asAgent = agent.db.params();
        asAgent.user = "OV_AGENT";
        db::Connection conn(asAgent);
        EXPECT_ANY_THROW(Exec(conn, "SET GENERATOR gen_num_sms TO 3"));
    }

    const KeyFiguresResult r = CheckKeyFigures(agent.dm);

    ASSERT_TRUE(r.monthly.sent) << r.monthly.error;
    EXPECT_TRUE(r.monthly.countersReset);
    EXPECT_EQ(generator("gen_num_sms"), 0);
    EXPECT_EQ(generator("gen_num_sms_send"), 0);
    // The streamed message is evaluated only when the check fails, and then messages() holds an
    // entry.
    EXPECT_TRUE(messages().empty()) << messages()[0];
}

TEST_F(KeyFiguresTest, CatchUpMonthByMonthResetsOnlyAtTheEnd) {
    // Moved to 10 December, so that September, October and November are all in the past.
    agent.clock->set(On(2025, 12, 10));
    FtpServer ftp;
    useServer(ftp);
    lastExport("20.08.2025");
    agent.exec("SET GENERATOR gen_num_sms TO 9");

    const std::vector<std::pair<std::string, std::string>> steps{{"4711_202509.sql", "20.09.2025"},
                                                                 {"4711_202510.sql", "20.10.2025"},
                                                                 {"4711_202511.sql", "20.11.2025"}};
    // Each run uploads one month and moves the stored date on by one. The counter keeps 9 until
    // the third run, the last month due, resets it.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const KeyFiguresResult r = CheckKeyFigures(agent.dm);
        ASSERT_TRUE(r.monthly.sent) << r.monthly.error;
        EXPECT_EQ(r.monthly.remoteName, steps[i].first);
        EXPECT_EQ(storedLastExport(), steps[i].second);
        EXPECT_TRUE(std::filesystem::exists(ftp.root() / "keyfigures" / steps[i].first));
        EXPECT_EQ(generator("gen_num_sms"), i + 1 < steps.size() ? 9 : 0) << steps[i].first;
    }
    // With 20.11.2025 stored on 10 December, December is the current month, so nothing is due.
    const KeyFiguresResult after = CheckKeyFigures(agent.dm);
    EXPECT_FALSE(after.monthly.due);
    EXPECT_EQ(storedLastExport(), "20.11.2025");
}

TEST_F(KeyFiguresTest, RemoteFileOfTheSameNameIsReplaced) {
    FtpServer ftp;
    useServer(ftp);
    lastExport("15.10.2025");
    std::filesystem::create_directories(ftp.root() / "keyfigures");
    // The remote file is longer than the new one, so a byte-exact comparison afterwards shows that
    // STOR replaced it rather than writing over its start.
    std::ofstream(ftp.root() / "keyfigures" / "4711_202511.sql")
        << std::string(5000, 'x') << "an older upload, longer than the new one\r\n";

    const KeyFiguresResult r = CheckKeyFigures(agent.dm);

    ASSERT_TRUE(r.monthly.sent) << r.monthly.error;
    EXPECT_EQ(FileText(ftp.root() / "keyfigures" / "4711_202511.sql"),
              FileText(KeyFigureFile(agent.dm, false)));
    // The folder already exists, so no MKD is sent.
    EXPECT_FALSE(Contains(ftp.commands(), "MKD /keyfigures"));
}

// Over TLS the session is secured before the login, the data connection is protected, the
// server's certificate is checked against the test CA, and the file arrives byte for byte.
TEST_F(KeyFiguresTest, UploadOverTls) {
    struct Case {
        const char* name;
        FtpServer::Tls tls;
        int setting;
        const char* firstCommand;
    };
    // Explicit TLS begins with AUTH TLS in the clear. Implicit TLS handshakes first, so the first
    // recorded command is the login.
    for (const Case& c : {Case{"explicit", FtpServer::Tls::Explicit, 1, "AUTH TLS"},
                          Case{"implicit", FtpServer::Tls::Implicit, 2, "USER collect"}}) {
        SCOPED_TRACE(c.name);
        FtpServer ftp(c.tls);
        useServer(ftp, c.setting);
        // Reset each round, because the previous round moved it to 15.11.2025.
        lastExport("15.10.2025");
        agent.exec("SET GENERATOR gen_num_sms TO 17");

        const KeyFiguresResult r = CheckKeyFigures(agent.dm);

        ASSERT_TRUE(r.monthly.sent) << r.monthly.error << ftp.log();
        const auto uploaded = ftp.root() / "keyfigures" / "4711_202511.sql";
        EXPECT_EQ(FileText(uploaded), FileText(KeyFigureFile(agent.dm, false)));
        // The counter set to 17 shows up as key figure 4.
        EXPECT_NE(FileText(uploaded).find(Line(4, "01.11.2025", 17)), std::string::npos);
        const auto commands = ftp.commands();
        ASSERT_FALSE(commands.empty()) << ftp.log();
        EXPECT_EQ(commands[0], c.firstCommand);
        // PROT P shows that protection of the data connection was requested.
        EXPECT_TRUE(Contains(commands, "PROT P"));
        EXPECT_TRUE(Contains(commands, "STOR 4711_202511.sql"));
        EXPECT_EQ(storedLastExport(), "15.11.2025");
        std::filesystem::remove_all(ftp.root() / "keyfigures");
    }
}

// A server whose certificate the CA file does not vouch for gets nothing, whichever TLS kind.
TEST_F(KeyFiguresTest, UntrustedTlsServerGetsNothing) {
    // A second certificate set whose CA the client is not given: the server uses it, while the
    // client's CA file points at the shared set.
    const TestCertificates other;
    for (const auto& [tls, setting] :
         {std::pair{FtpServer::Tls::Explicit, 1}, std::pair{FtpServer::Tls::Implicit, 2}}) {
        SCOPED_TRACE(setting);
        FtpServer ftp(tls, other);
        useServer(ftp, setting);
        agent.dm.caFile = TestCertificates::shared().caFile().string();
        lastExport("15.10.2025");
        agent.sink.clear();

        const KeyFiguresResult r = CheckKeyFigures(agent.dm);

        EXPECT_FALSE(r.monthly.sent);
        // No USER arrives, so the certificate check failed before any credentials were sent.
        EXPECT_FALSE(Contains(ftp.commands(), "USER collect")) << ftp.log();
        EXPECT_FALSE(std::filesystem::exists(ftp.root() / "keyfigures"));
        // The date stays unchanged, so the month remains due.
        EXPECT_EQ(storedLastExport(), "15.10.2025");
        const auto shown = messages();
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(shown[0].find("TLS"), std::string::npos) << shown[0];
    }
}

// Every failure of the upload shows the warning, stores nothing and resets nothing: the same
// month comes again next cycle.
TEST_F(KeyFiguresTest, FailedUploadKeepsTheMonth) {
    struct Case {
        const char* name;
        int tls;
        std::string user, password;
        bool serverGone;
        const char* says;
    };
    // This password is never the server's, and no shown message may contain it or the real one.
    const std::string wrong = "Wrong-Passw0rd-xyz";
    // Each case breaks one step: a wrong password, a stopped server, a user without folder rights,
    // a user without store rights, and a server that requires TLS while the client setting is 0.
    // says is a piece of the expected message.
    for (const Case& c : {Case{"login refused", 0, "", wrong, false, "login as \"collect\""},
                          Case{"server gone", 0, "", "", true, "Connecting to ftp failed"},
                          Case{"folder refused", 0, "nomkd", "", false, "/keyfigures"},
                          Case{"upload refused", 0, "nostor", "", false, "was not stored"},
                          Case{"TLS not asked for", 0, "", "", false, "TKeyFigures.Send"}}) {
        SCOPED_TRACE(c.name);
        // Only the last case runs a TLS server, with the client still set to plain.
        FtpServer ftp(std::string(c.name) == "TLS not asked for" ? FtpServer::Tls::Explicit
                                                                 : FtpServer::Tls::None);
        useServer(ftp, c.tls, c.user, c.password);
        lastExport("15.10.2025");
        agent.exec("SET GENERATOR gen_num_sms TO 5");
        agent.sink.clear();
        if (c.serverGone) {
            // Stopped after configuration, so the settings name a port where later connections are
            // refused.
            ftp.stop();
        }

        const KeyFiguresResult r = CheckKeyFigures(agent.dm);

        EXPECT_TRUE(r.failed());
        EXPECT_FALSE(r.monthly.sent);
        EXPECT_EQ(storedLastExport(), "15.10.2025");
        EXPECT_EQ(generator("gen_num_sms"), 5);
        const auto shown = messages();
        ASSERT_FALSE(shown.empty());
        // The message begins with the German warning prefix, followed by the name of the Send
        // step.
        EXPECT_TRUE(shown[0].starts_with("Fehler bei Export von Kennzahlen: \r\nTKeyFigures.Send"))
            << shown[0];
        EXPECT_NE(shown[0].find(c.says), std::string::npos) << shown[0];
        for (const auto& text : shown) {
            EXPECT_EQ(text.find(ftp.password()), std::string::npos);
            EXPECT_EQ(text.find(wrong), std::string::npos);
        }
        EXPECT_FALSE(std::filesystem::exists(ftp.root() / "keyfigures" / "4711_202511.sql"));
    }
}

TEST_F(KeyFiguresTest, ProjectNumberMustBeAPlainNumber) {
    FtpServer ftp;
    useServer(ftp);
    lastExport("15.10.2025");
    for (const char* bad :
         {"47a1", "4711) MATCHING (x); DROP TABLE journal; --", "-4711", "4 711"}) {
        SCOPED_TRACE(bad);
        WriteSchoolSetting(*agent.check, "ANSCHRIFT", "ssProjectNr", bad);
        agent.sink.clear();

        const KeyFiguresResult r = CheckKeyFigures(agent.dm);

        EXPECT_TRUE(r.failed());
        const auto shown = messages();
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(shown[0].find("ssProjectNr"), std::string::npos) << shown[0];
        EXPECT_FALSE(std::filesystem::exists(KeyFigureFile(agent.dm, false)));
        // The project number is checked before any file is written or any FTP connection is made.
        EXPECT_TRUE(ftp.commands().empty());
        EXPECT_EQ(storedLastExport(), "15.10.2025");
    }
}

TEST_F(KeyFiguresTest, NoProjectNumberNoExport) {
    // A project number of only spaces counts as none: nothing is due, and no warning appears.
    WriteSchoolSetting(*agent.check, "ANSCHRIFT", "ssProjectNr", "  ");
    const KeyFiguresResult r = CheckKeyFigures(agent.dm);
    EXPECT_FALSE(r.failed());
    EXPECT_FALSE(r.monthly.due);
    EXPECT_FALSE(r.lkz.due);
    EXPECT_TRUE(messages().empty());
}

TEST_F(KeyFiguresTest, NoServerConfiguredIsAWarningWhileAMonthIsDue) {
    // No server is configured, so the error names the missing ftpHost and the month stays due.
    lastExport("15.10.2025");
    const KeyFiguresResult r = CheckKeyFigures(agent.dm);
    EXPECT_FALSE(r.monthly.sent);
    EXPECT_NE(r.monthly.error.find("ftpHost"), std::string::npos) << r.monthly.error;
    EXPECT_EQ(storedLastExport(), "15.10.2025");
}

TEST_F(KeyFiguresTest, NoDatabaseConnection) {
    // A database file that does not exist makes the connection fail, giving one German message and
    // connected set to false.
    agent.dm.dbFile = (agent.dir.path() / "missing.fdb").string();
    const KeyFiguresResult r = CheckKeyFigures(agent.dm);
    EXPECT_FALSE(r.connected);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Keine Verbindung zum Datenbank - Server möglich!");
}

// ---- LKZ ----

class LkzTest : public KeyFiguresTest {
protected:
    // LKZ tests run on 1 December, the day the LKZ export is due.
    LkzTest() : KeyFiguresTest(On(2025, 12, 1)) {}
};

TEST_F(LkzTest, FirstOfTheMonthUploadsWithoutTheFigureOfTheMonthJustPast) {
    FtpServer ftp;
    useServer(ftp);
    lastExport("15.11.2025");  // the monthly export is done
    // LKZ was last done on 1 November, so 1 December is due.
    lastExport("01.11.2025", true);
    fixedLkzRows();

    const KeyFiguresResult r = CheckKeyFigures(agent.dm);

    EXPECT_FALSE(r.failed()) << r.lkz.error;
    ASSERT_TRUE(r.lkzChecked);
    EXPECT_TRUE(r.lkz.sent);
    // The LKZ upload resets no counters.
    EXPECT_FALSE(r.lkz.countersReset);
    // Only the December rows 42 and 0 are written. The null row never is, and the November row is
    // not, because 1 December's following month is January, not the current month.
    EXPECT_EQ(FileText(ftp.root() / "keyfigures" / "4711_lkz_ovsports_1_202512.sql"),
              Line(2926960, "01.12.2025", 42) + Line(2926962, "01.12.2025", 0));
    EXPECT_EQ(storedLastExport(true), "01.12.2025");
}

// The figure of the month just past is written only for a date whose following month is the
// current one; null values never.
TEST_F(LkzTest, FigureOfTheMonthJustPastFollowsTheDate) {
    fixedLkzRows();
    // WriteKeyFigureFile needs an open connection; it is closed again at the end.
    ASSERT_TRUE(agent.dm.ConnectDB("ski"));
    // For 1 November the following month, December, is current, so the November row is included: 3
    // lines. For 1 December it is not: 2 lines.
    EXPECT_EQ(WriteKeyFigureFile(agent.dm, "4711", true, {2025, 11, 1}), 3);
    EXPECT_EQ(FileText(KeyFigureFile(agent.dm, true)), Line(2926960, "01.12.2025", 42) +
                                                           Line(2926965, "01.11.2025", 7) +
                                                           Line(2926962, "01.12.2025", 0));
    EXPECT_EQ(WriteKeyFigureFile(agent.dm, "4711", true, {2025, 12, 1}), 2);
    agent.dm.DisconnectDB();
}

}  // namespace
}  // namespace ov::test
