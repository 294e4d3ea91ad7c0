/*
 * Joins the agent's Qt timers to the task thread. Ticks and events on the GUI thread become named
 * jobs submitted to runner_; results return through queued invokeMethod calls, signals and the
 * log. start() arms t_pop, the advertisement event, the core-sync timer and the benchmark timers;
 * shutDown() stops them, stops the runner with a last job that disconnects the database, and emits
 * finished() on this object's thread. stopping_ keeps timers from starting again once the shutdown
 * began.
 */
#include "app/gui/email_handler.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <limits>
#include <sstream>

#include "app/cycle/default_tasks.h"
#include "app/gui/core_sync_timer.h"
#include "statistics/swiss_snowsports_export.h"

namespace ov::app {

namespace {

constexpr const char* kCheckId = "Tf_emailHandler.Check";

// Multiplies in 64 bits and clamps: 3,000,000 s would be 3,000,000,000 ms, above INT_MAX, so it
// becomes INT_MAX; negative seconds give 0, which never ticks.
int IntervalMs(int seconds) {
    return static_cast<int>(
        std::clamp<long long>(static_cast<long long>(seconds) * 1000, 0, INT_MAX));
}

}  // namespace

Tf_emailHandler::Tf_emailHandler(Tdm_data& dm, CycleTasks tasks, Options options, QObject* parent)
    : QObject(parent),
      dm_(dm),
      tasks_(tasks),
      options_(std::move(options)),
      cycle_(dm, std::move(tasks), options_.sleep),
      advertisementEvent_("KadenzosAdvertisement", db::Time{12, 19, 0, 0}, dm.clock(), this),
      runner_(std::make_unique<TaskRunner>(
          [&dm](const std::string& id, const std::string& text) { dm.LogDebugMsg(id, text); })) {
    FetchKadenzosAdvertisement = tasks_.FetchKadenzosAdvertisement;
    t_pop.setObjectName("t_pop");
    connect(&t_pop, &QTimer::timeout, this, [this] { Check("the timer"); });
    connect(&advertisementEvent_, &DailyWeekdayEvent::fired, this,
            &Tf_emailHandler::onAdvertisementEvent);
    cycle_.CallBack = [this](bool active) { emit activeChanged(active); };
    // Called from the task thread during a cycle; t_pop belongs to the GUI thread, so the change
    // is queued there.
    cycle_.EnableTimer = [this](bool enabled) {
        QMetaObject::invokeMethod(
            this, [this, enabled] { setTimerEnabled(enabled); }, Qt::QueuedConnection);
    };
}

Tf_emailHandler::~Tf_emailHandler() {
    // When shutDown ran, the runner was stopped there; otherwise it is stopped here, disconnecting
    // the database, before runner_ is reset ahead of the members its jobs use.
    if (!stopping_) {
        stopping_ = true;
        Tdm_data& dm = dm_;
        runner_->stop([&dm] { dm.DisconnectDB(); });
    }
    runner_.reset();
}

void Tf_emailHandler::start() {
    // Read here, before the first job: from now on the task thread owns the data module.
    intervalMs_ = IntervalMs(dm_.interval);
    const LocalDateTime now = dm_.clock().now();
    // Both times are placed on the same zero date, so only the times of day are compared.
    const bool advertisementDue = MillisecondsBetween({kZeroDate, dm_.GetAdvertisementTime().time},
                                                      {kZeroDate, now.time}) > 0;
    setTimerEnabled(true);
    advertisementEvent_.start();
    // Its constructor reads the data module, so it must be made before the first job below is
    // queued.
    coreSync_ = std::make_unique<CoreSyncTimer>(dm_, *this);
    startBenchmarkTimers();
    Tdm_data& dm = dm_;
    runTask("Start", [&dm] {
        dm.global.LogBenchmark("INFO", "Tf_import.FormCreate", "OV Import Opened");
        TSwissSnowsportsExport::writeImportInterval(dm);
    });
    if (intervalMs_ == 0) {
        log(kCheckId, "interval 0: the timer never starts a cycle");
    }
    if (advertisementDue) {
        onAdvertisementEvent();
    }
}

void Tf_emailHandler::startBenchmarkTimers() {
    benchmarkSchedule_ = std::make_unique<BenchmarkSchedule>(dm_, benchmarkRandom_);
    // attachTimer starts every timer it makes; the countdown is stopped at once and made
    // single-shot so only the schedule's tick arms it.
    benchmarkCountdown_ = attachTimer("t_benchmarkCountdown", 0, [this] {
        benchmarkCountdown_->stop();
        Tdm_data& dm = dm_;
        runTask("t_benchmarkCountdownTimer", [&dm] { BenchmarkSchedule::RunCountdown(dm); });
    });
    benchmarkCountdown_->stop();  // armed by the tick below
    benchmarkCountdown_->setSingleShot(true);
    attachTimer("t_benchmark", 30'000, [this] {
        // Read on the GUI thread and passed by value, since the task thread must not touch the
        // timer.
        const bool countdownRunning = benchmarkCountdown_->isActive();
        // The schedule reads and writes the INI: that belongs to the task thread. A tick that
        // waits behind a long cycle is merged with the next one.
        runTask("t_benchmarkTimer", [this, countdownRunning] {
            const auto ms = benchmarkSchedule_->tick(countdownRunning);
            if (!ms) {
                return;
            }
            // The schedule's 64-bit milliseconds are clamped into QTimer's int range.
            const int interval =
                static_cast<int>(std::clamp<std::int64_t>(*ms, 0, std::numeric_limits<int>::max()));
            QMetaObject::invokeMethod(
                this,
                [this, interval] {
                    // Checked again on the GUI thread: the shutdown may have begun, or a countdown
                    // started, while the job waited; a running countdown is never restarted.
                    if (!stopping_ && !benchmarkCountdown_->isActive()) {
                        benchmarkCountdown_->start(interval);
                    }
                },
                Qt::QueuedConnection);
        });
    });
}

