/*
 * Drives the core synchronisation runs from a GUI-thread timer. Each tick builds a setup from the
 * cached source and starts a run on FCoreSyncThread, then queues a task-thread job that refreshes
 * that cache and may run the scheduled export; sourceLock_ guards the cache between the two
 * threads. When a run ends, its interval returns to the GUI thread through a queued call and may
 * reset the timer.
 */
#include "app/gui/core_sync_timer.h"

#include "app/gui/email_handler.h"
#include "core/datamod.h"
#include "core/settings.h"
#include "core/sync/scheduled_export.h"

namespace ov::app {

CoreSyncTimer::CoreSyncTimer(Tdm_data& dm, Tf_emailHandler& handler)
    : dm_(dm),
      handler_(handler),
      t_ovcore(
          handler.attachTimer("t_ovcore", kCoreSyncFirstInterval, [this] { t_ovcoreTimer(); })),
      // Made while the handler starts, before the task thread's first job.
      source_(ReadCoreSyncSource(dm)) {}

CoreSyncTimer::~CoreSyncTimer() {
    // shutDown comes first, so no tick starts a new run while this waits.
    shutDown();
    FCoreSyncThread.Wait();
}

void CoreSyncTimer::shutDown() {
    t_ovcore->stop();
    FCoreSyncThread.Close();
}

void CoreSyncTimer::t_ovcoreTimer() {
    try {
        if (!FCoreSyncThread.Running()) {
            CoreSyncSetup setup;
            {
                std::lock_guard lock(sourceLock_);
                setup = MakeCoreSyncSetup(source_);
            }
            // The end callback runs on the run's thread; the queued invokeMethod moves
            // CoreSyncThreadTerminated onto this object's thread, where the timer lives.
            FCoreSyncThread.Start(std::move(setup), [this](int interval) {
                QMetaObject::invokeMethod(
                    this, [this, interval] { CoreSyncThreadTerminated(interval); },
                    Qt::QueuedConnection);
            });
        }
    } catch (const std::exception& e) {
        // On the GUI thread: nothing may leave the tick.
        dm_.global.LogCoreSync("ERR", "Tf_emailHandler.t_ovcoreTimer", e.what());
    }
    // Queued even when a run was already in progress or starting one threw.
    Tdm_data& dm = dm_;
    handler_.runTask("CoreSync", [this, &dm] {
        CoreSyncSource source = ReadCoreSyncSource(dm);
        {
            std::lock_guard lock(sourceLock_);
            source_ = std::move(source);
        }
        if (VarToBool(dm.GetSettingFromSkischool("EXPORT", "manualCSVExport", false)) &&
            RunScheduledExport(dm)) {
            // The flag is cleared only when the export succeeded, so a failed export is tried
            // again at the next tick.
            dm.SetSettingForSkischool("EXPORT", "manualCSVExport", "0");
        }
    });
}

void CoreSyncTimer::CoreSyncThreadTerminated(int exportInterval) {
    const int current = t_ovcore->interval();
    try {
        // setInterval restarts an active QTimer, so it is called only when the interval really
        // changes.
        const int next = CoreSyncTimerInterval(current, exportInterval, dm_.global);
        if (next != current) {
            t_ovcore->setInterval(next);
        }
    } catch (const std::exception& e) {
        handler_.log("Tf_emailHandler.CoreSyncThreadTerminated", e.what());
    }
}

}  // namespace ov::app
