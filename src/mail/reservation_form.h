#pragma once

// The reservations of one mailed form: one open row of `reservierung` per course type the
// form names.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/datamod.h"
#include "core/db/query.h"
#include "core/db/transaction.h"

namespace ov::mail {

// The form's values as the rows get them: text as received (empty: NULL or the column's
// default), dates already read.
struct FormReservation {
    std::string vorname, nachname, adresse, plz, ort, email, telefon;
    std::optional<db::Date> gebdat, datum;
    std::string kurstyp, kurstyp1, kurstyp2, kurstyp3;
    std::string bemerkung, unterkunft, kondition, zusatz, profilkey, profilstr, treffpunkt;
    std::string personen, dauer, verlaengerung;
    std::string uvon1, ubis1, uvon2, ubis2;
    std::string vermittler, barcode, slId, staatencode, kommentar;
};

// Reads the members of a form object (dates with ParseDateFlexible).
FormReservation ReadFormReservation(const nlohmann::json& form, const FormatSettings& fs,
                                    const Clock& clock);

// A transfer from a partner school (a form with isTransfer true), written in `tx`.
using TransferImport = std::function<void(const nlohmann::json& form, db::Transaction& tx)>;

// The statement that writes form rows, prepared once for every form of a run: a form's rows
// go into `tx`, whose commits and rollbacks are the caller's.
class FormRowWriter {
public:
    explicit FormRowWriter(db::Transaction& tx);
    db::Transaction& transaction() const { return tx_; }
    // As InsertFormReservation.
    void insert(const FormReservation& form, std::string_view courseType);

private:
    db::Transaction& tx_;
    db::Query query_;
};

// As below, with the rows written by `rows` (in its transaction).
void ImportReservationJson(Tdm_data& dm, FormRowWriter& rows, const nlohmann::json& form,
                           const TransferImport& transfer = {});

// Writes the rows of one form object in `tx` (the caller commits), or hands a transfer to
// `transfer`. Throws std::runtime_error with the school's text for a form without course
// type or date, a row the database refused, a transfer nobody takes, or no form object.
void ImportReservationJson(Tdm_data& dm, db::Transaction& tx, const nlohmann::json& form,
                           const TransferImport& transfer = {});

// One row of `form` for one course type (an id, or the name of an active course type, looked
// up by the statement itself). Throws the school's "Fehler beim Einfügen der Reservierung"
// text when the database refuses it.
void InsertFormReservation(db::Transaction& tx, const FormReservation& form,
                           std::string_view courseType);

}  // namespace ov::mail
