/*
 * Writes each order line as one reservation row, with its extra persons and an external barcode,
 * in one transaction that Save commits after the last line. Save sorts the lines and builds one
 * ReservationWriter, which prepares the reservation statement up front and the other statements on
 * first use. For each line Save derives the booking key and skips a line the school has taken
 * over. It then writes the line. A failing line is reported and its booking left out of the
 * result, while the other lines go on. The statement updates or inserts matched on the booking
 * key, so an import that comes again updates its earlier rows.
 */
#include "booking/reservation_lookups.h"

#include <array>
#include <cmath>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "booking/code_foreign.h"
#include "core/clock.h"
#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/messages.h"
#include "core/record_functions.h"

// The reservation writer: TOrdersOV::Save, one reservation per line, for every booking source.

namespace ov {

namespace {

// Line break of the debug text built in DebugOutput.
constexpr const char* kCrLf = "\r\n";

// Every column the writer sets; the parameters carry the column names.
constexpr std::array<std::string_view, 57> kReservationColumns = {
    "vname",
    "nname",
    "gebdat",
    "adresse",
    "plz",
    "ort",
    "staatencode",
    "email",
    "sex",
    "titel",
    "telefon",
    "tel_mobil",
    "kurstyp",
    "datum",
    "bemerkung",
    "kommentar",
    "kondition",
    "unterkunft",
    "zusatz",
    "profilkey",
    "profilstr",
    "treffpunkt",
    "personen",
    "dauer",
    "verlaengerung",
    "vermittler",
    "barcode",
    "shopordercode",
    "uebernommen",
    "preis",
    "preis_o_rabatt",
    "anzahl",
    "uuid",
    "gewicht",
    "groesse",
    "schuhgroesse",
    "fahrtyp",
    "uvon1",
    "ubis1",
    "uvon2",
    "ubis2",
    "datum_abrechnung",
    "gutschein",
    "event_id",
    "payment_method",
    "used_payment_method",
    "additional_data_json",
    "additional_data_json_detail",
    "id_shop",
    "additionalart_for_id_shop",
    "id_kunde",
    "id_teilnehmer",
    "treffzeit",
    "paymentreference",
    "sepa_reference",
    "skilehrer",
    "platform",
};

// Columns and parameters come from the same array in the same order, "vname, nname, …" against
// ":vname, :nname, …", with additional_data_coupon appended. RETURNING gives the row id and the
// old row id, which is null for an inserted row.
std::string ReservationSql() {
    std::string columns;
    std::string values;
    for (const auto column : kReservationColumns) {
        if (!columns.empty()) {
            columns += ", ";
            values += ", ";
        }
        columns += column;
        values.append(":").append(column);
    }
    columns += ", additional_data_coupon";
    values += ", :additional_data_coupon";
    return "UPDATE OR INSERT INTO reservierung (" + columns + ")\nVALUES (" + values +
           ")\nMATCHING (uuid, id_shop, shopordercode, uebernommen)\nRETURNING res_id, OLD.res_id";
}

// Matched on the reservation and person pair, so a line written again updates the properties of a
// person already linked instead of adding a second link.
constexpr std::string_view kPersonSql =
    "UPDATE OR INSERT INTO RESERVIERUNG_TEILNEHMER\n"
    "(ID_RESERVIERUNG, ID_TEILNEHMER, ADDITIONAL_PROPERTIES_OS)\n"
    "VALUES (:pIdReservierung, :pIdTeilnehmer, :pAdditionalProperties)\n"
    "MATCHING (ID_RESERVIERUNG, ID_TEILNEHMER)";
// The writer name recorded with each external barcode.
constexpr std::string_view kSource = "uOnlineShop.TOrdersOV.Save";

// The three values that make up the booking key besides the taken-over flag.
struct BookingKey {
    std::string uuid;
    std::int32_t idShop = 0;
    std::string orderCode;
};

BookingKey KeyOf(const TOrder& AOrder) {
    BookingKey key;
    key.uuid = StoredReservationUuid(AOrder.Uuid());
    // A platform line paid by reservation stores its shop id negated: shop 7 becomes -7, so its
    // key differs from that of a shop 7 line with another payment method.
    key.idShop = AOrder.IsPlatform() && AOrder.PaymentMethod() == "reservation" ? -AOrder.ShopId()
                                                                                : AOrder.ShopId();
    key.orderCode = StoredShopOrderCode(AOrder.OrderCode());
    return key;
}

// 0 and negative values become a null parameter.
std::optional<std::int32_t> Positive(std::int32_t AValue) {
    return AValue > 0 ? std::optional<std::int32_t>(AValue) : std::nullopt;
}

std::optional<std::string> NonEmpty(std::string AValue) {
    return AValue.empty() ? std::nullopt : std::optional<std::string>(std::move(AValue));
}

// The whole part of a body measure; nullopt when not given. A value beyond any column is
// passed on as it is so that the database refuses the line instead of storing a wrapped
// number.
std::optional<std::int64_t> WholePart(double AValue) {
    // NaN fails the first test and infinity the second; 72.9 gives 72.
    if (!(AValue > 0) || !std::isfinite(AValue)) {
        return std::nullopt;
    }
    // The cap lies below the largest int64, so the cast stays defined; a larger double would make
    // it undefined.
    if (AValue >= 9.0e18) {
        return std::int64_t{9000000000000000000};
    }
    return static_cast<std::int64_t>(AValue);
}

// The line's beginning, else its account date moved 14 days back, else the clock's today.
db::Date ReservationDate(const TOrder& AOrder, const Clock& AClock) {
    if (AOrder.Beginning()) {
        return *AOrder.Beginning();
    }
    if (AOrder.AccountDate()) {
        return AddDays(*AOrder.AccountDate(), -14);
    }
    return AClock.today();
}

// The statements of one import, prepared once and run for every line.
class ReservationWriter {
public:
    ReservationWriter(Tdm_data& dm, db::Transaction& ATransaction)
        : dm_(dm),
          FTransaction(ATransaction),
          FLookups(ATransaction),
          FReservation(ATransaction, ReservationSql()),
          FCodes(ATransaction) {
        // Prepared before any line, so a statement the database refuses makes Save throw outside
        // its per-line handling, before anything is written.
        FReservation.prepare();
    }

