#pragma once

// What one task did, in one shape for every task: the check cycle's summary and
// last_cycle.json, a task started from the menu and `ov_import run` all read it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

class Tdm_data;

struct TaskReport {
    enum class State {
        Ran,      // ran and reported no error
        Failed,   // ran and reported an error; whoever ran it went on
        Skipped,  // its switch or guard said no
        Absent,   // not available in this version
    };
    std::string name;  // the cycle step or menu item; set by whoever runs the task
    State state = State::Skipped;
    double milliseconds = 0;                     // measured by whoever runs the task
    std::string outcome;                         // one line, empty when nothing to say
    std::map<std::string, std::int64_t> counts;  // e.g. {"messages", 3}
    // The items that went wrong one by one (a line not stored, a group not set), each as the
    // school reads it. Storage only collects them; the task's entry point shows them.
    std::vector<std::string> failures;
    // Files the task kept for diagnosis (a copy of the document it read).
    std::vector<std::string> files;

    void fail(std::string why) {
        state = State::Failed;
        outcome = std::move(why);
    }
    // Takes what a task returned (state, outcome, counts, failures, files); the name and the
    // duration stay those of whoever runs it.
    void take(TaskReport done);
};

const char* StateName(TaskReport::State state);
// The state `StateName` gave this name; nullopt for any other text.
std::optional<TaskReport::State> StateFromName(std::string_view name);

// A task's entry point: shows each failure storage reported, in order, as the self-closing
// warning the school knows (5 s), and keeps it in `report`.
void ShowFailures(Tdm_data& dm, TaskReport& report, std::vector<std::string> failures);

}  // namespace ov
