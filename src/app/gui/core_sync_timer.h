#pragma once

#include <QObject>
#include <QTimer>

#include <mutex>

#include "coresync/core_sync.h"

namespace ov {
class Tdm_data;
}

namespace ov::app {

class Tf_emailHandler;

// The timer t_ovcore: every tick starts one core synchronisation run on its own thread unless
// one is in progress, and runs a scheduled CSV export the main application asked for. When a
// run ends, the timer takes over the interval the service sent (at least 10000 ms).
//
// A tick starts the run itself, even while a long cycle occupies the task thread: it takes
// what the run needs from a copy of the data module's values, made at start and refreshed by
// the task thread (which owns the data module) at every tick, so that changed settings reach
// the run after the next one. The run shares nothing with the task thread but the line logs;
// the scheduled CSV export is a job on the task thread.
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
    std::mutex sourceLock_;
    CoreSyncSource source_;  // guarded by sourceLock_
    CoreSyncThread FCoreSyncThread;
};

}  // namespace ov::app
