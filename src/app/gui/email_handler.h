#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cycle/check_cycle.h"
#include "app/gui/scheduler.h"
#include "app/gui/task_runner.h"
#include "core/datamod.h"
#include "statistics/benchmark_export.h"

namespace ov::app {

class CoreSyncTimer;

// Owns the timers and the task thread, and runs the check cycle on it. Qt Core only: the tray
// agent and the headless service both use it.
//
// Thread rule: after start() the data module belongs to the task thread. Everything that reads
// or changes it (a cycle, a menu task, the settings dialog's reading and writing) goes through
// runTask; the GUI thread only logs through log().
class Tf_emailHandler : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool printSummaries = false;  // each cycle's summary to standard output (a service's log)
        InternetCheck::Sleep sleep;   // the pause between probe URLs; tests make it instant
    };

    Tf_emailHandler(Tdm_data& dm, CycleTasks tasks, Options options, QObject* parent = nullptr);
    ~Tf_emailHandler() override;

    // Reads the intervals, arms the timers and writes the start line. Call once, after wiring.
    void start();

    // Queues one check cycle; `source` says who asked (for the log).
    TaskRunner::Queued Check(const std::string& source);
    // Queues a task on the task thread (see TaskRunner::submit).
    TaskRunner::Queued runTask(const std::string& name, TaskRunner::Job job);
    // A status-log line from any thread.
    void log(const std::string& identifier, const std::string& text);

    // The cycle timer t_pop. Disabled: no tick; a cycle asked for otherwise still runs and
    // enables it again at its end. An interval of 0 never ticks.
    bool timerEnabled() const { return timerEnabled_; }
    void setTimerEnabled(bool enabled);
    int timerIntervalMs() const { return intervalMs_; }
    bool timerTicking() const { return t_pop.isActive(); }

    // The tasks this version has (an empty one is not available).
    const CycleTasks& tasks() const { return tasks_; }

    // The daily advertisement event (weekdays 12:19:00).
    DailyWeekdayEvent& advertisementEvent() { return advertisementEvent_; }
    // Fetches the advertisement opt-ins on the task thread; empty until that task exists, and
    // then the event and the start-up rule only log that it is not available.
    std::function<void()> FetchKadenzosAdvertisement;

    // Where the core-synchronisation timer (t_ovcore) and the benchmark timers attach: a timer
    // on the GUI thread that is stopped when the program ends. The caller may change its
    // interval later.
    QTimer* attachTimer(const QString& name, int intervalMs, std::function<void()> onTick);

    // Ends the program's work: stops the timers, drops waiting requests, lets a running task
    // end, closes the main connection and writes the closing line; then emits finished().
    void shutDown();
    bool shuttingDown() const { return stopping_; }
    // The core synchronisation timer, once start() made it.
    CoreSyncTimer* coreSync() const { return coreSync_.get(); }

signals:
    // The cycle's CallBack: true when a cycle starts, false when it ends (on the GUI thread).
    void activeChanged(bool active);
    void timerEnabledChanged(bool enabled);
    // After each cycle, with the exit code of its summary.
    void cycleDone(int exitCode);
    void finished();

private:
    void runCycle();
    void onAdvertisementEvent();

    Tdm_data& dm_;
    CycleTasks tasks_;
    Options options_;
    CheckCycle cycle_;  // task thread only
    QTimer t_pop;
    int intervalMs_ = 0;
    bool timerEnabled_ = true;
    bool stopping_ = false;
    DailyWeekdayEvent advertisementEvent_;
    std::vector<QTimer*> attached_;
    std::unique_ptr<CoreSyncTimer> coreSync_;  // t_ovcore and its run; made by start()
    // The nightly benchmark export: t_benchmark ticks the schedule on the task thread, which
    // arms t_benchmarkCountdown here; both made by start().
    SystemRandomSource benchmarkRandom_;
    std::unique_ptr<BenchmarkSchedule> benchmarkSchedule_;
    QTimer* benchmarkCountdown_ = nullptr;
    void startBenchmarkTimers();
    std::unique_ptr<TaskRunner> runner_;  // ended first in the destructor: its jobs use the above
};

}  // namespace ov::app
