#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/db/database.h"
#include "core/ini_file.h"
#include "core/locale.h"
#include "core/log.h"
#include "core/messages.h"
#include "core/net/http_client.h"
#include "core/stop.h"

namespace ov {

// The data module: created once by main and passed by reference to every task. It owns the
// configuration read from the INI file and the main database connection.
class Tdm_data {
    // First, so that everything below may refer to them while being built.
    std::filesystem::path dataFolder_;
    SystemClock systemClock_;
    const Clock* clock_;

public:
    // `dataFolder` holds ov_import.ini (which need not exist yet) and the logs; every
    // setting is read at once. Without a clock, the system's local time is used.
    explicit Tdm_data(std::filesystem::path dataFolder, const Clock* clock = nullptr);
    Tdm_data(const Tdm_data&) = delete;
    Tdm_data& operator=(const Tdm_data&) = delete;

    // ---- configuration (INI) ----
    std::unique_ptr<IniFile> defaultIni;

    std::string popserver, port, account, pwd, subject;
    // Script mails run only when their sender is one of these (POP "scriptMailSenders",
    // comma-separated addresses; empty: never), and a mailed cabinet's file may be no larger
    // (POP "maxCabinetEntrySize", bytes; below 1: the default of 100 MB).
    std::string scriptMailSenders;
    std::uint64_t maxCabinetEntrySize = std::uint64_t{100} << 20;
    int popSSL = 0;  // 0 none, 1 STARTTLS, 2 implicit TLS
    std::string smtpServer, smtpPort, smtpAccount, smtpPwd;
    int smtpSSL = 0;
    std::string OSCshopURL;
    bool saveFiles = false, logImport = false;
    bool importResForm = false, importResFormImport = false, importResFormExport = false,
         importResFormSendCopy = false;
    bool importShopOSC = false, importShopOV = false, importPlatformOV = false,
         exportEventsOV = false;
    std::string language;
    int interval = 900;
    int readTimeout = -1;
    std::string dbFile, connectRole, connectUsr, connectPwd;
    bool useProxy = false;
    std::string proxyServer, proxyPort, proxyUsr, proxyPW;
    std::string advertisementTime, lastUpdateTime, currentExportTime;

    // Date, time and number formats of the logs and texts: German unless the INI's
    // "LOCALE" section says otherwise.
    FormatSettings formatSettings;
    // PEM file of private certificate authorities for HTTPS (INI TLS "caFile"); empty: the
    // system's trusted ones.
    std::string caFile;
    // The maker's support form: host (INI SUPPORT "formHost", empty disables the requests)
    // and the sender address it is given (SUPPORT "senderEmail").
    std::string supportFormHost, supportSenderEmail;
    // What one HTTP exchange may cost (INI NETWORK "requestTimeout", "lowSpeedLimit",
    // "lowSpeedTime", "maxAnswerSize"), and the larger size an order document may have
    // ("maxOrderDocumentSize").
    net::HttpLimits httpLimits;
    std::size_t maxOrderDocumentSize = std::size_t{64} << 20;

    // Every client and connection made from here on aborts its waits when a stop is requested
    // on `token` (the program's termination signals). Default: never stopped.
    void setStopToken(StopToken token) { stopToken_ = std::move(token); }
    const StopToken& stopToken() const { return stopToken_; }

    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    const Clock& clock() const { return *clock_; }

    // Opens another INI file and reads it.
    void LoadIni(const std::filesystem::path& fileName);
    // Refreshes every field from the file; may be called again at any time.
    void ReadIniFile();
    // Writes every field back, in the fixed order existing tools expect.
    void WriteIniFile();
    // PROXY option keys: the value of each named key, and writing them back. Both return true.
    bool ReadAuthentificationSettings(std::vector<std::pair<std::string, bool>>& items) const;
    bool SaveAuthentificationSettings(const std::vector<std::pair<std::string, bool>>& items);

    std::string EncipherPassword(std::string_view value) const;
    std::string DecipherPassword(std::string_view value) const;
    void ReadConnectInfo();
    void WriteConnectInfo();

    // Why the last read of an enciphered value failed (it is then read as empty); no secret
    // is in it. Empty when all went well.
    const std::string& configProblem() const { return configProblem_; }

    // Time of day of the advertisement opt-in update; 00:00:01 when it does not parse.
    LocalDateTime GetAdvertisementTime() const;
    // Re-reads DEFAULT "lastUpdateTime" from the file; 00:00:01 (on day zero) when it does not
    // parse.
    LocalDateTime GetLastUpdateTime();
    // Writes DEFAULT "lastUpdateTime" at once; the field keeps its value.
    void SetLastUpdateTime(std::string_view lastUpdate);

    // ---- program, paths, files ----
    std::string GetApplVersion(bool forOnlineShop) const;
    // <data folder>/../Attach/yyyy/mm/, created when missing.
    std::filesystem::path GetAttachPath() const;
    std::filesystem::path GetTmpFileName(std::string_view prefix) const;
    std::string GetComputerName() const;
    int SimplifyPath(std::string& path) const;
    std::int64_t GetFileSize(const std::string& fileName) const;
    // Deletes the file when it exists; an I/O error is reported with a self-closing message.
    void EraseFile(const std::filesystem::path& fileName) const;

    // The tray's debug mark "Save Data": while set, the platform request and response bodies
    // are also appended to files. Set on the GUI thread, read by the tasks.
    std::atomic<bool> saveData{false};

