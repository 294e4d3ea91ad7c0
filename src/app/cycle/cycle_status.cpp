/*
 * Reads back the last_cycle.json that WriteCycleSummary wrote, measures its age against the cycle
 * interval and turns the result into an exit code, a one-line verdict and JSON. ReadLastCycle
 * fills LastCycleStatus. After that, exitCode, verdict and toJson only read its fields, and toJson
 * uses the other two. A missing file, an unreadable file and a stale cycle all lead to exit code
 * 2.
 */
#include "app/cycle/cycle_status.h"

#include <fstream>

namespace ov {

// Required keys are startedAt, started, endedEarly, steps, and each step's name and state; at()
// throws when one is missing, and the rest fall back to empty or zero. A stored exitCode is not
// read back, because CycleSummary::exitCode recomputes it.
CycleSummary CycleSummaryFromJson(const nlohmann::json& j) {
    CycleSummary s;
    s.startedAt = j.at("startedAt").get<std::string>();
    s.started = j.at("started").get<bool>();
    s.endedEarly = j.at("endedEarly").get<bool>();
    s.endReason = j.value("endReason", std::string());
    s.milliseconds = j.value("milliseconds", 0.0);
    for (const auto& step : j.at("steps")) {
        TaskReport r;
        r.name = step.at("name").get<std::string>();
        // A state name that StateFromName does not know leaves the step's default state in place.
        if (const auto state = StateFromName(step.at("state").get<std::string>())) {
            r.state = *state;
        }
        r.milliseconds = step.value("milliseconds", 0.0);
        r.outcome = step.value("outcome", std::string());
        r.counts = step.value("counts", std::map<std::string, std::int64_t>{});
        s.steps.push_back(std::move(r));
    }
    return s;
}

LastCycleStatus ReadLastCycle(const std::filesystem::path& file, const LocalDateTime& now,
                              int intervalSeconds) {
    LastCycleStatus st;
    std::ifstream in(file, std::ios::binary);
    // With no file, summary stays empty and problem stays blank, so verdict says that no cycle has
    // run.
    if (!in) {
        return st;
    }
    try {
        st.summary = CycleSummaryFromJson(nlohmann::json::parse(in));
        const LocalDateTime started = LocalDateTime::parse(st.summary->startedAt);
        st.ageSeconds = MillisecondsBetween(started, now) / 1000;
    } catch (const std::exception& e) {
        // This also catches a startedAt that will not parse after the summary itself was read, so
        // a status never holds a summary without a valid age.
        st.summary.reset();
        st.problem = file.string() + " cannot be read: " + e.what();
        return st;
    }
    // Example: with an interval of 300 s, the limit is 900 s; an age of 901 s is stale and 900 s
    // is not.
    st.stale = intervalSeconds > 0 && st.ageSeconds > 3LL * intervalSeconds;
    return st;
}

// A stale cycle gives 2 even when its summary would give 0.
int LastCycleStatus::exitCode() const {
    if (!summary || stale) {
        return 2;
    }
    return summary->exitCode();
}

std::string LastCycleStatus::verdict() const {
    if (!summary) {
        return problem.empty() ? "no cycle has run (no last_cycle.json)" : problem;
    }
    // Integer division: 59 s gives 0 and reads "less than a minute", while 125 s gives "2 min".
    const std::int64_t minutes = ageSeconds / 60;
    std::string line =
        "last cycle " + summary->startedAt + " (" +
        (minutes < 1 ? std::string("less than a minute") : std::to_string(minutes) + " min") +
        " ago): ";
    if (!summary->started) {
        line += "could not start: " + summary->endReason;
    } else if (summary->endedEarly) {
        line += "ended early: " + summary->endReason;
    } else {
        line += summary->anyStepFailed() ? "complete, with errors" : "complete, no errors";
    }
    if (stale) {
        line += "; older than three cycle intervals: the agent does not run its cycles";
    }
    return line;
}

nlohmann::json LastCycleStatus::toJson() const {
    nlohmann::json j = {{"exitCode", exitCode()}, {"verdict", verdict()}};
    if (summary) {
        j["lastCycle"] = summary->toJson();
        j["ageSeconds"] = ageSeconds;
        j["stale"] = stale;
    } else {
        j["lastCycle"] = nullptr;
    }
    return j;
}

}  // namespace ov
