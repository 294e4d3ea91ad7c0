#pragma once

#include <filesystem>
#include <functional>
#include <ostream>

#include "app/cycle/cycle_summary.h"
#include "core/stop.h"

namespace ov {
class Tdm_data;
}

namespace ov {

// `ov_import check`: one cycle on the data folder `data`, between the benchmark-log lines of
// the program's start and end, as the tray and the service write them. The summary goes to
// last_cycle.json, also when the cycle cannot start (no configuration, an INI file that
// cannot be read), so that an older summary never stands for this run; without the data
// folder there is nowhere to write it. Problems with the INI's secrets and with writing the
// summary go to `err`. `stop` ends the cycle before its next step and aborts its waits;
// `atEnd` runs on the data module after the cycle (and its closing line). Never throws.
CycleSummary RunCheckCommand(const std::filesystem::path& data, bool debug, std::ostream& err,
                             const StopToken& stop = {},
                             const std::function<void(Tdm_data&)>& atEnd = {});

}  // namespace ov
