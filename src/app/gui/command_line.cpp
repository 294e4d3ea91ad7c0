#include "app/gui/command_line.h"

#include <cctype>

namespace ov::app {

const char* const kUsage =
    "usage: ov_import [debug] [--data DIR]                 the tray agent\n"
    "       ov_import check [debug] [--data DIR]           one check cycle, then exit\n"
    "       ov_import --headless [debug] [--data DIR]      the timers as a service, no tray\n"
    "       ov_import --request-check                      ask the running agent for a cycle\n"
    "       ov_import init-db PATH [--demo]\n"
    "       ov_import set-db --data DIR --db DATABASE [--user USER] [--role ROLE] "
    "[--password-stdin]\n"
    "       ov_import --version | --help\n";

namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    if (!args.empty() && (args[0] == "init-db" || args[0] == "set-db")) {
        cl.command = args[0] == "init-db" ? Command::InitDb : Command::SetDb;
        cl.rest.assign(args.begin() + 1, args.end());
        return cl;
    }
    bool check = false, headless = false, request = false, help = false, version = false;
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
        } else if (word == "--data") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                cl.error = "--data needs a folder";
                return cl;
            }
            cl.dataFolder = args[++i];
        } else if (word.starts_with("--data=")) {
            cl.dataFolder = args[i].substr(7);
            if (cl.dataFolder.empty()) {
                cl.error = "--data needs a folder";
                return cl;
            }
        } else {
            cl.error = "unknown argument '" + args[i] + "'";
            return cl;
        }
    }
    if (help) {
        cl.command = Command::Help;
        return cl;
    }
    if (version) {
        cl.command = Command::Version;
        return cl;
    }
    if (static_cast<int>(check) + static_cast<int>(headless) + static_cast<int>(request) > 1) {
        cl.error = "\"check\", --headless and --request-check exclude each other";
        return cl;
    }
    if (check) {
        cl.command = Command::Check;
    } else if (headless) {
        cl.command = Command::Headless;
    } else if (request) {
        cl.command = Command::RequestCheck;
    }
    return cl;
}

}  // namespace ov::app
