#include <cstdint>
#include <limits>
#include <stdexcept>

#include "shop/orders_osc.h"

// The OSC price steps are pure arithmetic: kept apart from the storing half so that the
// document fuzzer can run them without a database.

namespace ov {
namespace {

using db::Currency;

__extension__ typedef __int128 Wide;

constexpr Wide kHundredPercent = 100 * Currency::kFactor;

// n / d rounded half to even; d > 0.
Currency DivideRounded(Wide n, Wide d) {
    Wide q = n / d;
    const Wide r = n % d;
    const Wide twice = (r < 0 ? -r : r) * 2;
    if (twice > d || (twice == d && q % 2 != 0)) {
        q += n < 0 ? -1 : 1;
    }
    if (q > std::numeric_limits<std::int64_t>::max() ||
        q < std::numeric_limits<std::int64_t>::min()) {
        throw std::overflow_error("amount beyond the currency range");
    }
    return Currency::fromRaw(static_cast<std::int64_t>(q));
}

// `AAmount` × `APercent` / 100, exact, rounded once.
Currency PercentOf(Currency AAmount, Wide APercentRaw) {
    return DivideRounded(static_cast<Wide>(AAmount.raw()) * APercentRaw, kHundredPercent);
}

Currency Sum(Currency a, Currency b) {
    return DivideRounded(static_cast<Wide>(a.raw()) + b.raw(), 1);
}

}  // namespace

void ApplyOscPrices(TOrder& AOrder, db::Currency AVatPercent) {
    const Wide withVat = kHundredPercent + AVatPercent.raw();
    const Currency addonGross = PercentOf(AOrder.PriceAddonPerson(), withVat);
    const Currency gross = Sum(PercentOf(AOrder.PriceNoDiscount(), withVat), addonGross);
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
