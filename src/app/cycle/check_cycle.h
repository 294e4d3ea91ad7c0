#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/cycle/cycle_summary.h"
#include "app/cycle/internet_check.h"
#include "core/datamod.h"
#include "platform/platform_export.h"

namespace ov {

// A task of the cycle: fills its step (state, outcome, counts). An exception that leaves a
// task ends the cycle, as an error no task handled.
using CycleTask = std::function<void(TaskReport&)>;

// What the cycle calls. A task left empty is not available in this version: its step is
// reported "absent" when its switch is on, never pretended.
struct CycleTasks {
    // Runs before anything else; throws when its database cannot be reached, which keeps
    // the cycle from starting.
    CycleTask MaintenanceSql;
    CycleTask CheckOnlineOrdersOV;
    CycleTask CheckPlatformBookings;
    CycleTask CheckOnlineOrdersOSC;
    std::function<void(TKadenzosType, TaskReport&)> ExportKadenzos;
    CycleTask ExportDeletedParticipants;
    CycleTask CheckCancellations;
    CycleTask CheckKeyFigures;
    CycleTask CheckPlarvo;
    CycleTask CheckTransfer;
    CycleTask CheckSwissSnowsports;
    // Not steps of the cycle: the tray menu's "Länder" and "Kadenzos Werbung", and the daily
    // advertisement event and the program start.
    CycleTask CheckCountries;
    CycleTask CheckKadenzosAdvertisement;
    std::function<void()> FetchKadenzosAdvertisement;
    // Connects the mailbox with the INI's POP settings and returns the number of waiting
    // messages; throws when the connection or the login fails.
    std::function<std::int64_t()> ConnectMailbox;
    std::function<void(std::int64_t messageCount, TaskReport&)> ProcessMailbox;
    // Leaves the mailbox (after ProcessMailbox or a failure); must not throw.
    std::function<void()> DisconnectMailbox;
};

// One pass over every import and export task in their fixed order, each behind its switch.
class CheckCycle {
public:
    CheckCycle(Tdm_data& dm, CycleTasks tasks, InternetCheck::Sleep sleep = {});

    // Told true when a cycle starts and false when it ends (the tray icon).
    std::function<void(bool active)> CallBack;
    // The cycle timer: disabled while a cycle runs, enabled again afterwards, whatever
    // ended the cycle.
    std::function<void(bool enabled)> EnableTimer;

    CycleSummary Check();

    InternetCheck& internet() { return internet_; }

private:
    TaskReport& step(CycleSummary& s, const std::string& name);
    void run(CycleSummary& s, const std::string& name, bool guard, const CycleTask& task,
             const char* perfLabel, bool perfOnlyWhenRun = false);
    void runTasks(CycleSummary& s);
    void partnerExports(CycleSummary& s);
    bool setting(const char* section, const char* ident);

    Tdm_data& dm_;
    CycleTasks tasks_;
    InternetCheck internet_;
};

}  // namespace ov
