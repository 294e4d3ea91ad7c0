#pragma once

#include <string>

#include "core/datamod.h"

namespace ov {

// What one housekeeping check did.
struct DynamicPricingCheck {
    enum class Outcome {
        NotDue,         // read the settings: nothing to do
        Done,           // ran the procedure and recorded when
        CouldNotCheck,  // the settings could not be read (no database, unreadable value)
        Failed,         // the procedure or the record failed
    };
    Outcome outcome = Outcome::NotDue;
    std::string problem;  // the database's or the value's message, for the summary

    // False only when the procedure or its record failed: a check that could not read its
    // settings lets the cycle go on as if nothing were due.
    bool ok() const { return outcome != Outcome::Failed; }
};

// Runs SP_DYNAMIC_PRICING_HOUSEKEEPING once a day when the school uses dynamic pricing in
// mode 1, and records when. Every problem is also shown with a self-closing warning.
DynamicPricingCheck checkDynamicPricingHousekeeping(Tdm_data& dm);

// Whether housekeeping is due at `now` for these settings (the last run as stored: ISO 8601,
// read as written, without time-zone conversion). Throws std::invalid_argument when the
// stored time cannot be read.
bool DynamicPricingDue(std::optional<int> useDynamicPricing, std::optional<int> mode,
                       const std::string& lastCalcIso, const LocalDateTime& now);

}  // namespace ov
