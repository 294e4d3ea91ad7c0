#pragma once

#include <chrono>
#include <mutex>

#include "core/db/types.h"

namespace ov {

// Local wall-clock date and time without a time zone, as the school database and the logs
// use it. The time's fraction holds ten-thousandths of a second.
using LocalDateTime = db::Timestamp;

// The date of a value that carries only a time of day: Delphi's day 0, kept so that a time
// parsed without a date compares and prints as the original program did.
inline constexpr db::Date kZeroDate{1899, 12, 30};

// Where "now" comes from. Tasks take a Clock so that tests can pin the date and time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalDateTime now() const = 0;
    db::Date today() const { return now().date; }
};

// The host's local time.
class SystemClock final : public Clock {
public:
    LocalDateTime now() const override;
};

// A clock that stands still until it is set or advanced. Thread-safe, because a task under
// test may read it from its own thread while the test moves it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(LocalDateTime value);
    LocalDateTime now() const override;
    void set(LocalDateTime value);
    void advance(std::chrono::milliseconds delta);

private:
    mutable std::mutex mutex_;
    LocalDateTime value_;
};

// Calendar arithmetic on valid dates (proleptic Gregorian calendar).
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
db::Date AddDays(const db::Date& date, int days);
LocalDateTime AddDays(const LocalDateTime& value, int days);
// Delphi's IncMonth: the day is clamped to the length of the target month
// (31 January + 1 gives 28 or 29 February).
db::Date IncMonth(const db::Date& date, int months);
// Signed: positive when `to` is later than `from`.
int DaysBetween(const db::Date& from, const db::Date& to);
// ISO numbering: 1 = Monday ... 7 = Sunday.
int DayOfTheWeek(const db::Date& date);
// Milliseconds since the start of the day (fraction truncated to whole milliseconds).
int MillisecondOfTheDay(const db::Time& time);
LocalDateTime AddMilliseconds(const LocalDateTime& value, std::int64_t milliseconds);
// Signed milliseconds from `from` to `to`.
std::int64_t MillisecondsBetween(const LocalDateTime& from, const LocalDateTime& to);

}  // namespace ov
