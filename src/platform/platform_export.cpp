// The partner export's requests: one kind at a time, the deleted participants, the language
// re-mapping, and the posting they share.

#include "platform/platform_export.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/datamod.h"
#include "core/db/query.h"
#include "core/net/http_client.h"
#include "core/stop.h"
#include "platform/platform_import.h"

namespace ov {
namespace {

// The five contact kinds share this route, and the journal and reservation kinds share the
// bookings route. The delete route takes a bare array of ids.
constexpr const char* kContactsRoute = "/api/ov_ski/kadenzos/contacts/";
constexpr const char* kBookingsRoute = "/api/ov_ski/kadenzosimport/";
constexpr const char* kDeleteRoute = "/api/ov_ski/kadenzos/contacts/delete/";
constexpr const char* kExportFailed = "Fehler bei Export zu Kadenzo: \r\n";
constexpr const char* kRemapFailed =
    "Fehler bei Export zu Kadenzo: Update von neu gemappten Sprachen scheiterte...\r\n";
// kDeletedChunk is the number of ids per POST to the delete route. kDeletedBatch is the number of
// parameter rows per EXECUTE BLOCK when recording them.
constexpr std::size_t kDeletedChunk = 5000;
constexpr int kDeletedBatch = 80;

// Per kind: where to post, the JSON member that wraps the rows, and the tracking table with its id
// column that records the partner's answer.
struct KindInfo {
    const char* route;
    const char* member;
    const char* table;
    const char* idColumn;
};

KindInfo InfoOf(TKadenzosType AType) {
    switch (AType) {
        case TKadenzosType::participant:
            return {kContactsRoute, "contacts", "kadenzos_participant", "tn_id"};
        case TKadenzosType::hotel:
            return {kContactsRoute, "contacts", "kadenzos_hotel", "u_id"};
        case TKadenzosType::supplier:
            return {kContactsRoute, "contacts", "kadenzos_supplier", "lief_id"};
        case TKadenzosType::voucher:
            return {kContactsRoute, "contacts", "kadenzos_voucher", "kon_id"};
        case TKadenzosType::employee:
            return {kContactsRoute, "contacts", "kadenzos_employee", "sl_id"};
        case TKadenzosType::journal:
            return {kBookingsRoute, "bookings", "kadenzos_journal", "j_id"};
        case TKadenzosType::reservation:
            return {kBookingsRoute, "bookings", "kadenzos_reservation", "res_id"};
    }
    // Reached only for a value outside the enumerators, since every listed kind returns inside the
    // switch.
    throw std::logic_error("unknown partner export kind");
}

// The search resumes after the inserted text, so a replacement that contains `what` is not
// rescanned. For example, "a\r\nb\r\n" becomes "a b ".
std::string ReplaceAll(std::string text, std::string_view what, std::string_view by) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + by.size())) {
        text.replace(at, what.size(), by);
    }
    return text;
}

// An id of the answer: a whole number, or a text holding one.
std::int64_t AnswerId(const nlohmann::json& element) {
    // For example, 42 and "42" both give 42. "42a" stops after two of three characters and raises,
    // as does a text out of int64 range.
    if (element.is_number_integer()) {
        return element.get<std::int64_t>();
    }
    if (element.is_string()) {
        const std::string& text = element.get_ref<const std::string&>();
        std::size_t used = 0;
        try {
            const long long value = std::stoll(text, &used);
            if (used == text.size()) {
                return value;
            }
        } catch (const std::exception&) {
        }
    }
    throw std::runtime_error("the answer names an id that is no whole number: " + element.dump());
}

struct Recorded {
    std::int64_t processed = 0;
    std::int64_t notProcessed = 0;
    std::vector<std::string> notSent;
};

