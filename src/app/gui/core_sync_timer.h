#pragma once

#include <QObject>
#include <QTimer>

#include "core/sync/core_sync.h"

namespace ov {
class Tdm_data;
}

namespace ov::app {

class Tf_emailHandler;

// The timer t_ovcore: every tick starts one core synchronisation run on its own thread unless
// one is in progress, and runs a scheduled CSV export the main application asked for. When a
// run ends, the timer takes over the interval the service sent (at least 10000 ms).
//
// The run's setup is taken from the data module on the task thread (which owns it); the run
// itself shares nothing with the task thread but the line logs.
class CoreSyncTimer : public QObject {
    Q_OBJECT
public:
    CoreSyncTimer(Tdm_data& dm, Tf_emailHandler& handler);
    // Waits for a run in progress, which was asked to end at its next step.
    ~CoreSyncTimer() override;

    void t_ovcoreTimer();
    // On the GUI thread, after a run ended with the service's interval.
    void CoreSyncThreadTerminated(int exportInterval);
    // The program ends: no more ticks, a run in progress ends at its next step.
    void shutDown();

    QTimer* timer() const { return t_ovcore; }
    CoreSyncThread& thread() { return FCoreSyncThread; }

private:
    Tdm_data& dm_;
    Tf_emailHandler& handler_;
    QTimer* t_ovcore;
    CoreSyncThread FCoreSyncThread;
};

}  // namespace ov::app
