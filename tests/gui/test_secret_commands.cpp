// The administrator's commands for secrets, each a process of its own with standard input from
// a file: `encrypt-setting` gives a value the agent reads back with the pass phrase of the
// data folder or of the environment; `set-secret` writes each INI secret enciphered, and
// neither ever shows a secret.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/datamod.h"
#include "core/ini_file.h"
#include "core/ini_secrets.h"
#include "core/setting_cipher.h"
#include "core/string_functions.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
// A child still running after this is killed, and its status is read anyway.
constexpr std::chrono::milliseconds kLongest{60'000};

// status stays -1 unless the child reports one; out and err hold everything the child wrote.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Each test gets a fresh temporary folder. The data folder is created up front because set-secret
// rejects a --data folder that does not exist.
struct SecretCommands : testing::Test {
    test::TempDir dir;
    fs::path data = dir.path() / "data";

    void SetUp() override { fs::create_directories(data); }

    // The program with `input` as standard input and, when given, OV_IMPORT_PASSPHRASE set.
    Ran run(const std::vector<std::string>& args, const std::string& input,
            const std::string& passPhraseVariable = "") {
        // Binary mode keeps "\r\n" in the input intact, so the program's own line-end trimming is
        // what gets tested.
        std::ofstream(dir.path() / "in.txt", std::ios::binary) << input;
        // The variable is unset first, so a pass phrase in the test runner's environment never
        // leaks into the child. It is exported only when a value is given.
        std::string script = "unset OV_IMPORT_PASSPHRASE; ";
        if (!passPhraseVariable.empty()) {
            script += "OV_IMPORT_PASSPHRASE=\"$1\"; export OV_IMPORT_PASSPHRASE; ";
        }
        // The extra arguments make "sh" $0, the pass phrase $1 (empty or not, so the positions
        // never shift) and OV_IMPORT_EXE $2. `shift` drops the phrase, and exec replaces the
        // shell, so the exit status is the program's own. in.txt resolves against the working
        // folder dir.path().
        script += "shift; exec \"$@\" < in.txt";
        std::vector<std::string> shArgs{"-c", script, "sh", passPhraseVariable, OV_IMPORT_EXE};
        shArgs.insert(shArgs.end(), args.begin(), args.end());
        Ran r;
        {
            // The block ends the child's lifetime before out.txt and err.txt are read.
            test::ChildProcess child("/bin/sh", shArgs, dir.path(), dir.path() / "out.txt",
                                     dir.path() / "err.txt");
            if (!child.wait(kLongest)) {
                child.kill();
            }
            r.status = child.exitStatus();
        }
        r.out = test::readFile(dir.path() / "out.txt");
        r.err = test::readFile(dir.path() / "err.txt");
        return r;
    }

    std::string iniText() { return test::readFile(data / "ov_import.ini"); }
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// With no newline, find returns npos and substr keeps the whole text.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST_F(SecretCommands, SetSecretWritesEveryKnownSecretEnciphered) {
    for (const IniSecret& s : KnownIniSecrets()) {
        // Every secret starts with "Pw-", so one search for that prefix covers all of them in the
        // output and in the file. The non-ASCII letters and the space check that the text survives
        // unchanged.
        const std::string secret = "Pw-" + std::string(s.key) + "-Ünï 7";
        const Ran r =
            run({"set-secret", "--data", data.string(), std::string(s.section), std::string(s.key)},
                secret + "\r\n");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Has(
            r.out, std::string(s.section) + " " + std::string(s.key) + " written enciphered to"))
            << r.out;
        EXPECT_FALSE(Has(r.out + r.err, "Pw-")) << r.out << r.err;
        // The value read back has no "\r\n", so the trailing line end is stripped before
        // enciphering.
        EXPECT_EQ(ReadIniSecret(IniFile(data / "ov_import.ini"), s), secret);
    }
    EXPECT_FALSE(Has(iniText(), "Pw-")) << iniText();
    // Only the owner may read and write the INI once secrets are in it.
    EXPECT_EQ(fs::status(data / "ov_import.ini").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    // The agent reads them: its mailbox, SMTP and proxy passwords.
    const Tdm_data dm(data);
    // POP pwd and SMTP pwd get the same text here, because the secret depends only on the key
    // name.
    EXPECT_EQ(dm.pwd, "Pw-pwd-Ünï 7");
    EXPECT_EQ(dm.proxyPW, "Pw-proxypw-Ünï 7");
    EXPECT_EQ(dm.configProblem(), "");

    // Names in any case; an empty line clears the key; other keys stay.
    const Ran cleared = run({"set-secret", "--data", data.string(), "smtp", "PWD"}, "\n");
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_TRUE(Has(cleared.out, "SMTP pwd cleared in")) << cleared.out;
    EXPECT_EQ(IniFile(data / "ov_import.ini").readString("SMTP", "pwd", "-"), "");
    // The POP pwd written in the loop is untouched, so the agent's mailbox password survives the
    // SMTP clear.
    EXPECT_EQ(Tdm_data(data).pwd, "Pw-pwd-Ünï 7");
}

TEST_F(SecretCommands, SetSecretRefusesWhatIsNoSecretWithoutRepeatingIt) {
    // The secret typed where the key belongs must not reach the terminal.
    const Ran r = run({"set-secret", "--data", data.string(), "POP", "Typed-Secret-9"}, "x\n");
    // Status 2 marks a usage error. The message lists every accepted section/key pair and never
    // echoes the bad key.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err,
                    "POP pwd, SMTP pwd, PROXY proxypw, SECURITY passPhrase, KEYFIGURES "
                    "ftpPassword, BENCHMARK password"))
        << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "Typed-Secret-9")) << r.err;
    // A refused command creates no INI.
    EXPECT_FALSE(fs::exists(data / "ov_import.ini"));

    EXPECT_EQ(run({"set-secret", "--data", data.string(), "POP"}, "x\n").status, 2);
    EXPECT_EQ(run({"set-secret", "POP", "pwd"}, "x\n").status, 2);  // no data folder named
    const Ran missing =
        run({"set-secret", "--data", (dir.path() / "nowhere").string(), "POP", "pwd"}, "x\n");
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(Has(missing.err, "does not exist")) << missing.err;
    // A missing data folder is reported and not created.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST_F(SecretCommands, EncryptSettingUsesThePassPhraseOfTheDataFolder) {
    // With neither the INI phrase nor the environment variable, the command fails, names both
    // sources and writes nothing to standard output.
    const Ran none = run({"encrypt-setting", "--data", data.string()}, "sms-Pw 1\n");
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(Has(none.err, "OV_IMPORT_PASSPHRASE")) << none.err;
    EXPECT_TRUE(Has(none.err, "SECURITY passPhrase")) << none.err;
    EXPECT_EQ(none.out, "");

    ASSERT_EQ(
        run({"set-secret", "--data", data.string(), "SECURITY", "passPhrase"}, "Abc12\n").status,
        0);
    EXPECT_FALSE(Has(iniText(), "Abc12"));
    // The CRLF input is trimmed: the deciphered value is "sms-Pw 1". A wrong phrase yields an
    // empty string from DecryptOV.
    const Ran r = run({"encrypt-setting", "--data", data.string()}, "sms-Pw 1\r\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stored = firstLine(r.out);
    EXPECT_FALSE(Has(r.out + r.err, "sms-Pw")) << r.out;
    EXPECT_FALSE(Has(r.out + r.err, "Abc12")) << r.out;
    EXPECT_EQ(TOVStringFunctions::DecryptOV(stored, "Abc12"), "sms-Pw 1");
    EXPECT_EQ(TOVStringFunctions::DecryptOV(stored, "Abc13"), "");

    // Nothing to encipher.
    EXPECT_EQ(run({"encrypt-setting", "--data", data.string()}, "").status, 2);
}

TEST_F(SecretCommands, TheEnvironmentOverridesTheIni) {
    ASSERT_EQ(
        run({"set-secret", "--data", data.string(), "SECURITY", "passPhrase"}, "In-Ini\n").status,
        0);
    // The "--data=path" form works as well as "--data path".
    const Ran r = run({"encrypt-setting", "--data=" + data.string()}, "secret\n", "From-Store");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DecryptSetting(firstLine(r.out), "From-Store"), "secret");
    // DecryptSetting throws on the wrong phrase, which proves that the INI phrase was not used.
    EXPECT_THROW(DecryptSetting(firstLine(r.out), "In-Ini"), SettingCipherError);
}

}  // namespace
}  // namespace ov