// Writes the tracking rows the answer names, `processed` first. Each write is committed on
// its own, so an error leaves the earlier ones in place. An id the request did not carry is
// not recorded: it would keep an unrelated row from ever being sent.
Recorded RecordAnswer(Tdm_data& dm, const KindInfo& info, const std::vector<std::int64_t>& sent,
                      const std::string& response) {
    // Parsing runs with exceptions off: malformed text yields a discarded value, which fails the
    // object check and raises the same error as a non-object answer.
    const auto answer = nlohmann::json::parse(response, nullptr, false);
    if (!answer.is_object()) {
        throw std::runtime_error("the partner's answer is no JSON object");
    }
    const std::set<std::int64_t> wanted(sent.begin(), sent.end());
    Recorded done;
    const auto q = dm.CreateDataSet();
    // Only the fixed table and column names of KindInfo go into the statement text; the id and the
    // flag are parameters.
    q->setSql(std::string("UPDATE OR INSERT INTO ") + info.table + " (" + info.idColumn +
              ", success) VALUES (:id, :success) MATCHING (" + info.idColumn + ")");
    // Members are written in this order, so an id that appears in both lists ends with success =
    // 0. It is also counted once in each total.
    for (const auto& [member, success] : {std::pair{"processed", 1}, {"not_processed", 0}}) {
        // An absent or null member counts as an empty list. Any other non-array raises before that
        // member writes anything.
        if (!answer.contains(member) || answer[member].is_null()) {
            continue;
        }
        if (!answer[member].is_array()) {
            throw std::runtime_error(std::string("the partner's answer holds no array \"") +
                                     member + "\"");
        }
        for (const auto& element : answer[member]) {
            const std::int64_t id = AnswerId(element);
            if (!wanted.contains(id)) {
                done.notSent.push_back(std::to_string(id));
                continue;
            }
            try {
                q->set("id", id);
                q->set("success", success);
                q->execute();
                // Committing each row means that an error in a later element leaves the rows
                // written so far recorded.
                q->transaction().commit();
            } catch (...) {
                if (q->transaction().active()) {
                    q->transaction().rollback();
                }
                throw;
            }
            ++(success == 1 ? done.processed : done.notProcessed);
        }
    }
    return done;
}

// Voucher yields no rows at all, which ExportKadenzos reports as "nothing to send".
std::optional<KadenzosRows> Select(Tdm_data& dm, TKadenzosType AType) {
    switch (AType) {
        case TKadenzosType::participant:
            return TPlatformExport::SelectParticipants(dm, false);
        case TKadenzosType::hotel:
            return TPlatformExport::SelectHotels(dm);
        case TKadenzosType::supplier:
            return TPlatformExport::SelectSuppliers(dm);
        case TKadenzosType::voucher:
            return std::nullopt;  // the partner has a route for vouchers, the school no selection
        case TKadenzosType::employee:
            return TPlatformExport::SelectEmployees(dm);
        case TKadenzosType::journal:
            return TPlatformExport::SelectJournalBookings(dm);
        case TKadenzosType::reservation:
            return TPlatformExport::SelectReservationBookings(dm);
    }
    return std::nullopt;
}

// Steps 2 and 3 of one kind: post the rows, record the answer.
void SendAndRecord(Tdm_data& dm, TKadenzosType AType, const KadenzosRows& rows,
                   TaskReport& report) {
    const KindInfo info = InfoOf(AType);
    // The rows are already JSON text, so the body is assembled as a string. For participants it
    // reads {"contacts":[row,row]}.
    const std::string body = std::string("{\"") + info.member + "\":" + rows.ArrayText() + "}";
    const std::string response = TPlatformExport::SendData(dm, body, info.route);
    // "sent" is counted once the POST has returned. If RecordAnswer then raises, the processed
    // counts cover only the rows committed before the error.
    report.counts["sent"] += static_cast<std::int64_t>(rows.rows.size());
    const Recorded done = RecordAnswer(dm, info, rows.ids, response);
    report.counts["processed"] += done.processed;
    report.counts["notProcessed"] += done.notProcessed;
    if (!done.notSent.empty()) {
        std::string ids;
        for (const auto& id : done.notSent) {
            // Joined as "7, 9" for the log line and for the report's failure.
            ids += (ids.empty() ? "" : ", ") + id;
        }
        const std::string text = "Kadenzo answered for " + KadenzosTypeName(AType) +
                                 " ids that were not sent; they are not recorded: " + ids;
        dm.LogDebugMsg("PlatformExport_ExportKadenzos_NotSent", text);
        report.failures.push_back(text);
    }
}

}  // namespace

std::string KadenzosTypeName(TKadenzosType AType) {
    switch (AType) {
        case TKadenzosType::participant:
            return "participant";
        case TKadenzosType::hotel:
            return "hotel";
        case TKadenzosType::supplier:
            return "supplier";
        case TKadenzosType::voucher:
            return "voucher";
        case TKadenzosType::employee:
            return "employee";
        case TKadenzosType::journal:
            return "journal";
        case TKadenzosType::reservation:
            return "reservation";
    }
    return "unknown";
}

// The first row goes right after "[", and later rows get a comma first. For example, rows {a} and
// {b} give "[{a},{b}]", and no rows give "[]".
std::string KadenzosRows::ArrayText() const {
    std::string out = "[";
    for (const auto& row : rows) {
        if (out.size() > 1) {
            out += ',';
        }
        out += row;
    }
    return out + "]";
}

