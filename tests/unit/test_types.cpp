/*
 * Unit tests fix the behaviour of the ov::db value types. Currency is a fixed-point amount with
 * four decimals, held as a 64-bit raw count of ten-thousandths, with parsing, rescaling,
 * half-to-even rounding and printing. Date, Time and Timestamp are tested for validation, parsing
 * and text form.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/db/types.h"

using namespace ov::db;

// The raw value holds four decimals, so 12.5 is 125000, and INT64_MAX prints as
// 922337203685477.5807. A fifth decimal rounds half to even: 0.00005 goes to 0 and 0.00015 to 2,
// while any nonzero digit after the 5 rounds up. toString drops trailing zeros and a '+' sign. A
// blank, a comma, an exponent or a second point is rejected, and 922337203685478 exceeds INT64_MAX
// / 10000.
TEST(CurrencyType, ParsesAndPrintsExactly) {
    struct Case {
        const char* text;
        int64_t raw;
        const char* minimal;
    };
    const Case cases[] = {
        {"0", 0, "0"},
        {"12.5", 125000, "12.5"},
        {"-0.0001", -1, "-0.0001"},
        {"+3", 30000, "3"},
        {".25", 2500, "0.25"},
        {"922337203685477.5807", INT64_MAX, "922337203685477.5807"},
        // more than four decimals: half to even at the fifth
        {"0.00005", 0, "0"},
        {"0.00015", 2, "0.0002"},
        {"0.000050001", 1, "0.0001"},
        {"-2.00025", -20002, "-2.0002"},
        {"1.99999", 20000, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Currency v = Currency::parse(c.text);
        EXPECT_EQ(v.raw(), c.raw);
        EXPECT_EQ(v.toString(), c.minimal);
    }
    for (const char* bad : {"", "-", ".", "1,5", "1.2.3", "abc", "1e5", " 1"}) {
        EXPECT_THROW(Currency::parse(bad), std::invalid_argument) << bad;
    }
    EXPECT_THROW(Currency::parse("922337203685478"), std::out_of_range);
}

TEST(CurrencyType, RescalesAndRoundsHalfToEven) {
    // fromScaled(v, e) is v times ten to the e: 1234 at -2 is 12.34, raw 123400. 123455 at -5 is
    // an exact tie at the fifth decimal and goes to the even 12346. toString(2) and roundedUnits
    // also round half to even, so -2.5 gives -2 and 3.5 gives 4.
    EXPECT_EQ(Currency::fromScaled(1234, -2).raw(), 123400);
    EXPECT_EQ(Currency::fromScaled(5, 0).raw(), 50000);
    EXPECT_EQ(Currency::fromScaled(123455, -5).raw(), 12346);  // ...455 -> ...46 (even)
    EXPECT_EQ(Currency::fromScaled(123445, -5).raw(), 12344);
    EXPECT_EQ(Currency::fromScaled(-123455, -5).raw(), -12346);
    EXPECT_EQ(Currency::parse("2.345").toString(2), "2.34");
    EXPECT_EQ(Currency::parse("2.355").toString(2), "2.36");
    EXPECT_EQ(Currency::parse("-2.5").roundedUnits(), -2);
    EXPECT_EQ(Currency::parse("3.5").roundedUnits(), 4);
    EXPECT_EQ(Currency::fromDouble(0.1 + 0.2).toString(), "0.3");
    EXPECT_EQ(Currency::parse("7").toString(2), "7.00");
    EXPECT_THROW(Currency::fromScaled(INT64_MAX, 0), std::out_of_range);
}

TEST(DateTypes, ValidateAndParse) {
    // Leap years follow the Gregorian rule, so 1900 has no 29 February and 2000 does; years 0 and
    // 10000 are rejected. Date::parse takes only yyyy-mm-dd. Time keeps four fraction digits, so
    // ".12345" becomes 1234 and toString pads ".5" to ".5000". Timestamp::parse takes a 'T'
    // between date and time, or a date alone with the default Time, and prints with a blank.
    EXPECT_TRUE((Date{2024, 2, 29}.valid()));
    EXPECT_FALSE((Date{2023, 2, 29}.valid()));
    EXPECT_FALSE((Date{1900, 2, 29}.valid()));
    EXPECT_TRUE((Date{2000, 2, 29}.valid()));
    EXPECT_FALSE((Date{2026, 4, 31}.valid()));
    EXPECT_FALSE((Date{0, 1, 1}.valid()));
    EXPECT_FALSE((Date{10000, 1, 1}.valid()));
    EXPECT_EQ(Date::parse("2026-12-17"), (Date{2026, 12, 17}));
    EXPECT_THROW(Date::parse("2026-13-01"), std::invalid_argument);
    EXPECT_THROW(Date::parse("17.12.2026"), std::invalid_argument);
    EXPECT_EQ(Time::parse("07:05"), (Time{7, 5, 0, 0}));
    EXPECT_EQ(Time::parse("23:59:59.12345"), (Time{23, 59, 59, 1234}));
    EXPECT_EQ(Time::parse("23:59:59.5").toString(), "23:59:59.5000");
    EXPECT_THROW(Time::parse("24:00"), std::invalid_argument);
    EXPECT_THROW(Time::parse("12:00:"), std::invalid_argument);
    EXPECT_EQ(Timestamp::parse("2026-12-17T09:58:15"), (Timestamp{{2026, 12, 17}, {9, 58, 15, 0}}));
    EXPECT_EQ(Timestamp::parse("2026-12-17"), (Timestamp{{2026, 12, 17}, {}}));
    EXPECT_EQ((Timestamp{{2026, 1, 2}, {3, 4, 5, 0}}).toString(), "2026-01-02 03:04:05");
}
