// Pricing, course-type lookups and the reservation writer of the OSC shop import.

#include "shop/orders_osc.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "booking/participant_storage.h"
#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/messages.h"
#include "core/record_functions.h"
#include "core/text_functions.h"

namespace ov {
namespace {

using db::Currency;

constexpr const char* kCrLf = "\r\n";

constexpr std::string_view kReservationSql =
    "INSERT INTO reservierung (vname, nname, gebdat, adresse, plz, ort, email, unterkunft,\n"
    "  telefon, kurstyp, datum, bemerkung, kondition, treffpunkt, vermittler, zusatz, profilkey,\n"
    "  profilstr, personen, dauer, verlaengerung, uebernommen, barcode, shopordercode, preis,\n"
    "  preis_o_rabatt, anzahl)\n"
    "VALUES (:vname, :nname, :gebdat, :adresse, :plz, :ort, :email, :unterkunft,\n"
    "  :telefon, :kurstyp, :datum, :bemerkung, :kondition, :treffpunkt, :vermittler, :zusatz,\n"
    "  :profilkey, :profilstr, :personen, :dauer, :verlaengerung, :uebernommen, :barcode,\n"
    "  :shopordercode, :preis, :preis_o_rabatt, :anzahl)";

std::string ShopOrderCode(std::int32_t AOrderId) {
    return "SO" + std::to_string(AOrderId);
}

// A lunch-care line after every line that booked lunch, when the school has a lunch course
// type. The batch is rebuilt so that each lunch line stands directly after its line.
void AddLunchLines(TOrdersOSC& ABatch, OscCourseTypes& ATypes) {
    bool anyLunch = false;
    for (int i = 0; i < ABatch.OrdersCount() && !anyLunch; ++i) {
        anyLunch = ABatch.GetOrder(i).Lunch();
    }
    if (!anyLunch) {
        return;
    }
    const std::optional<std::int32_t> lunchType = ATypes.LunchCourseType();
    if (!lunchType) {
        return;
    }
    TOrdersOSC rebuilt;
    rebuilt.SetComment(ABatch.Comment());
    rebuilt.SetOrderID(ABatch.OrderID());
    rebuilt.Customer() = std::move(ABatch.Customer());
    for (int i = 0; i < ABatch.OrdersCount(); ++i) {
        TOrder& line = ABatch.GetOrder(i);
        std::unique_ptr<TOrder> lunch;
        if (line.Lunch()) {
            lunch = std::make_unique<TOrder>(TOrder::CreateFrom(line));
            lunch->SetModelNumber(*lunchType);
            lunch->SetModelName("Mittagessen");
            lunch->SetQuantity(1);
            lunch->SetNumberDays(ATypes.GetNumDays(line.ModelNumber()));
            lunch->SetAddonPerson(0);
            lunch->SetPriceAddonPerson({});
            lunch->SetLevel("");
            lunch->SetEarlyBirdDiscount({});
            lunch->SetQuantityDiscount({});
            lunch->SetPriceNoDiscount(lunch->PriceLunch());
            ApplyOscPrices(*lunch, kOscLunchVat);
            lunch->SetLunch(false);
        }
        rebuilt.AddOrder(std::make_unique<TOrder>(std::move(line)));
        if (lunch) {
            rebuilt.AddOrder(std::move(lunch));
        }
    }
    ABatch = std::move(rebuilt);
}

// SO<order id>-<n>, n counting from 0 within each run of lines of the same order.
void NumberLines(TOrdersOSC& ABatch) {
    int counter = 0;
    std::optional<std::int32_t> previous;
    for (int i = 0; i < ABatch.OrdersCount(); ++i) {
        TOrder& line = ABatch.GetOrder(i);
        if (previous != line.OrderId()) {
            counter = 0;
        }
        previous = line.OrderId();
        line.SetBarcode(ShopOrderCode(line.OrderId()) + "-" + std::to_string(counter));
        ++counter;
    }
}

std::string FailureMessage(const TOrder& AOrder, std::string_view AError) {
    return "Buchung \"" + AOrder.Barcode() + " (" + AOrder.Participant().LastName() + " " +
           AOrder.Participant().FirstName() + ")\" konnte nicht gespeichert werden!" + kCrLf +
           std::string(AError);
}

class ReservationWriter {
public:
    explicit ReservationWriter(db::Transaction& ATransaction)
        : FInsert(ATransaction, kReservationSql),
          FSavepoint(ATransaction, "SAVEPOINT osc_order"),
          FRelease(ATransaction, "RELEASE SAVEPOINT osc_order"),
          FUndo(ATransaction, "ROLLBACK TO SAVEPOINT osc_order") {
        FInsert.prepare();
    }

