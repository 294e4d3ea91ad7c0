#include "coresync/core_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/script.h"
#include "core/db/sql_parse.h"
#include "core/db/transaction.h"
#include "core/embedded_text.h"
#include "core/net/masking.h"
#include "core/settings.h"
#include "core/sync/buffered_file.h"
#include "core/system_functions.h"
#include "coresync/rule_check.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::string_view kClass = "TOVCoreSyncSingle.";
constexpr std::string_view kLineEnd = "\r\n";
// Files are completed here and moved into the CSV folder only when whole: the folder's top
// level holds nothing but complete files, which is what the upload step sends.
constexpr const char* kPartialFolder = ".partial";
// Hidden last columns of the export query: the key for the mark, and the version of the row
// that was read, so that a row changed after the read is not marked as exported.
constexpr const char* kKeyColumn = "OVCORE$KEY";
constexpr const char* kVersionColumn = "OVCORE$VERSION";
constexpr std::string_view kSettleScript = "schema/500_ovcore_settle.sql";
constexpr const char* kAddRowVersion = "ALTER TABLE OVCORE_TRACKING ADD ROW_VERSION BIGINT";

// A statement of a script on one line, for a log: its comment lines dropped, every run of
// white space one blank. The schema's scripts have no "--" inside their strings.
std::string OneLineSql(std::string_view sql) {
    std::string out;
    std::size_t i = 0;
    while (i < sql.size()) {
        const std::size_t end = std::min(sql.find('\n', i), sql.size());
        std::string_view line = sql.substr(i, end - i);
        line = line.substr(0, line.find("--"));
        for (const char c : std::string(line) + ' ') {
            if (std::isspace(static_cast<unsigned char>(c)) == 0) {
                if (c == ')' && !out.empty() && out.back() == ' ') {
                    out.pop_back();
                }
                out += c;
            } else if (!out.empty() && out.back() != ' ' && out.back() != '(') {
                out += ' ';
            }
        }
        i = end + 1;
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// The text the school's application shows for a value; NULL is empty.
void appendText(std::string& out, db::Value&& value, const FormatSettings& formats) {
    std::visit(
        [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += v;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                out += FloatToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Currency>) {
                std::string s = v.toString();
                std::replace(s.begin(), s.end(), '.', formats.decimalSeparator);
                out += s;
            } else if constexpr (std::is_same_v<T, db::Date>) {
                out += DateToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Time>) {
                out += TimeToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Timestamp>) {
                out += DateTimeToStr(v, formats);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "True" : "False";
            } else {
                static_assert(!sizeof(T), "a value type without its text form");
            }
        },
        value);
}

void appendQuoted(std::string& out, std::string_view value) {
    out += '"';
    for (const char c : value) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

// The Delphi class name of a JSON value, as the service's operators know it from the logs.
std::string JsonTypeName(const json& value) {
    switch (value.type()) {
        case json::value_t::object:
            return "TJSONObject";
        case json::value_t::array:
            return "TJSONArray";
        case json::value_t::string:
            return "TJSONString";
        case json::value_t::boolean:
            return value.get<bool>() ? "TJSONTrue" : "TJSONFalse";
        case json::value_t::null:
            return "TJSONNull";
        default:
            return "TJSONNumber";
    }
}

std::string Format2(double ms, char decimalSeparator) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", ms);
    std::string s(text);
    std::replace(s.begin(), s.end(), '.', decimalSeparator);
    return s;
}

// "YYYY-MM-DD[THH:MM[:SS[.fff]]]" with an optional zone, which is ignored: the service's
// times are taken as they stand.
db::Timestamp ParseIsoAsUtc(std::string_view text) {
    std::string_view t = text;
    if (const auto zone = t.find_first_of("Zz+", 10); zone != std::string_view::npos) {
        t = t.substr(0, zone);
    } else if (t.size() > 19) {
        if (const auto minus = t.find('-', 19); minus != std::string_view::npos) {
            t = t.substr(0, minus);
        }
    }
    return db::Timestamp::parse(t);
}

std::string Str(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool IsText(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string();
}

// The alias of a tracked table in the export's SQL: its first character in lower case.
std::string TableAlias(const std::string& table) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(table[0]))));
}

// The oldest transaction still active in the database and the caller's own. The engine's
// figure may lag behind, never run ahead: every transaction numbered below it has ended.
struct TxState {
    std::int64_t oldestActive = 0;
    std::int64_t current = 0;
};

TxState ReadTxState(db::Transaction& tx) {
    db::Query q(tx, "SELECT MON$OLDEST_ACTIVE, CURRENT_TRANSACTION FROM MON$DATABASE");
    q.open();
    if (q.eof()) {
        throw std::runtime_error("MON$DATABASE is empty");
    }
    TxState state{q.field(0u).asInt64(), q.field(1u).asInt64()};
    q.close();
    return state;
}

}  // namespace

// Writes the marks of a file in blocks of kBlock rows per statement: one execute per row
// costs half as much again as the inserts themselves. Without `withVersions` (a tracking table
// without ROW_VERSION) only the keys are written.
class MarkWriter {
public:
    static constexpr std::size_t kBlock = 128;