    // The 1 is FReservation. FPrepared counts the person and savepoint statements prepared so far,
    // and the lookups add theirs.
    int StatementsPrepared() const { return 1 + FPrepared + FLookups.StatementsPrepared(); }

    bool IsTakenOver(const BookingKey& AKey) {
        return FLookups.IsTakenOver(AKey.uuid, AKey.idShop, AKey.orderCode);
    }

    // The reservation row of the line and its extra persons; the row id. A line whose extra
    // persons cannot be written leaves nothing behind: its row is taken back with them.
    // `AUpdated`: the row was there from an earlier import (the old row id is null for a new
    // row).
    std::int32_t Write(const TOrder& AOrder, const BookingKey& AKey, const Clock& AClock,
                       bool& AUpdated) {
        if (AOrder.AdditionalPersons().empty()) {
            return WriteReservation(AOrder, AKey, AClock, AUpdated);
        }
        // The person statement is prepared here, with the first line that needs it: a school
        // database without that table must cost only the lines with extra persons.
        db::Query& person = Prepared(FPerson, kPersonSql);
        // The savepoint marks the transaction before this line, so undoing it keeps every earlier
        // line of the import.
        Prepared(FSavepoint, "SAVEPOINT ov_line").execute();
        try {
            const std::int32_t id = WriteReservation(AOrder, AKey, AClock, AUpdated);
            // A row id of 0 writes no persons. With id 42 and two extra persons, two links to
            // reservation 42 are written.
            if (id > 0) {
                for (const auto& extra : AOrder.AdditionalPersons()) {
                    person.set("pIdReservierung", id)
                        .set("pIdTeilnehmer", extra.ParticipantId)
                        .set("pAdditionalProperties", extra.AdditionalProperties);
                    person.execute();
                }
            }
            Prepared(FRelease, "RELEASE SAVEPOINT ov_line").execute();
            return id;
        } catch (...) {
            try {
                // Going back to the savepoint takes back the reservation row and the links written
                // so far. The error then goes on to Save, which counts the line as failed.
                Prepared(FUndo, "ROLLBACK TO SAVEPOINT ov_line").execute();
            } catch (const std::exception& e) {
                // The line's own error is the one reported; a transaction that cannot undo
                // cannot commit either, so this only goes to the error log.
                dm_.LogException(std::string("TOrdersOV.Save, undoing a line: ") + e.what());
            }
            throw;
        }
    }

