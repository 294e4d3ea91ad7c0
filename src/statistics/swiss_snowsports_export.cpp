/*
 * Reads the SWISSSNOWSPORTS settings, picks the current season from the service's season list, and
 * adapts the generic statistics export to the association's service. Execute wraps run, which
 * stops at once when no API URL is set. Otherwise run fetches the season, whose dates go into
 * FCurrentSeasonStart and FCurrentSeasonEnd, gets an auth token, ensures the organization and
 * exports every key figure over that date range. For each statement, statementToRun rereads
 * seasonalExport; in seasonal mode it fetches the season id again and wraps the statement, and
 * addSampleMembers then stamps each sample with that id. The exportSwissSnowsports flag is set
 * back to "0" after run returns or throws, except when Cancelled is thrown.
 */
#include "statistics/swiss_snowsports_export.h"

#include "core/datamod.h"
#include "core/ini_secrets.h"
#include "core/settings.h"
#include "core/string_functions.h"
#include "core/text_functions.h"

namespace ov {

using nlohmann::json;

namespace {

// Prefix of every exception message and the class name handed to the base export.
constexpr const char* kClass = "TSwissSnowsportsExport";
// APP_SETTINGS section used for every read and write in this file.
constexpr const char* kSection = "SWISSSNOWSPORTS";

}  // namespace

SwissSnowsportsSettings ReadSwissSnowsportsSettings(Tdm_data& dm) {
    SwissSnowsportsSettings s;
    const auto conn = dm.CreateDefaultConnection();
    const auto read = [&](const char* ident) {
        return VarToStr(ReadSetting(*conn, kSection, ident, ""));
    };
    s.apiUrl = std::string(Trim(read("apiUrl")));
    // With no URL the credentials stay empty and are not deciphered; run() then logs and exits.
    if (s.apiUrl.empty()) {
        return s;
    }
    const std::string phrase = SettingsPassPhrase(*dm.defaultIni);
    s.username = TOVStringFunctions::DecryptOV(read("username"), phrase);
    s.password = TOVStringFunctions::DecryptOV(read("password"), phrase);
    return s;
}

namespace {

// UPDATE OR INSERT matched on section, ident and scope 1 keeps a single row per ident. Each call
// runs in its own committed transaction, so one failed write does not undo an earlier one.
void UpsertSetting(db::Connection& conn, const char* ident, const std::string& val) {
    db::Transaction tx(conn);
    db::Query q(tx,
                "UPDATE OR INSERT INTO APP_SETTINGS (SECTION, IDENT, VAL, ID_APP_SCOPE) "
                "VALUES (:section, :ident, :val, 1) MATCHING (SECTION, IDENT, ID_APP_SCOPE)");
    q.set("section", kSection);
    q.set("ident", ident);
    q.set("val", val);
    q.execute();
    tx.commit();
}

// Throws with the getCurrentSeasonId prefix because only the season parser uses it.
const json& Member(const json& j, const char* name) {
    const auto it = j.find(name);
    if (it == j.end()) {
        throw std::runtime_error(std::string(kClass) +
                                 ".getCurrentSeasonId: a season range lacks \"" + name + "\"");
    }
    return *it;
}

db::Date SeasonDate(const json& j, const char* name) {
    const json& v = Member(j, name);
    if (!v.is_string()) {
        throw std::runtime_error(std::string(kClass) + ".getCurrentSeasonId: \"" + name +
                                 "\" is no date");
    }
    // A parse failure is rethrown as runtime_error with the class prefix and the parser's message
    // kept.
    try {
        return db::Date::parse(v.get<std::string>());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(kClass) + ".getCurrentSeasonId: " + e.what());
    }
}

}  // namespace

std::optional<SwissSeason> FindCurrentSeason(const json& seasons, const db::Date& today) {
    if (!seasons.is_array()) {
        throw std::runtime_error(std::string(kClass) +
                                 ".getCurrentSeasonId: the season document is not an array");
    }
    // Seasons that are not objects or have no "dates" array are skipped silently, but any range
    // inside a kept season must be complete.
    for (const json& season : seasons) {
        if (!season.is_object()) {
            continue;
        }
        const auto dates = season.find("dates");
        if (dates == season.end() || !dates->is_array()) {
            continue;
        }
        const auto org = season.find("organizationId");
        // A missing, non-integer or zero organizationId counts as association-wide; any other
        // integer marks a school's own season.
        const bool ofOneSchool =
            org != season.end() && org->is_number_integer() && org->get<long long>() != 0;
        for (const json& range : *dates) {
            // Members are read before the skip test below, so an inactive or school-specific range
            // without "active", "fromDate" or "toDate" still throws.
            const json& active = Member(range, "active");
            const db::Date from = SeasonDate(range, "fromDate");
            const db::Date to = SeasonDate(range, "toDate");
            // Only a JSON true counts as active, and both ends are inclusive: with today equal to
            // toDate the range is kept.
            if (active != true || ofOneSchool || today < from || to < today) {
                continue;
            }
            const auto id = season.find("seasonId");
            // A missing or non-integer seasonId reads as 0; ids of 0 or less skip this range, and
            // the search goes on with the next one.
            const int seasonId = id != season.end() && id->is_number_integer() ? id->get<int>() : 0;
            if (seasonId > 0) {
                return SwissSeason{seasonId, from, to};
            }
        }
    }
    return std::nullopt;
}