    MarkWriter(db::Transaction& tx, const std::string& table, const db::Timestamp& stamp,
               bool withVersions)
        : block_(tx), single_(tx), withVersions_(withVersions) {
        const std::string insert =
            std::string("INSERT INTO OVCORE_TRACKING (TABLE_NAME, ID, EXPORT_TIMESTAMP") +
            (withVersions ? ", ROW_VERSION" : "") + ") VALUES ('" + table + "', ";
        const auto values = [&](const std::string& n) {
            return ":i" + n + ", :s" + (withVersions ? ", :v" + n : "") + ");";
        };
        std::string header = "EXECUTE BLOCK (s TIMESTAMP = :s";
        std::string body = "AS\nBEGIN\n";
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::string n = std::to_string(i);
            idNames_.push_back("i" + n);
            header += ", i" + n + " BIGINT = :i" + n;
            if (withVersions) {
                versionNames_.push_back("v" + n);
                header += ", v" + n + " BIGINT = :v" + n;
            }
            body += "  " + insert + values(n) + "\n";
        }
        block_.setSql(header + ")\n" + body + "END");
        block_.set("s", stamp);
        std::string single = insert + values("");
        single.pop_back();  // the terminator
        single_.setSql(single);
        single_.set("s", stamp);
    }

    void add(db::Value id, db::Value version) {
        ids_[pending_] = std::move(id);
        versions_[pending_] = std::move(version);
        if (++pending_ == kBlock) {
            for (std::size_t i = 0; i < kBlock; ++i) {
                block_.setValue(idNames_[i], std::move(ids_[i]));
                if (withVersions_) {
                    block_.setValue(versionNames_[i], std::move(versions_[i]));
                }
            }
            block_.execute();
            pending_ = 0;
        }
    }
    // The rows of a last, incomplete block, one by one.
    void finish() {
        for (std::size_t i = 0; i < pending_; ++i) {
            single_.setValue("i", std::move(ids_[i]));
            if (withVersions_) {
                single_.setValue("v", std::move(versions_[i]));
            }
            single_.execute();
        }
        pending_ = 0;
    }

private:
    db::Query block_;
    db::Query single_;
    bool withVersions_;
    std::vector<std::string> idNames_, versionNames_;
    std::array<db::Value, kBlock> ids_, versions_;
    std::size_t pending_ = 0;
};

fs::path CoreSyncFolder(const fs::path& dataFolder) {
    fs::path data = dataFolder;
    if (!data.has_filename()) {
        data = data.parent_path();  // "data/" -> "data"
    }
    return data.parent_path() / "coresync";
}

CoreSyncSource ReadCoreSyncSource(Tdm_data& dm) {
    CoreSyncSource s;
    s.database = {dm.dbFile, dm.connectUsr, dm.connectPwd, "SKI"};
    s.settings = {dm.dbFile, dm.connectUsr, dm.connectPwd, dm.connectRole};
    s.tls = net::TlsOptions{dm.caFile};
    s.proxy = dm.ProxyParams();
    s.limits = dm.httpLimits;
    s.csvFolder = CoreSyncFolder(dm.dataFolder());
    s.log = &dm.global;
    s.clock = &dm.clock();
    s.formats = dm.formatSettings;
    if (dm.readTimeout > 0) {
        s.readTimeout = std::chrono::milliseconds(dm.readTimeout);
    }
    return s;
}

CoreSyncSetup MakeCoreSyncSetup(const CoreSyncSource& source) {
    const auto client = [&source] {
        auto c = std::make_unique<net::HttpClient>(source.tls);
        net::SetProxyParams(*c, source.proxy);
        c->setLimits(source.limits);
        return c;
    };
    CoreSyncSetup s;
    static_cast<CoreSyncSource&>(s) = source;
    s.restClient = client();
    s.uploadClient = client();
    return s;
}

CoreSyncSetup MakeCoreSyncSetup(Tdm_data& dm) {
    return MakeCoreSyncSetup(ReadCoreSyncSource(dm));
}

std::string GetFileTimestamp(const Clock& clock) {
    const LocalDateTime now = clock.now();
    // Local time with the UTC designator, as the service has always received it.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d-%03dZ", now.date.year,
                  now.date.month, now.date.day, now.time.hour, now.time.minute, now.time.second,
                  now.time.fraction / 10);
    return text;
}

std::string QuoteCSVValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    appendQuoted(out, value);
    return out;
}

int CoreSyncTimerInterval(int current, int received, TGlobal& log) {
    if (received == current) {
        return current;
    }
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
        auto conn = db::NewConnection(setup_.settings.database, setup_.settings.user,
                                      setup_.settings.password, setup_.settings.role);
        FAPIUrl = VarToStr(ReadSetting(*conn, "OVCORE", "apiURL", std::string()));
        FAPIUsername = VarToStr(ReadSetting(*conn, "OVCORE", "apiUsername", std::string()));
        FAPIPassword = VarToStr(ReadSetting(*conn, "OVCORE", "apiPassword", std::string()));
        MakeService();
        FService->setToken(VarToStr(ReadSetting(*conn, "OVCORE", "apiAuthToken", std::string())));
        created_ = true;
        if ((!FService->token().empty() || !FAPIPassword.empty()) && net::isCleartextUrl(FAPIUrl)) {
            Log("ERR", "Create",
                "the service login and token go to \"" + net::maskUrl(FAPIUrl) +
                    "\" unencrypted: set the school setting OVCORE apiURL to an https:// address");
        }
    } catch (const std::exception& e) {
        MakeService();
        Log("ERR", "Create", e.what());
        return;
    }
    GetExportSettings();
    std::error_code ec;
    CreateOwnerOnlyFolders(FCSVFolder / kPartialFolder, ec);
    if (ec) {
        Log("ERR", "Create",
            "CSV folder \"" + FCSVFolder.string() + "\" could not be created: " + ec.message());
    }
    try {
        FDBConnection = db::NewConnection(setup_.database.database, setup_.database.user,
                                          setup_.database.password, setup_.database.role);
    } catch (const std::exception& e) {
        Log("ERR", "Create", e.what());
    }
}

