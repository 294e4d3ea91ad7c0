/*
 * Tdm_data reads the settings from ov_import.ini in the data folder when it is constructed,
 * deciphers the stored passwords and the DB connect info, and writes them back enciphered.
 * Database connections, queries and HTTP clients are built from those settings. Logs and user
 * messages pass through masking against the known secrets. A deciphering problem is kept in
 * configProblem_, and secrets added at run time sit in rememberedSecrets_ under secretsMutex_.
 */
#include "core/datamod.h"

#include "core/cipher.h"
#include "core/ini_secrets.h"
#include "core/net/masking.h"
#include "core/net/proxy.h"
#include "core/settings.h"
#include "core/system_functions.h"
#include "core/text_functions.h"

namespace ov {

// Returns e unchanged unless the engine's message contains the phrase below. Otherwise it puts a
// hint before that message and keeps the GDS code and SQL state.
db::Error ExplainConnectError(const db::Error& e) {
    // The embedded engine of another process (most often the agent itself, as tray or
    // service) holds the file; the engine's words do not say so.
    if (std::string_view(e.what()).find("already opened with engine instance") ==
        std::string_view::npos) {
        return e;
    }
    return db::Error(
        "another process has the database open (maybe a running OV Import agent); let it run the "
        "cycle: \"ov_import run\" or \"ov_import --request-check\". " +
            std::string(e.what()),
        e.gdsCode(), e.sqlState());
}

namespace {

// Marks a proxy password written enciphered; values without it are read as they stand, as
// older INI files hold them.
constexpr std::string_view kEncipheredMark = "enc:";

}  // namespace

// A null clock falls back to the object's own systemClock_. global is built from dataFolder_ and
// *clock_, so both must be initialised before it.
Tdm_data::Tdm_data(std::filesystem::path dataFolder, const Clock* clock)
    : dataFolder_(std::move(dataFolder)),
      clock_(clock != nullptr ? clock : &systemClock_),
      global(dataFolder_, *clock_, formatSettings) {
    headlessSink_.setLogWriter(
        [this](const std::string& id, const std::string& msg) { LogDebugMsg(id, msg); });
    // Runs last, so everything the settings reading uses, the clock included, is already in place.
    LoadIni(dataFolder_ / "ov_import.ini");
}

void Tdm_data::LoadIni(const std::filesystem::path& fileName) {
    defaultIni = std::make_unique<IniFile>(fileName);
    // Notices from the INI file go to the error log.
    defaultIni->setNoticeHandler([this](const std::string& text) { LogException(text); });
    ReadIniFile();
}

// Picks the connection key or the password key. Only invalid_argument is caught. Each failure
// overwrites configProblem_, so when several values are damaged only the last one is reported.
std::string Tdm_data::decipherOrEmpty(std::string_view value, bool connectionKey,
                                      const char* what) {
    try {
        return Decipher(value, connectionKey ? kConnectionKey : kPasswordKey);
    } catch (const std::invalid_argument&) {
        // A damaged or hand-edited value: an empty secret makes the login fail visibly.
        configProblem_ = std::string("the enciphered value of ") + what +
                         " in the INI file is damaged and was ignored";
        return {};
    }
}

void Tdm_data::ReadIniFile() {
    const IniFile& ini = *defaultIni;
    // Cleared first so that a problem from an earlier read does not survive a reload.
    configProblem_.clear();
    popserver = ini.readString("POP", "popserver", "pop.mail.com");
    account = ini.readString("POP", "account", "");
    pwd = decipherOrEmpty(ini.readString("POP", "pwd", ""), false, "POP pwd");
    port = ini.readString("POP", "port", "110");
    subject = ini.readString("POP", "subject", "Voucherbestellung");
    scriptMailSenders = ini.readString("POP", "scriptMailSenders", "");
    // 0, a negative value or a missing key gives 100 << 20 = 104,857,600 bytes.
    if (const int v = ini.readInteger("POP", "maxCabinetEntrySize", 0); v > 0) {
        maxCabinetEntrySize = static_cast<std::uint64_t>(v);
    } else {
        maxCabinetEntrySize = std::uint64_t{100} << 20;
    }
    smtpServer = ini.readString("SMTP", "smtpserver", "smtp.mail.com");
    smtpAccount = ini.readString("SMTP", "account", "");
    smtpPwd = decipherOrEmpty(ini.readString("SMTP", "pwd", ""), false, "SMTP pwd");
    smtpPort = ini.readString("SMTP", "port", "587");
    popSSL = ini.readInteger("POP", "ssl", 0);
    smtpSSL = ini.readInteger("SMTP", "ssl", 0);
    OSCshopURL = ini.readString("SHOP", "url", "");
    saveFiles = ini.readBool("DEFAULT", "saveFiles", false);
    logImport = ini.readBool("DEFAULT", "logImport", false);
    // The default depends on popserver, and the next key's default depends on this one, so these
    // lines must come after popserver is read.
    importResForm = ini.readBool("DEFAULT", "importResForm", !popserver.empty());
    importResFormImport = ini.readBool("DEFAULT", "importResFormImport", importResForm);
    importResFormExport = ini.readBool("DEFAULT", "importResFormExport", false);
    importResFormSendCopy = ini.readBool("DEFAULT", "importResFormSendCopy", false);
    // Reads OSCshopURL first, because its emptiness is the default here.
    importShopOSC = ini.readBool("DEFAULT", "importShopOSC", !OSCshopURL.empty());
    importShopOV = ini.readBool("DEFAULT", "importShopOV", false);
    importPlatformOV = ini.readBool("DEFAULT", "importPlatformOV", false);
    exportEventsOV = ini.readBool("DEFAULT", "exportEventsOV", false);
    language = ini.readString("DEFAULT", "language", "de");
    interval = ini.readInteger("DEFAULT", "interval", 900);
    readTimeout = ini.readInteger("DEFAULT", "readTimeout", -1);
    dbFile = ini.readString("DB", "dbFile", "");
    connectRole = ini.readString("DB", "connectRole", "replication");
    useProxy = ini.readBool("PROXY", "useProxy", false);
    proxyServer = ini.readString("PROXY", "proxyserver", "");
    proxyPort = ini.readString("PROXY", "proxyport", "");
    proxyUsr = ini.readString("PROXY", "proxyusr", "");
    proxyPW = ini.readString("PROXY", "proxypw", "");
    // Only a value marked "enc:" is deciphered. For "enc:xyz", "xyz" is deciphered; any other
    // value is kept as it stands.
    if (proxyPW.starts_with(kEncipheredMark)) {
        proxyPW = decipherOrEmpty(proxyPW.substr(kEncipheredMark.size()), false, "PROXY proxypw");
    }
    advertisementTime = ini.readString("DEFAULT", "advertisementTime", "00:00:00");
    lastUpdateTime = ini.readString("DEFAULT", "lastUpdateTime", "00:00:00");
    currentExportTime = ini.readString("BENCHMARK", "currentExportTime", "");
    caFile = ini.readString("TLS", "caFile", "");
    supportFormHost = ini.readString("SUPPORT", "formHost", "");
    supportSenderEmail = ini.readString("SUPPORT", "senderEmail", "");
    // ReadConnectInfo can also set configProblem_.
    readNetworkLimits();
    readFormatSettings();
    ReadConnectInfo();
    // Masked like the passwords wherever a message might quote it.
    try {
        // SettingsPassPhrase's invalid_argument message becomes configProblem_.
        RememberSecret("SECURITY passPhrase", SettingsPassPhrase(ini));
    } catch (const std::invalid_argument& e) {
        configProblem_ = e.what();
    }
}

// lastUpdateTime is not written here; SetLastUpdateTime writes it alone.
void Tdm_data::WriteIniFile() {
    IniFile& ini = *defaultIni;
    ini.writeString("POP", "popserver", popserver);
    ini.writeString("POP", "account", account);
    // Encipher throws invalid_argument if a password is not valid UTF-8, and the keys written
    // later are then not written.
    ini.writeString("POP", "pwd", EncipherPassword(pwd));
    ini.writeString("POP", "port", port);
    ini.writeString("POP", "subject", subject);
    ini.writeInteger("POP", "ssl", popSSL);
    ini.writeInteger("SMTP", "ssl", smtpSSL);
    ini.writeString("SMTP", "smtpserver", smtpServer);
    ini.writeString("SMTP", "account", smtpAccount);
    ini.writeString("SMTP", "pwd", EncipherPassword(smtpPwd));
    ini.writeString("SMTP", "port", smtpPort);
    ini.writeString("SMTP", "subject", subject);
    ini.writeString("SHOP", "url", OSCshopURL);
    ini.writeBool("DEFAULT", "saveFiles", saveFiles);
    ini.writeBool("DEFAULT", "logImport", logImport);
    ini.writeBool("DEFAULT", "importResForm", importResForm);
    ini.writeBool("DEFAULT", "importResFormImport", importResFormImport);
    ini.writeBool("DEFAULT", "importResFormExport", importResFormExport);
    ini.writeBool("DEFAULT", "importResFormSendCopy", importResFormSendCopy);
    ini.writeBool("DEFAULT", "importShopOSC", importShopOSC);
    ini.writeBool("DEFAULT", "importShopOV", importShopOV);
    ini.writeBool("DEFAULT", "importPlatformOV", importPlatformOV);
    ini.writeBool("DEFAULT", "exportEventsOV", exportEventsOV);
    ini.writeInteger("DEFAULT", "interval", interval);
    ini.writeInteger("DEFAULT", "readTimeout", readTimeout);
    ini.writeString("DEFAULT", "language", language);
    ini.writeString("DB", "dbFile", dbFile);
    ini.writeString("DB", "connectRole", connectRole);
    ini.writeBool("PROXY", "useProxy", useProxy);
    ini.writeString("PROXY", "proxyserver", proxyServer);
    ini.writeString("PROXY", "proxyport", proxyPort);
    ini.writeString("PROXY", "proxyusr", proxyUsr);
    // An empty proxy password is written empty and without the mark, so it reads back as empty.
    // Any other value gets "enc:" so that ReadIniFile deciphers it.
    ini.writeString(
        "PROXY", "proxypw",
        proxyPW.empty() ? std::string() : std::string(kEncipheredMark) + EncipherPassword(proxyPW));
    ini.writeString("DEFAULT", "advertisementTime", advertisementTime);
    ini.writeString("BENCHMARK", "currentExportTime", currentExportTime);
    WriteConnectInfo();
}

void Tdm_data::readNetworkLimits() {
    const IniFile& ini = *defaultIni;
    const net::HttpLimits defaults;
    // A negative value is a typing error: the default stands. 0 turns a limit off.
    const auto read = [&ini](const char* key, auto fallback) {
        const int v = ini.readInteger("NETWORK", key, -1);
        return v < 0 ? fallback : static_cast<decltype(fallback)>(v);
    };
    using std::chrono::milliseconds;
    httpLimits.deadline = milliseconds(read("requestTimeout", defaults.deadline.count()));
    httpLimits.lowSpeedBytes = read("lowSpeedLimit", defaults.lowSpeedBytes);
    httpLimits.lowSpeedTime = milliseconds(read("lowSpeedTime", defaults.lowSpeedTime.count()));
    // Fallbacks are 16 MiB for answers and 64 MiB for order documents.
    httpLimits.maxBodySize = read("maxAnswerSize", std::size_t{16} << 20);
    maxOrderDocumentSize = read("maxOrderDocumentSize", std::size_t{64} << 20);
}

void Tdm_data::readFormatSettings() {
    const IniFile& ini = *defaultIni;
    const FormatSettings german;
    // Accepts a separator only when it is exactly one character, so "" or ".." keeps the fallback.
    auto readChar = [&](const char* key, char fallback) {
        const std::string v = ini.readString("LOCALE", key, std::string(1, fallback));
        return v.size() == 1 ? v[0] : fallback;
    };
    // Starts from the default-constructed settings, so a key missing from LOCALE keeps its
    // default.
    formatSettings = german;
    formatSettings.shortDateFormat =
        ini.readString("LOCALE", "shortDateFormat", german.shortDateFormat);
    formatSettings.longTimeFormat =
        ini.readString("LOCALE", "longTimeFormat", german.longTimeFormat);
    formatSettings.dateSeparator = readChar("dateSeparator", german.dateSeparator);
    formatSettings.timeSeparator = readChar("timeSeparator", german.timeSeparator);
    formatSettings.decimalSeparator = readChar("decimalSeparator", german.decimalSeparator);
    formatSettings.thousandSeparator =
        ini.readString("LOCALE", "thousandSeparator", german.thousandSeparator);
    formatSettings.currencySymbol =
        ini.readString("LOCALE", "currencySymbol", german.currencySymbol);
}

// The date is always kZeroDate. Text that will not parse gives 00:00:01.
LocalDateTime Tdm_data::GetAdvertisementTime() const {
    if (auto t = TryStrToTime(advertisementTime, formatSettings)) {
        return {kZeroDate, *t};
    }
    return {kZeroDate, {0, 0, 1, 0}};
}

LocalDateTime Tdm_data::GetLastUpdateTime() {
    try {
        // Re-read so that a value written by another process is seen. If the re-read fails, the
        // contents read before are used.
        defaultIni->reload();  // another process may have written it
    } catch (const std::exception&) {
        // keep what was read before
    }
    // Also refreshes the member, which SetLastUpdateTime leaves unchanged.
    lastUpdateTime = defaultIni->readString("DEFAULT", "lastUpdateTime", "00:00:00");
    if (auto v = TryStrToDateTime(lastUpdateTime, formatSettings, *clock_)) {
        return *v;
    }
    return {kZeroDate, {0, 0, 1, 0}};
}

void Tdm_data::SetLastUpdateTime(std::string_view lastUpdate) {
    defaultIni->writeString("DEFAULT", "lastUpdateTime", lastUpdate);
}

std::string Tdm_data::GetApplVersion(bool forOnlineShop) const {
    return ov::GetApplVersion(forOnlineShop);
}

std::filesystem::path Tdm_data::GetAttachPath() const {
    // The attachment folder is a sibling of the data folder, so "/srv/ov/data" gives
    // "/srv/ov/Attach" after lexically_normal removes "..".
    return ov::GetAttachPath((dataFolder_ / ".." / "Attach").lexically_normal(), *clock_);
}

std::filesystem::path Tdm_data::GetTmpFileName(std::string_view prefix) const {
    return ov::GetTmpFileName(prefix);
}

std::string Tdm_data::GetComputerName() const {
    return ov::GetComputerName();
}

int Tdm_data::SimplifyPath(std::string& path) const {
    return ov::SimplifyPath(path);
}

std::int64_t Tdm_data::GetFileSize(const std::string& fileName) const {
    return ov::GetFileSize(fileName);
}

void Tdm_data::EraseFile(const std::filesystem::path& fileName) const {
    ov::EraseFile(fileName, *sink_);
}

std::vector<std::string> Tdm_data::KnownSecrets() const {
    // The four fixed passwords are read without the lock. Only the remembered ones are copied
    // under it.
    std::vector<std::string> secrets{pwd, smtpPwd, proxyPW, connectPwd};
    const std::scoped_lock lock(secretsMutex_);
    for (const auto& [name, value] : rememberedSecrets_) {
        secrets.push_back(value);
    }
    return secrets;
}

// A second call with the same name replaces the value instead of adding another entry.
void Tdm_data::RememberSecret(std::string_view name, std::string value) {
    const std::scoped_lock lock(secretsMutex_);
    const auto it = rememberedSecrets_.find(name);
    if (it != rememberedSecrets_.end()) {
        it->second = std::move(value);
    } else {
        rememberedSecrets_.emplace(std::string(name), std::move(value));
    }
}

int Tdm_data::TimeMessage(const std::string& msg, DlgType type, Buttons buttons, int closeMs,
                          int defaultResult) const {
    // Secrets are masked before the sink sees the text.
    return sink_->TimeMessage(net::maskKnownSecrets(msg, KnownSecrets()), type, buttons, closeMs,
                              defaultResult);
}

void Tdm_data::LogDebugMsg(std::string_view identifier, std::string_view msg) noexcept {
    // Without logImport nothing is written.
    if (!logImport) {
        return;
    }
    try {
        // The line has the form "time [identifier]\t message", with secrets masked.
        std::string line = global.nowText() + " [";
        line.append(identifier).append("]\t ").append(net::safeRemoteText(msg, KnownSecrets()));
        global.AppendLineToFile(dataFolder_ / "log_status.txt", line);
    } catch (...) {
        // the status log must never fail the task that writes it
    }
}

// Writes whether or not logImport is set.
void Tdm_data::LogException(std::string_view message) noexcept {
    try {
        const auto file = dataFolder_ / "errorlog.txt";
        global.appender().withFileLock(file, [&] {
            std::error_code ec;
            const auto size = std::filesystem::file_size(file, ec);
            // A file above 5,000,000 bytes is deleted, under the file lock, before the new line is
            // appended.
            if (!ec && size > 5'000'000) {
                std::filesystem::remove(file, ec);
            }
        });
        // The computer name and the DB user show where the error came from.
        std::string line =
            global.nowText() + " [" + ov::GetComputerName() + " / " + connectUsr + "] \t ";
        line.append(net::safeRemoteText(message, KnownSecrets()));
        global.AppendLineToFile(file, line);
    } catch (...) {
        // nowhere left to report to
    }
}

void Tdm_data::CheckFileSizeLog(const std::filesystem::path& fileName) {
    global.appender().withFileLock(fileName, [&] { RotateLogFile(fileName); });
}

void Tdm_data::InsertTodo(std::string_view fileName, std::string_view msg) noexcept {
    try {
        std::string description(msg);
        description.append("\r\n\r\nLogdatei: ").append(fileName);
        // The description, with two CRLFs and the log file name added, is cut to 2500 UTF-16 units
        // by Utf16Left.
        description = std::string(Utf16Left(description, 2500));
        auto q = CreateDataSet();
        q->setSql(
            "INSERT INTO todo\n"
            "(erledigt, betreff, beschreibung, verfasser, beauftragter, prioritaet)\n"
            "VALUES (:erledigt, :betreff, :beschreibung, :verfasser, :beauftragter, "
            ":prioritaet)");
        q->set("erledigt", 0)
            .set("betreff", "Fehler Online-Buchung")
            .set("beschreibung", description)
            .set("verfasser", "ov_import")
            .set("beauftragter", "")
            .set("prioritaet", 2);
        q->execute();
        // The row is committed here, so it stays even if the caller's work fails.
        q->transaction().commit();
    } catch (const std::exception& e) {
        // The booking's failure is already in the status log; losing the reminder must not
        // go unnoticed entirely.
        LogException(std::string("InsertTodo: ") + e.what());
    } catch (...) {
        LogException("InsertTodo: an error of unknown kind");  // never throws
    }
}

bool Tdm_data::SendLogSupportRequest(std::string_view name, std::string_view msg) {
    if (supportFormHost.empty()) {
        LogDebugMsg("SendLogSupportRequest", "no support form configured (SUPPORT formHost)");
        return false;
    }
    try {
        auto client = NewHttpClient();
        net::HttpRequest req;
        req.method = net::HttpMethod::Post;
        std::string host = supportFormHost;
        while (!host.empty() && host.back() == '/') {
            host.pop_back();
        }
        req.url = (host.find("://") == std::string::npos ? "https://" + host : host) +
                  "/dhtml/supportanfrage.php";
        req.setForm({{"skischule", std::string(name)},
                     {"email", supportSenderEmail},
                     {"prioritaet", "hoch"},
                     {"art", "ov_import"},
                     {"beschreibung", std::string(msg)},
                     {"b_ok", "Abschicken"}});
        // Only status 200 counts as sent. A failure is logged and reported as false.
        return client->send(req).statusCode == 200;
    } catch (const std::exception& e) {
        LogDebugMsg("SendLogSupportRequest", e.what());
        return false;
    }
}

std::unique_ptr<net::HttpClient> Tdm_data::NewHttpClient() const {
    auto client = NewDirectHttpClient();
    net::SetProxyParams(*client, ProxyParams());
    return client;
}

// Gets the HTTP limits and the stop token, but no proxy. NewHttpClient adds the proxy.
std::unique_ptr<net::HttpClient> Tdm_data::NewDirectHttpClient() const {
    auto client = std::make_unique<net::HttpClient>(net::TlsOptions{caFile});
    client->setLimits(httpLimits);
    client->setStopToken(stopToken_);
    return client;
}

net::ProxySettings Tdm_data::ProxyParams() const {
    net::ProxySettings proxy;
    proxy.useProxy = useProxy;
    proxy.server = proxyServer;
    proxy.port = proxyPort;
    proxy.user = proxyUsr;
    proxy.password = proxyPW;
    // The flags are read from the INI file on every call, each through the member pointer listed
    // in kProxyFlagKeys.
    for (const auto& key : net::kProxyFlagKeys) {
        proxy.flags.*key.flag = defaultIni->readBool("PROXY", key.iniKey, false);
    }
    return proxy;
}

net::TrafficLog Tdm_data::StatusTrafficLog() {
    const auto file = dataFolder_ / "log_status.txt";
    // Rotates the log even when logging is off.
    CheckFileSizeLog(file);
    if (!logImport) {
        // When logImport is off, an empty TrafficLog is returned.
        return {};
    }
    // The callback captures this, so this object must outlive it.
    return [this, file](std::string_view record) {
        // Trailing newlines are removed before the record is appended as a line.
        while (!record.empty() && record.back() == '\n') {
            record.remove_suffix(1);
        }
        global.AppendLineToFile(file, record);
    };
}

bool Tdm_data::ReadAuthentificationSettings(
    std::vector<std::pair<std::string, bool>>& items) const {
    // Each caption is read as a PROXY key, false when missing. The result is always true.
    for (auto& [caption, checked] : items) {
        checked = defaultIni->readBool("PROXY", caption, false);
    }
    return true;
}

bool Tdm_data::SaveAuthentificationSettings(
    const std::vector<std::pair<std::string, bool>>& items) {
    for (const auto& [caption, checked] : items) {
        defaultIni->writeBool("PROXY", caption, checked);
    }
    return true;
}

std::string Tdm_data::EncipherPassword(std::string_view value) const {
    return Encipher(value, kPasswordKey);
}

std::string Tdm_data::DecipherPassword(std::string_view value) const {
    return Decipher(value, kPasswordKey);
}

void Tdm_data::ReadConnectInfo() {
    // A missing value deciphers from "" to "", which gives an empty user and password. A damaged
    // value also gives both empty.
    std::tie(connectUsr, connectPwd) = SplitConnectInfo(
        decipherOrEmpty(defaultIni->readString("DB", "connectInfo", ""), true, "DB connectInfo"));
}

void Tdm_data::WriteConnectInfo() {
    // Throws invalid_argument when JoinConnectInfo rejects the user name or Encipher rejects the
    // text, and nothing is written then.
    defaultIni->writeString("DB", "connectInfo",
                            Encipher(JoinConnectInfo(connectUsr, connectPwd), kConnectionKey));
}

db::Value Tdm_data::GetSettingFromSkischool(std::string_view section, std::string_view ident,
                                            db::Value defaultValue) const {
    // Opens a new connection on each call.
    auto conn = CreateDefaultConnection();
    return ReadSetting(*conn, section, ident, std::move(defaultValue));
}

bool Tdm_data::SetSettingForSkischool(std::string_view section, std::string_view ident,
                                      std::string_view value) const {
    try {
        auto conn = CreateDefaultConnection();
        return WriteSetting(*conn, section, ident, value);
    } catch (const std::exception& e) {
        // The error is shown through the sink and turned into false.
        sink_->InfoMessage(e.what());
        return false;
    }
}

bool Tdm_data::open(const db::ConnectParams& params) noexcept {
    try {
        // The stop token is set before attach, so it is already set while attach runs.
        ib_db.setStopToken(stopToken_);
        ib_db.attach(params);
        // Cleared only on success. A failure keeps its explained message for the caller.
        lastConnectError_.clear();
        return true;
    } catch (const db::Error& e) {
        lastConnectError_ = ExplainConnectError(e).what();
        return false;
    } catch (const std::exception& e) {
        lastConnectError_ = e.what();
        return false;
    }
}

bool Tdm_data::ConnectDB(const std::string& role) noexcept {
    ib_db.detach();
    // Remembered so that TryConnectDB uses the same role; it stays empty until ConnectDB has run.
    mainRole_ = role;
    return open({dbFile, connectUsr, connectPwd, role});
}

bool Tdm_data::TryConnectDB(const std::string& nameDB, const std::string& userDB,
                            const std::string& pwDB) noexcept {
    ib_db.detach();
    // Tries other credentials with the role of the last ConnectDB.
    return open({nameDB, userDB, pwDB, mainRole_});
}

bool Tdm_data::DisconnectDB() noexcept {
    try {
        ib_db.close();
        return true;
    } catch (const std::exception& e) {
        LogException(std::string("DisconnectDB: ") + e.what());
    }
    // The warning is shown only after the close has failed and been logged.
    try {
        sink_->TimeMessage("Abmelden von Datenbank - Server fehlgeschlagen!", DlgType::Warning,
                           Buttons::Ok, 5000, mrOk);
    } catch (...) {
        // the error log has it
    }
    return false;
}

std::unique_ptr<db::Connection> Tdm_data::CreateDefaultConnection(const std::string& role) const {
    try {
        // An empty role means connectRole from the INI file.
        auto conn =
            db::NewConnection(dbFile, connectUsr, connectPwd, role.empty() ? connectRole : role);
        conn->setStopToken(stopToken_);
        return conn;
    } catch (const db::Error& e) {
        // Only db::Error gets the hint. Other exceptions pass unchanged.
        throw ExplainConnectError(e);
    }
}

std::unique_ptr<db::Query> Tdm_data::CreateDataSet(db::Connection* connection) {
    return db::NewQuery(orMain(connection));
}

std::unique_ptr<db::Script> Tdm_data::CreateScript(db::Connection* connection) {
    return db::NewScript(orMain(connection));
}

void Tdm_data::ExecuteSql(std::string_view sql, db::Connection* connection) {
    db::RunSql(orMain(connection), sql);
}

int Tdm_data::GetDBVersion() const {
    // Reads version from modify_db, with 0 as the default.
    return SelectDefaultValue<int>(*this, "SELECT version FROM modify_db", 0);
}

}  // namespace ov