    // The external barcode is a convenience for the school's barcode scanners: a failure to
    // record it must not cost the booking.
    void RecordBarcode(std::int32_t AReservationId, const TOrder& AOrder) noexcept {
        if (AReservationId <= 0) {
            return;
        }
        try {
            // The barcode is attached under the reservation id as text, for RESERVIERUNG, with
            // kSource as the writer.
            FCodes.AddOrSet("RXW", std::to_string(AReservationId), "RESERVIERUNG", kSource,
                            AOrder.RXWBarcode());
        } catch (const std::exception& e) {
            dm_.LogException(std::string("TOrdersOV.Save, external barcode: ") + e.what());
        } catch (...) {
            dm_.LogException("TOrdersOV.Save, external barcode: an error of unknown kind");
        }
    }

private:
    std::int32_t WriteReservation(const TOrder& AOrder, const BookingKey& AKey, const Clock& AClock,
                                  bool& AUpdated) {
        SetParameters(AOrder, AKey, AClock);
        FReservation.execute();
        // The first returned column is the row id, 0 when there is none or it is null. A non-null
        // old id means a row of an earlier import was updated.
        const std::int32_t id = FReservation.fieldCount() > 0 && !FReservation.field(0u).isNull()
                                    ? FReservation.field(0u).asInt()
                                    : 0;
        AUpdated = FReservation.fieldCount() > 1 && !FReservation.field(1u).isNull();
        // Closing releases the returned row so the statement can run for the next line.
        FReservation.close();
        return id;
    }

    db::Query& Prepared(std::optional<db::Query>& AQuery, std::string_view ASql) {
        return PrepareOnce(AQuery, FTransaction, ASql, FPrepared);
    }

