/*
 * Converts the database's date and time values to std::chrono day counts and to ticks of a
 * ten-thousandth of a second, and builds the calendar functions on those counts. Input dates are
 * checked first, and invalid ones throw invalid_argument. A result that db::Date rejects throws
 * out_of_range. SystemClock reads the host's local time, and FixedClock keeps a value under a
 * mutex and moves it with AddMilliseconds.
 */
#include "core/clock.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string>

namespace ov {
namespace {

namespace chr = std::chrono;

// One tick is 100 µs, so a millisecond is 10 ticks and a day is 864,000,000 ticks.
constexpr std::int64_t kTicksPerSecond = 10000;  // the database's time precision
constexpr std::int64_t kTicksPerDay = 86400 * kTicksPerSecond;

void requireValid(const db::Date& date) {
    if (!date.valid()) {
        throw std::invalid_argument("not a valid date: " + date.toString());
    }
}

chr::sys_days toDays(const db::Date& date) {
    requireValid(date);
    return chr::sys_days{chr::year{date.year} / chr::month{static_cast<unsigned>(date.month)} /
                         chr::day{static_cast<unsigned>(date.day)}};
}

db::Date fromDays(chr::sys_days days) {
    const chr::year_month_day ymd{days};
    db::Date out{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                 static_cast<int>(static_cast<unsigned>(ymd.day()))};
    if (!out.valid()) {
        throw std::out_of_range("date out of range: " + out.toString());
    }
    return out;
}

std::int64_t ticksOfDay(const db::Time& t) {
    return ((t.hour * 60LL + t.minute) * 60 + t.second) * kTicksPerSecond + t.fraction;
}

std::int64_t toTicks(const LocalDateTime& v) {
    // Ticks since 1970-01-01 00:00, negative for earlier moments.
    return toDays(v.date).time_since_epoch().count() * kTicksPerDay + ticksOfDay(v.time);
}

LocalDateTime fromTicks(std::int64_t ticks) {
    std::int64_t days = ticks / kTicksPerDay;
    // Rounds toward minus infinity rather than toward zero, so moments before 1970 split
    // correctly. Ticks -1 give days -1 and rest 863,999,999, which is 1969-12-31 23:59:59.9999.
    std::int64_t rest = ticks % kTicksPerDay;
    if (rest < 0) {
        rest += kTicksPerDay;
        --days;
    }
    LocalDateTime out;
    out.date = fromDays(chr::sys_days{chr::days{days}});
    out.time.fraction = static_cast<int>(rest % kTicksPerSecond);
    rest /= kTicksPerSecond;
    out.time.second = static_cast<int>(rest % 60);
    rest /= 60;
    out.time.minute = static_cast<int>(rest % 60);
    out.time.hour = static_cast<int>(rest / 60);
    return out;
}

}  // namespace

LocalDateTime SystemClock::now() const {
    const auto nowPoint = chr::system_clock::now();
    const std::time_t seconds = chr::system_clock::to_time_t(nowPoint);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        throw std::runtime_error("the local time is not available");
    }
    // Microseconds past the whole second. Dividing by 100 gives ten-thousandths, and the modulo
    // keeps the fraction below 10000.
    const auto sinceSecond =
        chr::duration_cast<chr::microseconds>(nowPoint - chr::system_clock::from_time_t(seconds));
    LocalDateTime out;
    out.date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    // A leap second (tm_sec 60) is folded into the last regular second.
    out.time = {local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<int>(sinceSecond.count() / 100) % 10000};
    return out;
}

FixedClock::FixedClock(LocalDateTime value) : value_(value) {}

LocalDateTime FixedClock::now() const {
    std::lock_guard lock(mutex_);
    return value_;
}

void FixedClock::set(LocalDateTime value) {
    std::lock_guard lock(mutex_);
    value_ = value;
}

void FixedClock::advance(std::chrono::milliseconds delta) {
    std::lock_guard lock(mutex_);
    // The addition runs under the lock, so a concurrent now() sees either the old value or the new
    // one.
    value_ = AddMilliseconds(value_, delta.count());
}

bool IsLeapYear(int year) {
    return chr::year{year}.is_leap();
}

int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) {
        throw std::invalid_argument("not a month: " + std::to_string(month));
    }
    const chr::year_month_day_last last{chr::year{year} / chr::month{static_cast<unsigned>(month)} /
                                        chr::last};
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

db::Date AddDays(const db::Date& date, int days) {
    return fromDays(toDays(date) + chr::days{days});
}

LocalDateTime AddDays(const LocalDateTime& value, int days) {
    return {AddDays(value.date, days), value.time};
}

db::Date IncMonth(const db::Date& date, int months) {
    requireValid(date);
    // Counts months from year 0 so that a carry crosses years. For 31 January 2024 + 1 the index
    // is 2024*12 + 1, which gives February 2024, and the day is then clamped to 29.
    const int index = date.year * 12 + (date.month - 1) + months;
    const int year = index / 12;
    const int month = index % 12 + 1;
    // Day 1 lets the year and month be checked before DaysInMonth is asked about them.
    db::Date out{year, month, 1};
    if (!out.valid()) {
        throw std::out_of_range("date out of range after adding months to " + date.toString());
    }
    out.day = std::min(date.day, DaysInMonth(year, month));
    return out;
}

int DaysBetween(const db::Date& from, const db::Date& to) {
    return static_cast<int>((toDays(to) - toDays(from)).count());
}

int DayOfTheWeek(const db::Date& date) {
    return static_cast<int>(chr::weekday{toDays(date)}.iso_encoding());
}

int MillisecondOfTheDay(const db::Time& time) {
    // 10 ticks per millisecond. The division drops the remainder, so a fraction of 9999 adds 999.
    return static_cast<int>(ticksOfDay(time) / (kTicksPerSecond / 1000));
}

LocalDateTime AddMilliseconds(const LocalDateTime& value, std::int64_t milliseconds) {
    return fromTicks(toTicks(value) + milliseconds * (kTicksPerSecond / 1000));
}

std::int64_t MillisecondsBetween(const LocalDateTime& from, const LocalDateTime& to) {
    // C++ division truncates toward zero, so the sign follows the direction and a partial
    // millisecond is dropped either way.
    return (toTicks(to) - toTicks(from)) / (kTicksPerSecond / 1000);
}

}  // namespace ov