std::string TPlatformExport::SendData(Tdm_data& dm, const std::string& ARequest,
                                      const std::string& ARoute) {
    // Line breaks become spaces in the text that is both saved and sent, so each saved request
    // takes one line of its file.
    const std::string request = ReplaceAll(ARequest, "\r\n", " ");
    if (dm.saveData) {
        dm.global.AppendLineToFile(
            dm.dataFolder() / ("Export" + ReplaceAll(ARoute, "/", ".") + "json"), request);
    }
    // A token for this request alone; its failure reaches the caller as it is.
    const TPlatformAuthentication authentication(dm);
    net::HttpResponse response;
    try {
        net::HttpRequest req;
        req.method = net::HttpMethod::Post;
        req.url = authentication.Url() + ARoute;
        req.setBody(request, "application/json; charset=utf-8");
        req.setHeader("x-authentication-token", authentication.Token());
        req.setHeader("Accept", "*/*");
        response = dm.NewDirectHttpClient()->send(req);
        // A status outside 2xx becomes a protocol error. A 2xx other than 200, such as 204, is
        // logged and then raised as a plain error that the general handler wraps.
        if (response.statusCode < 200 || response.statusCode >= 300) {
            throw net::HttpProtocolError(response.statusCode, response.statusLine(), response.body);
        }
        const std::string codeAndReason =
            std::to_string(response.statusCode) + ": " + response.reasonPhrase;
        dm.LogDebugMsg("PlatformExportSendData_idHttp.ResponseCode " + ARoute + ": ResponseText",
                       codeAndReason);
        if (response.statusCode != 200) {
            throw std::runtime_error("ResponseCode: ResponseText" + codeAndReason);
        }
    } catch (const Cancelled&) {
        throw;
    } catch (const net::HttpProtocolError& e) {
        dm.LogDebugMsg("PlatformExport_SendData_EIdHTTPProtocolException.Message " + ARoute,
                       e.what());
        dm.LogDebugMsg("PlatformExport_SendData_EIdHTTPProtocolException.ErrorMessage " + ARoute,
                       e.errorBody());
        // Both failure paths raise "TPlatformExport.SendData <route> <cause>", while the partner's
        // error body goes only to the debug log.
        throw std::runtime_error("TPlatformExport.SendData " + ARoute + " " + e.what());
    } catch (const std::exception& e) {
        dm.LogDebugMsg("PlatformExport_SendData_Exception.Message " + ARoute, e.what());
        throw std::runtime_error("TPlatformExport.SendData " + ARoute + " " + e.what());
    }
    return response.body;
}

