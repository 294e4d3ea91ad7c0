/*
 * Handles booking transfers between schools by mail, in both directions. CheckTransfer is the
 * sending side: it reads the offered bookings from SP_GET_BOOKING_TRANSFERS, turns each row into a
 * JSON form with TransferForm, writes a JOURNAL_TRANSFER record in an open transaction, mails the
 * form (and a copy if set), and only then commits the record. ImportTransferJson is the receiving
 * side: it reads such a form through ReadTransferReservation and calls InsertTransferReservation
 * once for each non-empty course type, inside the caller's transaction. Failures are logged, shown
 * as timed dialogs and collected in a TaskReport.
 */
#include "mail/transfer.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/datamod.h"
#include "core/locale.h"
#include "core/main_connection.h"
#include "core/stop.h"
#include "mail/mail_settings.h"

namespace ov::mail {

namespace {

// Warning shown when the main connection cannot be opened.
constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";
// Prefix for failures while reading offered bookings and while sending mails.
constexpr const char* kProcedureError = "Tf_emailHandler.SP_GET_BOOKING_TRANSFERS\r\n";
// Prefix for failures while writing or committing a JOURNAL_TRANSFER record.
constexpr const char* kRecordError = "Tf_emailHandler.INS_JOURNAL_TRANSFER\r\n";

// The ID comes from the generator. CRE_DAT is bound to the text "NOW", which the database turns
// into the current timestamp.
constexpr const char* kInsertJournalTransfer =
    "INSERT INTO JOURNAL_TRANSFER (ID, ID_JOURNAL, RECIPIENT, CRE_DAT, CRE_USR) VALUES "
    "(gen_id(GEN_journal_transfer_ID, 1), :J_ID, :RECIPIENT, :CRE_DAT, :CRE_USR);";

// The names are compared as the sending school wrote them; the first row found wins.
constexpr const char* kInsertTransferReservation =
    "INSERT INTO reservierung (vname, nname, gebdat, adresse, plz, ort, email, telefon, "
    "tel_mobil, kurstyp, datum, bemerkung, unterkunft, zusatz, kondition, profilkey, profilstr, "
    "treffpunkt, personen, dauer, verlaengerung, uvon1, ubis1, uvon2, ubis2, vermittler, "
    "barcode, skilehrer, uebernommen, staatencode, kommentar, preis_o_rabatt, preis) VALUES ("
    ":vname, :nname, :gebdat, :adresse, :plz, :ort, :email, :telefon, :tel_mobil, "
    "(SELECT FIRST 1 kt_id FROM kurstyp WHERE (name = :kurstyp OR name_en = :kurstyp) "
    "AND aktiv = 1 ORDER BY kt_id), "
    ":datum, :bemerkung, :unterkunft, :zusatz, "
    "(SELECT FIRST 1 kon_id FROM kondition WHERE name = :sourceSS AND aktiv = 1 ORDER BY kon_id), "
    "'', '', "
    "(SELECT FIRST 1 tp_id FROM treffpunkt WHERE name = :treffpunkt ORDER BY tp_id), "
    ":personen, :dauer, :verlaengerung, :uvon1, :ubis1, :uvon2, :ubis2, "
    "(SELECT FIRST 1 id FROM vermittler WHERE name = :vermittler AND aktiv = 1 ORDER BY id), "
    ":barcode, "
    "(SELECT FIRST 1 sl_id FROM skilehrer WHERE vname = :inst_vname AND nname = :inst_nname "
    "AND aktiv = 1 ORDER BY sl_id), "
    "0, :staatencode, :kommentar, :preis_o_rabatt, :preis)";

// A column as its text in the local formats, as the school's program showed it.
std::string LocalText(const db::Field& field, const FormatSettings& fs) {
    // Null gives empty text. Integers give plain decimal text. Floating and currency values go
    // through FloatToStr, and dates and times through their ...ToStr functions, all with the given
    // settings. The remaining alternative is printed as "True" or "False".
    return std::visit(
        [&fs](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return FloatToStr(v, fs);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, db::Currency>) {
                return FloatToStr(v.toDouble(), fs);
            } else if constexpr (std::is_same_v<T, db::Date>) {
                return DateToStr(v, fs);
            } else if constexpr (std::is_same_v<T, db::Time>) {
                return TimeToStr(v, fs);
            } else if constexpr (std::is_same_v<T, db::Timestamp>) {
                return DateTimeToStr(v, fs);
            } else {
                return v ? "True" : "False";
            }
        },
        field.value());
}

// A member as text: a number as its decimal text; absent, null or an object as empty text.
std::string MemberText(const nlohmann::json& object, const char* name) {
    // Example: {"personen": 2} gives "2", true gives "true", and null, arrays, objects or a
    // missing member give "".
    const auto it = object.find(name);
    if (it == object.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number() || it->is_boolean()) {
        return it->dump();
    }
    return {};
}

double MemberNumber(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    // Only JSON numbers count; a numeric string such as "3.5" gives 0.0.
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string OrDefault(std::string text, const char* byDefault) {
    // Only empty text is replaced, so "0" stays "0".
    return text.empty() ? std::string(byDefault) : text;
}

struct TransferRow {
    std::int64_t journalId = 0;
    std::string recipient;
    std::string body;
};

// The rows the procedure offers now, up to the first J_ID 0.
std::vector<TransferRow> OfferedTransfers(db::Connection& conn, const FormatSettings& fs) {
    // Reads in a read-only transaction that is committed once reading ends. A row with J_ID 0 ends
    // the read even if more rows follow it.
    db::Query q(conn, db::TxOptions{.readOnly = true});
    q.setSql("SELECT * FROM SP_GET_BOOKING_TRANSFERS;");
    q.prepare();
    std::vector<TransferRow> rows;
    for (q.open(); !q.eof(); q.next()) {
        TransferRow row;
        row.journalId = q.field("J_ID").asInt64();
        if (row.journalId == 0) {
            break;
        }
        row.recipient = q.field("RECIPIENT").asString();
        // A text the database holds in another encoding must not stop the transfer.
        row.body =
            TransferForm(q, fs).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        rows.push_back(std::move(row));
    }
    q.transaction().commit();
    return rows;
}

// Logs the text, shows it for 5 seconds and adds it to report.failures. It does not mark the
// report failed itself; CheckTransfer does that at the end.
void ShowError(Tdm_data& dm, TaskReport& report, const std::string& text) {
    dm.LogException(text);
    dm.TimeMessage(text, DlgType::Error, Buttons::Ok, 5000, mrOk);
    report.failures.push_back(text);
}

}  // namespace

// ordered_json keeps the keys in the order they are inserted here, so every mail body has the same
// layout. Every column is sent as local text except the two prices, which are numbers, with null
// giving 0.0. BEMERKUNG_INTERN is optional and sent as empty text when the row lacks that column.
nlohmann::ordered_json TransferForm(const db::Query& row, const FormatSettings& fs) {
    const auto text = [&](const char* column) { return LocalText(row.field(column), fs); };
    const auto number = [&](const char* column) {
        const db::Field f = row.field(column);
        return f.isNull() ? 0.0 : f.asCurrency().toDouble();
    };
    nlohmann::ordered_json form;
    form["isTransfer"] = true;
    form["sourceSS"] = text("SOURCE_SS");
    form["vorname"] = text("TN_VNAME");
    form["nachname"] = text("TN_NNAME");
    form["gebdat"] = text("TN_GEBDAT");
    form["adresse"] = text("TN_ADRESSE");
    form["plz"] = text("TN_PLZ");
    form["ort"] = text("TN_ORT");
    form["email"] = text("TN_EMAIL");
    form["telefon"] = text("TN_TELEFON");
    form["tel_mobil"] = text("TN_TEL_MOBIL");
    form["kurstyp"] = text("KURSTYP");
    form["datum"] = text("DATUM");
    form["dauer"] = text("DAUER");
    form["bemerkung"] = text("BEMERKUNG");
    form["unterkunft"] = text("UNTERKUNFT");
    form["zusatz"] = text("ZUSATZ");
    form["kond"] = {{"name", text("KOND_NAME")}, {"uid", text("KOND_UID")}};
    form["vermittler"] = text("VERMITTLER");
    form["barcode"] = text("BARCODE");
    form["profilkey"] = text("PROFILKEY");
    form["profilstr"] = text("PROFILSTR");
    form["treffpunkt"] = text("TREFFPUNKT");
    form["uvon1"] = text("UVON1");
    form["uvon2"] = text("UVON2");
    form["ubis1"] = text("UBIS1");
    form["ubis2"] = text("UBIS2");
    form["personen"] = text("PERSONEN");
    form["verlaengerung"] = text("VERLAENGERUNG");
    form["instructor"] = {{"vname", text("INST_VNAME")}, {"nname", text("INST_NNAME")}};
    form["staatencode"] = text("STAATENCODE");
    form["preis_o_rabatt"] = number("PREIS_O_RABATT");
    form["preis"] = number("PREIS");
    form["bemerkung_intern"] =
        row.findField("BEMERKUNG_INTERN") ? text("BEMERKUNG_INTERN") : std::string();
    return form;
}

TaskReport CheckTransfer(Tdm_data& dm) {
    TaskReport report;
    report.state = TaskReport::State::Ran;
    // Without the main connection nothing is read, and the report fails with the connection error.
    if (!dm.ConnectDB("ski")) {
        dm.TimeMessage(kNoDatabase, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        report.fail("no database connection: " + dm.lastConnectError());
        return report;
    }
    MainConnection main(dm);

    std::unique_ptr<db::Connection> conn;
    std::vector<TransferRow> rows;
    try {
        // The bookings are read on a separate connection that is then used for the whole loop. A
        // failure while reading ends the task; Cancelled goes on to the caller unchanged.
        conn = dm.CreateDefaultConnection();
        rows = OfferedTransfers(*conn, dm.formatSettings);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        ShowError(dm, report, kProcedureError + std::string(e.what()));
        report.fail(e.what());
        return report;
    }

    std::int64_t transfers = 0, copies = 0;
    for (const TransferRow& row : rows) {
        // Recorded before it is mailed, committed after: a booking whose record cannot be
        // written is never mailed, and one whose mail fails is offered again next cycle.
        db::Query record(*conn);
        try {
            record.setSql(kInsertJournalTransfer);
            record.set("J_ID", row.journalId);
            record.set("RECIPIENT", row.recipient);
            record.set("CRE_DAT", "NOW");
            record.set("CRE_USR", dm.connectUsr);
            record.execute();
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // A booking whose record cannot be written is skipped and the loop goes on with the
            // next one.
            record.transaction().rollback();
            ShowError(dm, report, kRecordError + std::string(e.what()));
            continue;
        }

        try {
            // Not sent for want of a server or switched off is a failed send: the booking stays
            // open for the next cycle.
            ThrowIfNotSent(SendEmail(dm, dm.subject, row.body, row.recipient));
        } catch (const Cancelled&) {
            throw;  // the record is rolled back with its query
        } catch (const std::exception& e) {
            // Rolling back leaves the booking offered, and the loop stops, so this booking and the
            // ones after it wait for the next cycle.
            record.transaction().rollback();
            ShowError(dm, report, kProcedureError + std::string(e.what()));
            report.fail(e.what());
            break;
        }
        // The partner has the booking now: a copy that fails does not undo the record.
        std::string copyError;
        bool cancelled = false;
        if (dm.importResFormSendCopy) {
            try {
                // The copy goes to the same recipient with "[COPY] " before the subject, and it is
                // counted only when sent.
                ThrowIfNotSent(SendEmail(dm, "[COPY] " + dm.subject, row.body, row.recipient));
                ++copies;
            } catch (const Cancelled& e) {
                // A cancelled copy is held back until the record is committed, because the main
                // mail has already gone out.
                cancelled = true;
                copyError = e.what();
            } catch (const std::exception& e) {
                copyError = e.what();
            }
        }

        try {
            // Commits even when the copy failed, so a booking that was mailed is not offered
            // again.
            record.transaction().commit();
            ++transfers;
        } catch (const std::exception& e) {
            record.transaction().rollback();
            // The one way left to mail a booking twice: the partner has it, the record is lost.
            dm.LogException("booking transfer J_ID " + std::to_string(row.journalId) +
                            " was mailed to " + row.recipient +
                            " but its record was not committed; it will be mailed again as a "
                            "duplicate: " +
                            e.what());
            ShowError(dm, report, kRecordError + std::string(e.what()));
        }
        if (cancelled) {
            throw Cancelled("booking transfers");
        }
        // A failed copy stops the loop only after its booking has been committed.
        if (!copyError.empty()) {
            ShowError(dm, report, kProcedureError + copyError);
            report.fail(copyError);
            break;
        }
    }
    report.counts["transfers"] = transfers;
    if (dm.importResFormSendCopy) {
        report.counts["copies"] = copies;
    }
    // Failures that only ShowError recorded, such as one journal insert that failed, still mark
    // the report failed, using the first collected text. The transfers count still includes the
    // bookings that succeeded.
    if (report.state != TaskReport::State::Failed && !report.failures.empty()) {
        report.fail(report.failures.front());
    }
    return report;
}

// Missing or non-text members give empty text. personen defaults to "0", dauer to "1" and
// verlaengerung to "0". The instructor names are read only when "instructor" is an object, and the
// prices are 0.0 unless they are JSON numbers.
TransferReservation ReadTransferReservation(const nlohmann::json& form) {
    TransferReservation t;
    t.vorname = MemberText(form, "vorname");
    t.nachname = MemberText(form, "nachname");
    t.gebdat = MemberText(form, "gebdat");
    t.adresse = MemberText(form, "adresse");
    t.plz = MemberText(form, "plz");
    t.ort = MemberText(form, "ort");
    t.email = MemberText(form, "email");
    t.telefon = MemberText(form, "telefon");
    t.telMobil = MemberText(form, "tel_mobil");
    t.kurstyp = MemberText(form, "kurstyp");
    t.kurstyp1 = MemberText(form, "kurstyp1");
    t.kurstyp2 = MemberText(form, "kurstyp2");
    t.kurstyp3 = MemberText(form, "kurstyp3");
    t.datum = MemberText(form, "datum");
    t.bemerkung = MemberText(form, "bemerkung");
    t.unterkunft = MemberText(form, "unterkunft");
    t.zusatz = MemberText(form, "zusatz");
    t.treffpunkt = MemberText(form, "treffpunkt");
    t.vermittler = MemberText(form, "vermittler");
    t.barcode = MemberText(form, "barcode");
    t.personen = OrDefault(MemberText(form, "personen"), "0");
    t.dauer = OrDefault(MemberText(form, "dauer"), "1");
    t.verlaengerung = OrDefault(MemberText(form, "verlaengerung"), "0");
    if (const auto it = form.find("instructor"); it != form.end() && it->is_object()) {
        t.instVname = MemberText(*it, "vname");
        t.instNname = MemberText(*it, "nname");
    }
    t.uvon1 = MemberText(form, "uvon1");
    t.ubis1 = MemberText(form, "ubis1");
    t.uvon2 = MemberText(form, "uvon2");
    t.ubis2 = MemberText(form, "ubis2");
    t.staatencode = MemberText(form, "staatencode");
    t.kommentar = MemberText(form, "kommentar");
    t.sourceSS = MemberText(form, "sourceSS");
    t.preisORabatt = MemberNumber(form, "preis_o_rabatt");
    t.preis = MemberNumber(form, "preis");
    return t;
}

void ImportTransferJson(Tdm_data& dm, db::Transaction& tx, const nlohmann::json& form) {
    if (!form.is_object()) {
        throw std::runtime_error("Invalid Json-String");
    }
    const TransferReservation t = ReadTransferReservation(form);
    // kurstyp and datum are required. The error names the barcode and surname so the booking can
    // be found.
    if (t.kurstyp.empty() || t.datum.empty()) {
        throw std::runtime_error("Es wurden ungültige Werte übergeben (" + t.barcode + " / " +
                                 t.nachname + ")!");
    }
    // Each non-empty course type adds its own reservation row with otherwise identical data.
    // Example: kurstyp "A" and kurstyp2 "B" give two rows, and equal types are inserted twice.
    // Nothing is committed or rolled back here, so rows inserted before a failure stay in tx for
    // the caller to handle.
    for (const std::string* courseType : {&t.kurstyp, &t.kurstyp1, &t.kurstyp2, &t.kurstyp3}) {
        if (!courseType->empty()) {
            InsertTransferReservation(dm, tx, t, *courseType);
        }
    }
}

void InsertTransferReservation(Tdm_data& dm, db::Transaction& tx, const TransferReservation& t,
                               std::string_view courseType) {
    // Adds the source school in brackets: an empty comment with sourceSS "S1" gives "[S1]", and
    // "late" gives "late [S1]".
    const std::string kommentar =
        t.kommentar.empty() ? "[" + t.sourceSS + "]" : t.kommentar + " [" + t.sourceSS + "]";
    dm.LogDebugMsg("SQL Transfer Query", kInsertTransferReservation);
    try {
        db::Query q(tx, kInsertTransferReservation);
        q.set("vname", t.vorname);
        q.set("nname", t.nachname);
        // An empty birth date is stored as NULL rather than as empty text.
        if (t.gebdat.empty()) {
            q.setNull("gebdat");
        } else {
            q.set("gebdat", t.gebdat);
        }
        q.set("adresse", t.adresse);
        q.set("plz", t.plz);
        q.set("ort", t.ort);
        q.set("email", t.email);
        q.set("telefon", t.telefon);
        q.set("tel_mobil", t.telMobil);
        // The course type fills both name comparisons of the kurstyp subselect. A subselect that
        // finds no row leaves its column NULL.
        q.set("kurstyp", courseType);
        q.set("datum", t.datum);
        q.set("bemerkung", t.bemerkung);
        q.set("unterkunft", t.unterkunft);
        q.set("zusatz", t.zusatz);
        q.set("sourceSS", t.sourceSS);
        q.set("treffpunkt", t.treffpunkt);
        q.set("personen", t.personen);
        q.set("dauer", t.dauer);
        q.set("verlaengerung", t.verlaengerung);
        q.set("uvon1", t.uvon1);
        q.set("ubis1", t.ubis1);
        q.set("uvon2", t.uvon2);
        q.set("ubis2", t.ubis2);
        q.set("vermittler", t.vermittler);
        q.set("barcode", t.barcode);
        q.set("inst_vname", t.instVname);
        q.set("inst_nname", t.instNname);
        q.set("staatencode", t.staatencode);
        q.set("kommentar", kommentar);
        // The prices are converted to Currency for the money columns.
        q.set("preis_o_rabatt", db::Currency::fromDouble(t.preisORabatt));
        q.set("preis", db::Currency::fromDouble(t.preis));
        q.execute();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // Wraps the database error with the barcode, surname and course type. Cancelled goes on
        // unchanged.
        throw std::runtime_error("Fehler beim Einfügen der Reservierung  (" + t.barcode + " / " +
                                 t.nachname + ", Kurstyp: " + std::string(courseType) + "; " +
                                 e.what() + ")!");
    }
}

}  // namespace ov::mail
