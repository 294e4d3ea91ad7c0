#pragma once

// Booking transfers between partner schools. The sending side mails every booking the school
// database offers (SP_GET_BOOKING_TRANSFERS) as a JSON form to the partner and records it in
// JOURNAL_TRANSFER; the receiving side turns such a form, found in its mailbox, into open
// reservations.
//
//     TaskReport r = CheckTransfer(dm);                  // cycle step, "JSON Mailexport"
//     ImportTransferJson(dm, tx, form);  tx.commit();    // a received form with isTransfer

#include <nlohmann/json.hpp>

#include <string_view>

#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/task_report.h"

namespace ov {
class Tdm_data;
struct FormatSettings;
}  // namespace ov

namespace ov::mail {

// The form mailed for the current row of SP_GET_BOOKING_TRANSFERS: each column as its text in
// the local formats (dates as short dates, NULL as empty text), the prices as numbers, and
// `bemerkung_intern` empty when the procedure has no such column.
nlohmann::ordered_json TransferForm(const db::Query& row, const FormatSettings& fs);

// The sending task. Each booking is recorded first (its JOURNAL_TRANSFER row, uncommitted),
// then mailed with the INI subject (and again with "[COPY] " before it when
// importResFormSendCopy is on), then the record is committed. A booking whose record cannot
// be written is not mailed and the next one follows; a mail that cannot be sent (an error, no
// SMTP server in the INI, or the form mail switched off) rolls its record back and ends the
// task (the booking is offered again next cycle). Errors are shown as the school knows them,
// written to the error log and listed in the report. Counts: transfers (mailed and recorded),
// copies.
TaskReport CheckTransfer(Tdm_data& dm);

// Writes the reservations of one received transfer form in `tx` (the caller commits): one row
// for `kurstyp` and one for each of `kurstyp1` to `kurstyp3` that is given. Throws
// std::runtime_error with the school's text for no form object, a form without course type or
// date, or a row the database refused.
void ImportTransferJson(Tdm_data& dm, db::Transaction& tx, const nlohmann::json& form);

// The values of a received transfer as the rows get them.
struct TransferReservation {
    std::string vorname, nachname, gebdat, adresse, plz, ort, email, telefon, telMobil;
    std::string kurstyp, kurstyp1, kurstyp2, kurstyp3, datum;
    std::string bemerkung, unterkunft, zusatz, treffpunkt, vermittler, barcode;
    std::string personen, dauer, verlaengerung;
    std::string instVname, instNname;
    std::string uvon1, ubis1, uvon2, ubis2, staatencode, kommentar, sourceSS;
    double preisORabatt = 0, preis = 0;
};

// Reads the members of a transfer form (absent or null: empty text, the defaults of personen,
// dauer, verlaengerung and the prices).
TransferReservation ReadTransferReservation(const nlohmann::json& form);

// One reservation row of `transfer` for `courseType`; the names of course type, condition
// (the sending school's), meeting point, sales partner and instructor are looked up by the
// statement itself (NULL when none matches). Throws the school's "Fehler beim Einfügen der
// Reservierung" text when the database refuses the row.
void InsertTransferReservation(Tdm_data& dm, db::Transaction& tx,
                               const TransferReservation& transfer, std::string_view courseType);

}  // namespace ov::mail