TOVCoreSyncSingle::~TOVCoreSyncSingle() = default;

void TOVCoreSyncSingle::Log(std::string_view kind, std::string_view step,
                            std::string_view text) const {
    try {
        setup_.log->LogCoreSync(kind, std::string(kClass) + std::string(step), text);
    } catch (...) {
        // A log that cannot be written must not end the run.
    }
}

void TOVCoreSyncSingle::MakeService() {
    net::TokenClientOptions options;
    options.baseUrl = FAPIUrl;
    // A token from an earlier run is tried first; without one the service's 401 asks for it.
    options.signInFirst = false;
    options.readTimeout = setup_.readTimeout;
    FService.emplace(*setup_.restClient, std::move(options),
                     [this](net::TokenClient& service) { return SignIn(service); });
}

TOVCoreSyncSingle::Response TOVCoreSyncSingle::ExecuteRequest(net::HttpMethod method,
                                                              std::string_view path,
                                                              std::string body) {
    const net::HttpResponse res = FService->send(method, path, std::move(body));
    return {res.statusCode, res.body};
}

std::optional<json> TOVCoreSyncSingle::GetResponseJson(const Response& r, std::string_view source,
                                                       bool wantArray) {
    json value = json::parse(r.body, nullptr, false);
    if (value.is_discarded()) {
        Log("ERR", source, "Response JSON is nil");
        return std::nullopt;
    }
    if (wantArray ? !value.is_array() : !value.is_object()) {
        Log("ERR", source,
            std::string(wantArray ? "Expected TJSONArray, got " : "Expected TJSONObject, got ") +
                JsonTypeName(value) + " (HTTP_" + std::to_string(r.status) + ")");
        return std::nullopt;
    }
    return value;
}

std::optional<json> TOVCoreSyncSingle::GetResponseArray(const Response& r,
                                                        std::string_view source) {
    return GetResponseJson(r, source, true);
}

std::optional<json> TOVCoreSyncSingle::GetResponseObject(const Response& r,
                                                         std::string_view source) {
    return GetResponseJson(r, source, false);
}

void TOVCoreSyncSingle::GetExportSettings() {
    FExportActive = false;
    FExportInterval = kCoreSyncFirstInterval;
    FBatchSize = 5000;
    if (FAPIUrl.empty()) {
        return;  // not configured: there is nobody to ask
    }
    Response r;
    try {
        r = ExecuteRequest(net::HttpMethod::Get, "/internal/ovshoveler/export-settings", {});
    } catch (const std::exception& e) {
        Log("ERR", "GetExportSettings", e.what());
        return;
    }
    if (r.status != 200) {
        return;
    }
    const auto obj = GetResponseObject(r, "GetExportSettings");
    if (!obj) {
        return;
    }
    if (const auto it = obj->find("exportActive"); it != obj->end() && it->is_boolean()) {
        FExportActive = it->get<bool>();
    }
    const auto intMember = [&](const char* name, int& target) {
        const auto it = obj->find(name);
        if (it != obj->end() && it->is_number_integer()) {
            const auto v = it->get<std::int64_t>();
            if (v >= INT32_MIN && v <= INT32_MAX) {
                target = static_cast<int>(v);
            }
        }
    };
    intMember("exportInterval", FExportInterval);
    intMember("batchSize", FBatchSize);
}

void TOVCoreSyncSingle::GetAuthTokenNew() {
    FService->signIn();
}

std::string TOVCoreSyncSingle::SignIn(net::TokenClient& service) {
    const json body = {{"username", FAPIUsername}, {"password", FAPIPassword}};
    net::HttpResponse r;
    try {
        r = service.send(net::HttpMethod::Post, "/api/oauth/signin/", body.dump(),
                         net::TokenClient::Renewal::No);
    } catch (const std::exception& e) {
        Log("ERR", "GetAuthTokenNew", e.what());
        return service.token();
    }
    if (r.statusCode != 200) {
        return service.token();
    }
    const json answer = json::parse(r.body, nullptr, false);
    std::string token = answer.is_object() ? Str(answer, "token") : std::string();
    try {
        auto conn = db::NewConnection(setup_.settings.database, setup_.settings.user,
                                      setup_.settings.password, setup_.settings.role);
        WriteSetting(*conn, "OVCORE", "apiAuthToken", token);
    } catch (const std::exception& e) {
        // No message box on this thread: the log is where an operator looks.
        Log("ERR", "GetAuthTokenNew", e.what());
    }
    return token;
}