    void BeginOrder() { FSavepoint.execute(); }
    void KeepOrder() { FRelease.execute(); }
    void UndoOrder() { FUndo.execute(); }

    void Write(const TOrder& AOrder, const Clock& AClock) {
        const TCustomer& p = AOrder.Participant();
        db::Query& q = FInsert;
        q.set("vname", p.FirstName()).set("nname", p.LastName());
        q.set("gebdat", AOrder.ParticipantBirthday());
        q.set("adresse", p.Street()).set("plz", p.Zip()).set("ort", p.City());
        q.set("email", p.EMail()).set("unterkunft", p.Accommodation()).set("telefon", p.Phone());
        q.set("kurstyp", AOrder.ModelNumber());
        q.set("datum", AOrder.Beginning().value_or(AClock.today()));
        q.set("bemerkung", CutText(AOrder.Level() + kCrLf + AOrder.Comment(), 250));
        q.setNull("kondition").setNull("treffpunkt").setNull("vermittler");
        q.set("zusatz", "").set("profilkey", "").set("profilstr", "");
        q.set("personen", AOrder.AddonPerson());
        q.set("dauer", AOrder.NumberDays());
        q.set("verlaengerung", 0).set("uebernommen", 0);
        q.set("barcode", AOrder.Barcode());
        q.set("shopordercode", ShopOrderCode(AOrder.OrderId()));
        q.set("preis", AOrder.Price()).set("preis_o_rabatt", AOrder.PriceNoDiscount());
        q.set("anzahl", AOrder.Quantity());
        q.execute();
    }

private:
    db::Query FInsert;
    db::Query FSavepoint;
    db::Query FRelease;
    db::Query FUndo;
};

}  // namespace

// ---- OscCourseTypes ----

struct OscCourseTypes::Statements {
    explicit Statements(db::Transaction& t) : transaction(t) {}

    db::Query& prepared(std::optional<db::Query>& q, std::string_view sql) {
        if (!q) {
            q.emplace(transaction, sql);
            q->prepare();
        }
        return *q;
    }

