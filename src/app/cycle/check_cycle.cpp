/*
 * Runs one pass of the import and export tasks and records each as a TaskReport in a CycleSummary.
 * Check runs the maintenance SQL first and counts the cycle as started only if that succeeds. It
 * then signals CallBack, disables the timer and hands over to runTasks, which walks the steps in a
 * fixed order. Most steps go through run, which applies a step's switch, handles an absent task,
 * times the task and writes the performance log. An exception that leaves a task ends runTasks and
 * comes back to Check. Check records it, shows a warning unless it came from a stop request, and
 * always disconnects the mailbox, clears CallBack and re-enables the timer.
 */
#include "app/cycle/check_cycle.h"

#include <array>
#include <system_error>

#include "app/cycle/dynamic_pricing.h"
#include "core/date_functions.h"
#include "core/ini_file.h"
#include "core/main_connection.h"
#include "core/settings.h"

namespace ov {
namespace {

using Clock_ = std::chrono::steady_clock;

// Steady-clock milliseconds as a double, so step durations do not depend on the data module's
// clock.
double msSince(Clock_::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock_::now() - start).count();
}

// Outcome of a step whose switch is on but whose task is empty.
constexpr const char* kNotAvailable = "not available in this version";

// The steps behind the main connection, in the order partnerExports runs them.
constexpr std::array kPartnerSteps = {"ExportKadenzos(journal)",     "ExportKadenzos(reservation)",
                                      "ExportKadenzos(participant)", "ExportDeletedParticipants",
                                      "ExportKadenzos(hotel)",       "ExportKadenzos(supplier)",
                                      "ExportKadenzos(employee)",    "CheckCancellations"};

// The warning's first line says what kind of thing failed: a file that cannot be read or
// written (full disk, read-only INI) is no connection problem. The message that follows
// names the file and the system's reason.
std::string LeadText(const std::exception& e) {
    // IniFileError and std::system_error get the file-access heading; every other exception,
    // including database errors, gets the connection heading.
    if (dynamic_cast<const IniFileError*>(&e) != nullptr ||
        dynamic_cast<const std::system_error*>(&e) != nullptr) {
        return "Fehler beim Dateizugriff\r\n";
    }
    return "Fehler beim Verbindungsaufbau\r\n";
}

}  // namespace

CheckCycle::CheckCycle(Tdm_data& dm, CycleTasks tasks, InternetCheck::Sleep sleep)
    : dm_(dm), tasks_(std::move(tasks)), internet_(dm, std::move(sleep)) {}

// ThrowIfStopped runs before the push, so a stop adds no report for the step it prevents. The
// returned reference points into s.steps and is invalidated by the next push_back, so it must not
// be kept across another step() call.
TaskReport& CheckCycle::step(CycleSummary& s, const std::string& name) {
    // A stop request ends the cycle before its next step; the step it interrupted said so.
    ThrowIfStopped(dm_.stopToken(), "stopped on request before " + name);
    s.steps.push_back({});
    s.steps.back().name = name;
    return s.steps.back();
}

// Switch off gives Skipped; switch on with an empty task gives Absent; otherwise the task runs. A
// throwing task is marked Failed with its time and rethrown, so it writes no performance line.
void CheckCycle::run(CycleSummary& s, const std::string& name, bool guard, const CycleTask& task,
                     const char* perfLabel, bool perfOnlyWhenRun) {
    TaskReport& r = step(s, name);
    const auto start = Clock_::now();
    if (!guard) {
        r.state = TaskReport::State::Skipped;
    } else if (!task) {
        r.state = TaskReport::State::Absent;
        r.outcome = kNotAvailable;
    } else {
        r.state = TaskReport::State::Ran;
        try {
            task(r);
        } catch (...) {
            r.state = TaskReport::State::Failed;
            r.milliseconds = msSince(start);
            throw;
        }
    }
    r.milliseconds = msSince(start);
    // Failed counts as run because tasks may set Failed themselves without throwing, as the
    // dynamic pricing step does.
    const bool ran = r.state == TaskReport::State::Ran || r.state == TaskReport::State::Failed;
    // With perfOnlyWhenRun false, a switched-off step still logs with ran=false; with true, such
    // as CheckTransfer, it logs nothing.
    if (perfLabel != nullptr && (ran || !perfOnlyWhenRun)) {
        dm_.global.LogPerformance(perfLabel, ran, r.milliseconds);
    }
}