bool TOVCoreSyncSingle::ExecuteReady() {
    if (!created_) {
        return false;
    }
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

std::vector<TOVCoreReExportTableRec> TOVCoreSyncSingle::GetReExportRecords() {
    std::vector<TOVCoreReExportTableRec> out;
    Response r;
    try {
        r = ExecuteRequest(net::HttpMethod::Get, "/internal/ovshoveler/reexport-tables", {});
    } catch (const std::exception& e) {
        Log("ERR", "GetReExportRecords", e.what());
        return out;
    }
    if (r.status != 200) {
        return out;
    }
    const auto arr = GetResponseArray(r, "GetReExportRecords");
    if (!arr) {
        return out;
    }
    for (const auto& e : *arr) {
        if (!e.is_object()) {
            continue;
        }
        const auto id = e.find("reexportId");
        if (id == e.end() || !id->is_number_integer() || !IsText(e, "table") ||
            !IsText(e, "fromLastExport")) {
            continue;
        }
        out.push_back({id->get<std::int64_t>(), Str(e, "table"), Str(e, "fromLastExport")});
    }
    return out;
}

std::vector<std::int64_t> TOVCoreSyncSingle::DeleteFromTracking(
    const std::vector<TOVCoreReExportTableRec>& recs) {
    std::vector<std::int64_t> cleaned;
    if (recs.empty()) {
        return cleaned;
    }
    if (!FDBConnection) {
        Log("ERR", "DeleteFromTracking", "no database connection");
        return cleaned;
    }
    db::Query q(*FDBConnection);
    q.setSql(
        "DELETE FROM OVCORE_TRACKING WHERE TABLE_NAME = :pTableName AND EXPORT_TIMESTAMP >= "
        ":pLastExport");
    // A batch whose marks are all gone has nothing left to check.
    db::Query batches(q.transaction(),
                      "DELETE FROM OVCORE_SETTLE WHERE TABLE_NAME = :pTableName AND "
                      "EXPORT_TIMESTAMP >= :pLastExport");
    for (const auto& rec : recs) {
        try {
            q.transaction().rollback();
            q.transaction().start();
            const db::Timestamp from = rec.FromLastImport.empty()
                                           ? db::Timestamp{{1899, 1, 1}, {}}
                                           : ParseIsoAsUtc(rec.FromLastImport);
            q.set("pTableName", rec.Table);
            q.set("pLastExport", from);
            q.execute();
            if (FSettleTable) {
                batches.set("pTableName", rec.Table);
                batches.set("pLastExport", from);
                batches.execute();
            }
            q.transaction().commit();
            cleaned.push_back(rec.ReExportId);
        } catch (const std::exception& e) {
            q.transaction().rollback();
            Log("ERR", "DeleteFromTracking", e.what());
        }
    }
    return cleaned;
}

void TOVCoreSyncSingle::UpdateReExportRecords(const std::vector<std::int64_t>& cleanedIds) {
    if (cleanedIds.empty()) {
        return;
    }
    const json body = {{"cleanedReexportIds", cleanedIds}};
    try {
        ExecuteRequest(net::HttpMethod::Post, "/internal/ovshoveler/reexport-tables", body.dump());
    } catch (const std::exception& e) {
        Log("ERR", "UpdateReExportRecords", e.what());
    }
}

std::vector<TOVCoreSyncTable> TOVCoreSyncSingle::GetSyncTables() {
    std::vector<TOVCoreSyncTable> out;
    Response r;
    try {
        r = ExecuteRequest(net::HttpMethod::Get, "/internal/ovshoveler/sync-tables", {});
    } catch (const std::exception& e) {
        Log("ERR", "GetSyncTables", e.what());
        return out;
    }
    if (r.status != 200) {
        return out;
    }
    const auto arr = GetResponseArray(r, "GetSyncTables");
    if (!arr) {
        return out;
    }
    for (const auto& e : *arr) {
        if (!e.is_object() || !IsText(e, "table") || !IsText(e, "pk")) {
            continue;
        }
        TOVCoreSyncTable table(Str(e, "table"), Str(e, "pk"));
        // Both become part of SQL text and of a file name.
        if (!db::isPlainIdentifier(table.FTable) || !db::isPlainIdentifier(table.FKey)) {
            Log("ERR", "GetSyncTables",
                "Skipped table \"" + table.FTable + "\" with key \"" + table.FKey +
                    "\": not a plain SQL identifier");
            continue;
        }
        std::string refusal;
        if (const auto rules = e.find("conversion_rules"); rules != e.end() && rules->is_array()) {
            for (const auto& rule : *rules) {
                if (!rule.is_object() || !IsText(rule, "sql")) {
                    continue;
                }
                std::string sql = Str(rule, "sql");
                if (const std::string why = ConversionRuleRefusal(sql); !why.empty()) {
                    std::replace_if(
                        sql.begin(), sql.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
                    refusal = "conversion rule \"" + sql + "\" refused: " + why;
                    break;
                }
                table.AddConversionRule(std::move(sql));
            }
        }
        // Without the rule its column would be missing from the file, and the rows would be
        // marked as exported all the same.
        if (!refusal.empty()) {
            Log("ERR", "GetSyncTables", "Skipped table \"" + table.FTable + "\": " + refusal);
            continue;
        }
        out.push_back(std::move(table));
    }
    return KnownTables(std::move(out));
}

std::vector<TOVCoreSyncTable> TOVCoreSyncSingle::KnownTables(std::vector<TOVCoreSyncTable> tables) {
    std::vector<TOVCoreSyncTable> out;
    if (tables.empty()) {
        return out;
    }
    if (!FDBConnection) {
        Log("ERR", "GetSyncTables", "no database connection");
        return out;
    }
    // Only the school's own tables: not the engine's, not a view, not the marks themselves.
    db::TxOptions readOnly;
    readOnly.readOnly = true;
    db::Transaction tx(*FDBConnection, readOnly);
    try {
        tx.start();
        db::Query q(tx,
                    "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :pName "
                    "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL "
                    "AND RDB$RELATION_NAME NOT IN ('OVCORE_TRACKING', 'OVCORE_SETTLE')");
        for (auto& table : tables) {
            q.set("pName", db::upperAscii(table.FTable));
            q.open();
            const bool found = !q.eof();
            q.close();
            if (found) {
                out.push_back(std::move(table));
            } else {
                Log("ERR", "GetSyncTables",
                    "Skipped table \"" + table.FTable + "\": no table of the school database");
            }
        }
        tx.commit();
    } catch (const std::exception& e) {
        tx.rollback();
        Log("ERR", "GetSyncTables", e.what());
        out.clear();
    }
    return out;
}

void TOVCoreSyncSingle::CreateUpdateTriggerIfMissing(const TOVCoreSyncTable& table) {
    if (!FDBConnection) {
        Log("ERR", "CreateUpdateTriggerIfMissing", "no database connection");
        return;
    }
    const std::string name = "UPD_" + db::upperAscii(table.FTable) + "_CORESYNC";
    db::Transaction tx(*FDBConnection);
    try {
        tx.start();
        bool exists = false;
        {
            db::Query q(tx,
                        "SELECT FIRST 1 1\nFROM RDB$TRIGGERS\n"
                        "WHERE UPPER(TRIM(RDB$TRIGGER_NAME)) = :pTriggerName");
            q.set("pTriggerName", name);
            q.open();
            exists = !q.eof();
            q.close();
        }
        if (!exists) {
            db::Query create(tx, "CREATE TRIGGER " + name + " FOR " + table.FTable +
                                     " ACTIVE AFTER UPDATE POSITION 0 AS\nBEGIN\n"
                                     "  DELETE FROM OVCORE_TRACKING WHERE TABLE_NAME = '" +
                                     table.FTable + "' AND ID = NEW." + table.FKey + ";\nEND");
            create.execute();
        }
        tx.commit();
        if (!exists) {
            Log("INFO", "CreateUpdateTriggerIfMissing",
                "Created trigger " + name + " for table " + table.FTable);
        }
    } catch (const std::exception& e) {
        tx.rollback();
        Log("ERR", "CreateUpdateTriggerIfMissing", e.what());
    }
}

void TOVCoreSyncSingle::CreateTrackingObjectsIfMissing() {
    if (!FDBConnection) {
        return;  // every later step that needs the database says so
    }
    const auto exists = [this](std::string_view sql) {
        db::TxOptions options;
        options.readOnly = true;
        db::Transaction tx(*FDBConnection, options);
        tx.start();
        db::Query q(tx, sql);
        q.open();
        const bool found = !q.eof();
        q.close();
        tx.commit();
        return found;
    };
    std::string settleScript;
    for (const auto& script : embedded::schoolDatabaseScripts()) {
        if (script.name == kSettleScript) {
            settleScript = script.text;
        }
    }
    // Only the owner of OVCORE_TRACKING (or an administrator) may add the objects; the user of
    // an installation that was set up by hand often may not. Its rows are then marked the
    // older way, and an administrator learns what to run.
    std::vector<std::string> missing, statements;
    std::string reason;
    const auto cannotAdd = [&](std::string what, std::vector<std::string> sql, std::string why) {
        missing.push_back(std::move(what));
        statements.insert(statements.end(), sql.begin(), sql.end());
        if (reason.empty()) {
            reason = std::move(why);
        }
    };
    try {
        FRowVersions = exists(
            "SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
            "'OVCORE_TRACKING' AND RDB$FIELD_NAME = 'ROW_VERSION'");
        if (!FRowVersions) {
            try {
                db::RunSql(*FDBConnection, kAddRowVersion);
                FRowVersions = true;
                Log("INFO", "CreateTrackingObjectsIfMissing",
                    "Added column ROW_VERSION to OVCORE_TRACKING");
            } catch (const std::exception& e) {
                cannotAdd("column ROW_VERSION of OVCORE_TRACKING", {kAddRowVersion}, e.what());
            }
        }
        FSettleTable =
            exists("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'OVCORE_SETTLE'");
        if (!FSettleTable) {
            try {
                // The same definition as a new school database gets, grants included.
                db::Script create(*FDBConnection);
                create.setSql(settleScript);
                create.execute();
                FSettleTable = true;
                Log("INFO", "CreateTrackingObjectsIfMissing", "Created table OVCORE_SETTLE");
            } catch (const std::exception& e) {
                std::vector<std::string> sql;
                for (const auto& statement : db::splitScript(settleScript)) {
                    sql.push_back(OneLineSql(statement.sql));
                }
                cannotAdd("table OVCORE_SETTLE", std::move(sql), e.what());
            }
        }
    } catch (const std::exception& e) {
        // Unknown: the marks that work on every tracking table.
        FRowVersions = FSettleTable = false;
        Log("ERR", "CreateTrackingObjectsIfMissing", e.what());
        return;
    }
    if (missing.empty()) {
        return;
    }
    std::string line = "Missing ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        line += (i > 0 ? " and " : "") + missing[i];
    }
    line += ", which this user may not add (" + reason +
            "): a row changed while its export is marked may keep its mark, and that change "
            "goes out only with the row's next change.";
    line += " An administrator (the database owner or SYSDBA) must run:";
    for (const auto& sql : statements) {
        line += " " + sql + ";";
    }
    line += " COMMIT;";
    Log("ERR", "CreateTrackingObjectsIfMissing", line);
}

fs::path TOVCoreSyncSingle::FinalName(const std::string& table) const {
    const std::string stem = table + "_" + GetFileTimestamp(*setup_.clock);
    fs::path name = FCSVFolder / (stem + ".csv");
    // A file of the same name that is still waiting for its upload holds rows that are
    // already marked: it must never be overwritten.
    for (int i = 1; fs::exists(name); ++i) {
        name = FCSVFolder / (stem + "-" + std::to_string(i) + ".csv");
    }
    return name;
}

std::int64_t TOVCoreSyncSingle::CreateCSV(const TOVCoreSyncTable& table) {
    if (!FDBConnection) {
        Log("ERR", "CreateCSV", "no database connection");
        return 0;
    }
    const std::string& t = table.FTable;
    const std::string& k = table.FKey;
    const std::string a = TableAlias(t);

    // The conversion rules are the service's SQL: a read-only transaction lets them read and
    // nothing else. One snapshot for the whole file.
    db::TxOptions readOnly;
    readOnly.isolation = db::Isolation::Snapshot;
    readOnly.readOnly = true;
    db::Transaction readTx(*FDBConnection, readOnly);
    // The marks are the keys and versions of exactly the rows written (spooled while
    // writing), committed only once the file is in place, each only if its row is still the
    // version that was written (a row changed meanwhile stays unmarked and goes out again
    // with the next run), together with their batch in OVCORE_SETTLE.
    db::Transaction markTx(*FDBConnection);
    fs::path part;
    db::Timestamp stamp;
    std::int64_t rows = 0;
    try {
        std::string sql =
            "SELECT FIRST " + std::to_string(std::max(FBatchSize, 0)) + " " + a + ".*\n";
        for (const auto& rule : table.FConversionRules) {
            sql += ", " + rule.SQL + "\n";
        }
        sql += ", " + a + "." + k + " AS " + kKeyColumn + ", " + a + ".RDB$RECORD_VERSION AS " +
               kVersionColumn + "\n";
        sql += "FROM " + t + " " + a + "\n";
        sql += "LEFT JOIN OVCORE_TRACKING wt ON (wt.TABLE_NAME = '" + t + "' AND wt.ID = " + a +
               "." + k + ")\n";
        sql += "WHERE wt.ID IS NULL\n";
        sql += "ORDER BY " + a + "." + k;
        db::Query query(readTx, sql);
        query.open();
        if (query.eof()) {
            query.close();
            readTx.commit();
            return 0;
        }
        // One time for all marks of this file, so that they can be found again below.
        stamp = db::SelectValue<db::Timestamp>(
            *FDBConnection, "SELECT CAST('NOW' AS TIMESTAMP) FROM RDB$DATABASE", {});
        MarkWriter marks(markTx, t, stamp, FRowVersions);
        const fs::path final = FinalName(t);
        part = FCSVFolder / kPartialFolder / final.filename();
        rows = WriteCSV(query, part, marks);
        query.close();
        readTx.commit();
        if (Stopped()) {
            throw std::runtime_error("stopped");
        }
        if (probe_ != nullptr) {
            probe_->BeforeMarks(t);
        }
        // A row changed or deleted since it was read keeps no mark, so that it goes out again.
        // The marks are not committed yet: no trigger can see them, and none can conflict with
        // this delete.
        if (FRowVersions) {
            db::Query unmark(markTx,
                             "DELETE FROM OVCORE_TRACKING wt\n"
                             "WHERE wt.TABLE_NAME = '" +
                                 t + "' AND wt.EXPORT_TIMESTAMP = :pStamp\n" +
                                 "AND NOT EXISTS (SELECT 1 FROM " + t + " " + a + " WHERE " + a +
                                 "." + k + " = wt.ID AND " + a +
                                 ".RDB$RECORD_VERSION = wt.ROW_VERSION)");
            unmark.set("pStamp", stamp);
            unmark.execute();
        }
        // The check above cannot see a change that is not committed yet, and a transaction
        // that changes a row before these marks are committed (or that took its snapshot
        // before) finds no mark for its trigger to delete. The batch is checked again once
        // all of them have ended (SettleBatch); until a settle transaction is recorded below,
        // a later run records its own.
        if (SettleChecks()) {
            db::Query batch(markTx,
                            "UPDATE OR INSERT INTO OVCORE_SETTLE (TABLE_NAME, EXPORT_TIMESTAMP, "
                            "KEY_NAME, SETTLE_TX) VALUES (:pTable, :pStamp, :pKey, NULL) "
                            "MATCHING (TABLE_NAME, EXPORT_TIMESTAMP)");
            batch.set("pTable", t).set("pStamp", stamp).set("pKey", k);
            batch.execute();
        }
        fs::rename(part, final);
        part.clear();
        try {
            markTx.commit();
        } catch (...) {
            // Unmarked rows go out again next run; the file must not go out twice with them.
            std::error_code ignored;
            fs::remove(final, ignored);
            throw;
        }
    } catch (const std::exception& e) {
        if (!part.empty()) {
            std::error_code ignored;
            fs::remove(part, ignored);
        }
        markTx.rollback();
        readTx.rollback();
        if (!Stopped()) {
            Log("ERR", "CreateCSV", e.what());
        }
        return 0;
    }
    if (probe_ != nullptr) {
        probe_->AfterMarks(t);
    }
    if (!SettleChecks()) {
        return rows;
    }
    // Every transaction that started before the marks were committed has a lower number
    // than this one; every later one sees the marks, and its trigger deletes them as usual.
    try {
        db::Transaction settle(*FDBConnection);
        settle.start();
        db::Query record(settle,
                         "UPDATE OVCORE_SETTLE SET SETTLE_TX = CURRENT_TRANSACTION "
                         "WHERE TABLE_NAME = :pTable AND EXPORT_TIMESTAMP = :pStamp");
        record.set("pTable", t).set("pStamp", stamp);
        record.execute();
        settle.commit();
    } catch (const std::exception& e) {
        Log("ERR", "CreateCSV", e.what());
    }
    return rows;
}

bool TOVCoreSyncSingle::SettleBatch(const MarkBatch& batch) {
    // These marks are committed: a trigger of the school's program may be deleting one of
    // them right now. The stale ones are found first, without taking a lock, and then
    // deleted one by one, so that the school's transactions can meet this one's deletes only
    // for a moment; if one holds such a mark, the check fails at once instead of waiting,
    // and a later run repeats it.
    db::TxOptions options;
    options.lockTimeoutSeconds = 0;
    db::Transaction tx(*FDBConnection, options);
    try {
        tx.start();
        const TxState state = ReadTxState(tx);
        // Without a recorded settle transaction this one serves: it started after the marks
        // were committed. A recorded one at or above this transaction's number comes from the
        // database before a restore from backup; the transactions it waited for are gone.
        const bool settled = batch.settleTx ? *batch.settleTx < state.oldestActive ||
                                                  *batch.settleTx >= state.current
                                            : state.oldestActive >= state.current;
        if (!settled) {
            if (!batch.settleTx) {
                db::Query record(tx,
                                 "UPDATE OVCORE_SETTLE SET SETTLE_TX = CURRENT_TRANSACTION "
                                 "WHERE TABLE_NAME = :pTable AND EXPORT_TIMESTAMP = :pStamp");
                record.set("pTable", batch.table).set("pStamp", batch.stamp);
                record.execute();
            }
            tx.commit();
            return false;
        }
        // Every transaction that could have missed the marks has ended and its changes are
        // visible: a mark whose row is no longer the version that was written is stale.
        const std::string a = TableAlias(batch.table);
        std::vector<std::int64_t> stale;
        {
            db::Query q(tx,
                        "SELECT wt.ID FROM OVCORE_TRACKING wt\n"
                        "WHERE wt.TABLE_NAME = :pTable AND wt.EXPORT_TIMESTAMP = :pStamp\n"
                        "AND NOT EXISTS (SELECT 1 FROM " +
                            batch.table + " " + a + " WHERE " + a + "." + batch.key +
                            " = wt.ID AND " + a + ".RDB$RECORD_VERSION = wt.ROW_VERSION)");
            q.set("pTable", batch.table).set("pStamp", batch.stamp);
            for (q.open(); !q.eof(); q.next()) {
                stale.push_back(q.field(0u).asInt64());
            }
            q.close();
        }
        if (!stale.empty()) {
            db::Query unmark(tx,
                             "DELETE FROM OVCORE_TRACKING WHERE TABLE_NAME = :pTable AND ID = :pId "
                             "AND EXPORT_TIMESTAMP = :pStamp");
            unmark.set("pTable", batch.table).set("pStamp", batch.stamp);
            for (const std::int64_t id : stale) {
                unmark.set("pId", id);
                unmark.execute();
            }
        }
        db::Query done(tx,
                       "DELETE FROM OVCORE_SETTLE WHERE TABLE_NAME = :pTable AND "
                       "EXPORT_TIMESTAMP = :pStamp");
        done.set("pTable", batch.table).set("pStamp", batch.stamp);
        done.execute();
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        tx.rollback();
        Log("ERR", "SettleMarks", e.what());
    }
    return false;
}

int TOVCoreSyncSingle::SettleMarks() {
    if (!FDBConnection) {
        Log("ERR", "SettleMarks", "no database connection");
        return 0;
    }
    if (!SettleChecks()) {
        return 0;  // CreateTrackingObjectsIfMissing said why
    }
    std::vector<MarkBatch> due;
    try {
        db::TxOptions readOnly;
        readOnly.readOnly = true;
        db::Transaction tx(*FDBConnection, readOnly);
        tx.start();
        // Read before the batches: a batch is due when every transaction below its settle
        // transaction had ended by then.
        const TxState state = ReadTxState(tx);
        db::Query q(tx,
                    "SELECT TABLE_NAME, KEY_NAME, EXPORT_TIMESTAMP, SETTLE_TX FROM OVCORE_SETTLE "
                    "ORDER BY EXPORT_TIMESTAMP");
        for (q.open(); !q.eof(); q.next()) {
            MarkBatch b{q.field(0u).asString(), q.field(1u).asString(), q.field(2u).asTimestamp(),
                        q.field(3u).get<std::int64_t>()};
            // Both names become part of SQL text.
            if (!db::isPlainIdentifier(b.table) || !db::isPlainIdentifier(b.key)) {
                Log("ERR", "SettleMarks",
                    "Skipped marks of table \"" + b.table + "\" with key \"" + b.key +
                        "\": not a plain SQL identifier");
                continue;
            }
            if (!b.settleTx || *b.settleTx < state.oldestActive || *b.settleTx >= state.current) {
                due.push_back(std::move(b));
            }
        }
        q.close();
        tx.commit();
    } catch (const std::exception& e) {
        Log("ERR", "SettleMarks", e.what());
        return 0;
    }
    int settled = 0;
    for (const auto& b : due) {
        if (Stopped()) {
            break;
        }
        settled += SettleBatch(b) ? 1 : 0;
    }
    return settled;
}

std::int64_t TOVCoreSyncSingle::WriteCSV(db::Query& query, const fs::path& partFile,
                                         MarkWriter& marks) {
    std::error_code ec;
    CreateOwnerOnlyFolders(partFile.parent_path(), ec);
    if (ec) {
        throw std::system_error(ec, "cannot create the CSV folder");
    }
    BufferedFile file(partFile, partFile.filename().string());
    std::string& out = file.buffer();
    const unsigned count = query.fieldCount();
    const unsigned dataColumns = count - 2;
    for (unsigned i = 0; i < dataColumns; ++i) {
        const std::string& name = query.field(i).name();
        if (i > 0) {
            out += ',';
        }
        if (name.find_first_of(",\"") != std::string::npos) {
            appendQuoted(out, name);
        } else {
            out += name;
        }
    }
    out += kLineEnd;
    // Key and version of every row, spooled beside the file and marked once the file is
    // complete: reading the table and writing the marks in turn would make the engine's page
    // cache serve two working sets at once.
    fs::path spoolName = partFile;
    spoolName += ".keys";
    FileStream spool = CreateOwnerOnlyStream(spoolName);
    if (!spool) {
        throw std::system_error(errno, std::generic_category(), "cannot create the key spool");
    }
    struct SpoolGuard {
        fs::path name;
        ~SpoolGuard() {
            std::error_code ignored;
            fs::remove(name, ignored);
        }
    } spoolGuard{spoolName};
    const auto asInt = [](db::Value v) {
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            return *i;
        }
        throw std::runtime_error("the key column does not hold integers");
    };
    std::string value;
    std::int64_t rows = 0;
    for (; !query.eof(); query.next()) {
        for (unsigned i = 0; i < dataColumns; ++i) {
            if (i > 0) {
                out += ',';
            }
            value.clear();
            appendText(value, query.field(i).value(), setup_.formats);
            appendQuoted(out, value);
        }
        out += kLineEnd;
        const std::int64_t pair[2] = {asInt(query.field(dataColumns).value()),
                                      asInt(query.field(dataColumns + 1).value())};
        if (std::fwrite(pair, sizeof pair, 1, spool.get()) != 1) {
            throw std::system_error(errno, std::generic_category(), "cannot write the key spool");
        }
        file.flushIfFull();
        if (++rows % 4096 == 0 && Stopped()) {
            throw std::runtime_error("stopped");
        }
    }
    file.finish();
    if (std::fflush(spool.get()) != 0 || std::fseek(spool.get(), 0, SEEK_SET) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the key spool");
    }
    std::int64_t pair[2];
    for (std::int64_t i = 0; i < rows; ++i) {
        if (std::fread(pair, sizeof pair, 1, spool.get()) != 1) {
            throw std::runtime_error("the key spool is short");
        }
        marks.add(pair[0], pair[1]);
        if (i % 4096 == 0 && Stopped()) {
            throw std::runtime_error("stopped");
        }
    }
    marks.finish();
    return rows;
}

