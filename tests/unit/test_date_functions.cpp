/*
 * Checks the date helpers: fixed German formatting, same-month comparison, ISO text for dates and
 * date-times, and ParseDateFlexible. Parsing takes FormatSettings and a clock. kClock is a
 * FixedClock, so text without a year resolves against a known year and results do not depend on
 * when the tests run.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/date_functions.h"

using ov::LocalDateTime;
using ov::db::Date;

namespace {

const ov::FixedClock kClock({{2026, 12, 17}, {10, 0, 0, 0}});

}  // namespace

TEST(DateFunctionsGerman, FormatIgnoresTheLocale) {
    EXPECT_EQ(ov::FormatGermanDate(false, {2026, 12, 17}), "17.12.2026");
    EXPECT_EQ(ov::FormatGermanDate(true, {2024, 2, 29}), "'29.02.2024'");
    // Year, month and day are zero-padded to four and two digits, so a one-digit year keeps three
    // leading zeros.
    EXPECT_EQ(ov::FormatGermanDate(false, {5, 1, 2}), "02.01.0005");
}

TEST(DateFunctionsGerman, IsSameMonth) {
    EXPECT_TRUE(ov::IsSameMonth({2026, 12, 1}, {2026, 12, 31}));
    EXPECT_FALSE(ov::IsSameMonth({2026, 12, 17}, {2025, 12, 17}));
    EXPECT_FALSE(ov::IsSameMonth({2026, 12, 31}, {2027, 1, 1}));
    // Only month together with year counts: the same month number in another year, or the same day
    // number in the next month, is not the same month.
    EXPECT_FALSE(ov::IsSameMonth({2024, 2, 29}, {2024, 3, 29}));
}

TEST(DateFunctionsIso, MissingAndDayZeroGiveEmptyText) {
    EXPECT_EQ(ov::DateToISODate(std::nullopt), "");
    // kZeroDate is treated as no date and gives the same empty text as std::nullopt.
    EXPECT_EQ(ov::DateToISODate(ov::kZeroDate), "");
    EXPECT_EQ(ov::DateToISODate(Date{2024, 2, 29}), "2024-02-29");

    EXPECT_EQ(ov::DateTimeToISO(std::nullopt), "");
    EXPECT_EQ(ov::DateTimeToISO(LocalDateTime{ov::kZeroDate, {}}), "");
    // A zero date with a nonzero time still prints its full date part, so only the all-zero
    // date-time gives empty text.
    EXPECT_EQ(ov::DateTimeToISO(LocalDateTime{ov::kZeroDate, {14, 30, 0, 0}}),
              "1899-12-30T14:30:00.000");
    // The fourth time field is divided by ten and truncated to give milliseconds: 70 gives 007,
    // and 9999 below gives 999.
    EXPECT_EQ(ov::DateTimeToISO(LocalDateTime{{2026, 12, 17}, {9, 5, 3, 70}}),
              "2026-12-17T09:05:03.007");
    EXPECT_EQ(ov::DateTimeToISO(LocalDateTime{{2026, 12, 17}, {}}), "2026-12-17T00:00:00.000");
    // Milliseconds are cut, never rounded into the next second (or year).
    EXPECT_EQ(ov::DateTimeToISO(LocalDateTime{{2026, 12, 31}, {23, 59, 59, 9999}}),
              "2026-12-31T23:59:59.999");
}

TEST(DateFunctionsParseDateFlexible, TriesTheFormatsInOrder) {
    const ov::FormatSettings de;
    struct Case {
        const char* text;
        std::optional<Date> expected;
    };
    // The default German settings are tried first, then fixed month-first and day-first slash
    // forms and the two-digit-year and year-first forms. The first form giving a real calendar
    // date wins, so an ambiguous slash date is read month first, and one whose first number
    // exceeds twelve falls through to day first.
    const Case cases[] = {
        {"17.12.2026", Date{2026, 12, 17}},
        {"  17.12.2026  ", Date{2026, 12, 17}},
        {"17.12", Date{2026, 12, 17}},     // the clock's year
        {"03/04/2024", Date{2024, 3, 4}},  // month first wins
        {"01/15/2024", Date{2024, 1, 15}},
        {"15/01/2024", Date{2024, 1, 15}},  // no month 15: day first
        {"02/29/2024", Date{2024, 2, 29}},
        {"15-01-24", Date{2024, 1, 15}},
        {"15-01-2024", Date{2024, 1, 15}},
        {"2024/01/15", Date{2024, 1, 15}},
        {"02/29/2026", std::nullopt},
        {"31.02.1990", std::nullopt},
        {"2024-01-15", std::nullopt},  // ISO is none of the formats
        {"1990-02-03", std::nullopt},
        {"17.12.", std::nullopt},
        {"morgen", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"\t17.12.2026", std::nullopt},  // the parser sees the untrimmed text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ov::ParseDateFlexible(c.text, de, kClock), c.expected);
    }
}

// A day-first locale pattern is tried before the month-first fallback, which flips the reading of
// the same ambiguous text. Dotted text then fails, because the dotted form belongs to the German
// locale and is no fallback.
TEST(DateFunctionsParseDateFlexible, TheLocaleComesFirst) {
    ov::FormatSettings uk;
    uk.shortDateFormat = "dd/mm/yyyy";
    uk.dateSeparator = '/';
    EXPECT_EQ(ov::ParseDateFlexible("03/04/2024", uk, kClock), (Date{2024, 4, 3}));
    EXPECT_EQ(ov::ParseDateFlexible("17.12.2026", uk, kClock), std::nullopt);
}
