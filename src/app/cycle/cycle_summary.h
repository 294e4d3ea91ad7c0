#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/task_report.h"

namespace ov {

// Every step of one check cycle, for the summary of `ov_import check` and last_cycle.json.
struct CycleSummary {
    std::vector<TaskReport> steps;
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
