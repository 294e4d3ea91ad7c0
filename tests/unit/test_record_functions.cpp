/*
 * Tests for the text helpers used on imported records: trimming and cutting, reading ISO dates,
 * splitting a full name, and reading decimal and integer numbers. Most of the tests are
 * parameterised; each case struct carries a name. PrintTo prints only that name, and CaseName() is
 * given as the instantiation's name generator. Cut lengths count units in which a character
 * outside the basic plane counts twice and an umlaut once.
 */
#include "core/record_functions.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include "support/case_name.h"

namespace ov {
namespace {

using db::Currency;
using db::Date;

using ov::test::CaseName;

// --- TrimCut / CutText ------------------------------------------------------------------------

struct TrimCutCase {
    const char* name;
    std::string text;
    std::size_t maxLength;
    std::string expected;
};

// googletest finds this PrintTo by argument-dependent lookup and uses it in failure output, so a
// case shows up as its name and not as its raw field values.
void PrintTo(const TrimCutCase& c, std::ostream* os) {
    *os << c.name;
}

class TrimCutTest : public ::testing::TestWithParam<TrimCutCase> {};

TEST_P(TrimCutTest, Normalises) {
    const TrimCutCase& c = GetParam();
    EXPECT_EQ(TrimCut(c.text, c.maxLength), c.expected);
}

// TrimCut trims blanks and tabs, turns the lower-case text "null" into empty (other casings stay),
// and then cuts to maxLength units, where 0 means no limit. Example: "Müllerstraße" cut to 6 gives
// "Müller", because ü counts once even though it takes two bytes. The four-byte character counts
// as two units, so with a limit of 2 only "a" is left and the character is never split; with 3 it
// fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimCutTest,
    ::testing::Values(
        TrimCutCase{"BlanksBothSides", "  Wien \t", 50, "Wien"},
        TrimCutCase{"NullInBlanks", "  null  ", 50, ""},
        TrimCutCase{"UpperCaseNullStays", "NULL", 50, "NULL"},
        TrimCutCase{"MixedCaseNullStays", "Null", 50, "Null"},
        TrimCutCase{"NullInsideText", "nullable", 50, "nullable"},
        // "null" is recognised before the cut, so a longer text cut to four stays.
        TrimCutCase{"CutToNullKept", "nullx", 4, "null"},
        TrimCutCase{"CutAfterTrim", "   abcdef", 3, "abc"},
        TrimCutCase{"ZeroMeansNoLimit", std::string(300, 'x'), 0, std::string(300, 'x')},
        TrimCutCase{"UmlautsCountOnce", "Müllerstraße", 6, "Müller"},
        TrimCutCase{"AstralCharacterCountsTwice", "a\xF0\x9F\x98\x80z", 2, "a"},
        TrimCutCase{"AstralCharacterFits", "a\xF0\x9F\x98\x80z", 3, "a\xF0\x9F\x98\x80"},
        TrimCutCase{"OnlyBlanks", "   ", 10, ""}),
    CaseName());

TEST(CutText, TakesTheFirstUnitsAndNothingElse) {
    // CutText neither trims nor checks for "null": leading blanks are kept, and 0 gives an empty
    // text, whereas TrimCut treats 0 as no limit.
    EXPECT_EQ(CutText("  null  ", 6), "  null");
    EXPECT_EQ(CutText("abc", 0), "");
    EXPECT_EQ(CutText("abc", 10), "abc");
    EXPECT_EQ(CutText("Grüße", 3), "Grü");
}

TEST(TrimCut, EMailOfSeventyCharactersKeepsSixty) {
    // Sixty letters plus the ten characters of "@host.test" make 70, so a cut to 60 leaves only
    // the letters.
    const std::string mail = std::string(60, 'a') + "@host.test";
    ASSERT_EQ(mail.size(), 70u);
    EXPECT_EQ(TrimCut(mail, 60), std::string(60, 'a'));
}

// --- ParseIsoDate -----------------------------------------------------------------------------

struct IsoDateCase {
    const char* name;
    std::string text;
    // nullopt marks a text that must be refused.
    std::optional<Date> expected;
};

void PrintTo(const IsoDateCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseIsoDateTest : public ::testing::TestWithParam<IsoDateCase> {};

TEST_P(ParseIsoDateTest, Reads) {
    const IsoDateCase& c = GetParam();
    EXPECT_EQ(ParseIsoDate(c.text), c.expected);
}

// A date must be a four-digit year, a month of one or two digits and a day of one or two digits,
// joined by '-'; a time or zone after it is ignored, and blanks around it are allowed. A zero
// date, a day the calendar lacks (30 February, 29 February 2025), 1899-12-30, other separators,
// text glued on and a missing day all give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIsoDateTest,
    ::testing::Values(IsoDateCase{"Plain", "2026-01-15", Date{2026, 1, 15}},
                      IsoDateCase{"WithTime", "2026-01-15 10:30:00", Date{2026, 1, 15}},
                      IsoDateCase{"WithTimeAndZone", "2026-01-15T23:30:00+01:00",
                                  Date{2026, 1, 15}},
                      IsoDateCase{"OneDigitMonthAndDay", "2026-1-5", Date{2026, 1, 5}},
                      IsoDateCase{"LeapDay", "2024-02-29", Date{2024, 2, 29}},
                      IsoDateCase{"BlanksAround", " 2026-01-15 ", Date{2026, 1, 15}},
                      IsoDateCase{"Empty", "", std::nullopt},
                      IsoDateCase{"NullText", "null", std::nullopt},
                      IsoDateCase{"GermanFormat", "15.01.2026", std::nullopt},
                      IsoDateCase{"Slashes", "2026/01/15", std::nullopt},
                      IsoDateCase{"TwoDigitYear", "26-01-15", std::nullopt},
                      IsoDateCase{"FiveDigitYear", "20260-01-15", std::nullopt},
                      IsoDateCase{"ThreeDigitMonth", "2026-001-15", std::nullopt},
                      IsoDateCase{"ZeroDate", "0000-00-00", std::nullopt},
                      IsoDateCase{"ZeroDateTime", "0000-00-00 00:00:00", std::nullopt},
                      IsoDateCase{"ThirtiethFebruary", "2026-02-30", std::nullopt},
                      IsoDateCase{"NotALeapYear", "2025-02-29", std::nullopt},
                      IsoDateCase{"DayZeroOfTheOldProgram", "1899-12-30", std::nullopt},
                      IsoDateCase{"GluedText", "2026-01-15x", std::nullopt},
                      IsoDateCase{"MissingDay", "2026-01", std::nullopt}),
    CaseName());

// --- SplitFullName ----------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    std::string value;
    std::string first;
    std::string last;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitFullNameTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFullNameTest, Splits) {
    const SplitCase& c = GetParam();
    // The text is split once, and both parts of the result are checked.
    const TFullName name = SplitFullName(c.value);
    EXPECT_EQ(name.FirstName, c.first);
    EXPECT_EQ(name.LastName, c.last);
}