bool CheckCycle::setting(const char* section, const char* ident) {
    // The setting falls back to false, and VarToBool falls back to false when the value is not a
    // boolean.
    return VarToBool(dm_.GetSettingFromSkischool(section, ident, false), false);
}

CycleSummary CheckCycle::Check() {
    CycleSummary s;
    const auto cycleStart = Clock_::now();
    // The start time comes from the data module's clock, while all durations use the steady clock.
    s.startedAt = DateTimeToISO(dm_.clock().now());

    // Before the guard: a maintenance script whose database cannot be reached (or a log that
    // cannot be written) keeps the whole cycle from starting, and the timer stays as it was.
    try {
        // This log line is inside the try, so failing to write it also keeps the cycle from
        // starting.
        dm_.global.LogPerformance("#######Start Performance-Log (Tf_emailhandler.Check)", false, 0);
        // An empty MaintenanceSql task is reported Absent and does not keep the cycle from
        // starting.
        run(s, "MaintenanceSql", true, tasks_.MaintenanceSql, nullptr);
    } catch (const std::exception& e) {
        s.started = false;
        s.endReason = e.what();
        // The list is empty when the failure came before the maintenance step was added.
        if (!s.steps.empty()) {
            s.steps.back().outcome = e.what();
        }
        s.milliseconds = msSince(cycleStart);
        return s;
    }
    s.started = true;
    if (CallBack) {
        CallBack(true);
    }
    if (EnableTimer) {
        EnableTimer(false);
    }
    try {
        runTasks(s);
    } catch (const Cancelled& e) {
        s.endedEarly = true;
        s.endReason = e.what();
        if (!s.steps.empty() && s.steps.back().outcome.empty()) {
            s.steps.back().outcome = e.what();
        }
    } catch (const std::exception& e) {
        s.endedEarly = true;
        s.endReason = e.what();
        if (!s.steps.empty() && s.steps.back().outcome.empty()) {
            s.steps.back().outcome = e.what();
        }
        dm_.TimeMessage(LeadText(e) + e.what(), DlgType::Warning, Buttons::Ok, 5000, mrOk);
    }
    // This also runs when the mailbox step threw. On a normal run it is the second call, after the
    // one at the end of runTasks.
    if (tasks_.DisconnectMailbox) {
        tasks_.DisconnectMailbox();
    }
    if (CallBack) {
        CallBack(false);
    }
    if (EnableTimer) {
        EnableTimer(true);
    }
    s.milliseconds = msSince(cycleStart);
    return s;
}