    db::Transaction& transaction;
    std::optional<db::Query> vat;
    std::optional<db::Query> duration;
    std::optional<db::Query> lunchValue;
    std::optional<db::Query> lunchType;
    std::map<std::int32_t, Currency> vatCache;
};

OscCourseTypes::OscCourseTypes(db::Transaction& ATransaction)
    : st_(std::make_unique<Statements>(ATransaction)) {}

OscCourseTypes::~OscCourseTypes() = default;

Currency OscCourseTypes::VatPercent(std::int32_t ACourseTypeId) {
    if (const auto it = st_->vatCache.find(ACourseTypeId); it != st_->vatCache.end()) {
        return it->second;
    }
    db::Query& q = st_->prepared(st_->vat,
                                 "SELECT ust_satz_1, ust_teil_1, ust_satz_2, ust_teil_2,\n"
                                 "  ust_satz_3, ust_teil_3, ust_satz_4, ust_teil_4\n"
                                 "FROM kurstyp WHERE kt_id = :id");
    q.set("id", ACourseTypeId);
    q.open();
    Currency rate = Currency::fromUnits(20);
    if (!q.eof()) {
        const auto read = [&q](unsigned index) { return q.field(index).valueOr(Currency{}); };
        rate = read(0);
        for (unsigned n = 0; n < 4; ++n) {
            if (read(2 * n + 1) == Currency::fromUnits(100)) {
                rate = read(2 * n);
                break;
            }
        }
    }
    q.close();
    st_->vatCache.emplace(ACourseTypeId, rate);
    return rate;
}

std::int32_t OscCourseTypes::GetNumDays(std::int32_t ACourseTypeId) {
    db::Query& q = st_->prepared(st_->duration, "SELECT dauer FROM kurstyp WHERE kt_id = :id");
    q.set("id", ACourseTypeId);
    q.open();
    const std::int32_t days = q.eof() ? 0 : q.field(0u).valueOr(0);
    q.close();
    return days;
}

std::optional<std::int32_t> OscCourseTypes::LunchCourseType() {
    db::Query& value = st_->prepared(
        st_->lunchValue, "SELECT FIRST 1 val FROM valuelist WHERE name = 'KT_ID_LUNCH_OSC'");
    value.open();
    std::optional<std::int32_t> configured;
    if (const auto text = value.eof() ? std::nullopt : value.field(0u).get<std::string>()) {
        configured = ReadIntegerText(*text);
    }
    value.close();
    if (configured && *configured > 0) {
        return configured;
    }
    db::Query& type = st_->prepared(st_->lunchType,
                                    "SELECT FIRST 1 kt_id FROM kurstyp\n"
                                    "WHERE mittagsbetreuung = 1 AND protag = 1 AND aktiv = 1\n"
                                    "ORDER BY name, kt_id");
    type.open();
    std::optional<std::int32_t> found;
    if (!type.eof()) {
        found = type.field(0u).asInt();
    }
    type.close();
    return found;
}

// ---- batch operations ----

bool ParseXML(Tdm_data& dm, TOrdersOSC& ABatch, std::string_view AText) {
    const TagContext context{dm.formatSettings, dm.clock()};
    const OscDocumentInfo info = ReadOscDocument(AText, context, ABatch);
    if (!info.organisationCustomers.empty()) {
        ParticipantStorage storage(dm);
        for (const TCustomer& customer : info.organisationCustomers) {
            storage.ResolveOrganisation(customer);
        }
    }
    if (ABatch.OrdersCount() > 0) {
        db::Transaction transaction(dm.ib_db, db::TxOptions{.readOnly = true});
        transaction.start();
        OscCourseTypes types(transaction);
        for (int i = 0; i < ABatch.OrdersCount(); ++i) {
            TOrder& line = ABatch.GetOrder(i);
            ApplyOscPrices(line, types.VatPercent(line.ModelNumber()));
        }
        transaction.commit();
    }
    return true;
}

void Save(Tdm_data& dm, TOrdersOSC& ABatch, std::vector<std::string>& ASavedOrderIds,
          OscSaveStats* AStats) {
    ASavedOrderIds.clear();
    OscSaveStats stats;
    if (ABatch.OrdersCount() == 0) {
        if (AStats != nullptr) {
            *AStats = stats;
        }
        return;
    }
    db::Transaction transaction(dm.ib_db);
    transaction.start();
    OscCourseTypes types(transaction);
    AddLunchLines(ABatch, types);
    NumberLines(ABatch);
    ReservationWriter writer(transaction);

    // The orders in the order first met, each with its lines in batch order.
    std::vector<std::pair<std::int32_t, std::vector<const TOrder*>>> orders;
    for (int i = 0; i < ABatch.OrdersCount(); ++i) {
        const TOrder& line = ABatch.GetOrder(i);
        auto it = std::find_if(orders.begin(), orders.end(),
                               [&](const auto& o) { return o.first == line.OrderId(); });
        if (it == orders.end()) {
            orders.push_back({line.OrderId(), {}});
            it = std::prev(orders.end());
        }
        it->second.push_back(&line);
    }

    const auto fail = [&](const TOrder& line, std::string_view error) {
        ++stats.linesFailed;
        std::string msg = FailureMessage(line, error);
        dm.LogDebugMsg("TOrdersOSC_Save_Exception.Message", msg);
        stats.failures.push_back(std::move(msg));
    };

    for (const auto& [orderId, lines] : orders) {
        if (orderId <= 0) {
            ++stats.ordersFailed;
            for (const TOrder* line : lines) {
                fail(*line, "Bestellung ohne gültige Bestellnummer (id)");
            }
            continue;
        }
        writer.BeginOrder();
        bool whole = true;
        for (const TOrder* line : lines) {
            try {
                writer.Write(*line, dm.clock());
            } catch (const std::exception& e) {
                whole = false;
                fail(*line, e.what());
            }
        }
        if (whole) {
            writer.KeepOrder();
            stats.linesWritten += static_cast<int>(lines.size());
            ASavedOrderIds.push_back(std::to_string(orderId));
        } else {
            writer.UndoOrder();
            ++stats.ordersFailed;
        }
    }
    if (AStats != nullptr) {
        *AStats = std::move(stats);
    }
    try {
        transaction.commit();
    } catch (...) {
        ASavedOrderIds.clear();
        throw;
    }
}

std::int32_t GetNumDays(Tdm_data& dm, std::int32_t ACourseId) {
    db::Transaction transaction(dm.ib_db, db::TxOptions{.readOnly = true});
    transaction.start();
    OscCourseTypes types(transaction);
    const std::int32_t days = types.GetNumDays(ACourseId);
    transaction.commit();
    return days;
}

void DebugOutput(const Tdm_data& dm, const TOrdersOSC& ABatch) {
    std::string msg;
    for (int i = 0; i < ABatch.OrdersCount(); ++i) {
        const TOrder& o = ABatch.GetOrder(i);
        msg += std::to_string(o.OrderId()) + " / " + std::to_string(o.ProductId()) + ": " +
               o.Participant().LastName() + " " + o.Participant().FirstName() + " -> " +
               std::to_string(o.ModelNumber()) + " (" + o.ModelName() + ")" + kCrLf;
    }
    dm.TimeMessage(msg, DlgType::Information, Buttons::Ok, 5000, mrOk);
}

}  // namespace ov