// The last blank-separated word becomes the last name and everything before it the first name,
// with its inner blanks kept; blanks at either end are dropped. The last name is cut to 40
// characters and the first name to 20: "Maximilian Alexandros" has 21 characters, so it becomes
// "Maximilian Alexandro". A single word, "null" included, becomes the last name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitFullNameTest,
    ::testing::Values(
        SplitCase{"TwoWords", "Hans Muster", "Hans", "Muster"},
        SplitCase{"ThreeWords", "Anna Maria Huber", "Anna Maria", "Huber"},
        SplitCase{"DoubleBlankSurvives", "Hans  Peter Muster", "Hans  Peter", "Muster"},
        SplitCase{"OneWord", "Muster", "", "Muster"}, SplitCase{"Empty", "", "", ""},
        SplitCase{"OnlyBlanks", "   ", "", ""},
        SplitCase{"TrailingBlankKeepsLastName", "Hans Muster ", "Hans", "Muster"},
        SplitCase{"LeadingBlank", " Hans Muster", "Hans", "Muster"},
        SplitCase{"NullIsAName", "null", "", "null"},
        SplitCase{"LastNameCutToForty", "Hans " + std::string(45, 'm'), "Hans",
                  std::string(40, 'm')},
        SplitCase{"SingleWordCutToForty", std::string(45, 'm'), "", std::string(40, 'm')},
        SplitCase{"FirstNameCutToTwenty", "Maximilian Alexandros Muster", "Maximilian Alexandro",
                  "Muster"},
        SplitCase{"UmlautsCountOnce", "Jürgen Ölmüller", "Jürgen", "Ölmüller"}),
    CaseName());

