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
          handler.attachTimer("t_ovcore", kCoreSyncFirstInterval, [this] { t_ovcoreTimer(); })) {}

CoreSyncTimer::~CoreSyncTimer() {
    shutDown();
    FCoreSyncThread.Wait();
}

void CoreSyncTimer::shutDown() {
    t_ovcore->stop();
    FCoreSyncThread.Close();
}

void CoreSyncTimer::t_ovcoreTimer() {
    Tdm_data& dm = dm_;
    handler_.runTask("CoreSync", [this, &dm] {
        if (!FCoreSyncThread.Running()) {
            FCoreSyncThread.Start(MakeCoreSyncSetup(dm), [this](int interval) {
                QMetaObject::invokeMethod(
                    this, [this, interval] { CoreSyncThreadTerminated(interval); },
                    Qt::QueuedConnection);
            });
        }
        if (VarToBool(dm.GetSettingFromSkischool("EXPORT", "manualCSVExport", false)) &&
            RunScheduledExport(dm)) {
            dm.SetSettingForSkischool("EXPORT", "manualCSVExport", "0");
        }
    });
}

void CoreSyncTimer::CoreSyncThreadTerminated(int exportInterval) {
    const int current = t_ovcore->interval();
    try {
        const int next = CoreSyncTimerInterval(current, exportInterval, dm_.global);
        if (next != current) {
            t_ovcore->setInterval(next);
        }
    } catch (const std::exception& e) {
        handler_.log("Tf_emailHandler.CoreSyncThreadTerminated", e.what());
    }
}

}  // namespace ov::app