// The kind's rows are selected, posted and their answer recorded. Each failure is then shown as a
// warning, including rows the selection dropped. When nothing is to be sent, the dropped rows are
// returned in the report without being shown.
TaskReport TPlatformExport::ExportKadenzos(Tdm_data& dm, TKadenzosType AType) {
    TaskReport report;
    report.state = TaskReport::State::Ran;
    try {
        const auto rows = Select(dm, AType);
        if (rows) {
            for (const auto& dropped : rows->dropped) {
                report.failures.push_back(dropped);
            }
        }
        if (!rows || rows->empty()) {
            report.outcome = "nothing to send";
            return report;
        }
        SendAndRecord(dm, AType, *rows, report);
        for (const auto& failure : report.failures) {
            dm.TimeMessage(failure, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        }
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        const std::string text = kExportFailed + KadenzosTypeName(AType) + "\r\n" + e.what();
        dm.LogDebugMsg("PlatformExport_ExportKadenzos_Exception.Message", text);
        dm.TimeMessage(text, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        report.fail(text);
    }
    return report;
}

// Ids are taken from 1 up to the current value of gen_tn_id that have no participant row and are
// not yet recorded as reported. They are sorted ascending and grouped into chunks, so 12,000 ids
// give chunks of 5000, 5000 and 2000.
std::vector<std::vector<std::int64_t>> TPlatformExport::SelectDeletedParticipants(Tdm_data& dm) {
    std::vector<std::vector<std::int64_t>> chunks;
    const auto q = dm.CreateDataSet();
    try {
        q->setSql(
            "SELECT r.i AS missing_tn_id\n"
            "FROM get_integer_range(1, GEN_ID(gen_tn_id, 0)) r\n"
            "WHERE NOT EXISTS (SELECT 1 FROM teilnehmer tn WHERE tn.tn_id = r.i)\n"
            "  AND NOT EXISTS (SELECT 1 FROM kadenzos_deleted_participant k\n"
            "                  WHERE k.tn_id = r.i)\n"
            "ORDER BY 1");
        for (q->open(); !q->eof(); q->next()) {
            // A new chunk starts when there is none yet or the last one is full.
            if (chunks.empty() || chunks.back().size() == kDeletedChunk) {
                chunks.emplace_back();
            }
            chunks.back().push_back(q->field(0u).asInt64());
        }
        q->close();
        q->transaction().commit();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // What was collected so far still goes out; the rest comes next time.
        if (q->transaction().active()) {
            q->transaction().rollback();
        }
        dm.LogDebugMsg("PlatformExport_ExportDeletedParticipants_Exception.Message", e.what());
    }
    return chunks;
}

// Each chunk is posted and then recorded. A failing POST raises out of the loop, leaving the
// earlier chunks recorded. A chunk that fails to be recorded stays unrecorded and is selected and
// posted again on a later run.
TaskReport TPlatformExport::ExportDeletedParticipants(Tdm_data& dm) {
    TaskReport report;
    report.state = TaskReport::State::Ran;
    const std::vector<std::vector<std::int64_t>> chunks = SelectDeletedParticipants(dm);
    for (const auto& chunk : chunks) {
        const nlohmann::json ids = chunk;
        SendData(dm, ids.dump(), kDeleteRoute);
        report.counts["requests"] += 1;
        report.counts["ids"] += static_cast<std::int64_t>(chunk.size());
        if (!MarkDeletedParticipants(dm, chunk, kDeletedBatch)) {
            report.failures.push_back("the reported deleted participants were not recorded");
        }
    }
    if (chunks.empty()) {
        report.outcome = "nothing to send";
    }
    return report;
}

bool TPlatformExport::MarkDeletedParticipants(Tdm_data& dm, const std::vector<std::int64_t>& AIds,
                                              int ABatchSize) {
    if (AIds.empty()) {
        return true;
    }
    // A batch size of zero or less is treated as 1.
    const std::size_t batch = static_cast<std::size_t>(std::max(ABatchSize, 1));
    // One statement for `rows` parameter rows: an EXECUTE BLOCK that runs the same
    // update-or-insert for each of its inputs.
    auto blockFor = [](std::size_t rows) {
        std::string header = "EXECUTE BLOCK (";
        std::string body = "AS\nBEGIN\n";
        for (std::size_t i = 0; i < rows; ++i) {
            const std::string name = "id" + std::to_string(i);
            header += (i == 0 ? "" : ", ") + name + " INTEGER = :" + name;
            body +=
                "  UPDATE OR INSERT INTO kadenzos_deleted_participant (tn_id) VALUES (:" + name +
                ") MATCHING (tn_id);\n";
        }
        return header + ")\n" + body + "END";
    };
    db::Transaction transaction(dm.ib_db);
    try {
        db::Query full(transaction);
        // This block has min(batch, ids) parameters. With fewer ids than a batch, the loop below
        // never runs it, and only the rest block executes.
        full.setSql(blockFor(std::min(batch, AIds.size())));
        std::size_t at = 0;
        // For example, 170 ids with a batch of 80 run the full block twice, for ids 0–79 and
        // 80–159, then a 10-row block for ids 160–169. All of this happens in one transaction.
        for (; at + batch <= AIds.size(); at += batch) {
            for (std::size_t i = 0; i < batch; ++i) {
                full.set(db::Param(static_cast<unsigned>(i)), AIds[at + i]);
            }
            full.execute();
        }
        if (at < AIds.size()) {
            db::Query rest(transaction, blockFor(AIds.size() - at));
            for (std::size_t i = 0; at + i < AIds.size(); ++i) {
                rest.set(db::Param(static_cast<unsigned>(i)), AIds[at + i]);
            }
            rest.execute();
        }
        // All batches commit together. Any error rolls all of them back and returns false rather
        // than raising, except for a stop.
        transaction.commit();
        return true;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        if (transaction.active()) {
            transaction.rollback();
        }
        dm.LogDebugMsg("PlatformExport_MarkDeletedParticipants_Exception.Message", e.what());
        return false;
    }
}

TaskReport TPlatformExport::ExportRemappedLanguages(Tdm_data& dm) {
    TaskReport report;
    report.state = TaskReport::State::Ran;
    if (!dm.ConnectDB("ski")) {
        const std::string text = "Keine Verbindung zum Datenbank - Server möglich!";
        dm.TimeMessage(text, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        report.fail(text);
        return report;
    }
    // DisconnectDB runs on every exit after a successful connect: the early return, both catches,
    // and a Cancelled passing through.
    struct Disconnect {
        Tdm_data& dm;
        ~Disconnect() { dm.DisconnectDB(); }
    } disconnect{dm};
    try {
        // The true flag asks for the participant selection used for remapped languages. Its rows
        // go out through the participant route and tracking table like an ordinary participant
        // export.
        const auto rows = SelectParticipants(dm, true);
        if (!rows || rows->empty()) {
            report.outcome = "nothing to send";
            return report;
        }
        SendAndRecord(dm, TKadenzosType::participant, *rows, report);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        const std::string text = kRemapFailed + std::string(e.what());
        dm.TimeMessage(text, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        report.fail(text);
    }
    return report;
}

}  // namespace ov
