/*
 * Shared machinery of the two statistics services. The constructor reads the school's settings and
 * builds two token clients, one for ordinary requests and one for sample uploads, and both sign in
 * through signIn. Every request goes through call, which keeps FAuthToken current and logs
 * failures as ERR lines that countError tallies in result_. ensureOrganization finds or registers
 * the city and then the organisation, so it must run before exportKeyfigures, because every sample
 * carries FOrganizationId. exportKeyfigures runs each active definition through executeKeyfigure
 * and runStatement, which fill FExportResult; createKeyfigureSamples then uploads that buffer and
 * empties it.
 */
#include "statistics/statistics_export.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/datamod.h"
#include "core/date_functions.h"
#include "core/db/rule_check.h"
#include "core/db/sql_parse.h"
#include "core/net/masking.h"
#include "core/settings.h"

namespace ov {

using net::HttpMethod;
using nlohmann::json;

namespace {

// Output longer than 255 characters is cut off, because snprintf stops at the buffer size and
// still ends the text.
std::string Format(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Milliseconds as a double for the "%.2f" log lines; for example, 1.5 s gives 1500.0.
double ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// The first pair starts with "?" and each later pair with "&". Only the values are form-encoded,
// so {{"name", city}, {"zip", zip}} gives "?name=<encoded city>&zip=<encoded zip>". An empty list
// gives "".
std::string Query(std::initializer_list<std::pair<const char*, std::string>> params) {
    std::string q;
    for (const auto& [name, value] : params) {
        q += (q.empty() ? "?" : "&") + std::string(name) + "=" + net::formEncode(value);
    }
    return q;
}

// A missing or null member reads as "". A non-string member reads as its JSON text, so the number
// 5 gives "5". updateOrganization depends on this when it compares members with the school's
// strings.
std::string Text(const json& j, const char* member) {
    const auto it = j.find(member);
    if (it == j.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// A missing or non-integer member gives 0, which callers treat as "no id" (FCityId > 0,
// FOrganizationId <= 0).
int IntMember(const json& j, const char* member) {
    const auto it = j.find(member);
    if (it == j.end() || !it->is_number_integer()) {
        return 0;
    }
    return it->get<int>();
}

// Whole values below 9e15 in magnitude are sent as integers, so 3.0 goes out as 3 while 2.5 stays
// 2.5. The bound keeps the value inside the range where doubles are exact and inside int64. NaN
// and infinity stay doubles.
json SampleValue(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) {
        return static_cast<std::int64_t>(v);
    }
    return v;
}

// Cancels the statement running on `conn` when it outlasts `limit`, and on the program's stop;
// puts the program's stop token back on the connection when it goes.
class StatementWatchdog {
public:
    // The connection gets the token of the watchdog's own source. The program's stop is forwarded
    // to that source through the stop_callback, so either the program's stop or the time limit
    // cancels the statement. A limit of 0 starts no thread.
    StatementWatchdog(db::Connection& conn, StopToken programStop, std::chrono::seconds limit)
        : conn_(conn), programStop_(std::move(programStop)) {
        forward_.emplace(programStop_, Forward{&source_});
        conn_.setStopToken(source_.get_token());
        if (limit.count() > 0) {
            thread_ = std::jthread([this, limit](const std::stop_token& done) {
                std::mutex m;
                std::unique_lock lock(m);
                std::condition_variable_any cv;
                // The predicate is never true, so the wait ends only on the destructor's stop
                // request or when the limit runs out; the check below tells these two cases apart.
                cv.wait_for(lock, done, limit, [] { return false; });
                if (!done.stop_requested()) {
                    fired_ = true;
                    source_.request_stop();
                }
            });
        }
    }
    StatementWatchdog(const StatementWatchdog&) = delete;
    StatementWatchdog& operator=(const StatementWatchdog&) = delete;
    // The thread is stopped and joined first, so it cannot cancel anything after this point. Then
    // the callback is dropped before the program's own token goes back on the connection.
    ~StatementWatchdog() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        forward_.reset();
        conn_.setStopToken(programStop_);
    }
    bool fired() const { return fired_; }

private:
    struct Forward {
        StopSource* source;
        void operator()() const noexcept { source->request_stop(); }
    };
    db::Connection& conn_;
    StopToken programStop_;
    StopSource source_;
    std::optional<std::stop_callback<Forward>> forward_;
    std::atomic<bool> fired_{false};
    std::jthread thread_;
};

}  // namespace

// The search is on the upper-cased text, so a name such as "UPDATED_AT" is refused too.
// executeKeyfigure compares against this exact reason text, so the two must change together.
std::string ServiceStatementRefusal(std::string_view sql) {
    const std::string upper = db::upperAscii(sql);
    if (upper.find("DELETE") != std::string::npos || upper.find("UPDATE") != std::string::npos) {
        return "it contains DELETE or UPDATE";
    }
    return ConversionRuleRefusal(sql);
}

// A missing address gives Skipped with no counts. Otherwise the run counts as Ran, and any ERR
// line hands the first error's text to fail.
TaskReport StatisticsExportReport(const StatisticsExportResult& r) {
    TaskReport report;
    report.state = TaskReport::State::Ran;
    if (!r.configured) {
        report.state = TaskReport::State::Skipped;
        report.outcome = "no service address (apiUrl)";
        return report;
    }
    report.counts["keyfigures"] = r.definitions;
    report.counts["uploads"] = r.uploads;
    report.counts["samples"] = r.samples;
    report.outcome = std::to_string(r.samples) + " samples sent";
    if (r.errors > 0) {
        report.fail(r.firstError);
    }
    return report;
}

// With an empty address the constructor stops after remembering the password. No settings are read
// and no clients are made, so getAuthToken later returns false and every call is refused.
TStatisticsExport::TStatisticsExport(Tdm_data& dm, std::string className, std::string apiUrl,
                                     std::string username, std::string password,
                                     StatisticsExportOptions options)
    : dm_(dm),
      className_(std::move(className)),
      FAPIUrl(std::move(apiUrl)),
      username_(std::move(username)),
      password_(std::move(password)),
      options_(options) {
    result_.configured = !FAPIUrl.empty();
    if (!password_.empty()) {
        dm_.RememberSecret(className_ + " password", password_);
    }
    if (FAPIUrl.empty()) {
        return;
    }
    {
        const auto conn = dm_.CreateDefaultConnection();
        const auto read = [&](const char* section, const char* ident) {
            return VarToStr(ReadSetting(*conn, section, ident, ""));
        };
        school_.city = read("ANSCHRIFT", "ssOrt");
        school_.zip = read("ANSCHRIFT", "ssPlz");
        school_.name = read("ANSCHRIFT", "ssName");
        school_.phone = read("ANSCHRIFT", "ssTelefon");
        school_.address = read("ANSCHRIFT", "ssAdresse");
        school_.email = read("EMAIL", "MailSender");
        school_.projectNr = read("ANSCHRIFT", "ssProjectNr");
        school_.currency = read("ANSCHRIFT", "mainCurrency");
    }
    http_ = dm_.NewHttpClient();
    // Both clients share http_, the connect timeout and signIn; they differ only in read timeout,
    // and uploadClient_ gets the longer uploadTimeout.
    const auto make = [this](std::chrono::milliseconds timeout) {
        net::TokenClientOptions o;
        o.baseUrl = FAPIUrl;
        o.connectTimeout = options_.requestTimeout;
        o.readTimeout = timeout;
        return std::make_unique<net::TokenClient>(
            *http_, o, [this](net::TokenClient& c) { return signIn(c); });
    };
    client_ = make(options_.requestTimeout);
    uploadClient_ = make(options_.uploadTimeout);
}

TStatisticsExport::~TStatisticsExport() = default;

// Every error is counted, but only the first one's text is kept, with the password and token
// masked.
void TStatisticsExport::countError(std::string_view text) {
    if (result_.errors++ == 0) {
        result_.firstError = net::maskKnownSecrets(std::string(text), {password_, FAuthToken});
    }
}

// ERR lines are counted before they are written. For TSwissSnowsportsExport the username is masked
// as well. A failure to write the log is passed to LogException, so logging never throws out of a
// request.
void TStatisticsExport::log(std::string_view kind, std::string_view operation,
                            std::string_view text) {
    if (kind == "ERR") {
        countError(text);
    }
    std::vector<std::string> secrets{password_, FAuthToken};
    if (className_ == "TSwissSnowsportsExport") {
        secrets.push_back(username_);
    }
    try {
        dm_.global.LogBenchmark(kind, className_ + "." + std::string(operation),
                                net::maskKnownSecrets(std::string(text), secrets));
    } catch (const std::exception& e) {
        dm_.LogException(e);
    }
}

// A non-200 answer throws ServiceError with the status line and the body, with the password
// masked. A 200 answer without an object or without a token throws with status 0. The token is
// remembered as a secret before it is returned.
std::string TStatisticsExport::signIn(net::TokenClient& client) {
    const net::HttpResponse res =
        client.send(HttpMethod::Post, "/oauth/signin/",
                    json{{"username", username_}, {"password", password_}}.dump(),
                    net::TokenClient::Renewal::No);
    const std::string text = net::safeRemoteText(res.body, {password_});
    if (res.statusCode != 200) {
        throw net::ServiceError(res.statusCode, "sign-in answered " + res.statusLine() +
                                                    (text.empty() ? "" : ": " + text));
    }
    const json answer = json::parse(res.body, nullptr, false);
    if (!answer.is_object() || Text(answer, "token").empty()) {
        throw net::ServiceError(0, "sign-in answered no token: " + text);
    }
    dm_.RememberSecret(className_ + " token", Text(answer, "token"));
    return Text(answer, "token");
}

// A held token returns true without a request. Cancelled is rethrown so a stop still ends the run;
// any other failure becomes an ERR line and false.
bool TStatisticsExport::getAuthToken() {
    if (!FAuthToken.empty() || !client_) {
        return !FAuthToken.empty();
    }
    try {
        client_->signIn();
        FAuthToken = client_->token();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        log("ERR", "getAuthToken", e.what());
    }
    return !FAuthToken.empty();
}

// Without a token, the Answer keeps status 0. The token is handed to the client before the request
// and read back afterwards, also after an exception, because the client may have signed in again
// during the request.
TStatisticsExport::Answer TStatisticsExport::call(std::string_view operation, HttpMethod method,
                                                  const std::string& path,
                                                  const std::optional<json>& body, bool upload,
                                                  int quietStatus) {
    Answer a;
    if (!getAuthToken()) {
        return a;  // the sign-in failure is logged; without a token every call is refused
    }
    // Sample uploads use the client with the longer read timeout.
    net::TokenClient& client = upload ? *uploadClient_ : *client_;
    client.setToken(FAuthToken);
    try {
        const net::HttpResponse res = client.send(method, path, body ? body->dump() : "");
        FAuthToken = client.token();
        a.status = res.statusCode;
        a.body = res.body;
        // A 200 answer whose body does not parse keeps status 200 but leaves json empty, and
        // callers treat that like a missing answer.
        if (res.statusCode == 200) {
            json j = json::parse(res.body, nullptr, false);
            if (!j.is_discarded()) {
                a.json = std::move(j);
            } else {
                log("ERR", operation,
                    std::string(net::toString(method)) + " " + path +
                        " answered no JSON: " + net::safeRemoteText(res.body));
            }
        } else if (res.statusCode != quietStatus) {
            log("ERR", operation,
                std::string(net::toString(method)) + " " + path + " answered " + res.statusLine() +
                    ": " + net::safeRemoteText(res.body));
        }
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        FAuthToken = client.token();
        log("ERR", operation, std::string(net::toString(method)) + " " + path + ": " + e.what());
    }
    return a;
}

// Without a city or zip, no request is made and the city counts as missing. Any status but 200
// also counts as missing: 404 is quiet, and 0 means no answer. Either way ensureOrganization goes
// on to register the city. A 200 answer that is not an object still returns true but leaves
// FCityId as it was.
bool TStatisticsExport::cityExists() {
    if (school_.city.empty() || school_.zip.empty()) {
        return false;
    }
    const Answer a =
        call("cityExists", HttpMethod::Get,
             "/api/locations/city/find" + Query({{"name", school_.city}, {"zip", school_.zip}}),
             std::nullopt, false, 404);
    if (a.status != 200) {
        return false;
    }
    if (a.json && a.json->is_object()) {
        FCityId = IntMember(*a.json, "cityId");
    }
    return true;
}

// If the answer has no object, FCityId keeps its earlier value; an object without an integer
// cityId sets it to 0.
void TStatisticsExport::registerCity() {
    const Answer a = call("registerCity", HttpMethod::Post, "/api/locations/city/",
                          json{{"name", school_.city}, {"zip", school_.zip}});
    if (a.json && a.json->is_object()) {
        FCityId = IntMember(*a.json, "cityId");
    }
}

// When the organisation is found, its id is taken and any changed phone or address is patched
// right away.
bool TStatisticsExport::organizationExists() {
    if (school_.projectNr.empty()) {
        return false;
    }
    const Answer a = call("organizationExists", HttpMethod::Get,
                          "/api/organization/find" + Query({{"projectNumber", school_.projectNr}}),
                          std::nullopt, false, 404);
    if (a.status != 200) {
        return false;
    }
    if (a.json && a.json->is_object()) {
        FOrganizationId = IntMember(*a.json, "organizationId");
        updateOrganization(*a.json);
    }
    return true;
}

// Only members that differ are sent. A missing member reads as "", so a school with an empty phone
// and an answer without "phone" sends nothing for it. Nothing is sent when no member differs or no
// id is known.
void TStatisticsExport::updateOrganization(const json& organization) {
    json body = json::object();
    if (Text(organization, "phone") != school_.phone) {
        body["phone"] = school_.phone;
    }
    if (Text(organization, "address") != school_.address) {
        body["address"] = school_.address;
    }
    if (body.empty() || FOrganizationId == 0) {
        return;
    }
    call("updateOrganization", HttpMethod::Patch,
         "/api/organization/" + std::to_string(FOrganizationId), body);
}

// No quiet status is passed here, so a 404 for an unknown currency is logged as an ERR.
void TStatisticsExport::getCurrency() {
    const Answer a =
        call("getCurrency", HttpMethod::Get,
             "/api/currency/findFirst" + Query({{"abbreviation", school_.currency}}), std::nullopt);
    if (a.json && a.json->is_object()) {
        FCurrencyId = IntMember(*a.json, "currencyId");
    }
}

// By default a registered organisation gets no extra members.
void TStatisticsExport::addOrganizationMembers(json& /*body*/) const {}

// By default the service's statement runs unchanged.
std::string TStatisticsExport::statementToRun(const std::string& sql) {
    return sql;
}

void TStatisticsExport::addSampleMembers(json& /*sample*/) {}

// cityId and currencyId are added only when they are known (above 0). ovNo is added only when the
// project number converts to an integer above 0.
void TStatisticsExport::registerOrganization() {
    if (!school_.currency.empty()) {
        getCurrency();
    }
    json body{{"name", school_.name},
              {"email", school_.email},
              {"phone", school_.phone},
              {"address", school_.address}};
    if (FCityId > 0) {
        body["cityId"] = FCityId;
    }
    if (FCurrencyId > 0) {
        body["currencyId"] = FCurrencyId;
    }
    const int projectNr = VarToInt(school_.projectNr, 0);
    if (projectNr > 0) {
        body["ovNo"] = projectNr;
    }
    addOrganizationMembers(body);
    const Answer a = call("registerOrganization", HttpMethod::Post, "/api/organization/", body);
    if (a.json && a.json->is_object()) {
        FOrganizationId = IntMember(*a.json, "organizationId");
    }
}

// A missing or non-JSON answer has already been logged and gives nullopt. A 200 answer that is not
// an array throws instead, and nothing is logged here.
std::optional<json> TStatisticsExport::getAllKeyfigures() {
    Answer a = call("getAllKeyfigures", HttpMethod::Get, "/api/keyfigure/", std::nullopt);
    if (!a.json) {
        return std::nullopt;
    }
    if (!a.json->is_array()) {
        throw std::runtime_error(className_ +
                                 ".getAllKeyfigures: the key-figure list is not a JSON array");
    }
    return std::move(a.json);
}

// A negative INI limit is treated as 0, which means no watchdog. The watchdog is built before the
// transaction, so it outlives it and the cancellable token stays on the connection until the
// transaction has ended. Rows pushed before a failure stay in FExportResult and in count.
void TStatisticsExport::runStatement(int keyfigureId, const std::string& sql, const db::Date& from,
                                     const db::Date& to, int& count) {
    const int limit = dm_.defaultIni->readInteger("BENCHMARK", "statementTimeout",
                                                  kDefaultStatementTimeoutSeconds);
    const StatementWatchdog watchdog(dm_.ib_db, dm_.stopToken(),
                                     std::chrono::seconds(std::max(limit, 0)));
    db::TxOptions readOnly;
    readOnly.readOnly = true;
    db::Transaction tx(dm_.ib_db, readOnly);
    try {
        db::Query q(tx, sql);
        // Each parameter is bound only when the statement names it, so a statement may use one,
        // both or neither.
        if (q.hasParam("l_from")) {
            q.set("l_from", from);
        }
        if (q.hasParam("l_to")) {
            q.set("l_to", to);
        }
        // The columns are found on the first row (a statement without them fails there, as
        // one without rows does not), and each sample is filled member by member: a large
        // result spent most of its time in building samples from nested initialiser lists.
        std::optional<unsigned> valueColumn, dateColumn;
        for (q.open(); !q.eof(); q.next()) {
            if (!valueColumn) {
                q.field("value");
                q.field("date");
                valueColumn = q.findField("value");
                dateColumn = q.findField("date");
            }
            json value = SampleValue(q.field(*valueColumn).asDouble());
            // Dates are sent as ISO text with a trailing "Z".
            std::string date = DateTimeToISO(q.field(*dateColumn).asTimestamp());
            date += 'Z';
            json sample(json::value_t::object);
            sample.emplace("keyfigureId", keyfigureId);
            sample.emplace("organizationId", FOrganizationId);
            sample.emplace("value", std::move(value));
            sample.emplace("date", std::move(date));
            addSampleMembers(sample);
            FExportResult.push_back(std::move(sample));
            ++count;
        }
        q.close();
        tx.commit();
    } catch (const std::exception& e) {
        // After any failure, statementsConnected_ is cleared so the next key figure attaches
        // again. A program stop ends the whole run with Cancelled. A cancellation by the watchdog
        // is logged as a timeout instead of the engine's message.
        tx.rollback();
        statementsConnected_ = false;
        if (dm_.stopToken().stop_requested()) {
            throw Cancelled("key figure " + std::to_string(keyfigureId));
        }
        if (watchdog.fired()) {
            log("ERR", "executeKeyfigure",
                Format("Keyfigure with ID: %d ran longer than %d s and was cancelled", keyfigureId,
                       limit));
        } else {
            log("ERR", "executeKeyfigure", e.what());
        }
    }
}

int TStatisticsExport::executeKeyfigure(const json& definition, const db::Date& from,
                                        const db::Date& to) {
    // Every attachment costs the engine a write of the database header, which a disk under
    // load makes slower than a small statement: the attachment made for the previous key
    // figure serves the next one while it stands and no statement failed on it.
    if (!(statementsConnected_ && dm_.ib_db.connected())) {
        statementsConnected_ = false;
        if (!dm_.ConnectDB("ski")) {
            log("ERR", "executeKeyfigure", "Keine Verbindung zum Datenbank - Server möglich!");
            return 0;
        }
        statementsConnected_ = true;
    }
    // The connection is made before the definition is checked, so an invalid definition throws
    // only after attaching.
    if (!definition.is_object() || !definition.contains("keyfigureId") ||
        !definition.contains("sql") || !definition["keyfigureId"].is_number_integer() ||
        !definition["sql"].is_string()) {
        throw std::runtime_error(className_ +
                                 ".executeKeyfigure: a definition lacks keyfigureId or sql");
    }
    const int keyfigureId = definition["keyfigureId"].get<int>();
    const std::string sql = definition["sql"].get<std::string>();
    // A refused statement is logged as INFO rather than ERR, so it does not count as a failed run,
    // and it gives 0 samples. The reason is appended except for the DELETE/UPDATE case.
    if (const std::string why = ServiceStatementRefusal(sql); !why.empty()) {
        const std::string line = Format(
            "Keyfigure with ID: %d has potentially dangerous SQL - did not execute!", keyfigureId);
        log("INFO", "executeKeyfigure",
            why == "it contains DELETE or UPDATE" ? line : line + " (" + why + ")");
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    int count = 0;
    runStatement(keyfigureId, statementToRun(sql), from, to, count);
    log("INFO", "executeKeyfigure",
        Format("SQL Execution took %.2f ms and created %d samples", ElapsedMs(start), count));
    return count;
}

// The upload goes to the organisation's path on uploadClient_. Only status 200 counts as an
// upload, and the buffer is emptied in every case so the next key figure starts clean.
void TStatisticsExport::createKeyfigureSamples(int keyfigureId) {
    const Answer a = call("createKeyfigureSamples", HttpMethod::Post,
                          "/api/organization/" + std::to_string(FOrganizationId) + "/keyfigure/" +
                              std::to_string(keyfigureId) + "/sample/",
                          FExportResult, true);
    if (a.status == 200) {
        ++result_.uploads;
    }
    FExportResult = json::array();
}

// Registration is tried only when a lookup fails. What decides the outcome is whether an
// organisation id exists afterwards, not whether each registration succeeded.
bool TStatisticsExport::ensureOrganization(std::string_view operation) {
    if (!cityExists()) {
        log("INFO", operation, "City does not exist. Creating...");
        registerCity();
    }
    if (!organizationExists()) {
        log("INFO", operation, "Organization does not exist. Creating...");
        registerOrganization();
    }
    if (FOrganizationId <= 0) {
        log("ERR", operation, "Organization could not be created!");
        return false;
    }
    result_.organization = true;
    return true;
}

// Every list entry is counted in definitions, including inactive and non-object ones. A definition
// whose keyfigureId is not an integer reaches executeKeyfigure with id 0, and its runtime_error
// leaves this loop.
bool TStatisticsExport::exportKeyfigures(std::string_view operation, const Range& range) {
    const std::optional<json> definitions = getAllKeyfigures();
    if (!definitions) {
        return false;
    }
    result_.definitionsFetched = true;
    const auto start = std::chrono::steady_clock::now();
    for (const json& definition : *definitions) {
        ++result_.definitions;
        if (!definition.is_object() || !definition.value("active", false)) {
            continue;
        }
        const int keyfigureId = IntMember(definition, "keyfigureId");
        const auto [from, to] = range(keyfigureId);
        const int count = executeKeyfigure(definition, from, to);
        // Zero samples, for example after a refusal, a failed connection or an empty result,
        // clears any leftover samples and skips the upload.
        if (count <= 0) {
            log("INFO", operation,
                Format("No samples found for keyfigure %d, skipping POST request", keyfigureId));
            FExportResult = json::array();
            continue;
        }
        createKeyfigureSamples(keyfigureId);
        result_.samples += count;
    }
    log("INFO", operation,
        Format("Executed %d keyfigures in %.2fms and sent %lld samples", result_.definitions,
               ElapsedMs(start), static_cast<long long>(result_.samples)));
    return true;
}

}  // namespace ov
