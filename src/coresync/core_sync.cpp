// A core synchronisation run from start to end, and the thread that runs one at a time. The
// run's parts live beside this file: the calls to the service (core_sync_service.cpp), the
// export of a table (core_sync_export.cpp) and the marks store (core_sync_marks.cpp).

#include "coresync/core_sync.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "core/datamod.h"
#include "core/net/masking.h"
#include "core/settings.h"
#include "core/system_functions.h"
#include "coresync/core_sync_internal.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

// LogCoreSyncQuietly joins these prefixes with a step name, for example
// "TOVCoreSyncSingle.Create".
constexpr std::string_view kClass = "TOVCoreSyncSingle.";
constexpr std::string_view kThreadClass = "CoreSyncThread.";

// Two decimals with the configured separator: 1234.567 with ',' gives "1234,57".
std::string Format2(double ms, char decimalSeparator) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", ms);
    std::string s(text);
    std::replace(s.begin(), s.end(), '.', decimalSeparator);
    return s;
}

// What the exception being handled says; called in a catch block only, while that exception
// (and so the text) is alive. Allocates nothing: it serves where nothing may throw.
const char* CurrentErrorText() noexcept {
    // Rethrowing the active exception is how its type is examined. The what() text belongs to that
    // exception object.
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

void LogCoreSyncQuietly(TGlobal* log, std::string_view kind, std::string_view owner,
                        std::string_view step, std::string_view text) noexcept {
    if (log == nullptr) {
        return;
    }
    try {
        // owner and step are joined without a separator, which is why the prefixes end with a dot.
        log->LogCoreSync(kind, std::string(owner) + std::string(step), text);
    } catch (...) {
        // The log itself failed: there is nowhere left to say so, and a log line must never
        // end a run or its thread.
    }
}

// Example: "/srv/app/data/" is first reduced to "/srv/app/data", and both forms give
// "/srv/app/coresync".
fs::path CoreSyncFolder(const fs::path& dataFolder) {
    fs::path data = dataFolder;
    if (!data.has_filename()) {
        data = data.parent_path();  // "data/" -> "data"
    }
    return data.parent_path() / "coresync";
}

CoreSyncSource ReadCoreSyncSource(Tdm_data& dm) {
    CoreSyncSource s;
    // The data connection always uses the role "SKI"; the settings connection uses the configured
    // role.
    s.database = {dm.dbFile, dm.connectUsr, dm.connectPwd, "SKI"};
    s.settings = {dm.dbFile, dm.connectUsr, dm.connectPwd, dm.connectRole};
    s.tls = net::TlsOptions{dm.caFile};
    s.proxy = dm.ProxyParams();
    s.limits = dm.httpLimits;
    s.csvFolder = CoreSyncFolder(dm.dataFolder());
    s.log = &dm.global;
    s.clock = &dm.clock();
    s.formats = dm.formatSettings;
    // A zero or negative readTimeout leaves the default timeout in place.
    if (dm.readTimeout > 0) {
        s.readTimeout = std::chrono::milliseconds(dm.readTimeout);
    }
    return s;
}

CoreSyncSetup MakeCoreSyncSetup(const CoreSyncSource& source) {
    // Each call builds a separate client with the same TLS, proxy and limits, so REST calls and
    // uploads get different client objects.
    const auto client = [&source] {
        auto c = std::make_unique<net::HttpClient>(source.tls);
        net::SetProxyParams(*c, source.proxy);
        c->setLimits(source.limits);
        return c;
    };
    CoreSyncSetup s;
    // Fills the source part of the setup through its base class before the two clients are added.
    static_cast<CoreSyncSource&>(s) = source;
    s.restClient = client();
    s.uploadClient = client();
    return s;
}

CoreSyncSetup MakeCoreSyncSetup(Tdm_data& dm) {
    return MakeCoreSyncSetup(ReadCoreSyncSource(dm));
}

// When nothing changed, returns current without logging.
int CoreSyncTimerInterval(int current, int received, TGlobal& log) {
    if (received == current) {
        return current;
    }
    // A received value below kCoreSyncMinInterval is raised to it. The change and the ignored
    // value are each logged.
    const int next = std::max(received, kCoreSyncMinInterval);
    constexpr std::string_view source = "Tf_emailHandler.CoreSyncThreadTerminated";
    log.LogCoreSync(
        "INFO", source,
        "Changed timer interval from " + std::to_string(current) + " to " + std::to_string(next));
    if (received < kCoreSyncMinInterval) {
        log.LogCoreSync("INFO", source,
                        "Ignored received interval of " + std::to_string(received) +
                            " (min interval is " + std::to_string(kCoreSyncMinInterval) + ")");
    }
    return next;
}

// ---------------------------------------------------------------------------------------------

TOVCoreSyncSingle::TOVCoreSyncSingle(CoreSyncSetup setup, const std::atomic<bool>* stop,
                                     CoreSyncProbe* probe)
    : setup_(std::move(setup)), stop_(stop), probe_(probe), FCSVFolder(setup_.csvFolder) {
    FStopwatch = std::chrono::steady_clock::now();
    try {
        // A short-lived connection for the OVCORE settings; it is released when conn leaves the
        // try block.
        auto conn = db::NewConnection(setup_.settings.database, setup_.settings.user,
                                      setup_.settings.password, setup_.settings.role);
        FAPIUrl = VarToStr(ReadSetting(*conn, "OVCORE", "apiURL", std::string()));
        FAPIUsername = VarToStr(ReadSetting(*conn, "OVCORE", "apiUsername", std::string()));
        FAPIPassword = VarToStr(ReadSetting(*conn, "OVCORE", "apiPassword", std::string()));
        // The service must exist before the token is set on it.
        MakeService();
        FService->setToken(VarToStr(ReadSetting(*conn, "OVCORE", "apiAuthToken", std::string())));
        // A failure before this point leaves created_ false, so ExecuteReady refuses every run.
        created_ = true;
        // When a token or password would travel over a cleartext URL, this logs with the URL
        // masked; construction still goes on.
        if ((!FService->token().empty() || !FAPIPassword.empty()) && net::isCleartextUrl(FAPIUrl)) {
            Log("ERR", "Create",
                "the service login and token go to \"" + net::maskUrl(FAPIUrl) +
                    "\" unencrypted: set the school setting OVCORE apiURL to an https:// address");
        }
    } catch (const std::exception& e) {
        // The service is still made, so FService exists on this path too. The return skips the
        // export settings, the folder and the data connection.
        MakeService();
        Log("ERR", "Create", e.what());
        return;
    }
    GetExportSettings();
    std::error_code ec;
    // Creating the partial folder also creates FCSVFolder above it. A failure is logged and
    // construction continues.
    CreateOwnerOnlyFolders(FCSVFolder / kPartialFolder, ec);
    if (ec) {
        Log("ERR", "Create",
            "CSV folder \"" + FCSVFolder.string() + "\" could not be created: " + ec.message());
    }
    try {
        // A failed data connection is only logged; created_ stays true.
        FDBConnection = db::NewConnection(setup_.database.database, setup_.database.user,
                                          setup_.database.password, setup_.database.role);
    } catch (const std::exception& e) {
        Log("ERR", "Create", e.what());
    }
}

TOVCoreSyncSingle::~TOVCoreSyncSingle() = default;

void TOVCoreSyncSingle::Log(std::string_view kind, std::string_view step,
                            std::string_view text) const {
    LogCoreSyncQuietly(setup_.log, kind, kClass, step, text);
}

bool TOVCoreSyncSingle::ExecuteReady() {
    if (!created_) {
        return false;
    }
    // If no API value is set at all, or export is off, the run is skipped without a log line. A
    // partial configuration logs the first missing value.
    const bool configured = !FAPIUrl.empty() || !FAPIUsername.empty() || !FAPIPassword.empty();
    if (!configured || !FExportActive) {
        return false;
    }
    std::string missing;
    if (FAPIUrl.empty()) {
        missing = "Missing API URL \"\"";
    } else if (FAPIUsername.empty()) {
        missing = "Missing API Username \"\"";
    } else if (FAPIPassword.empty()) {
        missing = "Missing API Password \"\"";
    }
    if (!missing.empty()) {
        Log("ERR", "ExecuteReady", missing);
        return false;
    }
    return true;
}

void TOVCoreSyncSingle::Execute() {
    // Restarted so the finished time covers this run only.
    FStopwatch = std::chrono::steady_clock::now();
    if (!ExecuteReady() || Stopped()) {
        return;
    }
    // Files of a run that ended midway were never marked: they are dropped, their rows go out
    // again.
    std::error_code ec;
    // A missing folder sets ec and yields no entries. Each file is removed separately, and its
    // errors are ignored.
    for (const auto& e : fs::directory_iterator(FCSVFolder / kPartialFolder, ec)) {
        std::error_code ignored;
        fs::remove(e.path(), ignored);
    }

    CreateTrackingObjectsIfMissing();
    // Re-export records are first deleted from tracking, and UpdateReExportRecords receives what
    // that deletion returned.
    const auto reexports = GetReExportRecords();
    UpdateReExportRecords(DeleteFromTracking(reexports));
    // Before any table is read again: rows whose marks turn out stale go out in this run.
    SettleMarks();
    const auto tables = GetSyncTables();
    // Every table gets its trigger before any export starts. A stop request ends the run before
    // anything is sent.
    for (const auto& t : tables) {
        if (Stopped()) {
            return;
        }
        CreateUpdateTriggerIfMissing(t);
    }
    for (const auto& t : tables) {
        if (Stopped()) {
            return;
        }
        CreateCSV(t);
    }
    std::vector<fs::path> files;
    // Only regular files directly in FCSVFolder are sent; the partial subfolder is a directory and
    // is passed over.
    for (const auto& e : fs::directory_iterator(FCSVFolder, ec)) {
        std::error_code ignored;
        if (e.is_regular_file(ignored)) {
            files.push_back(e.path());
        }
    }
    if (files.empty()) {
        return;
    }
    // Sorted by path, so files go out in name order.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        if (Stopped()) {
            return;
        }
        SendFile(f);
    }
    // Only a run that reaches this point logs its time. A stop, or an empty folder, returns
    // without it.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - FStopwatch)
            .count();
    Log("INFO", "Execute", "Finished in " + Format2(ms, setup_.formats.decimalSeparator) + " ms");
}

