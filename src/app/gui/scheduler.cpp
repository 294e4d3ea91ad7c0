#include "app/gui/scheduler.h"

#include <algorithm>

namespace ov::app {

namespace {

constexpr std::int64_t kLongestWaitMs = 60LL * 60 * 1000;

}  // namespace

LocalDateTime NextWeekdayOccurrence(const LocalDateTime& now, const db::Time& at) {
    LocalDateTime candidate{now.date, at};
    if (candidate <= now) {
        candidate = AddDays(candidate, 1);
    }
    while (DayOfTheWeek(candidate.date) > 5) {
        candidate = AddDays(candidate, 1);
    }
    return candidate;
}

DailyWeekdayEvent::DailyWeekdayEvent(QString name, db::Time at, const Clock& clock, QObject* parent)
    : QObject(parent), name_(std::move(name)), at_(at), clock_(clock) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DailyWeekdayEvent::onTimeout);
}

void DailyWeekdayEvent::start() {
    next_ = NextWeekdayOccurrence(clock_.now(), at_);
    arm();
}

void DailyWeekdayEvent::stop() {
    timer_.stop();
}

void DailyWeekdayEvent::arm() {
    const std::int64_t ms = MillisecondsBetween(clock_.now(), next_);
    timer_.start(static_cast<int>(std::clamp<std::int64_t>(ms, 0, kLongestWaitMs)));
}

void DailyWeekdayEvent::onTimeout() {
    const LocalDateTime now = clock_.now();
    if (now < next_) {
        arm();  // an intermediate wake-up, or the clock was set back
        return;
    }
    // From now, so that a clock set forward over several days fires once, not once a day.
    next_ = NextWeekdayOccurrence(now, at_);
    arm();
    emit fired();
}

}  // namespace ov::app
