/*
 * Checks how Tdm_data reads, derives and writes its settings in ov_import.ini inside a given
 * folder. Each test makes a TempDir and may write an ini text with writeFile. It then constructs
 * Tdm_data on that folder, and the constructor does the reading. Tests then inspect fields, write
 * back through WriteIniFile or the proxy authentication helpers, and construct a second Tdm_data
 * to prove a round trip. Encipher with kPasswordKey lets a test plant a genuine enciphered value
 * next to a damaged one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/cipher.h"
#include "core/datamod.h"
#include "core/net/proxy.h"
#include "support/school_db.h"

using namespace ov;

namespace {

using ov::test::readFile;

// Writes the text byte for byte, with no newline translation; the temporary stream is flushed and
// closed at the end of the statement, before the caller constructs Tdm_data.
void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(Configuration, MissingFileGivesDefaults) {
    test::TempDir dir;
    Tdm_data dm(dir.path());
    EXPECT_EQ(dm.popserver, "pop.mail.com");
    EXPECT_EQ(dm.port, "110");
    EXPECT_EQ(dm.subject, "Voucherbestellung");
    EXPECT_EQ(dm.smtpServer, "smtp.mail.com");
    EXPECT_EQ(dm.smtpPort, "587");
    EXPECT_TRUE(dm.importResForm);  // popserver defaults to a non-empty name
    EXPECT_TRUE(dm.importResFormImport);
    EXPECT_FALSE(dm.importShopOSC);  // no OSC shop URL
    EXPECT_EQ(dm.language, "de");
    EXPECT_EQ(dm.interval, 900);
    EXPECT_EQ(dm.readTimeout, -1);
    EXPECT_EQ(dm.connectRole, "replication");
    EXPECT_EQ(dm.advertisementTime, "00:00:00");
    EXPECT_EQ(dm.lastUpdateTime, "00:00:00");
    EXPECT_EQ(dm.connectUsr, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ov_import.ini"));  // reading creates nothing
}

// Each case pairs an ini text with the three switches it must yield. An absent switch key takes a
// default from keys read earlier: an empty popserver turns importResForm off, importResForm feeds
// importResFormImport, and a shop url turns importShopOSC on. An explicit value overrides that
// default, but a non-numeric one, as in the last case, falls back to it.
TEST(Configuration, DerivedDefaultsFollowTheKeysReadBefore) {
    struct Case {
        const char* ini;
        bool importResForm, importResFormImport, importShopOSC;
    };
    const Case cases[] = {
        {"[POP]\npopserver=\n", false, false, false},
        {"[POP]\npopserver=mail.example\n", true, true, false},
        {"[POP]\npopserver=\n[DEFAULT]\nimportResForm=1\n", true, true, false},
        {"[DEFAULT]\nimportResForm=0\n", false, false, false},
        {"[DEFAULT]\nimportResForm=1\nimportResFormImport=0\n", true, false, false},
        {"[SHOP]\nurl=https://osc.example/\n", true, true, true},
        {"[SHOP]\nurl=https://osc.example/\n[DEFAULT]\nimportShopOSC=abc\n", true, true, true},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the ini text to every failure inside the loop, so a failing case can
        // be told apart.
        SCOPED_TRACE(c.ini);
        test::TempDir dir;
        writeFile(dir.path() / "ov_import.ini", c.ini);
        Tdm_data dm(dir.path());
        EXPECT_EQ(dm.importResForm, c.importResForm);
        EXPECT_EQ(dm.importResFormImport, c.importResFormImport);
        EXPECT_EQ(dm.importShopOSC, c.importShopOSC);
    }
}

TEST(Configuration, WriteIniFileWritesEveryKeyInOrderAndRoundTrips) {
    test::TempDir dir;
    const auto path = dir.path() / "ov_import.ini";
    // The file already holds a lastUpdateTime and a section Tdm_data does not know; WriteIniFile
    // must keep both.
    writeFile(path, "[DEFAULT]\nlastUpdateTime=17.12.2026 10:00:00\n[CUSTOM]\nkeep=me\n");
    Tdm_data dm(dir.path());
    dm.pwd = "pöp$pw";
    dm.smtpPwd = "smtp-secret";
    dm.subject = "Buchung";
    dm.connectUsr = "SYSDBA";
    dm.connectPwd = "db$$pw";
    dm.interval = 300;
    dm.OSCshopURL = "https://osc.example/";
    dm.WriteIniFile();

    const std::string text = readFile(path);
    // No secret, including the database user name, may appear verbatim in the written text, so
    // WriteIniFile has to store them enciphered.
    for (const char* secret : {"pöp$pw", "smtp-secret", "db$$pw", "SYSDBA"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in clear";
    }
    EXPECT_NE(text.find("lastUpdateTime=17.12.2026 10:00:00"), std::string::npos);
    EXPECT_NE(text.find("[CUSTOM]\nkeep=me"), std::string::npos);
    // SMTP "subject" mirrors the POP subject; connectInfo is the DB section's last key.
    const auto smtp = text.find("[SMTP]");
    ASSERT_NE(smtp, std::string::npos);
    EXPECT_NE(text.find("subject=Buchung", smtp), std::string::npos);
    const auto db = text.find("[DB]");
    // find with a start position searches from the section header onward, so these comparisons
    // check key order inside [DB] and, below, inside [POP].
    EXPECT_LT(text.find("dbFile=", db), text.find("connectRole=", db));
    EXPECT_LT(text.find("connectRole=", db), text.find("connectInfo=", db));
    const auto pop = text.find("[POP]");
    EXPECT_LT(text.find("popserver=", pop), text.find("account=", pop));
    EXPECT_LT(text.find("subject=", pop), text.find("ssl=", pop));

    // A fresh object reads the written file from scratch, proving that the enciphered values
    // decipher back to what was set.
    Tdm_data again(dir.path());
    EXPECT_EQ(again.pwd, "pöp$pw");
    EXPECT_EQ(again.smtpPwd, "smtp-secret");
    EXPECT_EQ(again.connectUsr, "SYSDBA");
    EXPECT_EQ(again.connectPwd, "db$$pw");
    EXPECT_EQ(again.interval, 300);
    EXPECT_EQ(again.OSCshopURL, "https://osc.example/");
    EXPECT_FALSE(again.importShopOSC);  // the switch was written as read, not re-derived
    EXPECT_EQ(again.lastUpdateTime, "17.12.2026 10:00:00");
}

TEST(Configuration, DamagedEncipheredValuesReadAsEmptyWithAReason) {
    test::TempDir dir;
    const auto path = dir.path() / "ov_import.ini";
    // connectInfo holds bytes that cannot be deciphered, while pwd holds a real enciphered value,
    // so one damaged key must not spoil the others.
    writeFile(path, "[DB]\nconnectInfo=\xC3\n[POP]\npwd=" + Encipher("ok", kPasswordKey) + "\n");
    Tdm_data dm(dir.path());
    // The database user and password both come back empty when connectInfo cannot be read.
    EXPECT_EQ(dm.connectUsr, "");
    EXPECT_EQ(dm.connectPwd, "");
    EXPECT_EQ(dm.pwd, "ok");
    // configProblem gives the reason as text that names the key that failed.
    EXPECT_NE(dm.configProblem().find("connectInfo"), std::string::npos);
}

TEST(Configuration, ProxyOptionKeysAreReadAndWrittenByCaption) {
    test::TempDir dir;
    const auto path = dir.path() / "ov_import.ini";
    Tdm_data dm(dir.path());
    std::vector<std::pair<std::string, bool>> items;
    // Every proxy flag key is saved with only the one spelled with two inner blanks checked; the
    // iniKey text, blanks included, is used verbatim as the ini key.
    for (const auto& key : net::kProxyFlagKeys) {
        items.emplace_back(std::string(key.iniKey), key.iniKey == "No Parse  Meta HTTP");
    }
    EXPECT_TRUE(dm.SaveAuthentificationSettings(items));
    EXPECT_NE(readFile(path).find("No Parse  Meta HTTP=1"), std::string::npos);
    // Every item is set to checked before reading, so the read has to overwrite each flag from the
    // file rather than leave the previous value.
    for (auto& item : items) {
        item.second = true;
    }
    EXPECT_TRUE(dm.ReadAuthentificationSettings(items));
    for (const auto& [caption, checked] : items) {
        EXPECT_EQ(checked, caption == "No Parse  Meta HTTP") << caption;
    }
}
