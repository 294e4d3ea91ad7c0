#pragma once

#include <string>
#include <vector>

namespace ov::app {

enum class Command {
    Gui,           // the tray agent (the default)
    Check,         // one cycle without a display, then exit
    Headless,      // the timers as a service, without a tray
    RequestCheck,  // ask the running agent of the data folder for a cycle, then exit
    Run,           // one task of the tray's sub-menus (through the agent when one runs)
    Status,        // whether an agent runs and how the last cycle went
    InitDb,
    SetDb,
    EncryptSetting,  // a value for the school's settings table, enciphered with the pass phrase
    SetSecret,       // one secret of the INI file, read from standard input
    Version,
    Help,
};

struct CommandLine {
    Command command = Command::Gui;
    bool debug = false;              // the performance log
    std::string dataFolder;          // empty: the default beside the executable
    std::vector<std::string> rest;   // the arguments after "init-db", "set-db", ...
    bool quiet = false;              // check, run: the summary line only
    bool json = false;               // check, run, status: the summary as JSON on standard output
    bool list = false;               // run --list
    std::string taskName;            // run: the menu item's caption
    std::vector<std::string> files;  // run: the files the item would ask for
    std::string error;               // not empty: the line is unusable; say why and exit 2
};

// The program's words, compared without regard to case and in any order: "check" and
// "debug" as schedulers on the old platform passed them, plus the options of this port.
// Pure, so that every combination can be tested.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace ov::app
