#pragma once

// The nightly benchmark export: the school's samples of every active key figure of the
// benchmark service (app_settings OVBENCHMARK apiUrl), signed in with INI [BENCHMARK] username
// and password. A sample set of a key figure goes back to 1 January 2000 until the service has
// samples of it, then covers the current season (1 July to 30 June).
//
// The moment of the export is chosen at random between 00:30 and 05:30 and kept in INI
// [BENCHMARK] currentExportTime, so a restart keeps the night's moment and at most one export
// runs per night. BenchmarkSchedule is that rule; the program's timers only tick it.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.h"
#include "statistics/statistics_export.h"

namespace ov {

class TBenchmarkExport : public TStatisticsExport {
public:
    explicit TBenchmarkExport(Tdm_data& dm, StatisticsExportOptions options = {});

    // One complete export; errors of a request or a key figure are logged and the export goes
    // on as far as it can. A definition list that is not an array, or a definition without
    // "keyfigureId" or "sql", ends it with std::runtime_error.
    StatisticsExportResult Execute();

    // True when the service has samples of the key figure (send the season only).
    bool needSamplesOfAllTime(int keyfigureId);
};

// The season a benchmark export of `now` covers: from 1 July (of this year once 30 June has
// begun, else of last year) to 30 June of the year after.
std::pair<db::Date, db::Date> BenchmarkSeason(const LocalDateTime& now);

// Uniform fractions in [0, 1): the random part of the export moment.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual double fraction() = 0;
};

class SystemRandomSource final : public RandomSource {
public:
    SystemRandomSource();
    double fraction() override;

private:
    std::mt19937_64 engine_;
};

// "2025-07-01T02:13:07.000Z": the local time marked with the UTC designator, as the INI keeps
// it; nullopt for text that does not read.
std::string ExportTimeText(const LocalDateTime& moment);
std::optional<LocalDateTime> ParseExportTime(std::string_view text);

// Chooses the next export moment (00:30 plus a random whole number of seconds below 18000;
// tomorrow's when today's has passed), stores it in INI [BENCHMARK] currentExportTime, logs
// it and returns the milliseconds until it.
std::uint32_t getExportInterval(Tdm_data& dm, RandomSource& random);

// The two timers of the nightly export: tick() every 30 seconds, and the countdown it arms.
class BenchmarkSchedule {
public:
    BenchmarkSchedule(Tdm_data& dm, RandomSource& random) : dm_(dm), random_(random) {}

    // One tick of the 30-second timer; the milliseconds to arm the countdown with, or nullopt
    // when nothing is to be armed (a countdown runs, the night's export is done or not yet
    // chosen).
    std::optional<std::int64_t> tick(bool countdownRunning);

    // The countdown ran out: one export.
    static StatisticsExportResult RunCountdown(Tdm_data& dm);

private:
    Tdm_data& dm_;
    RandomSource& random_;
};

}  // namespace ov