void CheckCycle::runTasks(CycleSummary& s) {
    {
        // Handled inline because a failed probe asks the user. The answer mrNo ends the cycle
        // without an exception: endedEarly is set, no warning is shown, and no later step appears
        // in the summary. Any other answer, including the dialog's default mrYes, continues with
        // "; tried anyway" appended.
        TaskReport& r = step(s, "Internet");
        const auto start = Clock_::now();
        r.state = TaskReport::State::Ran;
        if (!internet_.IsInternetAvailable()) {
            r.outcome = "no answer from the probe URLs";
            const int answer = dm_.TimeMessage(
                "Es konnte keine Verbindung zum Internet hergestellt werden.\r\nTrotzdem "
                "probieren?",
                DlgType::Warning, Buttons::YesNo, 5000, mrYes);
            if (answer == mrNo) {
                r.milliseconds = msSince(start);
                s.endedEarly = true;
                s.endReason = "no internet connection; the cycle was not continued";
                return;
            }
            r.outcome += "; tried anyway";
        }
        r.milliseconds = msSince(start);
    }

    // This lambda is never empty, so the step is never Absent. It has no performance label.
    // CouldNotCheck and Failed mark the step Failed without throwing, so the cycle continues.
    run(
        s, "DynamicPricingHousekeeping", true,
        [&](TaskReport& r) {
            const DynamicPricingCheck c = checkDynamicPricingHousekeeping(dm_);
            switch (c.outcome) {
                case DynamicPricingCheck::Outcome::NotDue:
                    r.outcome = "not due";
                    break;
                case DynamicPricingCheck::Outcome::Done:
                    r.outcome = "prices recalculated";
                    break;
                case DynamicPricingCheck::Outcome::CouldNotCheck:
                    // The cycle goes on as if nothing were due, but the step did not do its work.
                    r.state = TaskReport::State::Failed;
                    r.outcome = "could not check: " + c.problem;
                    break;
                case DynamicPricingCheck::Outcome::Failed:
                    r.state = TaskReport::State::Failed;
                    r.outcome = "Unsuccessful update of dynamic prices! " + c.problem;
                    dm_.global.LogBenchmark("ERR", "TGlobal.checkDynamicPricingHousekeeping",
                                            "Unsuccessful update of dynamic prices!");
                    break;
            }
        },
        nullptr);

    // The switches come from the data module's flags, not from the settings table.
    run(s, "CheckOnlineOrdersOV", dm_.importShopOV, tasks_.CheckOnlineOrdersOV,
        "CheckOnlineOrdersOV");
    run(s, "CheckPlatformBookings", dm_.importPlatformOV, tasks_.CheckPlatformBookings,
        "CheckPlatformBookings");
    run(s, "CheckOnlineOrdersOSC", dm_.importShopOSC, tasks_.CheckOnlineOrdersOSC,
        "CheckOnlineOrdersOSC");

    {
        TaskReport& r = step(s, "ConnectDB");
        // On success, `disconnect` lives for the rest of this branch, so its destructor runs after
        // partnerExports, also when partnerExports throws.
        if (dm_.ConnectDB("ski")) {
            r.state = TaskReport::State::Ran;
            const MainConnection disconnect(dm_);
            partnerExports(s);
        } else {
            r.state = TaskReport::State::Failed;
            r.outcome = dm_.lastConnectError();
            dm_.TimeMessage("Keine Verbindung zum Datenbank - Server möglich!", DlgType::Warning,
                            Buttons::Ok, 5000, mrOk);
            // Their switches live in the database: none of them could even be asked.
            for (const char* name : kPartnerSteps) {
                TaskReport& skipped = step(s, name);
                skipped.outcome = "not run: no database connection";
            }
        }
    }

    run(s, "CheckKeyFigures", true, tasks_.CheckKeyFigures, "CheckKeyFigures");
    run(s, "CheckPlarvo", true, tasks_.CheckPlarvo, "CheckPlarvo");
    run(s, "CheckTransfer", dm_.importResForm && dm_.importResFormExport, tasks_.CheckTransfer,
        "CheckTransfer", true);
    {
        // Only the database being away is passed over here: it is already reported, and the
        // mailbox and the update time after this step do not need it. A setting that cannot
        // be read on a reachable database ends the cycle like any other error.
        std::unique_ptr<db::Connection> conn;
        try {
            // Only a failure to open the connection is absorbed. It is logged as a debug message,
            // the step is recorded with the reason, and the task is not run.
            conn = dm_.CreateDefaultConnection();
        } catch (const std::exception& e) {
            dm_.LogDebugMsg("Check_SWISSSNOWSPORTS_Exception.Message", e.what());
            TaskReport& r = step(s, "CheckSwissSnowsports");
            r.outcome = std::string("switch not read: ") + e.what();
        }
        if (conn) {
            bool swiss = false;
            try {
                swiss = VarToBool(
                    ReadSetting(*conn, "SWISSSNOWSPORTS", "exportSwissSnowsports", false), false);
            } catch (const std::exception&) {
                step(s, "CheckSwissSnowsports").state = TaskReport::State::Failed;
                throw;
            }
            // The connection is closed before the task runs; run then adds this step's only
            // report.
            conn.reset();
            run(s, "CheckSwissSnowsports", swiss, tasks_.CheckSwissSnowsports,
                "CheckSwissSnowsports");
        }
    }

    {
        TaskReport& r = step(s, "Mailbox");
        const auto start = Clock_::now();
        if (!(dm_.importResForm && dm_.importResFormImport)) {
            r.state = TaskReport::State::Skipped;
        } else if (!tasks_.ConnectMailbox) {
            r.state = TaskReport::State::Absent;
            r.outcome = kNotAvailable;
        } else {
            // If ConnectMailbox throws, the step stays Failed without a duration, and Check fills
            // in its outcome.
            r.state = TaskReport::State::Failed;  // until the connection is made
            const std::int64_t n = tasks_.ConnectMailbox();
            r.state = TaskReport::State::Ran;
            r.counts["messagesWaiting"] = n;
            // Example: n=0 leaves the step Ran with messagesWaiting 0 and no performance line. n=3
            // without ProcessMailbox gives Absent with "3 waiting; processing not available in
            // this version".
            if (n >= 1) {
                if (tasks_.ProcessMailbox) {
                    tasks_.ProcessMailbox(n, r);
                } else {
                    // Counted, but not one of them was read: the step's work is not done.
                    r.state = TaskReport::State::Absent;
                    r.outcome = std::to_string(n) + " waiting; processing " + kNotAvailable;
                }
                // This line is logged whenever messages were waiting, whether or not they were
                // processed.
                dm_.global.LogPerformance("ProcessMailbox", true, msSince(start));
            }
        }
        r.milliseconds = msSince(start);
    }
    if (tasks_.DisconnectMailbox) {
        tasks_.DisconnectMailbox();
    }

    {
        TaskReport& r = step(s, "SetLastUpdateTime");
        // The time uses the data module's short date and long time formats, and its clock.
        const std::string now = FormatDateTime(
            dm_.formatSettings.shortDateFormat + " " + dm_.formatSettings.longTimeFormat,
            dm_.clock().now(), dm_.formatSettings);
        // If SetLastUpdateTime throws, the step stays Failed; otherwise the outcome is the written
        // time.
        r.state = TaskReport::State::Failed;  // until the INI file has it
        dm_.SetLastUpdateTime(now);
        r.state = TaskReport::State::Ran;
        r.outcome = now;
    }
}

