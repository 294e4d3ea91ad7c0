/*
 * Lets a TaskReport take over a task's result, gives its states a text form and shows a task's
 * failures. StateFromName tries each state in turn against StateName's text, so a new state needs
 * a case in the switch and a place in that list.
 */
#include "core/task_report.h"

#include <utility>

#include "core/datamod.h"

namespace ov {

void TaskReport::take(TaskReport done) {
    state = done.state;
    outcome = std::move(done.outcome);
    counts = std::move(done.counts);
    failures = std::move(done.failures);
    files = std::move(done.files);
}

const char* StateName(TaskReport::State state) {
    switch (state) {
        case TaskReport::State::Ran:
            return "ran";
        case TaskReport::State::Failed:
            return "failed";
        case TaskReport::State::Skipped:
            return "skipped";
        case TaskReport::State::Absent:
            return "absent";
    }
    // Reached only for a value outside the four enumerators; the empty text matches no state in
    // StateFromName.
    return "";
}

std::optional<TaskReport::State> StateFromName(std::string_view name) {
    for (auto s : {TaskReport::State::Ran, TaskReport::State::Failed, TaskReport::State::Skipped,
                   TaskReport::State::Absent}) {
        if (name == StateName(s)) {
            return s;
        }
    }
    return std::nullopt;
}

void ShowFailures(Tdm_data& dm, TaskReport& report, std::vector<std::string> failures) {
    // The list is taken by value, so each text can be moved into the report after it has been
    // shown.
    for (auto& text : failures) {
        dm.TimeMessage(text, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        report.failures.push_back(std::move(text));
    }
}

}  // namespace ov
