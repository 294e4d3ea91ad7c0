/*
 * Tests how the locale functions format and parse dates, times, floats and currency under
 * FormatSettings, whose defaults follow German conventions. Parsing takes a clock, so a missing
 * year comes from the clock's date. Two-digit years are placed in a century window counted back
 * from that date. Round-trip tests write with DateTimeToStr, DateToStr and TimeToStr and read back
 * with the matching StrTo functions, under both the default and an ISO-style setting. The Try
 * functions return an empty optional on failure, while the StrTo ones throw ConvertError naming
 * the text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "core/locale.h"

using ov::FormatSettings;
using ov::LocalDateTime;
using ov::db::Currency;
using ov::db::Date;
using ov::db::Time;

namespace {

// A fixed clock on 17.12.2026 makes the year for partial dates and the century window repeatable.
const ov::FixedClock kClock({{2026, 12, 17}, {10, 0, 0, 0}});

// A region that differs from the German defaults in every separator.
FormatSettings swissIsoSettings() {
    FormatSettings fs;
    fs.shortDateFormat = "yyyy-mm-dd";
    fs.dateSeparator = '-';
    fs.timeSeparator = '.';
    fs.decimalSeparator = '.';
    fs.thousandSeparator = "'";
    fs.currencySymbol = "CHF";
    // Format 2 puts the symbol before the amount with a blank, as CHF 1'234.50 shows below.
    fs.currencyFormat = 2;
    return fs;
}

}  // namespace

TEST(LocaleFormatDateTime, FormatLetters) {
    const FormatSettings de;
    // The fourth time field counts tenths of a millisecond, so 70 prints under zzz as 007.
    const LocalDateTime morning{{2026, 12, 17}, {9, 5, 3, 70}};  // 7 ms
    const LocalDateTime afternoon{{2024, 2, 29}, {14, 30, 0, 0}};
    const LocalDateTime midnight{{2027, 1, 1}, {0, 0, 0, 0}};
    struct Case {
        const char* format;
        LocalDateTime value;
        const char* expected;
    };
    // m right after h or hh means minutes, text in ' or " is copied without its quotes, and /
    // prints the date separator. ddddd and dddddd expand to the short and long date, t and tt to
    // the short and long time, and c to date and time, leaving out a midnight time. am/pm switches
    // to a 12-hour clock and keeps the marker's case.
    const Case cases[] = {
        {"dd.mm.yyyy", morning, "17.12.2026"},
        {"d.m.yy", afternoon, "29.2.24"},
        {"yyyymmdd_hhnnss", morning, "20261217_090503"},
        {"ddmmyyyy-hhnn", morning, "17122026-0905"},
        {"yyyyMM", morning, "202612"},
        {"hh:mm", morning, "09:05"},  // m after h is minutes
        {"mm hh", morning, "12 09"},
        {"h:n:s", morning, "9:5:3"},
        {"ss.zzz", morning, "03.007"},
        {"z", morning, "7"},
        {"yyyy-mm-dd'T'hh:nn:ss", morning, "2026-12-17T09:05:03"},
        {"\"Datum:\" dd/mm", morning, "Datum: 17.12"},  // "/" is the date separator
        {"'unterminated", morning, "unterminated"},
        {"ddd, dddd", morning, "Do, Donnerstag"},
        {"dddd", midnight, "Freitag"},
        {"mmm mmmm", {{2026, 3, 1}, {}}, "Mär März"},
        {"ddddd", morning, "17.12.2026"},
        {"dddddd", morning, "Donnerstag, 17. Dezember 2026"},
        {"t|tt", morning, "09:05|09:05:03"},
        {"c", morning, "17.12.2026 09:05:03"},
        {"c", midnight, "01.01.2027"},
        {"", afternoon, "29.02.2024 14:30:00"},
        {"h:nn am/pm", afternoon, "2:30 pm"},
        {"hh AM/PM", midnight, "12 AM"},
        {"h a/p", morning, "9 a"},
        {"hh", afternoon, "14"},
        {"yy", {{2000, 1, 1}, {}}, "00"},
        {"yyyy", {{5, 1, 1}, {}}, "0005"},
        {"Öl ü \"Übertrag\"", morning, "Öl ü Übertrag"},  // bytes above ASCII are copied
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(ov::FormatDateTime(c.format, c.value, de), c.expected);
    }
}

TEST(LocaleFormatDateTime, SeparatorsAndFormatsComeFromTheSettings) {
    const FormatSettings ch = swissIsoSettings();
    const LocalDateTime v{{2026, 12, 17}, {9, 5, 3, 0}};
    // The date follows shortDateFormat and the time uses the setting's separator . throughout.
    EXPECT_EQ(ov::DateTimeToStr(v, ch), "2026-12-17 09.05.03");
    EXPECT_EQ(ov::DateToStr(v.date, ch), "2026-12-17");
    EXPECT_EQ(ov::TimeToStr(v.time, ch), "09.05.03");
    // / and : in a format print the settings' date and time separators, not themselves.
    EXPECT_EQ(ov::FormatDateTime("dd/mm hh:nn", v, ch), "17-12 09.05");
}

TEST(LocaleFormatDateTime, SelfReferencingFormatStops) {
    FormatSettings fs;
    // A short date format that expands to itself must still return instead of recursing without
    // end.
    fs.shortDateFormat = "ddddd";  // names itself
    EXPECT_NO_THROW(ov::DateToStr({2026, 12, 17}, fs));
}

TEST(LocaleFormatDateTime, InvalidValueRaises) {
    // 30 February is not a valid date, so formatting throws invalid_argument instead of printing
    // it.
    EXPECT_THROW(ov::FormatDateTime("dd", LocalDateTime{{2026, 2, 30}, {}}, FormatSettings{}),
                 std::invalid_argument);
}

TEST(LocaleDateTimeToStr, OmitsTheTimeAtMidnightAndShowsDayZero) {
    const FormatSettings de;
    // Only an exact 00:00:00 with zero fraction is left out; one millisecond later the time is
    // shown.
    EXPECT_EQ(ov::DateTimeToStr({{2026, 12, 17}, {}}, de), "17.12.2026");
    EXPECT_EQ(ov::DateTimeToStr({{2026, 12, 17}, {0, 0, 0, 10}}, de), "17.12.2026 00:00:00");
    // kZeroDate prints as 30.12.1899, and a time on that date still shows the date.
    EXPECT_EQ(ov::DateTimeToStr({ov::kZeroDate, {14, 30, 0, 0}}, de), "30.12.1899 14:30:00");
    EXPECT_EQ(ov::TimeToStr({7, 8, 9, 0}, de), "07:08:09");
}

TEST(LocaleParse, Dates) {
    const FormatSettings de;
    struct Case {
        const char* text;
        std::optional<Date> expected;
    };
    // Blanks may surround the text and follow separators, and one trailing separator is allowed
    // after a full date; a missing year takes the clock's year. Two-digit years fall in the 100
    // years starting 50 before the clock: from 2026 that is 1976 to 2075, so 76 becomes 1976 and
    // 75 becomes 2075. Four-digit years are kept as written.
    const Case cases[] = {
        {"17.12.2026", Date{2026, 12, 17}},
        {"1.2.2026", Date{2026, 2, 1}},
        {" 17.12.2026 ", Date{2026, 12, 17}},
        {"17. 12. 2026", Date{2026, 12, 17}},
        {"17.12.2026.", Date{2026, 12, 17}},
        {"17.12", Date{2026, 12, 17}},  // the clock's year
        {"29.02.2024", Date{2024, 2, 29}},
        {"17.12.26", Date{2026, 12, 17}},
        {"17.12.76", Date{1976, 12, 17}},  // window starts 50 years back
        {"17.12.75", Date{2075, 12, 17}},
        {"17.12.0026", Date{26, 12, 17}},  // four digits are taken as written
        {"29.02.2026", std::nullopt},
        {"31.02.1990", std::nullopt},
        {"17.12.", std::nullopt},
        {"17/12/2026", std::nullopt},
        {"1990-02-03", std::nullopt},
        {"17.12.2026x", std::nullopt},
        {"17.12.20261", std::nullopt},
        {"\t17.12.2026", std::nullopt},  // only blanks may surround it
        {"", std::nullopt},
        {"  .  .    ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ov::TryStrToDate(c.text, de, kClock), c.expected);
    }
}

TEST(LocaleParse, DateOrderAndCenturyWindowFollowTheSettings) {
    FormatSettings us;
    // The field order comes from shortDateFormat, month first here, and only its separator is
    // accepted.
    us.shortDateFormat = "M/d/yyyy";
    us.dateSeparator = '/';
    EXPECT_EQ(ov::TryStrToDate("12/17/2026", us, kClock), (Date{2026, 12, 17}));
    EXPECT_EQ(ov::TryStrToDate("12/17", us, kClock), (Date{2026, 12, 17}));
    EXPECT_EQ(ov::TryStrToDate("17.12.2026", us, kClock), std::nullopt);

    const FormatSettings iso = swissIsoSettings();
    EXPECT_EQ(ov::TryStrToDate("2026-12-17", iso, kClock), (Date{2026, 12, 17}));
    // Year first with two digits: 26 becomes 2026 through the window.
    EXPECT_EQ(ov::TryStrToDate("26-12-17", iso, kClock), (Date{2026, 12, 17}));

    FormatSettings noWindow;
    // With the window set to 0 a two-digit year goes into the clock's century: 99 becomes 2099,
    // not 1999.
    noWindow.twoDigitYearCenturyWindow = 0;
    EXPECT_EQ(ov::TryStrToDate("1.1.99", noWindow, kClock), (Date{2099, 1, 1}));
}

TEST(LocaleParse, Times) {
    const FormatSettings de;
    struct Case {
        const char* text;
        std::optional<Time> expected;
    };
    // Hours alone are enough. The fraction after the decimal comma is in thousandths, stored in
    // the field's tenths: ,250 becomes 2500. AM or PM may come before or after the time and limits
    // hours to 1 to 12, with 12 AM as midnight. A trailing separator, a wrong separator or an
    // out-of-range field gives nullopt.
    const Case cases[] = {
        {"14:30", Time{14, 30, 0, 0}},
        {"14", Time{14, 0, 0, 0}},
        {"9:5", Time{9, 5, 0, 0}},
        {"14:30:15", Time{14, 30, 15, 0}},
        {"14:30:15,250", Time{14, 30, 15, 2500}},
        {" 14:30 ", Time{14, 30, 0, 0}},
        {"00:00:00", Time{0, 0, 0, 0}},
        {"23:59:59", Time{23, 59, 59, 0}},
        {"2:30 PM", Time{14, 30, 0, 0}},
        {"pm 2:30", Time{14, 30, 0, 0}},
        {"12:00 AM", Time{0, 0, 0, 0}},
        {"12:00 PM", Time{12, 0, 0, 0}},
        {"0:00 AM", std::nullopt},
        {"13:00 PM", std::nullopt},
        {"24:00", std::nullopt},
        {"14:60", std::nullopt},
        {"14:30:", std::nullopt},
        {"14.30", std::nullopt},
        {"14:30:15.250", std::nullopt},
        {"  :  ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ov::TryStrToTime(c.text, de), c.expected);
    }
}

TEST(LocaleParse, DateTimes) {
    const FormatSettings de;
    struct Case {
        const char* text;
        std::optional<LocalDateTime> expected;
    };
    // A date alone gets a zero time and a time alone gets kZeroDate; date and time must be
    // separated by a blank, and nothing may follow.
    const Case cases[] = {
        {"17.12.2026 14:30:15", LocalDateTime{{2026, 12, 17}, {14, 30, 15, 0}}},
        {"31.12.2026 23:59:59", LocalDateTime{{2026, 12, 31}, {23, 59, 59, 0}}},
        {"29.02.2024 00:00", LocalDateTime{{2024, 2, 29}, {0, 0, 0, 0}}},
        {"17.12.2026", LocalDateTime{{2026, 12, 17}, {}}},
        {"17.12 8:00", LocalDateTime{{2026, 12, 17}, {8, 0, 0, 0}}},
        {"00:00:00", LocalDateTime{ov::kZeroDate, {0, 0, 0, 0}}},
        {"14:30", LocalDateTime{ov::kZeroDate, {14, 30, 0, 0}}},
        {"17.12.2026 25:00", std::nullopt},
        {"17.12.2026 14:30 x", std::nullopt},
        {"17.12.2026T14:30", std::nullopt},
        {"gestern", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ov::TryStrToDateTime(c.text, de, kClock), c.expected);
    }
}

TEST(LocaleParse, WhatIsWrittenReadsBack) {
    const FormatSettings de;
    const FormatSettings ch = swissIsoSettings();
    // The values include a leap day, midnight, one second past midnight and the zero date, which
    // needs its time shown.
    const LocalDateTime values[] = {
        {{2026, 12, 17}, {14, 30, 15, 0}}, {{2026, 12, 31}, {23, 59, 59, 0}},
        {{2024, 2, 29}, {0, 0, 0, 0}},     {{2027, 1, 1}, {0, 0, 1, 0}},
        {{1976, 6, 5}, {7, 0, 0, 0}},      {ov::kZeroDate, {0, 0, 1, 0}},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.toString());
        // Each value must read back unchanged in both settings; fractions are zero because the
        // standard formats print whole seconds.
        EXPECT_EQ(ov::StrToDateTime(ov::DateTimeToStr(v, de), de, kClock), v);
        EXPECT_EQ(ov::StrToDateTime(ov::DateTimeToStr(v, ch), ch, kClock), v);
        EXPECT_EQ(ov::StrToDate(ov::DateToStr(v.date, de), de, kClock), v.date);
        EXPECT_EQ(ov::StrToTime(ov::TimeToStr(v.time, de), de), v.time);
    }
}

TEST(LocaleParse, FailuresRaiseConvertErrorNamingTheText) {
    const FormatSettings de;
    // Returns the ConvertError message, or "no error" when the call succeeds, so a missing throw
    // fails the find below.
    const auto messageOf = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const ov::ConvertError& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_NE(messageOf([&] { ov::StrToDate("31.02.1990", de, kClock); }).find("'31.02.1990'"),
              std::string::npos);
    EXPECT_NE(messageOf([&] { ov::StrToTime("25:00", de); }).find("'25:00'"), std::string::npos);
    EXPECT_NE(messageOf([&] { ov::StrToDateTime("x", de, kClock); }).find("'x'"),
              std::string::npos);
    // 1.5 is not a German number, so StrToFloat reports the text it could not read.
    EXPECT_NE(messageOf([&] { ov::StrToFloat("1.5", de); }).find("'1.5'"), std::string::npos);
}

TEST(LocaleNumbers, FloatToStr) {
    const FormatSettings de;
    struct Case {
        double value;
        const char* expected;
    };
    // Up to 15 significant digits and no grouping are printed. Values below 0.0001 or at 1E15 and
    // above switch to exponent form. -0.0 prints as 0, and the special values as INF, -INF and
    // NAN.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.5, "1,5"},
        {-0.25, "-0,25"},
        {123.456, "123,456"},
        {1234567.0, "1234567"},  // no grouping
        {0.1 + 0.2, "0,3"},      // 15 significant digits hide the binary rest
        {2.0 / 3.0, "0,666666666666667"},
        {0.0001, "0,0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1,5E-7"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {-1e20, "-1E20"},
        {INFINITY, "INF"},
        {-INFINITY, "-INF"},
        {NAN, "NAN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ov::FloatToStr(c.value, de), c.expected);
    }
    EXPECT_EQ(ov::FloatToStr(1.5, swissIsoSettings()), "1.5");
}

TEST(LocaleNumbers, StrToFloat) {
    const FormatSettings de;
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Only the settings' decimal separator counts and there is no grouping, so 1.000,5 fails; a
    // doubled sign, a bare exponent mark and a value beyond double range such as 1e999 give
    // nullopt.
    const Case cases[] = {
        {"1,5", 1.5},
        {" -2,25 ", -2.25},
        {"+3", 3.0},
        {",5", 0.5},
        {"1,", 1.0},
        {"1e3", 1000.0},
        {"1,5E-2", 0.015},
        {"007", 7.0},
        {"1.5", std::nullopt},  // the point is not the German decimal separator
        {"1.000,5", std::nullopt},
        {"1,5,6", std::nullopt},
        {"1 5", std::nullopt},
        {"--1", std::nullopt},
        {"1e", std::nullopt},
        {",", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ov::TryStrToFloat(c.text, de), c.expected);
    }
    EXPECT_EQ(ov::TryStrToFloat("1.5", swissIsoSettings()), 1.5);
    EXPECT_EQ(ov::TryStrToFloat("1,5", swissIsoSettings()), std::nullopt);
    for (double v : {0.1, -123.456, 2.0 / 3.0, 1.5e-7, 1e20, 42.0}) {
        // A relative tolerance of 1e-14 allows for rounding in the last of the 15 printed digits.
        EXPECT_NEAR(ov::StrToFloat(ov::FloatToStr(v, de), de), v, std::fabs(v) * 1e-14) << v;
    }
}

TEST(LocaleNumbers, FormatCurrency) {
    const FormatSettings de;
    struct Case {
        const char* amount;
        const char* expected;
    };
    // Amounts round half away from zero to two decimals: 0.005 becomes 0,01 and 999.995 becomes
    // 1.000,00. Thousands are grouped and the symbol follows after a blank; a result that rounds
    // to zero drops its minus sign.
    const Case cases[] = {
        {"1234.5", "1.234,50 €"},
        {"0", "0,00 €"},
        {"999", "999,00 €"},
        {"1000", "1.000,00 €"},
        {"-1234567.891", "-1.234.567,89 €"},
        {"0.005", "0,01 €"},  // half away from zero, as on a receipt
        {"-0.005", "-0,01 €"},
        {"0.0049", "0,00 €"},
        {"-0.0001", "0,00 €"},  // no negative zero
        {"999.995", "1.000,00 €"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(ov::FormatCurrency(Currency::parse(c.amount), de), c.expected);
    }
    // The raw value counts ten-thousandths: -9223372036854775808 is -922337203685477.5808, which
    // rounds to ,58.
    EXPECT_EQ(ov::FormatCurrency(Currency::fromRaw(INT64_MIN), de), "-922.337.203.685.477,58 €");
    EXPECT_EQ(ov::FormatCurrency(Currency::parse("1234.5"), swissIsoSettings()), "CHF 1'234.50");

    FormatSettings whole = de;
    whole.currencyDecimals = 0;
    whole.currencyFormat = 1;
    whole.thousandSeparator.clear();
    // Format 1 puts the symbol straight after the number, and 0 decimals rounds 1234.5 up to 1235
    // with no grouping.
    EXPECT_EQ(ov::FormatCurrency(Currency::parse("1234.5"), whole), "1235€");
}
