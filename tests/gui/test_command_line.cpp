/*
 * Checks ParseCommandLine against argument lists without the program name. Words and flags match
 * in any letter case and in any order. --data takes its value either as the next argument or after
 * "=". Set-up commands and run keep the later arguments for themselves. Combinations the parser
 * cannot honour come back with a non-empty error instead of a command.
 */
#include <gtest/gtest.h>

#include "app/gui/command_line.h"

using namespace ov::app;

namespace {

// One row of the table: the arguments, and the command, debug flag and data folder they must
// yield.
struct Case {
    std::vector<std::string> args;
    Command command;
    bool debug;
    std::string data;
};

class CommandLineWords : public testing::TestWithParam<Case> {};

// Every row must parse without error; an empty expected data folder means none was given.
TEST_P(CommandLineWords, AreFoundInAnyCaseAndPosition) {
    const Case& c = GetParam();
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.error, "");
    EXPECT_EQ(cl.command, c.command);
    EXPECT_EQ(cl.debug, c.debug);
    EXPECT_EQ(cl.dataFolder, c.data);
}

// The rows fix the precedence. --version and --help (or -h) win over any other command, so
// {"--help", "--headless", "check"} yields Help. No arguments yields Gui, and debug alone keeps
// Gui while setting the flag.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineWords,
    testing::Values(Case{{}, Command::Gui, false, ""}, Case{{"check"}, Command::Check, false, ""},
                    Case{{"CHECK"}, Command::Check, false, ""},
                    Case{{"Debug", "cHeCk"}, Command::Check, true, ""},
                    Case{{"check", "debug"}, Command::Check, true, ""},
                    Case{{"debug"}, Command::Gui, true, ""},
                    Case{{"--data", "/srv/ov", "check"}, Command::Check, false, "/srv/ov"},
                    Case{{"check", "--data=/srv/ov", "DEBUG"}, Command::Check, true, "/srv/ov"},
                    Case{{"--headless", "debug"}, Command::Headless, true, ""},
                    Case{{"--HEADLESS", "--data", "d"}, Command::Headless, false, "d"},
                    Case{{"--request-check"}, Command::RequestCheck, false, ""},
                    Case{{"check", "--version"}, Command::Version, false, ""},
                    Case{{"--help", "--headless", "check"}, Command::Help, false, ""},
                    Case{{"-h"}, Command::Help, false, ""}));

TEST(CommandLine, DataFolderKeepsItsCase) {
    // Only the words are matched without regard to case; the folder value, spaces included, is
    // kept as typed.
    EXPECT_EQ(ParseCommandLine({"--data", "/Srv/OV Data"}).dataFolder, "/Srv/OV Data");
}

TEST(CommandLine, SetUpCommandsTakeTheRestAsTheirArguments) {
    // After init-db, set-db, set-secret or encrypt-setting, every later argument goes into rest
    // unparsed. This holds even for --data and the word check, which the parser would otherwise
    // take, so set-db's four arguments all land in rest.
    const CommandLine init = ParseCommandLine({"init-db", "x.fdb", "--demo"});
    EXPECT_EQ(init.command, Command::InitDb);
    EXPECT_EQ(init.rest, (std::vector<std::string>{"x.fdb", "--demo"}));
    const CommandLine set = ParseCommandLine({"set-db", "--data", "d", "--db", "check"});
    EXPECT_EQ(set.command, Command::SetDb);
    EXPECT_EQ(set.rest.size(), 4u);
    EXPECT_EQ(set.error, "");
    const CommandLine secret = ParseCommandLine({"set-secret", "--data", "d", "POP", "pwd"});
    EXPECT_EQ(secret.command, Command::SetSecret);
    EXPECT_EQ(secret.rest, (std::vector<std::string>{"--data", "d", "POP", "pwd"}));
    const CommandLine encrypt = ParseCommandLine({"encrypt-setting", "--data", "d"});
    EXPECT_EQ(encrypt.command, Command::EncryptSetting);
    EXPECT_EQ(encrypt.rest, (std::vector<std::string>{"--data", "d"}));
}

TEST(CommandLine, RunTakesANameFilesAndItsOptions) {
    // "--" ends the options, so "--b.json" after it counts as a file. --data and --JSON before it
    // are still read as options, and the task name keeps its case.
    const CommandLine cl = ParseCommandLine(
        {"RUN", "Platform-JSON", "a.json", "--data", "/srv/ov", "--JSON", "--", "--b.json"});
    EXPECT_EQ(cl.error, "");
    EXPECT_EQ(cl.command, Command::Run);
    EXPECT_EQ(cl.taskName, "Platform-JSON");
    EXPECT_EQ(cl.files, (std::vector<std::string>{"a.json", "--b.json"}));
    EXPECT_EQ(cl.dataFolder, "/srv/ov");
    EXPECT_TRUE(cl.json);
    EXPECT_TRUE(ParseCommandLine({"run", "--list"}).list);
    EXPECT_TRUE(ParseCommandLine({"run", "Storno", "--quiet"}).quiet);
    const CommandLine status = ParseCommandLine({"--data=d", "STATUS", "--quiet"});
    EXPECT_EQ(status.command, Command::Status);
    EXPECT_TRUE(status.quiet);
    EXPECT_EQ(status.dataFolder, "d");
    EXPECT_TRUE(ParseCommandLine({"check", "--json"}).json);
}

TEST(CommandLine, RefusesWhatItCannotDo) {
    // Each list must be refused: an unknown word, --data without a value or with an empty one, two
    // commands at once, a stray word after check, run without a name or with a name after --list,
    // an unknown run option, and --quiet or --json where nothing takes them.
    for (const auto& args : std::vector<std::vector<std::string>>{{"chek"},
                                                                  {"--data"},
                                                                  {"check", "--data"},
                                                                  {"--data="},
                                                                  {"check", "--headless"},
                                                                  {"--request-check", "check"},
                                                                  {"--headless", "--request-check"},
                                                                  {"check", "extra"},
                                                                  {"run"},
                                                                  {"run", "--list", "Storno"},
                                                                  {"run", "Storno", "--bogus"},
                                                                  {"status", "check"},
                                                                  {"--headless", "--quiet"},
                                                                  {"--json"}}) {
        const CommandLine cl = ParseCommandLine(args);
        // Printing the arguments names the row that parsed without an error.
        EXPECT_NE(cl.error, "") << testing::PrintToString(args);
    }
}

}  // namespace
