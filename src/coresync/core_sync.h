#pragma once

// The core synchronisation: a background run that asks the central synchronisation service
// which tables to export, writes every new or changed row of them as CSV into a local folder,
// marks those rows in OVCORE_TRACKING and uploads the files. One run at a time, on a thread of
// its own with its own database connection and HTTP clients; it shares only the line logs
// with the rest of the program.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/locale.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/net/token_client.h"

namespace ov {

class Tdm_data;
class MarkWriter;

struct TOVCoreConversionRuleRec {
    std::string SQL;  // one extra select expression of the service
};

// One table the service wants exported.
class TOVCoreSyncTable {
public:
    TOVCoreSyncTable(std::string table, std::string key)
        : FTable(std::move(table)), FKey(std::move(key)) {}
    void AddConversionRule(std::string sql) { FConversionRules.push_back({std::move(sql)}); }

    std::string FTable;  // as the service sent it
    std::string FKey;    // its primary-key column
    std::vector<TOVCoreConversionRuleRec> FConversionRules;
};

struct TOVCoreReExportTableRec {
    std::int64_t ReExportId = 0;
    std::string Table;
    std::string FromLastImport;  // ISO 8601 or empty
};

// What a run needs from the data module, as values: read on the thread that owns the data
// module (whose fields that thread may change at any time), then usable on any thread.
struct CoreSyncSource {
    db::ConnectParams database;  // the run's own connection (role "SKI")
    db::ConnectParams settings;  // short connections for app_settings (the INI role)
    net::TlsOptions tls;
    net::ProxySettings proxy;
    net::HttpLimits limits;  // deadline, low-speed and size limits of every call
    std::filesystem::path csvFolder;
    TGlobal* log = nullptr;  // the line logs (their appends are thread-safe)
    const Clock* clock = nullptr;
    FormatSettings formats;
    std::chrono::milliseconds readTimeout{120'000};
};

// Everything a run takes from the data module, copied on the thread that owns it: the run
// itself never touches the data module, whose fields that thread may change at any time. The
// two clients (service calls and uploads) are made from the source's TLS, proxy and limits.
struct CoreSyncSetup : CoreSyncSource {
    std::unique_ptr<net::HttpClient> restClient;
    std::unique_ptr<net::HttpClient> uploadClient;
};

// The values of a run from the data module; call it on the thread that owns the data module.
CoreSyncSource ReadCoreSyncSource(Tdm_data& dm);
// The setup of a run from those values (with new HTTP clients), on any thread.
CoreSyncSetup MakeCoreSyncSetup(const CoreSyncSource& source);
// Both at once, on the thread that owns the data module.
CoreSyncSetup MakeCoreSyncSetup(Tdm_data& dm);

// "<folder of the program>/../coresync/": the data folder's sibling.
std::filesystem::path CoreSyncFolder(const std::filesystem::path& dataFolder);

// The local time as ISO 8601 with milliseconds and "Z", every ":" and "." made "-"
// (2026-12-15T12-34-56-789Z).
std::string GetFileTimestamp(const Clock& clock);

// A CSV value: in double quotes, inner double quotes doubled.
std::string QuoteCSVValue(std::string_view value);

// The timer interval after a run that received `received` ms while the timer ran every
// `current` ms: at least 10000. Logs the change (and an ignored too-small value) as
// "Tf_emailHandler.CoreSyncThreadTerminated".
int CoreSyncTimerInterval(int current, int received, TGlobal& log);
inline constexpr int kCoreSyncMinInterval = 10'000;
inline constexpr int kCoreSyncFirstInterval = 30'000;

// Looks into a run at the points where other transactions matter to its marks.
class CoreSyncProbe {
public:
    virtual ~CoreSyncProbe() = default;
    // After a table's file is complete and before its rows are marked.
    virtual void BeforeMarks(const std::string& /*table*/) {}
    // After the marks were committed and before their settle transaction is recorded.
    virtual void AfterMarks(const std::string& /*table*/) {}
};

// One run. The constructor reads the settings, asks the service for the export settings and
// opens the connection (all on the calling thread); Execute() does the rest.
class TOVCoreSyncSingle {
public:
    // `stop` (optional) ends the run at the next step, table, file or few thousand rows; a
    // table that is stopped midway leaves neither a file nor marks.
    // `probe` (optional) is told of the steps of every export.
    explicit TOVCoreSyncSingle(CoreSyncSetup setup, const std::atomic<bool>* stop = nullptr,
                               CoreSyncProbe* probe = nullptr);
    ~TOVCoreSyncSingle();
    TOVCoreSyncSingle(const TOVCoreSyncSingle&) = delete;
    TOVCoreSyncSingle& operator=(const TOVCoreSyncSingle&) = delete;

    void Execute();
    int ExportInterval() const { return FExportInterval; }