    // ---- logs ----
    TGlobal global;
    // log_status.txt, when "logImport" is on: "date time [identifier]\t message". The message
    // is masked and escaped to one line (net::safeRemoteText). Never throws.
    void LogDebugMsg(std::string_view identifier, std::string_view msg) noexcept;
    // errorlog.txt (started afresh beyond 5,000,000 bytes), masked and escaped like the status
    // log. Never throws.
    void LogException(std::string_view message) noexcept;
    void LogException(const std::exception& e) noexcept { LogException(e.what()); }
    // There is no crash-report facility: a caught exception goes to the error log.
    void HandleException(const std::exception& e) noexcept { LogException(e); }
    // Moves a log larger than 1,000,000 bytes aside (name001.txt, name002.txt, ...).
    void CheckFileSizeLog(const std::filesystem::path& fileName);
    // A to-do entry in the school database for a failed online booking; needs the main
    // connection open. A row that cannot be written is dropped (and noted in the error log).
    void InsertTodo(std::string_view fileName, std::string_view msg) noexcept;
    // Posts a support request to the maker's form; true on status 200.
    bool SendLogSupportRequest(std::string_view name, std::string_view msg);

    // ---- HTTP ----
    // A client with this installation's TLS and proxy settings.
    std::unique_ptr<net::HttpClient> NewHttpClient() const;
    // The same without the proxy, for a peer that is always reached directly.
    std::unique_ptr<net::HttpClient> NewDirectHttpClient() const;
    // The proxy settings such a client gets.
    net::ProxySettings ProxyParams() const;
    // The traffic log into the status log for one exchange: rotates the status log first;
    // empty (off) unless "logImport" is on.
    net::TrafficLog StatusTrafficLog();

    // ---- messages ----
    // Where TimeMessage goes; headless (standard error) until the program sets another.
    void setMessageSink(MessageSink& sink) { sink_ = &sink; }
    MessageSink& messageSink() const { return *sink_; }
    // The passwords of this installation are masked wherever the message quotes them.
    int TimeMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                    int defaultResult) const;
    // The passwords this module holds and those remembered below, for masking wherever a peer
    // echoes them.
    std::vector<std::string> KnownSecrets() const;
    // A password a feature read from elsewhere than the INI file (the school's settings), masked
    // like the module's own from now on; `name` says which, so a later read replaces it.
    void RememberSecret(std::string_view name, std::string value);

    // ---- settings of the school (app_settings), each on a default connection of its own ----
    // Exceptions (no connection, no table) reach the caller.
    db::Value GetSettingFromSkischool(std::string_view section, std::string_view ident,
                                      db::Value defaultValue) const;
    // False (after an information message with the database's reason) when the write failed.
    bool SetSettingForSkischool(std::string_view section, std::string_view ident,
                                std::string_view value) const;

    // ---- database ----
    db::Connection ib_db;  // opened and closed around each task's work

    // (Re)opens the main connection with `role`; false on any failure, never throws.
    bool ConnectDB(const std::string& role) noexcept;
    // Opens the main connection with other credentials (to test entered settings).
    bool TryConnectDB(const std::string& nameDB, const std::string& userDB,
                      const std::string& pwDB) noexcept;
    // Closes every query on the main connection, then the connection. A detach the engine
    // refused is shown as a self-closing warning (and logged); false then.
    bool DisconnectDB() noexcept;

    // A new open connection owned by the caller; an empty role means `connectRole`.
    std::unique_ptr<db::Connection> CreateDefaultConnection(const std::string& role = {}) const;
    // A new query (with its own transaction) or script on `connection`, or on `ib_db`.
    std::unique_ptr<db::Query> CreateDataSet(db::Connection* connection = nullptr);
    std::unique_ptr<db::Script> CreateScript(db::Connection* connection = nullptr);
    // Runs one statement and commits; rolls back and rethrows on error.
    void ExecuteSql(std::string_view sql, db::Connection* connection = nullptr);
    // modify_db.version, 0 when missing.
    int GetDBVersion() const;

    // The last reason ConnectDB/TryConnectDB failed (no password in it), for the log.
    const std::string& lastConnectError() const { return lastConnectError_; }

private:
    db::Connection& orMain(db::Connection* c) { return c != nullptr ? *c : ib_db; }
    bool open(const db::ConnectParams& params) noexcept;
    void readFormatSettings();
    void readNetworkLimits();
    std::string decipherOrEmpty(std::string_view value, bool connectionKey, const char* what);

    HeadlessMessageSink headlessSink_;
    MessageSink* sink_ = &headlessSink_;
    std::string mainRole_;  // TryConnectDB keeps the role ConnectDB last used
    std::string lastConnectError_;
    std::string configProblem_;
    StopToken stopToken_;
    mutable std::mutex secretsMutex_;  // the tasks remember, every thread masks
    std::map<std::string, std::string, std::less<>> rememberedSecrets_;
};

// The error of a failed attach, with a word on the usual cause added where the engine's own
// text would leave a school guessing.
db::Error ExplainConnectError(const db::Error& e);

// First column of the first row of `sql` on a new default connection, or `defaultValue`.
template <class T>
T SelectDefaultValue(const Tdm_data& dm, std::string_view sql, T defaultValue) {
    auto conn = dm.CreateDefaultConnection();
    return db::SelectValue<T>(*conn, sql, std::move(defaultValue));
}

}  // namespace ov
