/*
 * Runs the benchmark export and decides when it happens each night. TBenchmarkExport takes its API
 * URL from the app settings and its user name and deciphered password from the INI. Execute gets a
 * token, checks the organization and exports each key figure over a range that
 * needSamplesOfAllTime picks. getExportInterval draws a random second between 00:30 and 05:30 and
 * stores that moment in the INI and in the data module. BenchmarkSchedule::tick reads the moment
 * back, draws a new one once the night's window has closed, and returns the delay for the
 * countdown that ends in RunCountdown.
 */
#include "statistics/benchmark_export.h"

#include <algorithm>
#include <cstdio>

#include "core/datamod.h"
#include "core/date_functions.h"
#include "core/ini_secrets.h"
#include "core/settings.h"
#include "core/text_functions.h"

namespace ov {

using nlohmann::json;

namespace {

constexpr const char* kClass = "TBenchmarkExport";
// The window is hour 0:30 to 5:30, and kWindowSeconds must stay equal to the 5 hours between these
// two times, or draws would fall outside it.
constexpr db::Time kWindowStart{0, 30, 0, 0};
constexpr db::Time kWindowEnd{5, 30, 0, 0};
constexpr int kWindowSeconds = 18000;

std::string ReadApiUrl(Tdm_data& dm) {
    return std::string(Trim(VarToStr(dm.GetSettingFromSkischool("OVBENCHMARK", "apiUrl", ""))));
}

// INI [BENCHMARK] password; one that does not decipher is logged (by name) and left empty.
std::string ReadPassword(Tdm_data& dm) {
    try {
        // The secret is looked up by section and key and deciphered; any exception is turned into
        // an empty password so construction still succeeds.
        return ReadIniSecret(*dm.defaultIni, *FindIniSecret("BENCHMARK", "password"));
    } catch (const std::exception& e) {
        // Logged under the constructor's name, because this runs while the constructor's base
        // initializer list is evaluated.
        dm.global.LogBenchmark("ERR", "TBenchmarkExport.Create", e.what());
        return {};
    }
}

}  // namespace

// A password that cannot be deciphered arrives here empty; the export object is still built and
// tries its requests with it.
TBenchmarkExport::TBenchmarkExport(Tdm_data& dm, StatisticsExportOptions options)
    : TStatisticsExport(dm, kClass, ReadApiUrl(dm),
                        dm.defaultIni->readString("BENCHMARK", "username", ""), ReadPassword(dm),
                        options) {}

std::pair<db::Date, db::Date> BenchmarkSeason(const LocalDateTime& now) {
    const int year = now.date.year;
    const LocalDateTime edge{{year, 6, 30}, {}};
    // The edge is midnight at the start of 30 June, so only a moment after it counts. For now in
    // March of year Y the start year is Y-1, giving 1 July Y-1 to 30 June Y. For now in August of
    // Y it is Y.
    const int startYear = MillisecondsBetween(edge, now) > 0 ? year : year - 1;
    return {db::Date{startYear, 7, 1}, db::Date{startYear + 1, 6, 30}};
}

// Returns true, meaning send all time, whenever the request does not give status 200 or the body
// is not the JSON literal true. Only a 200 with body true limits the export to the current season.
bool TBenchmarkExport::needSamplesOfAllTime(int keyfigureId) {
    const Answer a = call("needSamplesOfAllTime", net::HttpMethod::Get,
                          "/api/organization/" + std::to_string(organizationId()) + "/keyfigure/" +
                              std::to_string(keyfigureId) + "/sample/hasSamples/",
                          std::nullopt);
    if (a.status != 200) {
        return true;
    }
    const std::string id = std::to_string(keyfigureId);
    // dump() of a JSON boolean true is the text true, while a JSON string "true" dumps with quotes
    // and counts as no samples.
    if (!a.json || a.json->dump() != "true") {
        log("INFO", "needSamplesOfAllTime",
            "No Samples are present for Keyfigure " + id + " - sending all time");
        return true;
    }
    log("INFO", "needSamplesOfAllTime",
        "Samples are present for Keyfigure " + id + " - sending current season");
    return false;
}

StatisticsExportResult TBenchmarkExport::Execute() {
    // Returns before the disconnect guard exists, so this path leaves the database connection as
    // it was.
    if (apiUrl().empty()) {
        log("INFO", "Execute", "No API URL found - exiting");
        return result();
    }
    // The destructor disconnects on every later exit, including an exception thrown from
    // exportKeyfigures.
    struct Disconnect {
        Tdm_data& dm;
        ~Disconnect() { dm.DisconnectDB(); }
    } disconnect{dm_};
    // A failed token is not fatal here; the later requests are still attempted.
    if (getAuthToken()) {
        log("INFO", "Execute", "Got auth token");
    }
    const LocalDateTime now = dm_.clock().now();
    const auto [seasonStart, seasonEnd] = BenchmarkSeason(now);
    log("INFO", "Execute", "Season Start: " + DateToStr(seasonStart, dm_.formatSettings));
    log("INFO", "Execute", "Season End: " + DateToStr(seasonEnd, dm_.formatSettings));
    if (!ensureOrganization("Execute")) {
        return result();
    }
    const db::Date today = now.date;
    const db::Date allTime{2000, 1, 1};
    // seasonStart is copied in by an init-capture. Each range ends today, not at seasonEnd, and
    // starts at 1 January 2000 or at the season's start.
    exportKeyfigures("Execute", [&, seasonStart = seasonStart](int keyfigureId) {
        return std::pair{needSamplesOfAllTime(keyfigureId) ? allTime : seasonStart, today};
    });
    return result();
}

// ---- the nightly schedule ----

SystemRandomSource::SystemRandomSource() : engine_(std::random_device{}()) {}

double SystemRandomSource::fraction() {
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
}

std::string ExportTimeText(const LocalDateTime& moment) {
    return DateTimeToISO(moment) + "Z";
}

std::optional<LocalDateTime> ParseExportTime(std::string_view text) {
    // Strips one trailing UTC designator written by ExportTimeText, so the rest parses as local
    // time.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        text.remove_suffix(1);
    }
    // 19 is the length of "YYYY-MM-DDTHH:MM:SS". Shorter text is refused before the parser sees
    // it.
    if (text.size() < 19) {
        return std::nullopt;
    }
    try {
        const LocalDateTime t = db::Timestamp::parse(text);
        return t.valid() ? std::optional(t) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::uint32_t getExportInterval(Tdm_data& dm, RandomSource& random) {
    const LocalDateTime now = dm.clock().now();
    // The clamp keeps a RandomSource that strays outside [0, 1] inside the window.
    const double f = std::clamp(random.fraction(), 0.0, 1.0);
    // The min keeps f = 1.0 from reaching 18000, so the latest moment is 05:29:59. For example, f
    // = 0.5 gives 9000 s, which is 03:00:00.
    const int seconds = std::min(static_cast<int>(f * kWindowSeconds), kWindowSeconds - 1);
    LocalDateTime moment = AddMilliseconds({now.date, kWindowStart}, seconds * 1000LL);
    // A draw already behind now moves to tomorrow. At 04:00 a draw of 01:00 becomes tomorrow's
    // 01:00, while a draw of 04:30 stays today.
    if (MillisecondsBetween(moment, now) > 0) {
        moment = AddDays(moment, 1);
    }
    const std::string text = ExportTimeText(moment);
    dm.defaultIni->writeString("BENCHMARK", "currentExportTime", text);
    dm.currentExportTime = text;
    dm.global.LogBenchmark("INFO", "TBenchmarkExport.getExportInterval",
                           "New Export Timestamp: " + DateTimeToStr(moment, dm.formatSettings));
    // Never negative. At most about 29.5 hours, which fits easily in 32 bits of milliseconds.
    return static_cast<std::uint32_t>(std::max<std::int64_t>(0, MillisecondsBetween(now, moment)));
}

std::optional<std::int64_t> BenchmarkSchedule::tick(bool countdownRunning) {
    bool chosenNow = false;
    std::optional<LocalDateTime> moment =
        ParseExportTime(dm_.defaultIni->readString("BENCHMARK", "currentExportTime", ""));
    if (!moment) {
        // Empty, or text nobody can read: a moment that never comes would stop the export.
        getExportInterval(dm_, random_);
        chosenNow = true;
        // Reads the copy just set in the data module, so this tick does not depend on the INI
        // reading back what was written.
        moment = ParseExportTime(dm_.currentExportTime);
    }
    // A running countdown still gets a stored moment above, but nothing new is armed.
    if (countdownRunning || !moment) {
        return std::nullopt;
    }
    const LocalDateTime now = dm_.clock().now();
    // The moment has come or passed, so its export ran or was missed. A tick at 03:00 after a
    // 02:10 moment arms nothing. A tick at 05:31 draws the next night's moment.
    if (MillisecondsBetween(*moment, now) >= 0) {
        if (MillisecondsBetween({now.date, kWindowEnd}, now) > 0) {
            getExportInterval(dm_, random_);  // the countdown starts on a later tick
        }
        return std::nullopt;
    }
    // Only a moment carried over from the INI is logged here; a fresh one was already logged by
    // getExportInterval.
    if (!chosenNow) {
        dm_.global.LogBenchmark(
            "INFO", "Tf_emailHandler.t_benchmarkTimer",
            "Using existing Timestamp: " + DateTimeToStr(*moment, dm_.formatSettings));
    }
    // Positive here, because the check above returned for any moment at or before now.
    return MillisecondsBetween(now, *moment);
}

StatisticsExportResult BenchmarkSchedule::RunCountdown(Tdm_data& dm) {
    // A fresh exporter with default options for each countdown, so settings and password are read
    // again every night.
    TBenchmarkExport exporter(dm);
    return exporter.Execute();
}

}  // namespace ov
