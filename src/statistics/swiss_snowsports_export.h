#pragma once

// The Swiss Snowsports export: the association's service has the benchmark service's shape,
// but the season comes from the service (GET /api/season/), the credentials are the school's
// own (app_settings SWISSSNOWSPORTS username and password, enciphered with the settings pass
// phrase), and in seasonal mode each key figure sends one summed sample of the season.
//
// It runs when SWISSSNOWSPORTS exportSwissSnowsports asks for it; the flag is set back to "0"
// after every run, whatever ended it, so one request gives one attempt.

#include <optional>
#include <string>

#include "core/clock.h"

#include "statistics/statistics_export.h"

namespace ov {

// SWISSSNOWSPORTS apiUrl and the deciphered username and password (empty when they do not
// decipher with the settings pass phrase).
struct SwissSnowsportsSettings {
    std::string apiUrl, username, password;
};
SwissSnowsportsSettings ReadSwissSnowsportsSettings(Tdm_data& dm);

struct SwissSeason {
    int seasonId = 0;
    db::Date from, to;
};

// The first active range of an association-wide season (no or zero "organizationId") that
// contains `today`, with a season id above 0. std::runtime_error for a range without "active",
// "fromDate" or "toDate", or dates that are not "yyyy-MM-dd".
std::optional<SwissSeason> FindCurrentSeason(const nlohmann::json& seasons, const db::Date& today);

class TSwissSnowsportsExport : public TStatisticsExport {
public:
    explicit TSwissSnowsportsExport(Tdm_data& dm, StatisticsExportOptions options = {});

    // One export, then the flag reset; an error that ends the export early (a season document
    // or definition lacking a member) reaches the caller after the reset.
    StatisticsExportResult Execute();

    // The current season's id, -1 when none counts (its dates then stay as they were).
    int getCurrentSeasonId();
    const db::Date& seasonStart() const { return FCurrentSeasonStart; }
    const db::Date& seasonEnd() const { return FCurrentSeasonEnd; }

    // SWISSSNOWSPORTS exportSwissSnowsports back to "0"; errors are logged.
    void resetExportFlagInDB();

    // Publishes the check interval of the INI file as SWISSSNOWSPORTS importInterval when the
    // stored value differs; errors are logged.
    static void writeImportInterval(Tdm_data& dm);

protected:
    void addOrganizationMembers(nlohmann::json& body) const override;
    std::string statementToRun(const std::string& sql) override;
    void addSampleMembers(nlohmann::json& sample) override;

private:
    TSwissSnowsportsExport(Tdm_data& dm, const SwissSnowsportsSettings& settings,
                           StatisticsExportOptions options);
    StatisticsExportResult run();

    db::Date FCurrentSeasonStart = kZeroDate, FCurrentSeasonEnd = kZeroDate;
    bool seasonal_ = false;
    int seasonId_ = -1;
};

// The wrapped statement of the seasonal mode: the sum of the statement's "value", dated today.
std::string SeasonalStatement(const std::string& sql);

}  // namespace ov
