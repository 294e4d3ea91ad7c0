/*
 * Derives the outcome of one check cycle from its step reports and renders it as a text table or
 * as JSON. anyStepFailed feeds exitCode, the closing line of toText and the exitCode field of
 * toJson, so a Failed step shows the same way in all three.
 */
#include "app/cycle/cycle_summary.h"

#include <cstdio>

namespace ov {

bool CycleSummary::anyStepFailed() const {
    for (const auto& s : steps) {
        if (s.state == TaskReport::State::Failed) {
            return true;
        }
    }
    return false;
}

int CycleSummary::exitCode() const {
    // Not starting or ending early outranks failed steps: a cycle that ended early after a failed
    // step still gives 2, not 1.
    if (!started || endedEarly) {
        return 2;
    }
    return anyStepFailed() ? 1 : 0;
}

std::string CycleSummary::toText() const {
    std::string out = "check cycle " + startedAt + "\n";
    char buf[64];
    for (const auto& s : steps) {
        // The name is left-aligned in 34 columns and the state in 8, and the time is right-aligned
        // with one decimal; counts and the outcome follow on the same line.
        std::snprintf(buf, sizeof buf, "  %-34s %-8s %9.1f ms", s.name.c_str(), StateName(s.state),
                      s.milliseconds);
        out += buf;
        for (const auto& [key, value] : s.counts) {
            out += "  " + key + "=" + std::to_string(value);
        }
        if (!s.outcome.empty()) {
            out += "  " + s.outcome;
        }
        out += "\n";
    }
    // The same buffer is reused for the total time, which only the early-end and complete branches
    // print.
    std::snprintf(buf, sizeof buf, "%.1f ms", milliseconds);
    if (!started) {
        out += "cycle could not start: " + endReason + "\n";
    } else if (endedEarly) {
        out += "cycle ended early after " + std::string(buf) + ": " + endReason + "\n";
    } else {
        out += std::string("cycle complete in ") + buf +
               (anyStepFailed() ? ", with errors\n" : ", no errors\n");
    }
    return out;
}

nlohmann::json CycleSummary::toJson() const {
    nlohmann::json steps_ = nlohmann::json::array();
    for (const auto& s : steps) {
        steps_.push_back({{"name", s.name},
                          {"state", StateName(s.state)},
                          {"milliseconds", s.milliseconds},
                          {"outcome", s.outcome},
                          {"counts", s.counts}});
    }
    // exitCode is written next to the fields it comes from, but CycleSummaryFromJson recomputes it
    // instead of reading it.
    return {{"startedAt", startedAt}, {"started", started},           {"endedEarly", endedEarly},
            {"endReason", endReason}, {"milliseconds", milliseconds}, {"exitCode", exitCode()},
            {"steps", steps_}};
}

}  // namespace ov