    // Every column of kReservationColumns and additional_data_coupon is set for every line, so no
    // value of the previous line is left in the reused statement.
    void SetParameters(const TOrder& AOrder, const BookingKey& AKey, const Clock& AClock) {
        const TCustomer& p = AOrder.Participant();
        db::Query& q = FReservation;
        q.set("vname", p.FirstName()).set("nname", p.LastName()).set("gebdat", p.Birthday());
        q.set("adresse", p.Street()).set("plz", p.Zip()).set("ort", p.City());
        q.set("staatencode", NonEmpty(p.Country())).set("email", p.EMail());
        // Trimmed and cut to one character; an empty result becomes null.
        q.set("sex", NonEmpty(CutText(TrimCut(p.Sex(), 0), 1)));
        q.set("titel", p.Title()).set("telefon", p.Phone()).set("tel_mobil", p.Mobile());

        std::int32_t courseType = AOrder.ModelNumber();
        // A redeemed voucher of type 1 is booked on the credit course type when one is found.
        // Otherwise the line's own course type stays.
        if (AOrder.CouponType() == 1 && !AOrder.UsedCouponCode().empty()) {
            if (const auto credit = FLookups.GetCouponCourseType(AOrder.UsedCouponCode())) {
                courseType = *credit;
            }
        }
        q.set("kurstyp", courseType);
        q.set("datum", ReservationDate(AOrder, AClock));
        // Remark and comment are cut to 1000 characters, the barcode to 20, the time fields to 5
        // and the payment reference to 255.
        q.set("bemerkung", CutText(BuildLevelSportRemark(AOrder.Level(), AOrder.Sport()), 1000));
        q.set("kommentar", TrimCut(AOrder.Comment(), 1000));
        q.set("kondition", Positive(AOrder.VoucherId()));
        q.set("unterkunft", p.Accommodation()).set("zusatz", "");
        q.set("profilkey", FLookups.ProfileKeyOf(AOrder)).set("profilstr", "");
        q.set("treffpunkt", Positive(AOrder.MeetingPointId()));
        q.set("personen", AOrder.AddonPerson());
        q.set("dauer", Positive(AOrder.NumberDays()));
        q.set("verlaengerung", 0);
        q.set("vermittler", Positive(AOrder.PartnerId()));
        q.set("barcode", TrimCut(AOrder.Barcode(), 20));
        q.set("shopordercode", AKey.orderCode);
        // Always 0, so the MATCHING clause finds only a row that is not taken over; a taken-over
        // row is never overwritten.
        q.set("uebernommen", 0);
        q.set("preis", AOrder.Price()).set("preis_o_rabatt", AOrder.PriceNoDiscount());
        q.set("anzahl", AOrder.Quantity());
        q.set("uuid", AKey.uuid);
        q.set("gewicht", WholePart(AOrder.ParticipantBodyWeight()));
        q.set("groesse", WholePart(AOrder.ParticipantBodyHeight()));
        const double shoeSize = AOrder.ParticipantShoeSize();
        // Stored as a currency value, so 42.5 keeps its half. Zero, negative and non-finite sizes
        // give null.
        q.set("schuhgroesse", shoeSize > 0 && std::isfinite(shoeSize)
                                  ? std::optional<db::Currency>(db::Currency::fromDouble(shoeSize))
                                  : std::nullopt);
        // Platform lines carry the platform's own ability ids, which mean nothing here.
        q.set("fahrtyp", !AOrder.IsPlatform() && AOrder.ParticipantShoeSize() > -1
                             ? std::optional<std::int32_t>(AOrder.LevelId())
                             : std::nullopt);
        q.set("uvon1", TrimCut(AOrder.From1(), 5)).set("ubis1", TrimCut(AOrder.To1(), 5));
        q.set("uvon2", TrimCut(AOrder.From2(), 5)).set("ubis2", TrimCut(AOrder.To2(), 5));
        q.set("datum_abrechnung", AOrder.AccountDate());
        q.set("gutschein", AOrder.Coupon() ? 1 : 0);
        q.set("event_id", AOrder.EventId());
        q.set("payment_method", AOrder.PaymentMethod());
        q.set("used_payment_method", AOrder.UsedPaymentMethod());
        q.set("additional_data_json", AOrder.AdditionalDataJson());
        q.set("additional_data_json_detail", AOrder.AdditionalDataJsonDetail());
        q.set("id_shop", AKey.idShop);
        // Unlike the ids passed through Positive, a negative value is written here; only 0 becomes
        // null.
        q.set("additionalart_for_id_shop",
              AOrder.AdditionalArtShop() != 0
                  ? std::optional<std::int32_t>(AOrder.AdditionalArtShop())
                  : std::nullopt);
        q.set("id_kunde", Positive(AOrder.CustomerId()));
        q.set("id_teilnehmer", Positive(AOrder.ParticipantId()));
        q.set("treffzeit", NonEmpty(AOrder.MeetingTime()));
        q.set("paymentreference", TrimCut(AOrder.PaymentReference(), 255));
        q.set("sepa_reference", AOrder.SepaReference());
        q.set("skilehrer", Positive(AOrder.InstructorId()));
        q.set("platform", AOrder.IsPlatform() ? 1 : 0);
        q.set("additional_data_coupon", BuildCouponDescription(AOrder));
    }