TaskRunner::Queued Tf_emailHandler::Check(const std::string& source) {
    runner_->log(kCheckId, "Check requested by " + source);
    return runner_->submit("Check", [this] { runCycle(); });
}

TaskRunner::Queued Tf_emailHandler::runTask(const std::string& name, TaskRunner::Job job) {
    return runner_->submit(name, std::move(job));
}

void Tf_emailHandler::log(const std::string& identifier, const std::string& text) {
    runner_->log(identifier, text);
}

void Tf_emailHandler::runCycle() {
    // The summary goes to the debug log line by line and to last_cycle.json; a failed write is
    // logged and still lets cycleDone be emitted.
    const CycleSummary summary = cycle_.Check();
    std::istringstream lines(summary.toText());
    for (std::string line; std::getline(lines, line);) {
        dm_.LogDebugMsg(kCheckId, line);
    }
    try {
        WriteCycleSummary(summary, dm_.dataFolder() / "last_cycle.json");
    } catch (const std::exception& e) {
        dm_.LogException(std::string("last_cycle.json: ") + e.what());
    }
    if (options_.printSummaries) {
        std::cout << summary.toText() << std::flush;
    }
    emit cycleDone(summary.exitCode());
}

void Tf_emailHandler::setTimerEnabled(bool enabled) {
    timerEnabled_ = enabled;
    // timerEnabled_ records the wish even when t_pop stays stopped for interval 0 or a shutdown;
    // the signal is emitted either way.
    if (enabled && intervalMs_ > 0 && !stopping_) {
        t_pop.start(intervalMs_);
    } else {
        t_pop.stop();
    }
    emit timerEnabledChanged(enabled);
}

void Tf_emailHandler::onAdvertisementEvent() {
    if (!FetchKadenzosAdvertisement) {
        log("Tf_emailHandler.KadenzosAdvertisement",
            "FetchKadenzosAdvertisement is not available in this version");
        return;
    }
    runTask("KadenzosAdvertisement", FetchKadenzosAdvertisement);
}

QTimer* Tf_emailHandler::attachTimer(const QString& name, int intervalMs,
                                     std::function<void()> onTick) {
    auto* timer = new QTimer(this);
    timer->setObjectName(name);
    connect(timer, &QTimer::timeout, this, std::move(onTick));
    attached_.push_back(timer);
    // While stopping, a new timer is made and connected but never started.
    if (!stopping_) {
        timer->start(intervalMs);
    }
    return timer;
}

void Tf_emailHandler::shutDown() {
    // A second call does nothing, so the runner is stopped once.
    if (stopping_) {
        return;
    }
    stopping_ = true;
    t_pop.stop();
    advertisementEvent_.stop();
    for (QTimer* t : attached_) {
        t->stop();
    }
    if (coreSync_) {
        coreSync_->shutDown();  // a run in progress ends at its next step
    }
    // Names the job still running, for which the stop waits.
    if (const auto running = runner_->running()) {
        log(kCheckId, "the program ends after " + *running);
    }
    Tdm_data& dm = dm_;
    // The first callback is the last job on the task thread; the second queues finished() onto
    // this object's thread.
    runner_->stop(
        [&dm] {
            dm.DisconnectDB();
            dm.global.LogBenchmark("INFO", "Tf_import.FormDestroy", "OV Import Closed");
        },
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { emit finished(); }, Qt::QueuedConnection);
        });
}

}  // namespace ov::app
