/*
 * Runs one check cycle on a data folder and stores its summary. RunCheckCommand first requires the
 * folder to be a directory, then calls RunCycle and writes the resulting summary to
 * last_cycle.json, reporting only a write failure on `err`. RunCycle requires ov_import.ini,
 * builds the data module with the stop token and debug mode, and wraps a CheckCycle between two
 * benchmark lines before calling `atEnd`. Any std::exception from building the module, the cycle
 * or `atEnd` turns into a not-started summary carrying the message.
 */
#include "app/cycle/check_command.h"

#include "app/cycle/check_cycle.h"
#include "app/cycle/default_tasks.h"
#include "core/date_functions.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

// Only the start time and the reason are set; every other field stays as a default-constructed
// CycleSummary has it.
CycleSummary NotStarted(const std::string& reason) {
    CycleSummary s;
    s.startedAt = DateTimeToISO(SystemClock().now());
    s.endReason = reason;
    return s;
}

// The start and end lines are for the school's statistics; a log that cannot be written must
// not keep the cycle from running (the cycle reports a full disk itself).
void Benchmark(Tdm_data& dm, const char* source, const char* text) noexcept {
    try {
        dm.global.LogBenchmark("INFO", source, text);
    } catch (const std::exception& e) {
        dm.LogException(std::string("log_benchmark.txt: ") + e.what());
    }
}

CycleSummary RunCycle(const fs::path& data, bool debug, std::ostream& err, const StopToken& stop,
                      const std::function<void(Tdm_data&)>& atEnd) {
    const fs::path iniPath = data / "ov_import.ini";
    std::error_code ec;
    // With `ec`, exists reports an error as false instead of throwing, so a folder that cannot be
    // checked counts as having no configuration.
    if (!fs::exists(iniPath, ec)) {
        return NotStarted("no configuration: " + iniPath.string() + " does not exist");
    }
    try {
        Tdm_data dm(data);
        dm.setStopToken(stop);
        dm.global.setDebugMode(debug);
        // A configuration problem is shown and logged, but the cycle still runs.
        if (!dm.configProblem().empty()) {
            err << dm.configProblem() << "\n";
            dm.LogException(dm.configProblem());
        }
        Benchmark(dm, "Tf_import.FormCreate", "OV Import Opened");
        CycleSummary summary;
        {
            CheckCycle cycle(dm, DefaultCycleTasks(dm));
            summary = cycle.Check();
        }
        Benchmark(dm, "Tf_import.FormDestroy", "OV Import Closed");
        if (atEnd) {
            atEnd(dm);
        }
        return summary;
    } catch (const std::exception& e) {
        // This also catches an exception thrown by `atEnd`, so a finished cycle's summary is
        // replaced by a not-started one.
        return NotStarted(e.what());
    }
}

}  // namespace

CycleSummary RunCheckCommand(const fs::path& data, bool debug, std::ostream& err,
                             const StopToken& stop, const std::function<void(Tdm_data&)>& atEnd) {
    std::error_code ec;
    if (!fs::is_directory(data, ec)) {
        // The second exists call only picks the wording: for example, a plain file at `data` gives
        // "is not a folder".
        return NotStarted("no data folder: " + data.string() +
                          (fs::exists(data, ec) ? " is not a folder" : " does not exist"));
    }
    CycleSummary summary = RunCycle(data, debug, err, stop, atEnd);
    // A summary that cannot be written is reported on `err`; the summary is still returned.
    try {
        WriteCycleSummary(summary, data / "last_cycle.json");
    } catch (const std::exception& e) {
        err << "ov_import: " << e.what() << "\n";
    }
    return summary;
}

}  // namespace ov