// --- ReadDecimalText / ReadIntegerText --------------------------------------------------------

struct DecimalCase {
    const char* name;
    std::string text;
    // For example, 12,50 is stored as 125000.
    std::int64_t raw;  // ten-thousandths
};

void PrintTo(const DecimalCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadDecimalTextTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ReadDecimalTextTest, Reads) {
    const DecimalCase& c = GetParam();
    // Any text that cannot be read gives a raw value of 0 and no error.
    EXPECT_EQ(ReadDecimalText(c.text).raw(), c.raw);
}

// A comma or a point may be the decimal mark, and an exponent is allowed. Thousands groups, units,
// bare signs and bare points give 0. Rounding to four decimals works on the exact decimal value:
// 0,00015 is 1.5 ten-thousandths and rounds to the even 2, -0,00025 rounds to -2, and 0,000050001
// lies just above the tie and gives 1. The largest value is INT64_MAX ten-thousandths; one more,
// or an exponent far out of range, gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDecimalTextTest,
    ::testing::Values(
        DecimalCase{"DecimalComma", "12,50", 125000}, DecimalCase{"DecimalPoint", "12.50", 125000},
        DecimalCase{"Whole", "7", 70000}, DecimalCase{"BlanksAround", " 7 ", 70000},
        DecimalCase{"Negative", "-3,5", -35000}, DecimalCase{"PlusSign", "+4", 40000},
        DecimalCase{"LeadingPoint", ".5", 5000}, DecimalCase{"TrailingPoint", "5.", 50000},
        DecimalCase{"Exponent", "1.5E2", 1500000}, DecimalCase{"NegativeExponent", "15e-3", 150},
        DecimalCase{"NoDigits", "abc", 0}, DecimalCase{"Empty", "", 0},
        DecimalCase{"OnlyPoint", ".", 0}, DecimalCase{"OnlySign", "-", 0},
        DecimalCase{"GroupedThousands", "1.234,50", 0}, DecimalCase{"WithUnit", "12,50 EUR", 0},
        DecimalCase{"ExponentWithoutDigits", "1e", 0},
        // Exact decimal rounding, half to even at the fifth decimal.
        DecimalCase{"TieDownToEven", "0,00005", 0}, DecimalCase{"TieUpToEven", "0,00015", 2},
        DecimalCase{"AboveTie", "0,000050001", 1}, DecimalCase{"NegativeTie", "-0,00025", -2},
        DecimalCase{"ExponentTie", "25e-5", 2},
        DecimalCase{"Largest", "922337203685477.5807", 9223372036854775807},
        DecimalCase{"TooLarge", "922337203685477.5808", 0}, DecimalCase{"HugeExponent", "1e400", 0},
        DecimalCase{"TinyExponent", "1e-400", 0},
        DecimalCase{"ExponentBeyondEveryLimit", "1e99999999999999999999", 0}),
    CaseName());

// ReadIntegerText accepts only whole numbers in the range of a 32-bit int, with an optional sign
// and blanks around them; anything else gives nullopt. The minimum is written as -2147483647 - 1
// because the literal 2147483648 does not fit in an int.
TEST(ReadIntegerText, Reads) {
    EXPECT_EQ(ReadIntegerText("42"), 42);
    EXPECT_EQ(ReadIntegerText(" 42 "), 42);
    EXPECT_EQ(ReadIntegerText("-7"), -7);
    EXPECT_EQ(ReadIntegerText("+7"), 7);
    EXPECT_EQ(ReadIntegerText("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(ReadIntegerText("2147483647"), 2147483647);
    EXPECT_EQ(ReadIntegerText("2147483648"), std::nullopt);
    EXPECT_EQ(ReadIntegerText("99999999999999999999"), std::nullopt);
    EXPECT_EQ(ReadIntegerText("4.2"), std::nullopt);
    EXPECT_EQ(ReadIntegerText("12abc"), std::nullopt);
    EXPECT_EQ(ReadIntegerText(""), std::nullopt);
    EXPECT_EQ(ReadIntegerText("-"), std::nullopt);
    EXPECT_EQ(ReadIntegerText("+-1"), std::nullopt);
}

}  // namespace
}  // namespace ov
