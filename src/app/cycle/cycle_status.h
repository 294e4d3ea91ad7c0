#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/cycle/cycle_summary.h"
#include "core/clock.h"

namespace ov {

// A summary as WriteCycleSummary wrote it. Throws nlohmann::json::exception when `j` is not
// one.
CycleSummary CycleSummaryFromJson(const nlohmann::json& j);

// How the last cycle of a data folder went, from its last_cycle.json.
struct LastCycleStatus {
    std::optional<CycleSummary> summary;  // none: no cycle ran (or its file is unreadable)
    std::string problem;                  // why the file could not be read
    std::int64_t ageSeconds = 0;          // since the cycle started
    bool stale = false;                   // older than three cycle intervals

    // 0: the last cycle had no error; 1: it had errors; 2: no cycle ran, it could not start or
    // ended early, or it is stale (the agent does not run its cycles).
    int exitCode() const;
    // One line: when the last cycle ran and how it ended.
    std::string verdict() const;
    nlohmann::json toJson() const;
};

// `intervalSeconds`: the INI's cycle interval; 0 (cycles only by hand) never makes it stale.
LastCycleStatus ReadLastCycle(const std::filesystem::path& file, const LocalDateTime& now,
                              int intervalSeconds);

}  // namespace ov
