/*
 * Turns a mailed form, a JSON object, into open rows of `reservierung`. ImportReservationJson
 * checks the object, hands transfers to the caller's TransferImport, reads the members into a
 * FormReservation and has a FormRowWriter write one row per named course type. The writer holds a
 * single prepared INSERT on the caller's transaction, so many forms can share it. Only the caller
 * commits or rolls back.
 */
#include "mail/reservation_form.h"

#include <stdexcept>

#include "core/date_functions.h"
#include "core/db/query.h"
#include "core/text_functions.h"
#include "mail/form_text.h"

namespace ov::mail {

namespace {

// Every value from the mail is a parameter; the course type's name is looked up inside the
// statement. Numbers arrive as text and are converted by the database.
constexpr const char* kInsertSql =
    "INSERT INTO reservierung (vname, nname, gebdat, adresse, plz, ort, email, telefon, "
    "kurstyp, datum, bemerkung, unterkunft, kondition, zusatz, profilkey, profilstr, "
    "treffpunkt, personen, dauer, verlaengerung, uvon1, ubis1, uvon2, ubis2, vermittler, "
    "barcode, skilehrer, uebernommen, staatencode, kommentar)\n"
    "VALUES (:vname, :nname, :gebdat, :adresse, :plz, :ort, :email, :telefon,\n"
    "  COALESCE(CAST(:kt_id AS BIGINT),\n"
    "    (SELECT FIRST 1 k.kt_id FROM kurstyp k\n"
    "     WHERE k.aktiv = 1 AND (k.name = CAST(:kt_name AS VARCHAR(8191))\n"
    "                            OR k.name_en = CAST(:kt_name AS VARCHAR(8191)))\n"
    "     ORDER BY k.kt_id)),\n"
    "  :datum, :bemerkung, :unterkunft, :kondition, :zusatz, :profilkey, :profilstr,\n"
    "  :treffpunkt, :personen, :dauer, :verlaengerung, :uvon1, :ubis1, :uvon2, :ubis2,\n"
    "  :vermittler, :barcode, :skilehrer, 0, :staatencode, :kommentar)";

// Replaces each "%s" with the next argument in order. Once the arguments run out, further "%s"
// stay as they are, and any other "%" is copied. Example: "(%s / %s)" with {"B1", "N"} gives "(B1
// / N)".
std::string Message(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' &&
            arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

void SetText(db::Query& q, const char* name, const std::string& value,
             const char* empty = nullptr) {
    // There are three outcomes: non-empty text is bound as it is; empty text binds `empty` when
    // one is given (for example "1" for dauer); otherwise the parameter is NULL.
    if (!value.empty()) {
        q.set(name, value);
    } else if (empty != nullptr) {
        q.set(name, empty);
    } else {
        q.setNull(name);
    }
}

}  // namespace

FormReservation ReadFormReservation(const nlohmann::json& form, const FormatSettings& fs,
                                    const Clock& clock) {
    // Each member is read through FormMemberText. The two dates go through ParseDateFlexible with
    // the school's format settings and clock.
    const auto text = [&form](const char* member) { return FormMemberText(form, member); };
    FormReservation r;
    r.vorname = text("vorname");
    r.nachname = text("nachname");
    r.gebdat = ParseDateFlexible(text("gebdat"), fs, clock);
    r.adresse = text("adresse");
    r.plz = text("plz");
    r.ort = text("ort");
    r.email = text("email");
    r.telefon = text("telefon");
    r.kurstyp = text("kurstyp");
    r.kurstyp1 = text("kurstyp1");
    r.kurstyp2 = text("kurstyp2");
    r.kurstyp3 = text("kurstyp3");
    r.datum = ParseDateFlexible(text("datum"), fs, clock);
    r.bemerkung = text("bemerkung");
    r.unterkunft = text("unterkunft");
    r.kondition = text("kondition");
    r.zusatz = text("zusatz");
    r.profilkey = text("profilkey");
    r.profilstr = text("profilstr");
    r.treffpunkt = text("treffpunkt");
    r.personen = text("personen");
    r.dauer = text("dauer");
    r.verlaengerung = text("verlaengerung");
    r.uvon1 = text("uvon1");
    r.ubis1 = text("ubis1");
    r.uvon2 = text("uvon2");
    r.ubis2 = text("ubis2");
    r.vermittler = text("vermittler");
    r.barcode = text("barcode");
    r.slId = text("sl_id");
    r.staatencode = text("staatencode");
    r.kommentar = text("kommentar");
    return r;
}

void ImportReservationJson(Tdm_data& dm, db::Transaction& tx, const nlohmann::json& form,
                           const TransferImport& transfer) {
    // This overload prepares a fresh statement for every form. Callers with many forms keep one
    // FormRowWriter and use the other overload.
    FormRowWriter rows(tx);
    ImportReservationJson(dm, rows, form, transfer);
}

void ImportReservationJson(Tdm_data& dm, FormRowWriter& rows, const nlohmann::json& form,
                           const TransferImport& transfer) {
    if (!form.is_object()) {
        throw std::runtime_error("Invalid Json-String");
    }
    const auto isTransfer = form.find("isTransfer");
    // Only a JSON boolean true makes a transfer; a string "true" or a missing member takes the
    // normal path. A transfer writes no rows here and runs in the writer's transaction.
    if (isTransfer != form.end() && isTransfer->is_boolean() && isTransfer->get<bool>()) {
        if (!transfer) {
            throw std::runtime_error("Umbuchungen werden von dieser Version nicht importiert");
        }
        transfer(form, rows.transaction());
        return;
    }
    const FormReservation r = ReadFormReservation(form, dm.formatSettings, dm.clock());
    // The check runs before any row is written, so a form without kurstyp or without a readable
    // date writes nothing.
    if (r.kurstyp.empty() || !r.datum) {
        throw std::runtime_error(
            Message("Es wurden ungültige Werte übergeben (%s / %s)!", {r.barcode, r.nachname}));
    }
    // kurstyp is non-empty at this point, so every accepted form gives at least one row. The other
    // three add a row each when filled, and the same type named twice gives two rows.
    for (const std::string* courseType : {&r.kurstyp, &r.kurstyp1, &r.kurstyp2, &r.kurstyp3}) {
        if (!courseType->empty()) {
            rows.insert(r, *courseType);
        }
    }
}

void InsertFormReservation(db::Transaction& tx, const FormReservation& r,
                           std::string_view courseType) {
    FormRowWriter(tx).insert(r, courseType);
}

// The statement is prepared once here and reused by each insert on the same transaction.
FormRowWriter::FormRowWriter(db::Transaction& tx) : tx_(tx), query_(tx, kInsertSql) {}

void FormRowWriter::insert(const FormReservation& r, std::string_view courseType) {
    db::Query& q = query_;
    // Every parameter is bound on each call, so no value from an earlier form is left in the
    // reused statement.
    try {
        SetText(q, "vname", r.vorname);
        SetText(q, "nname", r.nachname);
        q.set("gebdat", r.gebdat);
        SetText(q, "adresse", r.adresse);
        SetText(q, "plz", r.plz);
        SetText(q, "ort", r.ort);
        SetText(q, "email", r.email);
        SetText(q, "telefon", r.telefon);
        // A plain number is bound as kt_id and used directly. Any other text is bound as kt_name,
        // and the statement takes the active course type with that name or English name and the
        // lowest kt_id, or NULL when none matches.
        if (IsPlainNumber(courseType)) {
            q.set("kt_id", courseType).setNull("kt_name");
        } else {
            q.setNull("kt_id").set("kt_name", courseType);
        }
        q.set("datum", r.datum);
        SetText(q, "bemerkung", r.bemerkung);
        SetText(q, "unterkunft", r.unterkunft);
        SetText(q, "kondition", r.kondition);
        SetText(q, "zusatz", r.zusatz);
        SetText(q, "profilkey", r.profilkey);
        SetText(q, "profilstr", r.profilstr);
        SetText(q, "treffpunkt", r.treffpunkt);
        // Empty personen, dauer and verlaengerung get "0", "1" and "0", which the database
        // converts to numbers like the other numeric texts.
        SetText(q, "personen", r.personen, "0");
        SetText(q, "dauer", r.dauer, "1");
        SetText(q, "verlaengerung", r.verlaengerung, "0");
        SetText(q, "uvon1", r.uvon1);
        SetText(q, "ubis1", r.ubis1);
        SetText(q, "uvon2", r.uvon2);
        SetText(q, "ubis2", r.ubis2);
        SetText(q, "vermittler", r.vermittler);
        SetText(q, "barcode", r.barcode);
        SetText(q, "skilehrer", r.slId);
        SetText(q, "staatencode", r.staatencode);
        SetText(q, "kommentar", r.kommentar);
        q.execute();
    } catch (const std::exception& e) {
        throw std::runtime_error(
            Message("Fehler beim Einfügen der Reservierung  (%s / %s, Kurstyp: %s; %s)!",
                    {r.barcode, r.nachname, courseType, e.what()}));
    }
}

}  // namespace ov::mail