void TOVCoreSyncSingle::SendFile(const fs::path& file) {
    const std::string name = file.filename().string();
    int status = 0;
    std::string text;
    try {
        net::HttpRequest req;
        req.method = net::HttpMethod::Post;
        req.url = FService->url("/internal/ovshoveler/upload/");
        req.bearerToken = FService->token();
        req.readTimeout = setup_.readTimeout;
        net::MultipartPart part;
        part.name = "file";
        part.filename = name;
        part.contentType = "text/csv";
        part.filePath = file;
        req.parts.push_back(std::move(part));
        const net::HttpResponse res = setup_.uploadClient->send(req);
        status = res.statusCode;
        text = res.body;
    } catch (const std::exception& e) {
        Log("ERR", "SendFile", "File \"" + name + "\" could not be sent: " + e.what());
    }
    if (status == 200) {
        std::error_code ec;
        if (!fs::remove(file, ec) || ec) {
            Log("ERR", "SendFile", "File \"" + name + "\" could not be deleted");
        }
        return;
    }
    // The service's answer may echo the token it was sent.
    Log("ERR", "SendFile",
        "File \"" + name + "\" could not be sent (HTTP_" + std::to_string(status) +
            "): " + net::maskRemoteText(text, {FAPIPassword, FService->token()}));
}

