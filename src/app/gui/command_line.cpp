/*
 * Turns the program's argument words into a CommandLine and touches nothing else. Four leading
 * words (init-db, set-db, encrypt-setting, set-secret) are matched exactly and pass the rest of
 * the line on unparsed in `rest`. A leading "run" in any case goes to ParseRun, which collects a
 * task name and files. Any other line is a set of flags in any order, checked for conflicts only
 * after the loop. Both parsers share DataOption, which may advance the index, and both stop at the
 * first error, which is left in `error`.
 */
#include "app/gui/command_line.h"

#include <cctype>

namespace ov::app {

// Lists every form that is accepted; the words after set-db, encrypt-setting and set-secret are
// not checked here but reach `rest` as typed.
const char* const kUsage =
    "usage: ov_import [debug] [--data DIR]                 the tray agent\n"
    "       ov_import check [debug] [--data DIR]           one check cycle, then exit\n"
    "       ov_import --headless [debug] [--data DIR]      the timers as a service, no tray\n"
    "       ov_import --request-check [--data DIR]         ask the running agent for a cycle\n"
    "       ov_import run NAME [FILE...] [--data DIR]      one task of the tray menu\n"
    "       ov_import run --list                           the tasks and what they do\n"
    "       ov_import status [--data DIR]                  the agent and the last cycle\n"
    "       ov_import init-db PATH [--demo]\n"
    "       ov_import set-db --data DIR --db DATABASE [--user USER] [--role ROLE] "
    "[--password-stdin] [--no-test]\n"
    "       ov_import encrypt-setting [--data DIR]         enciphers standard input for the "
    "settings table\n"
    "       ov_import set-secret --data DIR SECTION KEY    writes a secret read from standard "
    "input into the INI\n"
    "       ov_import --version | --help\n"
    "check, run and status also take --quiet (the summary line only) and --json (the summary "
    "as JSON).\n";

namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 127 from reaching tolower
// as negative values, which is undefined, and non-ASCII letters stay as they are.
std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The words of a data-folder option: "--data DIR" or "--data=DIR". Advances `i` past them;
// false when it is no such option, sets `error` when the folder is missing.
bool DataOption(const std::vector<std::string>& args, std::size_t& i, CommandLine& cl) {
    // Only the option word is compared in lower case ("--DATA" counts); the folder is taken from
    // args, so it keeps its case.
    const std::string word = lower(args[i]);
    if (word == "--data") {
        // An empty next word counts as no folder; for {"--data"} at i=0 the error is set and true
        // returned, and both callers stop on it.
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            cl.error = "--data needs a folder";
        } else {
            // Pre-increment so the caller's own loop step moves past the folder: "--data X" at i=2
            // leaves i=3, and the loop goes on at 4.
            cl.dataFolder = args[++i];
        }
        return true;
    }
    if (word.starts_with("--data=")) {
        // 7 is the length of "--data=", so "--Data=D:\Work" yields "D:\Work" from the original
        // word.
        cl.dataFolder = args[i].substr(7);
        if (cl.dataFolder.empty()) {
            cl.error = "--data needs a folder";
        }
        return true;
    }
    return false;
}

