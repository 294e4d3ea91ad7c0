/*
 * Tests the table of known INI secrets and the functions that write them enciphered, read them
 * back and find them by section and key. Each test writes through WriteIniSecret into a fresh
 * ov_import.ini in a temporary folder. It then reads through a new IniFile, Tdm_data or
 * SettingsPassPhrase, so what is checked is what reached the file. The lookups are used with
 * section and key spellings that differ in case from the listed names.
 */
#include "core/ini_secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/datamod.h"
#include "support/school_db.h"

namespace ov {
namespace {

// Finds a known secret and records a failure naming the pair if it is absent; callers pass only
// pairs from the known list.
const IniSecret& secret(std::string_view section, std::string_view key) {
    const IniSecret* s = FindIniSecret(section, key);
    EXPECT_NE(s, nullptr) << section << " " << key;
    return *s;
}

TEST(IniSecrets, EveryKnownSecretIsWrittenEncipheredAndReadBack) {
    test::TempDir dir;
    IniFile ini(dir.path() / "ov_import.ini");
    // The text mixes non-ASCII letters with the INI characters = and ;, so the round trip shows
    // the stored form survives characters that could end a value or start a comment.
    const std::string plain = "Gehe1m ÄÖ $$ = ;x";
    for (const IniSecret& s : KnownIniSecrets()) {
        // Appending the key makes each stored value different, so reading one secret's value for
        // another would show.
        WriteIniSecret(ini, s, plain + std::string(s.key));
    }
    const std::string file = test::readFile(ini.path());
    // Searching the raw file for the plain prefix shows no secret was stored as clear text.
    EXPECT_EQ(file.find("Gehe1m"), std::string::npos) << file;
    for (const IniSecret& s : KnownIniSecrets()) {
        EXPECT_EQ(ReadIniSecret(IniFile(ini.path()), s), plain + std::string(s.key)) << s.key;
    }
    // An empty text clears the key.
    WriteIniSecret(ini, secret("SMTP", "pwd"), "");
    EXPECT_EQ(IniFile(ini.path()).readString("SMTP", "pwd", "-"), "");
}

TEST(IniSecrets, TheDataModuleReadsWhatIsWritten) {
    test::TempDir dir;
    {
        IniFile ini(dir.path() / "ov_import.ini");
        // pop and PWD differ in case from the listed POP pwd, so the data module must match them
        // regardless of case.
        WriteIniSecret(ini, secret("pop", "PWD"), "pop-Pw 1");
        WriteIniSecret(ini, secret("SMTP", "pwd"), "smtp-Pw 2");
        WriteIniSecret(ini, secret("Proxy", "ProxyPW"), "proxy-Pw 3");
        WriteIniSecret(ini, secret("SECURITY", "passPhrase"), "Phrase-4x");
    }
    const Tdm_data dm(dir.path());
    // The pass phrase is masked like the passwords.
    const std::vector<std::string> known = dm.KnownSecrets();
    EXPECT_NE(std::find(known.begin(), known.end(), "Phrase-4x"), known.end());
    EXPECT_EQ(dm.pwd, "pop-Pw 1");
    EXPECT_EQ(dm.smtpPwd, "smtp-Pw 2");
    EXPECT_EQ(dm.proxyPW, "proxy-Pw 3");
    // An empty configProblem means every secret was deciphered without error.
    EXPECT_EQ(dm.configProblem(), "");
}

TEST(IniSecrets, UnknownKeysAreNoSecrets) {
    EXPECT_EQ(FindIniSecret("POP", "account"), nullptr);
    EXPECT_EQ(FindIniSecret("DB", "connectInfo"), nullptr);  // set-db writes it
    EXPECT_EQ(KnownIniSecretNames(),
              "POP pwd, SMTP pwd, PROXY proxypw, SECURITY passPhrase, KEYFIGURES ftpPassword, "
              "BENCHMARK password");
}

TEST(IniSecrets, ThePassPhraseComesFromTheEnvironmentFirst) {
    test::TempDir dir;
    IniFile ini(dir.path() / "ov_import.ini");
    EXPECT_EQ(SettingsPassPhrase(ini, std::nullopt), "");
    WriteIniSecret(ini, secret("SECURITY", "passPhrase"), "Abc12");
    EXPECT_EQ(SettingsPassPhrase(ini, std::nullopt), "Abc12");
    EXPECT_EQ(SettingsPassPhrase(ini, "From-Store"), "From-Store");
    EXPECT_EQ(SettingsPassPhrase(ini, ""), "Abc12");  // an empty variable is no setting
    // Typed by hand without the mark: read as it stands.
    ini.writeString("SECURITY", "passPhrase", "Typed1");
    EXPECT_EQ(SettingsPassPhrase(ini, std::nullopt), "Typed1");
}

TEST(IniSecrets, ADamagedValueNamesTheKeyButNotTheValue) {
    test::TempDir dir;
    IniFile ini(dir.path() / "ov_import.ini");
    // The value carries the enciphered mark, but what follows cannot be deciphered.
    ini.writeString("SECURITY", "passPhrase", "enc:\xC0\x01Zq9");
    try {
        SettingsPassPhrase(ini, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("SECURITY passPhrase"), std::string::npos) << what;
        EXPECT_NE(what.find("set-secret"), std::string::npos) << what;
        EXPECT_EQ(what.find("Zq9"), std::string::npos) << what;
    }
    const Tdm_data dm(dir.path());
    // Tdm_data reports the same problem through configProblem instead of throwing while it is
    // built.
    EXPECT_NE(dm.configProblem().find("SECURITY passPhrase"), std::string::npos);
}

}  // namespace
}  // namespace ov