void TOVCoreSyncSingle::Execute() {
    FStopwatch = std::chrono::steady_clock::now();
    if (!ExecuteReady() || Stopped()) {
        return;
    }
    // Files of a run that ended midway were never marked: they are dropped, their rows go out
    // again.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(FCSVFolder / kPartialFolder, ec)) {
        std::error_code ignored;
        fs::remove(e.path(), ignored);
    }

    CreateTrackingObjectsIfMissing();
    const auto reexports = GetReExportRecords();
    UpdateReExportRecords(DeleteFromTracking(reexports));
    // Before any table is read again: rows whose marks turn out stale go out in this run.
    SettleMarks();
    const auto tables = GetSyncTables();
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
    for (const auto& e : fs::directory_iterator(FCSVFolder, ec)) {
        std::error_code ignored;
        if (e.is_regular_file(ignored)) {
            files.push_back(e.path());
        }
    }
    if (files.empty()) {
        return;
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        if (Stopped()) {
            return;
        }
        SendFile(f);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - FStopwatch)
            .count();
    Log("INFO", "Execute", "Finished in " + Format2(ms, setup_.formats.decimalSeparator) + " ms");
}

// ---------------------------------------------------------------------------------------------

CoreSyncThread::~CoreSyncThread() {
    Close();
    Wait();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool CoreSyncThread::Start(CoreSyncSetup setup, Terminated onTerminated) {
    std::unique_lock lock(FCoreSyncLock);
    if (running_ || closed_) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join();  // the last run has ended; only its thread object is left
    }
    running_ = true;
    stop_ = false;
    terminated_ = std::move(onTerminated);
    thread_ = std::thread([this, s = std::move(setup)]() mutable {
        int interval = kCoreSyncFirstInterval;
        try {
            TOVCoreSyncSingle run(std::move(s), &stop_);
            run.Execute();
            interval = run.ExportInterval();
        } catch (...) {
            // Every step handles its own errors; nothing may leave the thread.
        }
        Terminated handler;
        {
            std::lock_guard guard(FCoreSyncLock);
            handler = std::move(terminated_);
            terminated_ = nullptr;
        }
        if (handler) {
            try {
                handler(interval);
            } catch (...) {
            }
        }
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
    terminated_ = nullptr;
}

}  // namespace ov