// ---------------------------------------------------------------------------------------------

CoreSyncThread::~CoreSyncThread() {
    // Close raises the stop flag and drops the handler, so a run in progress can end early and
    // calls back nobody. Wait then blocks until the thread clears running_.
    Close();
    Wait();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool CoreSyncThread::Start(CoreSyncSetup setup, Terminated onTerminated) {
    std::unique_lock lock(FCoreSyncLock);
    // Once closed, the object never starts again; a Start during a run returns false.
    if (running_ || closed_) {
        return false;
    }
    if (thread_.joinable()) {
        // running_ is false, so the lambda is at its last statement and this join returns
        // promptly.
        thread_.join();  // the last run has ended; only its thread object is left
    }
    running_ = true;
    stop_ = false;
    terminated_ = std::move(onTerminated);
    thread_ = std::thread([this, s = std::move(setup)]() mutable {
        // Kept if the run throws before ExportInterval, so the handler still receives an interval.
        int interval = kCoreSyncFirstInterval;
        TGlobal* const log = s.log;
        try {
            // The run reads stop_ through a pointer, so RequestStop and Close reach it during
            // Execute.
            TOVCoreSyncSingle run(std::move(s), &stop_);
            run.Execute();
            interval = run.ExportInterval();
        } catch (...) {
            // Every step handles its own errors; what gets here must still not leave the
            // thread.
            LogCoreSyncQuietly(log, "ERR", kThreadClass, "Execute", CurrentErrorText());
        }
        Terminated handler;
        {
            // Taken under the lock, so a Close or Detach that comes first suppresses the call. The
            // handler then runs with the lock released.
            std::lock_guard guard(FCoreSyncLock);
            handler = std::move(terminated_);
            terminated_ = nullptr;
        }
        if (handler) {
            try {
                handler(interval);
            } catch (...) {
                LogCoreSyncQuietly(log, "ERR", kThreadClass, "Terminated", CurrentErrorText());
            }
        }
        // running_ is cleared only after the handler returns, so Wait also waits for the callback.
        std::lock_guard guard(FCoreSyncLock);
        running_ = false;
        idle_.notify_all();
    });
    return true;
}

bool CoreSyncThread::Running() const {
    std::lock_guard lock(FCoreSyncLock);
    return running_;
}

void CoreSyncThread::RequestStop() {
    // No lock is needed: stop_ is atomic, and the run reads it through that pointer.
    stop_ = true;
}

void CoreSyncThread::Wait() {
    std::unique_lock lock(FCoreSyncLock);
    idle_.wait(lock, [this] { return !running_; });
}

void CoreSyncThread::Close() {
    std::lock_guard lock(FCoreSyncLock);
    closed_ = true;
    stop_ = true;
    terminated_ = nullptr;
}

void CoreSyncThread::Detach() {
    std::lock_guard lock(FCoreSyncLock);
    // The current run goes on, but its end calls no handler.
    terminated_ = nullptr;
}

}  // namespace ov
