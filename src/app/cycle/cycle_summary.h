#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov {

// What one step of a check cycle did, for the summary of `ov_import check` and
// last_cycle.json.
struct StepResult {
    enum class State {
        Ran,      // ran and reported no error
        Failed,   // ran and reported an error; the cycle went on
        Skipped,  // its switch or guard said no
        Absent,   // not available in this version
    };
    std::string name;
    State state = State::Skipped;
    double milliseconds = 0;
    std::string outcome;                         // one line, empty when nothing to say
    std::map<std::string, std::int64_t> counts;  // e.g. {"messages", 3}
};

const char* StateName(StepResult::State state);

struct CycleSummary {
    std::vector<StepResult> steps;
    bool started = false;     // false: it could not start (maintenance connection failed)
    bool endedEarly = false;  // an error or a "No" left the cycle before its last task
    std::string endReason;
    std::string startedAt;  // local time, ISO 8601
    double milliseconds = 0;

    bool anyStepFailed() const;
    // 0: every step ran without error; 1: a task reported an error and the cycle went on;
    // 2: the cycle ended early or could not start.
    int exitCode() const;
    std::string toText() const;
    nlohmann::json toJson() const;
};

}  // namespace ov
