#include "shop/orders_ov_parse.h"

#include <cctype>
#include <string>
#include <utility>
#include <variant>

#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/settings.h"
#include "shop/participant_storage.h"

namespace ov {
namespace {

constexpr const char* kCrLf = "\r\n";

// "null" in any case is what a document writes for a missing value.
bool HasValue(std::string_view value) {
    if (value.size() != 4) {
        return !value.empty();
    }
    std::string lower(value);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower != "null";
}

TVermittler ReadVermittler(db::Query& q, std::int32_t id) {
    if (id <= 0) {
        return {};
    }
    if (q.transaction().active()) {
        q.transaction().commit();
    }
    try {
        q.set("id", id);
        q.open();
        TVermittler result;
        if (!q.eof()) {
            result = TVermittler(q.field(0u).asInt(), q.field(1u).asInt(), q.field(2u).asString());
        }
        q.transaction().commit();
        return result;
    } catch (...) {
        q.transaction().rollback();
        throw;
    }
}

constexpr const char* kSelectVermittler = "SELECT id, id_typ, typ FROM vermittler WHERE id = :id";
// The key arrives cut to the column widths (StoredReservationUuid, StoredShopOrderCode), so
// the parameters need no more room than the columns have.
constexpr const char* kSelectTakenOver =
    "SELECT FIRST 1 1 FROM reservierung WHERE uuid = :uuid AND id_shop = :id_shop "
    "AND shopordercode = :code AND COALESCE(uebernommen, 0) = 1";

// Resolves the organisation name a person was read with, once the database is at hand.
void ResolveOrganisation(ParticipantStorage& storage, TCustomer& person) {
    if (!person.CustomerOrganisationName().empty() && person.CustomerOrganisationID() == 0) {
        const std::int32_t id = storage.ResolveOrganisation(person);
        if (id > 0) {
            person.SetCustomerOrganisationID(id);
        }
    }
}

bool ReadBool(Tdm_data& dm, const char* section, const char* ident, bool defaultValue) {
    const db::Value v = dm.GetSettingFromSkischool(section, ident, db::Value{});
    if (std::holds_alternative<std::monostate>(v)) {
        return defaultValue;
    }
    try {
        return VarToBool(v, defaultValue);
    } catch (const std::invalid_argument& e) {
        dm.LogDebugMsg("TOrdersOV.ParseJson", std::string(section) + "/" + ident + ": " + e.what() +
                                                  "; using " + (defaultValue ? "true" : "false"));
        return defaultValue;
    }
}

}  // namespace

ShopDocumentSettings ReadShopDocumentSettings(Tdm_data& dm) {
    ShopDocumentSettings s;
    s.mergeContactData = ReadBool(dm, "ONLINE_BOOKING", "mergeContactData", true);
    s.mergeContactDataVoucher = ReadBool(dm, "ONLINE_BOOKING", "mergeContactDataVoucher", false);
    s.acceptingAdvertising = ReadBool(dm, "ADVANCED_DB", "accepting_advertising", true);
    return s;
}

TVermittler LoadVermittler(db::Connection& AConnection, std::int32_t AId) {
    db::Query q(AConnection);
    q.setSql(kSelectVermittler);
    return ReadVermittler(q, AId);
}

std::string StoredReservationUuid(std::string_view AUUID) {
    return TrimCut(AUUID, kReservationUuidWidth);
}

std::string StoredShopOrderCode(std::string_view AShopOrderCode) {
    return TrimCut(AShopOrderCode, kShopOrderCodeWidth);
}

TakenOverCheck::TakenOverCheck(db::Connection& AConnection)
    : query_(std::make_unique<db::Query>(AConnection)), ownTransaction_(true) {
    query_->setSql(kSelectTakenOver);
    query_->prepare();
}

TakenOverCheck::TakenOverCheck(db::Transaction& ATransaction)
    : query_(std::make_unique<db::Query>(ATransaction, kSelectTakenOver)), ownTransaction_(false) {
    query_->prepare();
}

TakenOverCheck::~TakenOverCheck() = default;

bool TakenOverCheck::operator()(std::string_view AUUID, std::int32_t AIdShop,
                                std::string_view AShopOrderCode) {
    db::Query& q = *query_;
    q.set("uuid", StoredReservationUuid(AUUID))
        .set("id_shop", AIdShop)
        .set("code", StoredShopOrderCode(AShopOrderCode));
    if (!ownTransaction_) {
        q.open();
        const bool takenOver = !q.eof();
        q.close();
        return takenOver;
    }
    if (q.transaction().active()) {
        q.transaction().commit();
    }
    try {
        q.open();
        const bool takenOver = !q.eof();
        q.transaction().commit();
        return takenOver;
    } catch (...) {
        q.transaction().rollback();
        throw;
    }
}

bool TOrdersOV::IsOrderAlreadyInJournal(db::Connection& AConnection, std::string_view AUUID,
                                        std::int32_t AIdShop, std::string_view AShopOrderCode) {
    TakenOverCheck check(AConnection);
    return check(AUUID, AIdShop, AShopOrderCode);
}

void TOrdersOV::MergeContactData(TOrder& AOrder) const {
    TCustomer& p = AOrder.Participant();
    const TCustomer& c = Customer();
    const auto merge = [](const std::string& own, const std::string& customers, auto set) {
        if (!HasValue(own) && HasValue(customers)) {
            set(customers);
        }
    };
    merge(p.LastName(), c.LastName(), [&p](const std::string& v) { p.SetLastName(v); });
    merge(p.FirstName(), c.FirstName(), [&p](const std::string& v) { p.SetFirstName(v); });
    merge(p.Street(), c.Street(), [&p](const std::string& v) { p.SetStreet(v); });
    merge(p.City(), c.City(), [&p](const std::string& v) { p.SetCity(v); });
    merge(p.Zip(), c.Zip(), [&p](const std::string& v) { p.SetZip(v); });
    merge(p.Country(), c.Country(), [&p](const std::string& v) { p.SetCountry(v); });
    merge(p.Phone(), c.Phone(), [&p](const std::string& v) { p.SetPhone(v); });
    merge(p.Mobile(), c.Mobile(), [&p](const std::string& v) { p.SetMobile(v); });
    merge(p.EMail(), c.EMail(), [&p](const std::string& v) { p.SetEMail(v); });
    merge(p.Sex(), c.Sex(), [&p](const std::string& v) { p.SetSex(v); });
    merge(p.Title(), c.Title(), [&p](const std::string& v) { p.SetTitle(v); });
    merge(p.Accommodation(), c.Accommodation(),
          [&p](const std::string& v) { p.SetAccommodation(v); });
    if (!HasValue(p.CustomerOrganisationName()) && HasValue(c.CustomerOrganisationName())) {
        // A "NULL" name would block the write-once name; the customer's replaces it.
        if (!p.CustomerOrganisationName().empty()) {
            p.SetCustomerOrganisationID(0);
        }
        p.SetCustomerOrganisationName(c.CustomerOrganisationName());
    }
}

bool TOrdersOV::ParseJson(Tdm_data& dm, ParticipantStorage& AStorage, std::string_view AText,
                          int& ANumberBookings) {
    ANumberBookings = 0;
    try {
        const ShopDocumentSettings settings = ReadShopDocumentSettings(dm);
        std::vector<ShopBooking> bookings = ReadShopDocument(AText, settings);

        db::Query partners(dm.ib_db);
        partners.setSql(kSelectVermittler);
        for (ShopBooking& booking : bookings) {
            TCustomer& customer = Customer();
            customer = std::move(booking.customer);
            customer.SetOrganisationResolver(AStorage.Resolver());
            ResolveOrganisation(AStorage, customer);
            const std::int32_t groupId = AStorage.NewGroupId();
            const std::int32_t customerId = AStorage.SaveInGroup(customer, groupId, 0);

            // Asked once per booking: every line names the same partner.
            std::int32_t partnerId = booking.partnerId;
            if (partnerId != 0 && ReadVermittler(partners, partnerId).Id() <= 0) {
                partnerId = 0;
            }
            for (ShopLine& line : booking.lines) {
                TOrder& order = *line.order;
                order.SetPartnerId(partnerId);
                order.Participant().SetOrganisationResolver(AStorage.Resolver());
                if (settings.mergeContactData &&
                    (order.VoucherId() < 1 || settings.mergeContactDataVoucher)) {
                    MergeContactData(order);
                }
                if (!line.meetingPlace.empty()) {
                    order.SetMeetingPointId(AStorage.GetMeetingPointId(line.meetingPlace));
                }
                order.SetCustomerId(customerId);
                const std::int32_t participantId =
                    AStorage.SaveInGroup(order.Participant(), groupId, customerId);
                order.SetParticipantId(participantId);
                AddOrder(std::move(line.order));
            }
        }
        ANumberBookings = OrdersCount();
        return true;
    } catch (const std::exception& e) {
        dm.LogDebugMsg("TOrdersOV.ParseJson", e.what());
        dm.LogException(std::string("TOrdersOV.ParseJson: ") + e.what());
        ANumberBookings = 0;
        return false;
    }
}

void TOrdersOV::DebugOutput(const Tdm_data& dm) const {
    std::string msg;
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