    // ---- the steps (public so that tests can drive them one by one) ----
    bool ExecuteReady();
    void GetExportSettings();
    void GetAuthTokenNew();
    std::vector<TOVCoreReExportTableRec> GetReExportRecords();
    std::vector<std::int64_t> DeleteFromTracking(const std::vector<TOVCoreReExportTableRec>& recs);
    void UpdateReExportRecords(const std::vector<std::int64_t>& cleanedIds);
    // The tables the service asks for, as far as they are tables of the school and their
    // conversion rules can only read; every other one is logged and left out.
    std::vector<TOVCoreSyncTable> GetSyncTables();
    void CreateUpdateTriggerIfMissing(const TOVCoreSyncTable& table);
    // The school database of an older installation has OVCORE_TRACKING without ROW_VERSION
    // and no OVCORE_SETTLE: both are added (as in db/schema) before anything is marked. When
    // the run's user may not add them, the run marks its rows without row versions and
    // settle check, and one line names the statements an administrator has to run.
    void CreateTrackingObjectsIfMissing();
    // Exports one table: file and marks. Returns the number of rows exported.
    std::int64_t CreateCSV(const TOVCoreSyncTable& table);
    // Checks the marks of earlier exports that transactions running beside them may have
    // made stale (OVCORE_SETTLE), as far as those transactions have ended. Returns the number
    // of batches checked.
    int SettleMarks();
    void SendFile(const std::filesystem::path& file);

    bool FExportActive = false;
    int FExportInterval = kCoreSyncFirstInterval;
    int FBatchSize = 5000;

private:
    struct Response {
        int status = 0;
        std::string body;
    };
    // Runs one service call; a 401 renews the token once and repeats the call.
    Response ExecuteRequest(net::HttpMethod method, std::string_view path, std::string body);
    // The sign-in step of the service client: the new token, or the one it had when the
    // service gave none.
    std::string SignIn(net::TokenClient& service);
    void MakeService();
    // GET `path`: the answer when the call succeeded with status 200 and is a JSON array (or
    // object); else nothing, and a failed call or an answer of another kind is logged under
    // `step`.
    std::optional<nlohmann::json> GetJson(std::string_view path, std::string_view step,
                                          bool wantArray);
    std::optional<nlohmann::json> GetResponseJson(const Response& r, std::string_view source,
                                                  bool wantArray);
    // Writes the rows of `query` (its last two columns, the key and the row version, are not
    // written) and marks each row through `marks`; returns the row count.
    std::int64_t WriteCSV(db::Query& query, const std::filesystem::path& partFile,
                          MarkWriter& marks);
    std::filesystem::path FinalName(const std::string& table) const;
    struct ExportedBatch {
        std::int64_t rows = 0;
        db::Timestamp stamp;  // of every mark of the file
    };
    // The file and the marks of one table, both committed, or nothing when the table has no
    // new rows. Throws on every failure, and then leaves neither.
    std::optional<ExportedBatch> ExportTable(const TOVCoreSyncTable& table);
    struct MarkBatch {
        std::string table, key;
        db::Timestamp stamp;
        std::optional<std::int64_t> settleTx;  // none: not recorded yet
    };
    // Once no transaction that could have missed the batch's marks is left: removes its
    // marks of rows changed or deleted since they were read and drops the batch from
    // OVCORE_SETTLE (true). Else records the settle transaction if none is recorded yet.
    bool SettleBatch(const MarkBatch& batch);
    // Those of `tables` that name a user table of the database.
    std::vector<TOVCoreSyncTable> KnownTables(std::vector<TOVCoreSyncTable> tables);
    void Log(std::string_view kind, std::string_view step, std::string_view text) const;
    bool Stopped() const { return stop_ != nullptr && stop_->load(); }

    CoreSyncSetup setup_;
    const std::atomic<bool>* stop_;
    CoreSyncProbe* probe_;
    std::unique_ptr<db::Connection> FDBConnection;
    std::chrono::steady_clock::time_point FStopwatch;
    std::optional<net::TokenClient> FService;  // made once the settings are read
    std::string FAPIUsername, FAPIPassword, FAPIUrl;
    std::filesystem::path FCSVFolder;
    bool created_ = false;  // the settings could be read
    // What CreateTrackingObjectsIfMissing found or made: OVCORE_TRACKING.ROW_VERSION, and
    // OVCORE_SETTLE (used only together with ROW_VERSION).
    bool FRowVersions = true;
    bool FSettleTable = true;
    bool SettleChecks() const { return FRowVersions && FSettleTable; }
};

// Runs core synchronisations on a thread of their own, one at a time. The owner decides when
// a run starts; `Terminated` is called on the run's thread when a run ended.
class CoreSyncThread {
public:
    using Terminated = std::function<void(int exportInterval)>;
    CoreSyncThread() = default;
    // Stops a run in progress at its next step and waits for it.
    ~CoreSyncThread();
    CoreSyncThread(const CoreSyncThread&) = delete;
    CoreSyncThread& operator=(const CoreSyncThread&) = delete;

    // Starts a run unless one is in progress or Close() was called (then false, and `setup` is
    // dropped).
    bool Start(CoreSyncSetup setup, Terminated onTerminated);
    bool Running() const;
    // Asks a run in progress to end at its next step; returns at once.
    void RequestStop();
    // Until no run is in progress.
    void Wait();
    // Forgets the handler of the run in progress: a later end reports to nobody.
    void Detach();
    // No more runs: a run in progress is asked to stop and reports to nobody.
    void Close();

private:
    mutable std::mutex FCoreSyncLock;
    std::condition_variable idle_;
    bool running_ = false;
    bool closed_ = false;
    Terminated terminated_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace ov
