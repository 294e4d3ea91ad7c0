#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

#include "core/clock.h"

namespace ov::app {

// The first moment strictly after `now` that falls on a weekday (Monday to Friday) at the time
// of day `at`.
LocalDateTime NextWeekdayOccurrence(const LocalDateTime& now, const db::Time& at);

// A recurring event on weekdays at one time of day, on the local wall clock of `clock`.
// The Qt timer counts elapsed time, not the wall clock, so one wait is never longer than an
// hour: a clock change (summer time, a corrected clock, a suspended machine) moves the event
// by at most that long.
class DailyWeekdayEvent : public QObject {
    Q_OBJECT
public:
    DailyWeekdayEvent(QString name, db::Time at, const Clock& clock, QObject* parent = nullptr);

    // Arms the timer for the next occurrence.
    void start();
    void stop();
    const QString& name() const { return name_; }
    // The occurrence the timer waits for (valid after start()).
    LocalDateTime next() const { return next_; }

signals:
    void fired();

private:
    void arm();
    void onTimeout();

    QString name_;
    db::Time at_;
    const Clock& clock_;
    LocalDateTime next_;
    QTimer timer_;
};

}  // namespace ov::app
