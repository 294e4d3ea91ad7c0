#pragma once

// The platform's description of a sold voucher product, as far as a reservation records it.

#include <cstdint>
#include <string>

namespace ov {

class TCouponProduct {
public:
    std::int32_t ID = 0;
    std::string Name;
    std::int32_t DurationDays = 0;
    std::int32_t DurationHalfDays = 0;
    double DurationHours = 0;
    std::int32_t NextDays = 0;
    std::int32_t AmountPersons = 0;
    std::int32_t AmountPieces = 0;

    bool operator==(const TCouponProduct&) const = default;
};

}  // namespace ov