    Tdm_data& dm_;  // its error log only
    db::Transaction& FTransaction;
    ReservationLookups FLookups;
    db::Query FReservation;
    std::optional<db::Query> FPerson, FSavepoint, FRelease, FUndo;
    int FPrepared = 0;
    // Writes in the import's transaction, so a barcode is kept only when the import commits.
    TCodeForeignWriter FCodes;
};

// A German message naming the line's barcode, shop id, order code and participant, followed by the
// error after a line break.
std::string FailureMessage(const TOrder& AOrder, std::string_view AError) {
    std::string msg = "Buchung ";
    msg.append(AOrder.Barcode())
        .append(" [ID: ")
        .append(std::to_string(AOrder.ShopId()))
        .append(", Nr.: ")
        .append(AOrder.OrderCode())
        .append("] von \"")
        .append(AOrder.Participant().LastName())
        .append(" ")
        .append(AOrder.Participant().FirstName())
        .append("\" konnte nicht gespeichert werden!\r\n")
        .append(AError);
    return msg;
}

}  // namespace

std::vector<std::string> TOrdersOV::Save(Tdm_data& dm, std::string_view AFileName,
                                         bool ACreateTodos, SaveStats* AStats) {
    SaveStats stats;
    std::vector<std::string> saved;
    // An empty import opens no transaction and reports zeroed stats.
    if (OrdersCount() == 0) {
        if (AStats != nullptr) {
            *AStats = stats;
        }
        return saved;
    }
    Sort();

    // One transaction for the whole import. The writer, its lookups and the taken-over check all
    // run in it, so a line sees what earlier lines wrote.
    db::Transaction transaction(dm.ib_db);
    transaction.start();
    ReservationWriter writer(dm, transaction);
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> failed;

    for (int i = 0; i < OrdersCount(); ++i) {
        const TOrder& order = GetOrder(i);
        // The booking is keyed by the UUID as the source sent it, so that the caller can
        // confirm exactly what it received.
        if (seen.insert(order.Uuid()).second) {
            saved.push_back(order.Uuid());
        }
        try {
            const BookingKey key = KeyOf(order);
            // A taken-over line is left as it is and counted as skipped; its UUID stays in the
            // result.
            if (writer.IsTakenOver(key)) {
                ++stats.linesSkipped;
                continue;
            }
            bool updated = false;
            const std::int32_t id = writer.Write(order, key, dm.clock(), updated);
            writer.RecordBarcode(id, order);
            ++stats.linesWritten;
            stats.linesUpdated += updated ? 1 : 0;
        } catch (const std::exception& e) {
            // A failing line does not stop the import. The next line continues in the same
            // transaction, because its own savepoint took this line back.
            ++stats.linesFailed;
            failed.insert(order.Uuid());
            std::string msg = FailureMessage(order, e.what());
            if (ACreateTodos) {
                dm.InsertTodo(AFileName, msg);
            } else {
                dm.LogDebugMsg("TOrdersOV_Save_Exception.Message", msg);
            }
            stats.failures.push_back(std::move(msg));
        }
    }

    // One failed line removes its booking's UUID, so a booking is confirmed only when all of its
    // lines were written or skipped.
    std::erase_if(saved, [&](const std::string& uuid) { return failed.contains(uuid); });
    stats.statementsPrepared = writer.StatementsPrepared();
    if (AStats != nullptr) {
        *AStats = std::move(stats);
    }
    // A booking is confirmed to its source only after its rows are durable: a failed commit
    // reaches the caller, which then confirms nothing and gets the bookings offered again.
    transaction.commit();
    return saved;
}

void TOrdersOV::DebugOutput(const Tdm_data& dm) const {
    std::string msg;
    // One entry per line, giving UUID, order code, participant, model number and name, and partner
    // id.
    for (int i = 0; i < OrdersCount(); ++i) {
        const TOrder& o = GetOrder(i);
        msg += o.Uuid() + " / " + o.OrderCode() + ": " + o.Participant().LastName() + " " +
               o.Participant().FirstName() + " -> " + std::to_string(o.ModelNumber()) + " (" +
               o.ModelName() + ")" + kCrLf + "  PartnerID: " + std::to_string(o.PartnerId()) +
               kCrLf;
    }
    dm.TimeMessage(msg, DlgType::Information, Buttons::Ok, 5000, mrOk);
}

}  // namespace ov
