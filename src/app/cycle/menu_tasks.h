#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cycle/check_cycle.h"

namespace ov {

// The single tasks of the tray's "Debug" and "Test" menus, one list for the menu and for
// `ov_import run`. A task that joins the program gets its action here and is then offered in
// both places.
struct MenuTask {
    enum class Menu { Debug, Test };
    using Files = std::vector<std::filesystem::path>;
    // Fills the step (state, outcome, counts); messages go to the data module's sink.
    using Action = std::function<void(const Files& files, TaskReport& step)>;

    std::string objectName;  // the menu item's name ("mImportCancel")
    std::string caption;     // as the menu shows it (UTF-8)
    Menu menu = Menu::Test;
    std::string description;  // what it does, one line
    bool takesFiles = false;  // the menu asks for files; `run` takes them as arguments
    Action action;            // empty: not available in this version

    bool available() const { return static_cast<bool>(action); }
};

// Every task of both sub-menus in menu order, bound to the data module and the cycle's tasks
// (a cycle task left empty makes its menu task unavailable too).
std::vector<MenuTask> MenuTasks(Tdm_data& dm, const CycleTasks& tasks);

// A caption as a person may type it: ASCII lower case, umlauts and sharp s in their ASCII
// spellings ("Länder" and "LAENDER" both give "laender").
std::string FoldTaskName(std::string_view name);

// The task whose caption `name` names, compared folded; nullptr when none does.
const MenuTask* FindMenuTask(const std::vector<MenuTask>& tasks, std::string_view name);

// What a task started by hand did: its step and the messages it showed.
struct RunReport {
    TaskReport step;
    bool completed = false;  // false: the task could not run or an error left it
    std::vector<std::string> messages;
    long agentPid = 0;  // the agent that ran it; 0 when this process did

    // 0: ran without error; 1: it reported an error; 2: it could not run or did not end.
    int exitCode() const;
    std::string closingLine() const;
    // Messages, counts and the closing line, as `ov_import run` prints them.
    std::string toText() const;
    nlohmann::json toJson() const;
    // Throws nlohmann::json::exception when `j` is not a report.
    static RunReport fromJson(const nlohmann::json& j);
};

// Runs `task` on the calling thread with its messages collected instead of shown (answered
// with their default at once): the person who asked reads them from the report. A task that
// is not available, or files given to a task that takes none, give a report that did not
// complete. The data module's sink is restored afterwards.
RunReport RunMenuTask(Tdm_data& dm, const MenuTask& task, const MenuTask::Files& files);

// The status-log line of a task started by hand.
void LogMenuTask(Tdm_data& dm, const TaskReport& step);

}  // namespace ov
