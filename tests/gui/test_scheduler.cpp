/*
 * Checks the weekday scheduling behind a daily 12:19 event. One table drives NextWeekdayOccurrence
 * through times before, at and after the mark on weekdays, weekends, a month end and a year end.
 * Two tests drive DailyWeekdayEvent through a FixedClock that the test moves by hand, and watch
 * its `fired` signal with a QSignalSpy. The event reads only the injected clock, so each test
 * chooses exactly which instant the event sees when it wakes.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/gui/scheduler.h"
#include "core/date_functions.h"

using namespace ov;
using namespace ov::app;

namespace {

// The target time of day; the fourth field counts tenths of a millisecond, as the comments beside
// 9000 (100 ms before) and 9900 (10 ms before) show.
const db::Time k1219{12, 19, 0, 0};

// Takes a LocalDateTime so brace-initialised literals such as {{2025, 3, 14}, k1219} convert in
// place inside EXPECT_EQ.
std::string ISO(const LocalDateTime& v) {
    return DateTimeToISO(v);
}

struct Case {
    LocalDateTime now;
    LocalDateTime next;
};

class NextOccurrence : public testing::TestWithParam<Case> {};

// 2025-03-10 is a Monday.
TEST_P(NextOccurrence, IsTheNextWeekdayAt1219) {
    const Case& c = GetParam();
    const LocalDateTime next = NextWeekdayOccurrence(c.now, k1219);
    // Comparing ISO text makes a failure print both instants, and the streamed `now` names the
    // failing row.
    EXPECT_EQ(DateTimeToISO(next), DateTimeToISO(c.next)) << DateTimeToISO(c.now);
}

// The moment itself yields the next day, so the result is strictly after `now`. Friday after 12:19
// and the whole weekend roll on to Monday the 17th. 2025-02-28 is a Friday, so it goes to Monday 3
// March. 2025-12-31 is a Wednesday, and New Year's Day 2026 counts as an ordinary Thursday.
INSTANTIATE_TEST_SUITE_P(
    Table, NextOccurrence,
    testing::Values(
        Case{{{2025, 3, 10}, {8, 0, 0, 0}}, {{2025, 3, 10}, k1219}},        // Monday morning
        Case{{{2025, 3, 10}, {12, 18, 59, 9999}}, {{2025, 3, 10}, k1219}},  // just before
        Case{{{2025, 3, 10}, {12, 19, 0, 0}}, {{2025, 3, 11}, k1219}},      // the moment itself
        Case{{{2025, 3, 12}, {23, 59, 59, 0}}, {{2025, 3, 13}, k1219}},     // Wednesday night
        Case{{{2025, 3, 14}, {12, 18, 0, 0}}, {{2025, 3, 14}, k1219}},      // Friday before
        Case{{{2025, 3, 14}, {12, 20, 0, 0}}, {{2025, 3, 17}, k1219}},      // Friday after
        Case{{{2025, 3, 15}, {12, 0, 0, 0}}, {{2025, 3, 17}, k1219}},       // Saturday
        Case{{{2025, 3, 16}, {13, 0, 0, 0}}, {{2025, 3, 17}, k1219}},       // Sunday
        Case{{{2025, 2, 28}, {12, 30, 0, 0}}, {{2025, 3, 3}, k1219}},       // month end
        Case{{{2025, 12, 31}, {12, 30, 0, 0}}, {{2026, 1, 1}, k1219}}));    // year end

TEST(DailyWeekdayEvent, FiresOnceAtTheMomentAndWaitsForTheNextWeekday) {
    FixedClock clock({{2025, 3, 14}, {12, 18, 59, 9000}});  // Friday, 100 ms before
    DailyWeekdayEvent event("KadenzosAdvertisement", k1219, clock);
    QSignalSpy fired(&event, &DailyWeekdayEvent::fired);
    event.start();
    EXPECT_EQ(DateTimeToISO(event.next()), ISO({{2025, 3, 14}, k1219}));
    // Now 5 ms past the mark. wait() runs the event loop for up to 10 s until the signal arrives.
    clock.set({{2025, 3, 14}, {12, 19, 0, 500}});
    ASSERT_TRUE(fired.wait(10000));
    EXPECT_EQ(fired.count(), 1);
    // Once it has fired on Friday, the next occurrence skips the weekend.
    EXPECT_EQ(DateTimeToISO(event.next()), ISO({{2025, 3, 17}, k1219}));
}

TEST(DailyWeekdayEvent, AnEarlyWakeUpDoesNotFire) {
    FixedClock clock({{2025, 3, 14}, {12, 18, 59, 9900}});  // 10 ms before
    DailyWeekdayEvent event("KadenzosAdvertisement", k1219, clock);
    QSignalSpy fired(&event, &DailyWeekdayEvent::fired);
    event.start();
    // The wait of about 10 ms started at 12:18:59.9900 ends inside the 100 ms qWait. The clock
    // then reads 12:00, before the target, so the event must neither fire nor move next().
    clock.set({{2025, 3, 14}, {12, 0, 0, 0}});  // the clock was set back meanwhile
    QTest::qWait(100);
    EXPECT_EQ(fired.count(), 0);
    EXPECT_EQ(DateTimeToISO(event.next()), ISO({{2025, 3, 14}, k1219}));
}

}  // namespace