std::string SeasonalStatement(const std::string& sql) {
    // The caller's statement becomes a subquery. Rows with "value" 3 and 4 give a single row with
    // value 7 and today's date.
    return "SELECT SUM(\"value\") AS \"value\", CAST('TODAY' AS DATE) AS \"date\" FROM ( \n" + sql +
           "\n)";
}

// Settings are read before the base is built, so the base gets the URL and credentials.
TSwissSnowsportsExport::TSwissSnowsportsExport(Tdm_data& dm, StatisticsExportOptions options)
    : TSwissSnowsportsExport(dm, ReadSwissSnowsportsSettings(dm), options) {}

TSwissSnowsportsExport::TSwissSnowsportsExport(Tdm_data& dm, const SwissSnowsportsSettings& s,
                                               StatisticsExportOptions options)
    : TStatisticsExport(dm, kClass, s.apiUrl, s.username, s.password, options) {}

void TSwissSnowsportsExport::addOrganizationMembers(json& body) const {
    body["languageId"] = 1;
}

// The setting is reread for each statement. In seasonal mode every statement costs one GET to the
// season service, and seasonId_ may be -1 when no season counts.
std::string TSwissSnowsportsExport::statementToRun(const std::string& sql) {
    seasonal_ = VarToBool(dm_.GetSettingFromSkischool(kSection, "seasonalExport", false), false);
    if (!seasonal_) {
        return sql;
    }
    seasonId_ = getCurrentSeasonId();
    return SeasonalStatement(sql);
}

// Uses the mode and id set by statementToRun, so it relies on that call for the same statement
// coming first.
void TSwissSnowsportsExport::addSampleMembers(json& sample) {
    if (seasonal_) {
        sample["seasonId"] = seasonId_;
    }
}

int TSwissSnowsportsExport::getCurrentSeasonId() {
    const Answer a = call("getCurrentSeasonId", net::HttpMethod::Get, "/api/season/", std::nullopt);
    if (a.json) {
        // The season dates are updated only on success; on failure they keep their earlier values.
        if (const auto season = FindCurrentSeason(*a.json, dm_.clock().today())) {
            FCurrentSeasonStart = season->from;
            FCurrentSeasonEnd = season->to;
            log("INFO", "getCurrentSeasonId",
                "Got current season with id " + std::to_string(season->seasonId));
            return season->seasonId;
        }
    }
    log("ERR", "getCurrentSeasonId", "Could not get season id");
    return -1;
}

StatisticsExportResult TSwissSnowsportsExport::Execute() {
    try {
        run();
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // Any other error still resets the flag before it reaches the caller.
        resetExportFlagInDB();
        throw;
    }
    resetExportFlagInDB();
    return result();
}

StatisticsExportResult TSwissSnowsportsExport::run() {
    if (apiUrl().empty()) {
        log("INFO", "Execute", "No API URL found - exiting");
        return result();
    }
    // From here the database is disconnected on every exit, including exceptions; the early return
    // above comes before this and does not disconnect.
    struct Disconnect {
        Tdm_data& dm;
        ~Disconnect() { dm.DisconnectDB(); }
    } disconnect{dm_};
    // The id is ignored here; the call only sets the season dates, which stay kZeroDate when no
    // season was ever found.
    getCurrentSeasonId();
    if (getAuthToken()) {
        log("INFO", "Execute", "Got auth token");
    }
    log("INFO", "Execute", "Season Start: " + DateToStr(FCurrentSeasonStart, dm_.formatSettings));
    log("INFO", "Execute", "Season End: " + DateToStr(FCurrentSeasonEnd, dm_.formatSettings));
    if (!ensureOrganization("Execute")) {
        return result();
    }
    // Every key figure gets the same season range, whatever its int argument.
    exportKeyfigures("Execute", [this](int) {
        return std::pair{FCurrentSeasonStart, FCurrentSeasonEnd};
    });
    return result();
}

void TSwissSnowsportsExport::resetExportFlagInDB() {
    try {
        // Opens the "SKI" connection; only std::exception is caught and logged.
        const auto conn = dm_.CreateDefaultConnection("SKI");
        UpsertSetting(*conn, "exportSwissSnowsports", "0");
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        log("ERR", "resetExportFlagInDB", e.what());
    }
}

void TSwissSnowsportsExport::writeImportInterval(Tdm_data& dm) {
    // Should logging itself throw, the exception goes to LogException instead.
    const auto logError = [&dm](const std::exception& e) {
        try {
            dm.global.LogBenchmark("ERR", "TSwissSnowsportsExport.writeImportInterval", e.what());
        } catch (const std::exception& io) {
            dm.LogException(io);
        }
    };
    try {
        const auto conn = dm.CreateDefaultConnection("SKI");
        // Starting at 0 means a missing row or a failed read leads to a write, unless dm.interval
        // is 0 too.
        int stored = 0;
        try {
            db::Transaction tx(*conn);
            db::Query q(tx,
                        "SELECT VAL FROM APP_SETTINGS WHERE SECTION = :section AND IDENT = :ident "
                        "AND ID_APP_SCOPE = 1");
            q.set("section", kSection);
            q.set("ident", "importInterval");
            q.open();
            if (!q.eof()) {
                stored = VarToInt(q.field(0).value(), 0);
            }
            q.close();
            tx.commit();
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // A failed read is only logged; the comparison and upsert below still run.
            logError(e);
        }
        if (stored != dm.interval) {
            UpsertSetting(*conn, "importInterval", std::to_string(dm.interval));
        }
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        logError(e);
    }
}

}  // namespace ov
