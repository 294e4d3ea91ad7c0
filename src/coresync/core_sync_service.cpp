// The calls of the core synchronisation to the central synchronisation service: its export
// settings, the sign-in, the re-exports it asks for, the tables it wants and the uploads of the
// finished files. Every call goes through the run's net::TokenClient; an answer that is not
// what the service promises is logged and leaves the step with nothing.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/db/database.h"
#include "core/db/rule_check.h"
#include "core/db/sql_parse.h"
#include "core/db/transaction.h"
#include "core/net/masking.h"
#include "core/settings.h"
#include "core/system_functions.h"
#include "coresync/core_sync_internal.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The Delphi class name of a JSON value, as the service's operators know it from the logs.
std::string JsonTypeName(const json& value) {
    // Booleans are told apart by their value, and every type without its own case ends in the
    // default: integer, unsigned and floating numbers, and any other kind nlohmann reports.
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

// Gives the member's text only when it exists and is a JSON string; a missing member, a number or
// null all give an empty string, so callers that must tell absent from empty test IsText first.
std::string Str(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Same test as Str without copying the text; the record readers below use it to drop an entry
// before reading from it.
bool IsText(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string();
}

}  // namespace

// Builds the TokenClient that ExecuteRequest, GetAuthTokenNew and SendFile all reach through
// FService, so it has to run before any of them; the callback captures this and hands sign-in back
// to SignIn.
void TOVCoreSyncSingle::MakeService() {
    net::TokenClientOptions options;
    options.baseUrl = FAPIUrl;
    // A token from an earlier run is tried first; without one the service's 401 asks for it.
    options.signInFirst = false;
    // The same read timeout is given to the upload request in SendFile.
    options.readTimeout = setup_.readTimeout;
    FService.emplace(*setup_.restClient, std::move(options),
                     [this](net::TokenClient& service) { return SignIn(service); });
}

TOVCoreSyncSingle::Response TOVCoreSyncSingle::ExecuteRequest(net::HttpMethod method,
                                                              std::string_view path,
                                                              std::string body) {
    // An exception from send is not caught here; GetJson and UpdateReExportRecords catch and log
    // it. Only the status and the body are kept.
    const net::HttpResponse res = FService->send(method, path, std::move(body));
    return {res.statusCode, res.body};
}

std::optional<json> TOVCoreSyncSingle::GetResponseJson(const Response& r, std::string_view source,
                                                       bool wantArray) {
    // With exceptions turned off, malformed text, including an empty body, gives a discarded value
    // instead of throwing; that case is logged as nil.
    json value = json::parse(r.body, nullptr, false);
    if (value.is_discarded()) {
        Log("ERR", source, "Response JSON is nil");
        return std::nullopt;
    }
    // wantArray picks the required shape, e.g. a body of [] with wantArray false logs "Expected
    // TJSONObject, got TJSONArray (HTTP_200)".
    if (wantArray ? !value.is_array() : !value.is_object()) {
        Log("ERR", source,
            std::string(wantArray ? "Expected TJSONArray, got " : "Expected TJSONObject, got ") +
                JsonTypeName(value) + " (HTTP_" + std::to_string(r.status) + ")");
        return std::nullopt;
    }
    return value;
}

std::optional<json> TOVCoreSyncSingle::GetJson(std::string_view path, std::string_view step,
                                               bool wantArray) {
    Response r;
    try {
        r = ExecuteRequest(net::HttpMethod::Get, path, {});
    } catch (const std::exception& e) {
        Log("ERR", step, e.what());
        return std::nullopt;
    }
    // A status other than 200 ends the step without a log line; only a thrown send is logged,
    // under the step's name.
    if (r.status != 200) {
        return std::nullopt;
    }
    return GetResponseJson(r, step, wantArray);
}

void TOVCoreSyncSingle::GetExportSettings() {
    // The defaults are set before anything is asked, so a missing URL, a failed call or an
    // unusable answer each leave export off, the first interval and a batch size of 5000.
    FExportActive = false;
    FExportInterval = kCoreSyncFirstInterval;
    FBatchSize = 5000;
    if (FAPIUrl.empty()) {
        return;  // not configured: there is nobody to ask
    }
    const auto obj = GetJson("/internal/ovshoveler/export-settings", "GetExportSettings", false);
    if (!obj) {
        return;
    }
    // Each member is taken on its own: a missing or mistyped member keeps its default while the
    // others from the same answer still apply.
    if (const auto it = obj->find("exportActive"); it != obj->end() && it->is_boolean()) {
        FExportActive = it->get<bool>();
    }
    const auto intMember = [&](const char* name, int& target) {
        const auto it = obj->find(name);
        if (it != obj->end() && it->is_number_integer()) {
            const auto v = it->get<std::int64_t>();
            // A value outside int's range, e.g. 3000000000, is ignored rather than cut down; so is
            // a non-integer such as 60.5, which fails the test above.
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

// Runs as the client's sign-in callback. A thrown send or a status other than 200 returns the
// client's current token unchanged; a 200 returns the string member token, or empty text when the
// answer is not an object or has no such string, and stores that value.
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
        // The setting is written on a new connection of its own, so a failed connect or write is
        // only logged and the token is still returned to the client.
        auto conn = db::NewConnection(setup_.settings.database, setup_.settings.user,
                                      setup_.settings.password, setup_.settings.role);
        WriteSetting(*conn, "OVCORE", "apiAuthToken", token);
    } catch (const std::exception& e) {
        // No message box on this thread: the log is where an operator looks.
        Log("ERR", "GetAuthTokenNew", e.what());
    }
    return token;
}

std::vector<TOVCoreReExportTableRec> TOVCoreSyncSingle::GetReExportRecords() {
    std::vector<TOVCoreReExportTableRec> out;
    const auto arr = GetJson("/internal/ovshoveler/reexport-tables", "GetReExportRecords", true);
    if (!arr) {
        return out;
    }
    // Entries that are not objects, lack an integer reexportId, or lack string table and
    // fromLastExport are skipped without a log line; the rest keep the service's order.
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

void TOVCoreSyncSingle::UpdateReExportRecords(const std::vector<std::int64_t>& cleanedIds) {
    // An empty list sends no request at all.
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
    const auto arr = GetJson("/internal/ovshoveler/sync-tables", "GetSyncTables", true);
    if (!arr) {
        return out;
    }
    for (const auto& e : *arr) {
        // Entries without string table and pk are dropped silently, unlike the logged refusals
        // that follow.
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
        // Rules are added in array order; an entry that is not an object or has no string sql is
        // passed over, but the first rule ConversionRuleRefusal gives a reason for ends the loop
        // and drops the whole table.
        if (const auto rules = e.find("conversion_rules"); rules != e.end() && rules->is_array()) {
            for (const auto& rule : *rules) {
                if (!rule.is_object() || !IsText(rule, "sql")) {
                    continue;
                }
                std::string sql = Str(rule, "sql");
                if (const std::string why = ConversionRuleRefusal(sql); !why.empty()) {
                    // Line breaks in the refused SQL become spaces, so the log entry stays on one
                    // line.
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
    // An empty list returns before the connection is needed, so no error is logged for it.
    if (tables.empty()) {
        return out;
    }
    if (!FDBConnection) {
        Log("ERR", "GetSyncTables", "no database connection");
        return out;
    }
    // Only the school's own tables: not the engine's, not a view, not the marks themselves.
    db::TxOptions readOnly;
    // The lookup only reads the catalogue, so the transaction is read-only and commits nothing.
    readOnly.readOnly = true;
    try {
        db::Transaction tx(*FDBConnection, readOnly);
        tx.start();
        // One prepared query serves every table, with only the parameter changed. The name is
        // upper-cased to match how the catalogue stores unquoted names, e.g. pupils is looked up
        // as PUPILS.
        db::Query q(tx,
                    "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :pName "
                    "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL "
                    "AND RDB$RELATION_NAME NOT IN ('OVCORE_TRACKING', 'OVCORE_SETTLE')");
        for (auto& table : tables) {
            q.set("pName", db::upperAscii(table.FTable));
            q.open();
            const bool found = !q.eof();
            q.close();
            // Accepted tables keep the order the service gave them.
            if (found) {
                out.push_back(std::move(table));
            } else {
                Log("ERR", "GetSyncTables",
                    "Skipped table \"" + table.FTable + "\": no table of the school database");
            }
        }
        tx.commit();
    } catch (const std::exception& e) {
        Log("ERR", "GetSyncTables", e.what());
        // Any failure clears the tables already accepted as well, so the step yields none rather
        // than a partial list.
        out.clear();
    }
    return out;
}

// The upload is sent as a multipart request through setup_.uploadClient, carrying FService's
// current token as bearer, rather than through FService->send.
void TOVCoreSyncSingle::SendFile(const fs::path& file) {
    const std::string name = file.filename().string();
    // Stays 0 when sending throws, so that case also reaches the failure log below, reported as
    // HTTP_0.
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
    // Only a 200 deletes the local file; any other status keeps it on disk. A remove that finds
    // nothing to delete is logged the same way as one that fails with an error.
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

}  // namespace ov