// "run NAME [FILE...]": the name and the files are taken as they stand; "--" ends the options.
CommandLine ParseRun(const std::vector<std::string>& args) {
    CommandLine cl;
    cl.command = Command::Run;
    // After "--" every word, even "--list" or "debug", is a task name or file: "run -- --odd
    // a.csv" gives taskName "--odd" and files {"a.csv"}. The first "--" is consumed; a second one
    // becomes a word.
    bool options = true;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string word = lower(args[i]);
        if (options && word == "--") {
            options = false;
        } else if (options && DataOption(args, i, cl)) {
            if (!cl.error.empty()) {
                return cl;
            }
        } else if (options && word == "--list") {
            cl.list = true;
        } else if (options && word == "--quiet") {
            cl.quiet = true;
        } else if (options && word == "--json") {
            cl.json = true;
        } else if (options && word == "debug") {
            cl.debug = true;
        } else if (options && word.starts_with("--")) {
            cl.error = "unknown option '" + args[i] + "'";
            return cl;
        } else {
            words.push_back(args[i]);
        }
    }
    // With --list any name or file is an error; otherwise the parsed flags are returned with no
    // task name.
    if (cl.list) {
        if (!words.empty()) {
            cl.error = "run --list takes no task name";
        }
        return cl;
    }
    // An empty first word, such as "", counts as no task name.
    if (words.empty() || words.front().empty()) {
        cl.error = "run needs the name of a task (ov_import run --list shows them)";
        return cl;
    }
    cl.taskName = words.front();
    // Every word after the name is a file; there may be none.
    cl.files.assign(words.begin() + 1, words.end());
    return cl;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    // These words are compared exactly and only as the first argument: "Init-DB" falls through to
    // the loop below and is an unknown argument.
    if (!args.empty() && (args[0] == "init-db" || args[0] == "set-db")) {
        cl.command = args[0] == "init-db" ? Command::InitDb : Command::SetDb;
        cl.rest.assign(args.begin() + 1, args.end());
        return cl;
    }
    if (!args.empty() && (args[0] == "encrypt-setting" || args[0] == "set-secret")) {
        cl.command = args[0] == "set-secret" ? Command::SetSecret : Command::EncryptSetting;
        cl.rest.assign(args.begin() + 1, args.end());
        return cl;
    }
    // "run" is accepted in any case, but only first; elsewhere it is an unknown argument.
    if (!args.empty() && lower(args[0]) == "run") {
        return ParseRun({args.begin() + 1, args.end()});
    }
    bool check = false, headless = false, request = false, status = false, help = false,
         version = false;
    // Words may repeat: "check debug check" is accepted as one check.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string word = lower(args[i]);
        if (word == "check") {
            check = true;
        } else if (word == "debug") {
            cl.debug = true;
        } else if (word == "--headless") {
            headless = true;
        } else if (word == "--request-check") {
            request = true;
        } else if (word == "--help" || word == "-h") {
            help = true;
        } else if (word == "--version") {
            version = true;
        } else if (word == "status") {
            status = true;
        } else if (word == "--quiet") {
            cl.quiet = true;
        } else if (word == "--json") {
            cl.json = true;
        } else if (DataOption(args, i, cl)) {
            if (!cl.error.empty()) {
                return cl;
            }
        } else {
            cl.error = "unknown argument '" + args[i] + "'";
            return cl;
        }
    }
    // Help and version win over the conflicts below ("check status --help" gives Help), but not
    // over unknown words or data-folder errors, which returned already.
    if (help) {
        cl.command = Command::Help;
        return cl;
    }
    if (version) {
        cl.command = Command::Version;
        return cl;
    }
    // The four modes are counted as 0 or 1 each; "check --headless" sums to 2 and is rejected.
    if (static_cast<int>(check) + static_cast<int>(headless) + static_cast<int>(request) +
            static_cast<int>(status) >
        1) {
        cl.error = "\"check\", \"status\", --headless and --request-check exclude each other";
        return cl;
    }
    // With --headless, --request-check or no mode at all, --quiet and --json are errors.
    if ((cl.quiet || cl.json) && !check && !status) {
        cl.error = "--quiet and --json go with check, run and status";
        return cl;
    }
    // With none of the four modes the command stays Gui, so "debug" alone or "--data X" alone
    // starts the tray agent.
    if (check) {
        cl.command = Command::Check;
    } else if (status) {
        cl.command = Command::Status;
    } else if (headless) {
        cl.command = Command::Headless;
    } else if (request) {
        cl.command = Command::RequestCheck;
    }
    return cl;
}

}  // namespace ov::app
