/*
 * Checks the clock types and the calendar functions. FixedClock holds a LocalDateTime that set and
 * advance move and that another thread may read meanwhile, while SystemClock reads the local time.
 * The free functions add days and months with clamping, count days and milliseconds between
 * values, give month lengths and return ISO weekdays. The fourth Time field counts tenths of a
 * millisecond.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/clock.h"

using ov::LocalDateTime;
using ov::db::Date;
using ov::db::Time;

namespace {

// The time defaults to midnight.
LocalDateTime at(Date d, Time t = {}) {
    return {d, t};
}

}  // namespace

TEST(Clock, FixedClockStandsStillUntilMoved) {
    // 9990 tenths plus one millisecond reach 10000 and carry into the next second, here through
    // midnight into the new year.
    ov::FixedClock clock(at({2026, 12, 31}, {23, 59, 59, 9990}));
    EXPECT_EQ(clock.now(), clock.now());
    EXPECT_EQ(clock.today(), (Date{2026, 12, 31}));

    clock.advance(std::chrono::milliseconds(1));  // over the year end
    EXPECT_EQ(clock.now(), at({2027, 1, 1}, {0, 0, 0, 0}));

    clock.set(at({2024, 3, 1}));
    clock.advance(std::chrono::milliseconds(-1));  // back onto the leap day
    EXPECT_EQ(clock.now(), at({2024, 2, 29}, {23, 59, 59, 9990}));

    // 2024-02-29 plus 366 days is 2025-03-01, because 2025 has no leap day; the time of day is
    // kept.
    clock.advance(std::chrono::hours(24 * 366));
    EXPECT_EQ(clock.now(), at({2025, 3, 1}, {23, 59, 59, 9990}));
}

TEST(Clock, FixedClockIsReadableFromAnotherThread) {
    ov::FixedClock clock(at({2026, 12, 17}));
    std::thread reader([&] {
        for (int i = 0; i < 1000; ++i) {
            EXPECT_TRUE(clock.now().valid());
        }
    });
    for (int i = 0; i < 1000; ++i) {
        // 1000 steps of 7 minutes add 4 days 20 hours 40 minutes, ending at 2026-12-21 20:40. The
        // reader only checks that every value it sees is valid.
        clock.advance(std::chrono::minutes(7));
    }
    reader.join();
    EXPECT_EQ(clock.now(), at({2026, 12, 21}, {20, 40, 0, 0}));
}

TEST(Clock, SystemClockGivesAValidLocalTime) {
    const ov::SystemClock clock;
    const LocalDateTime a = clock.now();
    const LocalDateTime b = clock.now();
    EXPECT_TRUE(a.valid());
    // Two reads in a row must not go backwards.
    EXPECT_LE(a, b);
}

TEST(ClockCalendar, AddDays) {
    struct Case {
        Date from;
        int days;
        Date expected;
    };
    // Covers year ends in both directions, the century rule (1900 has no 29 February, 2000 has
    // one) and zero days. DaysBetween must give back each count.
    const Case cases[] = {
        {{2026, 12, 17}, 15, {2027, 1, 1}},  {{2024, 2, 28}, 1, {2024, 2, 29}},
        {{2024, 2, 29}, 1, {2024, 3, 1}},    {{2023, 2, 28}, 1, {2023, 3, 1}},
        {{1900, 2, 28}, 1, {1900, 3, 1}},    {{2000, 2, 28}, 1, {2000, 2, 29}},
        {{2026, 1, 1}, -1, {2025, 12, 31}},  {{2024, 3, 1}, -1, {2024, 2, 29}},
        {{2026, 12, 17}, 0, {2026, 12, 17}}, {{2026, 12, 17}, 365, {2027, 12, 17}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.toString() + " + " + std::to_string(c.days));
        EXPECT_EQ(ov::AddDays(c.from, c.days), c.expected);
        EXPECT_EQ(ov::DaysBetween(c.from, c.expected), c.days);
    }
    EXPECT_EQ(ov::AddDays(at({2026, 12, 31}, {12, 0, 0, 0}), 1), at({2027, 1, 1}, {12, 0, 0, 0}));
    EXPECT_EQ(ov::DaysBetween({2024, 1, 1}, {2025, 1, 1}), 366);
    // An impossible date throws invalid_argument, while a result past 9999-12-31 throws
    // out_of_range.
    EXPECT_THROW(ov::AddDays(Date{2026, 2, 30}, 1), std::invalid_argument);
    EXPECT_THROW(ov::AddDays(Date{9999, 12, 31}, 1), std::out_of_range);
}

TEST(ClockCalendar, IncMonthClampsTheDay) {
    struct Case {
        Date from;
        int months;
        Date expected;
    };
    // The day is kept unless the target month is shorter, in which case it becomes that month's
    // last day. So 2026-05-31 minus 25 months lands in April 2024 and is cut to the 30th.
    const Case cases[] = {
        {{2024, 1, 31}, 1, {2024, 2, 29}},   {{2023, 1, 31}, 1, {2023, 2, 28}},
        {{2026, 12, 17}, 1, {2027, 1, 17}},  {{2026, 1, 15}, -1, {2025, 12, 15}},
        {{2026, 3, 31}, -1, {2026, 2, 28}},  {{2026, 12, 17}, 12, {2027, 12, 17}},
        {{2024, 2, 29}, 12, {2025, 2, 28}},  {{2026, 12, 17}, -12, {2025, 12, 17}},
        {{2026, 5, 31}, -25, {2024, 4, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.toString() + " + " + std::to_string(c.months) + " months");
        EXPECT_EQ(ov::IncMonth(c.from, c.months), c.expected);
    }
    // Going below year 1 is out of range.
    EXPECT_THROW(ov::IncMonth(Date{1, 1, 1}, -1), std::out_of_range);
}

TEST(ClockCalendar, DayOfTheWeekIsIso) {
    // ISO numbering runs from Monday as 1 to Sunday as 7.
    EXPECT_EQ(ov::DayOfTheWeek({2026, 12, 17}), 4);  // Thursday
    EXPECT_EQ(ov::DayOfTheWeek({2027, 1, 1}), 5);    // Friday
    EXPECT_EQ(ov::DayOfTheWeek({2024, 2, 29}), 4);
    EXPECT_EQ(ov::DayOfTheWeek({1899, 12, 30}), 6);  // Saturday
    EXPECT_EQ(ov::DayOfTheWeek({2026, 12, 20}), 7);  // Sunday
    EXPECT_EQ(ov::DayOfTheWeek({2026, 12, 21}), 1);  // Monday
}

TEST(ClockCalendar, MonthLengthsAndMilliseconds) {
    EXPECT_EQ(ov::DaysInMonth(2024, 2), 29);
    EXPECT_EQ(ov::DaysInMonth(1900, 2), 28);
    EXPECT_EQ(ov::DaysInMonth(2000, 2), 29);
    EXPECT_EQ(ov::DaysInMonth(2026, 12), 31);
    EXPECT_THROW(ov::DaysInMonth(2026, 13), std::invalid_argument);
    // 23:59:59 is 86399000 ms, and 9999 tenths add 999, so the fraction is truncated, not rounded.
    EXPECT_EQ(ov::MillisecondOfTheDay({23, 59, 59, 9999}), 86399999);
    // The first argument is subtracted from the second, so swapping them gives the negative.
    EXPECT_EQ(ov::MillisecondsBetween(at({2026, 12, 31}, {23, 59, 59, 0}), at({2027, 1, 1})), 1000);
    EXPECT_EQ(ov::MillisecondsBetween(at({2027, 1, 1}), at({2026, 12, 31}, {23, 59, 59, 0})),
              -1000);
}
