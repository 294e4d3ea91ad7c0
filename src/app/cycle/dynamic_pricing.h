#pragma once

#include "core/datamod.h"

namespace ov {

// Runs SP_DYNAMIC_PRICING_HOUSEKEEPING once a day when the school uses dynamic pricing in
// mode 1, and records when. False when the procedure or the record failed (reported with a
// self-closing warning); true when nothing was due or all went well.
bool checkDynamicPricingHousekeeping(Tdm_data& dm);

// Whether housekeeping is due at `now` for these settings (the last run as stored: ISO 8601,
// read as written, without time-zone conversion). Throws std::invalid_argument when the
// stored time cannot be read.
bool DynamicPricingDue(std::optional<int> useDynamicPricing, std::optional<int> mode,
                       const std::string& lastCalcIso, const LocalDateTime& now);

}  // namespace ov