void CheckCycle::partnerExports(CycleSummary& s) {
    // The journal switch also guards reservation, and the participant switch also guards deleted
    // participants. The hotel and supplier switches are read only when their run calls evaluate
    // their arguments.
    const bool journal = setting("ONLINE_SHOP", "EcommerceKadenzosExportJournal");
    const bool employee = setting("ONLINE_SHOP", "EcommerceKadenzosExportEmployee");
    const bool participant = setting("ONLINE_SHOP", "EcommerceKadenzosExportParticipant");
    auto exportOf = [&](TKadenzosType kind) -> CycleTask {
        // When ExportKadenzos is empty, each of its steps gets an empty task and so is reported
        // Absent instead of calling an empty function.
        if (!tasks_.ExportKadenzos) {
            return {};
        }
        return [this, kind](TaskReport& r) { tasks_.ExportKadenzos(kind, r); };
    };
    run(s, "ExportKadenzos(journal)", journal, exportOf(TKadenzosType::journal),
        "TPlatformExport.ExportKadenzos(TKadenzosType.journal)");
    run(s, "ExportKadenzos(reservation)", journal, exportOf(TKadenzosType::reservation),
        "TPlatformExport.ExportKadenzos(TKadenzosType.reservation)");
    run(s, "ExportKadenzos(participant)", participant, exportOf(TKadenzosType::participant),
        "TPlatformExport.ExportKadenzos(TKadenzosType.participant)");
    run(s, "ExportDeletedParticipants", participant, tasks_.ExportDeletedParticipants,
        "TPlatformExport.ExportDeletedParticipants");
    run(s, "ExportKadenzos(hotel)", setting("ONLINE_SHOP", "EcommerceKadenzosExportHotel"),
        exportOf(TKadenzosType::hotel), "TPlatformExport.ExportKadenzos(TKadenzosType.hotel)");
    run(s, "ExportKadenzos(supplier)", setting("ONLINE_SHOP", "EcommerceKadenzosExportSupplier"),
        exportOf(TKadenzosType::supplier),
        "TPlatformExport.ExportKadenzos(TKadenzosType.supplier)");
    run(s, "ExportKadenzos(employee)", employee, exportOf(TKadenzosType::employee),
        "TPlatformExport.ExportKadenzos(TKadenzosType.employee)");
    // Only this step's own errors are shown and passed over.
    try {
        // A stop request is rethrown so that it still ends the cycle. Any other error has already
        // been marked Failed by run; it gets the message as its outcome and an error dialog, and
        // runTasks continues with the next step.
        run(s, "CheckCancellations", dm_.importPlatformOV, tasks_.CheckCancellations,
            "CheckCancellations");
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        s.steps.back().outcome = e.what();
        dm_.TimeMessage(e.what(), DlgType::Error, Buttons::Ok, 5000, mrOk);
    }
}

}  // namespace ov
