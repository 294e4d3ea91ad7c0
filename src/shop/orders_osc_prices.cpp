#include <cstdint>

#include "core/record_functions.h"
#include "shop/orders_osc.h"

// The OSC price steps are pure arithmetic: kept apart from the storing half so that the
// document fuzzer can run them without a database.

namespace ov {
namespace {

using db::Currency;

constexpr std::int64_t kHundredPercent = 100 * Currency::kFactor;

// `AAmount` × `APercentRaw` / 100, exact, rounded once.
Currency PercentOf(Currency AAmount, std::int64_t APercentRaw) {
    return MulDivRounded(AAmount, APercentRaw, kHundredPercent);
}

}  // namespace

void ApplyOscPrices(TOrder& AOrder, db::Currency AVatPercent) {
    const std::int64_t withVat = AddChecked(Currency::fromRaw(kHundredPercent), AVatPercent).raw();
    const Currency addonGross = PercentOf(AOrder.PriceAddonPerson(), withVat);
    const Currency gross = AddChecked(PercentOf(AOrder.PriceNoDiscount(), withVat), addonGross);
    AOrder.SetPriceAddonPerson(addonGross);
    AOrder.SetPriceNoDiscount(gross);
    Currency price = gross;
    if (AOrder.EarlyBirdDiscount() > Currency{}) {
        price = PercentOf(price, kHundredPercent - AOrder.EarlyBirdDiscount().raw());
    }
    if (AOrder.QuantityDiscount() > Currency{}) {
        price = PercentOf(price, kHundredPercent - AOrder.QuantityDiscount().raw());
    }
    AOrder.SetPrice(price);
}

}  // namespace ov
