#include "shop/orders_ov_parse.h"

#include <string>
#include <utility>
#include <variant>

#include "booking/participant_storage.h"
#include "booking/reservation_lookups.h"
#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/settings.h"

namespace ov {
namespace {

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

}  // namespace ov
