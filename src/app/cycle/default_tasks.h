#pragma once

#include "app/cycle/check_cycle.h"

namespace ov {

// The tasks this version of the program has, bound to the data module.
CycleTasks DefaultCycleTasks(Tdm_data& dm);

// Writes the summary as JSON to `file` (replaced as a whole, so a monitor never reads half).
void WriteCycleSummary(const CycleSummary& summary, const std::filesystem::path& file);

}  // namespace ov
