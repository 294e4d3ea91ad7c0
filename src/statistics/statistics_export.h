#pragma once

// What the benchmark service and the Swiss Snowsports service have in common: a REST service
// behind a bearer token where the school registers its town and itself, fetches the key-figure
// definitions (each an SQL statement over a date range) and uploads the rows of each statement
// as samples. Every step goes to log_benchmark.txt with the class and operation as its source.
//
// The statements come from the service, so they run in a read-only transaction, may not move a
// generator or set a context variable, and are cancelled when they run longer than INI
// [BENCHMARK] statementTimeout seconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db/types.h"
#include "core/net/http_client.h"
#include "core/net/token_client.h"
#include "core/task_report.h"

namespace ov {

class Tdm_data;

struct StatisticsExportOptions {
    // Every request but the sample upload: connecting, and the longest silence of the service.
    std::chrono::milliseconds requestTimeout{30'000};
    std::chrono::milliseconds uploadTimeout{120'000};
};

// A key-figure statement is cancelled after this many seconds unless INI [BENCHMARK]
// statementTimeout says otherwise (0: no limit).
inline constexpr int kDefaultStatementTimeoutSeconds = 300;

// The school as both services file it (settings ANSCHRIFT and EMAIL).
struct StatisticsSchool {
    std::string city, zip;                    // ssOrt, ssPlz
    std::string name, phone, address, email;  // ssName, ssTelefon, ssAdresse, MailSender
    std::string projectNr;                    // ssProjectNr
    std::string currency;                     // mainCurrency
};

// What one export did, for the task report.
struct StatisticsExportResult {
    bool configured = false;  // a service address was set
    bool signedIn = false;
    bool organization = false;  // the organisation is known to the service
    bool definitionsFetched = false;
    int definitions = 0;
    int uploads = 0;  // key figures whose samples were sent with status 200
    std::int64_t samples = 0;
    int errors = 0;  // ERR lines written
    std::string firstError;
};

TaskReport StatisticsExportReport(const StatisticsExportResult& result);

class TStatisticsExport {
public:
    virtual ~TStatisticsExport();
    TStatisticsExport(const TStatisticsExport&) = delete;
    TStatisticsExport& operator=(const TStatisticsExport&) = delete;

    const std::string& apiUrl() const { return FAPIUrl; }
    const std::string& token() const { return FAuthToken; }
    int cityId() const { return FCityId; }
    int organizationId() const { return FOrganizationId; }
    int currencyId() const { return FCurrencyId; }
    const nlohmann::json& samples() const { return FExportResult; }
    const StatisticsExportResult& result() const { return result_; }

    // Signs in unless a token is held; true when one is.
    bool getAuthToken();
    bool cityExists();
    void registerCity();
    bool organizationExists();
    void updateOrganization(const nlohmann::json& organization);
    void getCurrency();
    void registerOrganization();
    // The definitions, or nullopt when the service gave no list with status 200.
    std::optional<nlohmann::json> getAllKeyfigures();
    // Runs the definition's statement for [from, to] and adds one sample per row; the number of
    // samples. std::runtime_error for a definition without "keyfigureId" or "sql".
    int executeKeyfigure(const nlohmann::json& definition, const db::Date& from,
                         const db::Date& to);
    // Uploads the samples and empties them, whatever the outcome.
    void createKeyfigureSamples(int keyfigureId);

protected:
    TStatisticsExport(Tdm_data& dm, std::string className, std::string apiUrl, std::string username,
                      std::string password, StatisticsExportOptions options);

    void log(std::string_view kind, std::string_view operation, std::string_view text);
    // "City does not exist. Creating..." and "Organization does not exist. Creating..."; false
    // (after the ERR line) when there is no organisation after them.
    bool ensureOrganization(std::string_view operation);
    // Runs every active definition with the range `range` gives for its id and uploads the
    // samples of each; logs the closing count line. False when no list was fetched.
    using Range = std::function<std::pair<db::Date, db::Date>(int keyfigureId)>;
    bool exportKeyfigures(std::string_view operation, const Range& range);

    // What the service adds to an organisation it registers.
    virtual void addOrganizationMembers(nlohmann::json& body) const;
    // The statement as it runs, and what each of its samples carries besides the row.
    virtual std::string statementToRun(const std::string& sql);
    virtual void addSampleMembers(nlohmann::json& sample);

    Tdm_data& dm_;
    StatisticsSchool school_;

    struct Answer {
        int status = 0;                      // 0: no answer
        std::optional<nlohmann::json> json;  // status 200 with a JSON body
        std::string body;
    };
    // One request after getAuthToken; every failure is logged as ERR under `operation`, except
    // a status in `quietStatus` (an answer that only says "not there").
    Answer call(std::string_view operation, net::HttpMethod method, const std::string& path,
                const std::optional<nlohmann::json>& body, bool upload = false,
                int quietStatus = 0);

private:
    std::string signIn(net::TokenClient& client);
    void countError(std::string_view text);
    void runStatement(int keyfigureId, const std::string& sql, const db::Date& from,
                      const db::Date& to, int& count);

    std::string className_;
    std::string FAPIUrl;
    std::string username_, password_;
    StatisticsExportOptions options_;
    std::unique_ptr<net::HttpClient> http_;
    std::unique_ptr<net::TokenClient> client_, uploadClient_;
    std::string FAuthToken;
    nlohmann::json FExportResult = nlohmann::json::array();
    int FCityId = 0, FOrganizationId = 0, FCurrencyId = 0;
    StatisticsExportResult result_;
    bool statementsConnected_ = false;  // the main connection is the one made for the statements
};

// Why a statement from a service may not run, empty when it may: "DELETE" or "UPDATE"
// anywhere in it (any case, also inside a name), a generator moved or a context variable set.
std::string ServiceStatementRefusal(std::string_view sql);

}  // namespace ov
