/*
 * Tests for TOVStringFunctions used on mail templates and memos: removing REM lines, replacing
 * placeholders regardless of case, splitting a text into pieces, hex output, appending notes to a
 * memo under a date line, and DecryptOV, which gives an empty text for every value it cannot read.
 */
#include "core/string_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace ov {
namespace {

using ov::test::CaseName;
using SF = TOVStringFunctions;

struct CommentCase {
    std::string name;
    std::string templ;
    std::string expected;
};

class CommentLines : public testing::TestWithParam<CommentCase> {};

// Lines that start with "REM" in any case are removed, and so are "Remarks" lines, because only
// the first three letters count. A leading blank keeps the line. \n, \r\n and \r all end a line,
// and each kept line, the last one included, gets \r\n; when no line is kept, the result is empty.
TEST_P(CommentLines, AreRemovedAndEveryLineEndsWithCrLf) {
    EXPECT_EQ(SF::RemoveCommentLines(GetParam().templ), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, CommentLines,
    testing::Values(
        CommentCase{"Empty", "", ""},
        CommentCase{"OneLineWithoutBreak", "Hallo {$ganzname$}", "Hallo {$ganzname$}\r\n"},
        CommentCase{"RemWithNote", "REM the welcome text\nHallo", "Hallo\r\n"},
        CommentCase{"RemAloneLowerCase", "Hallo\r\nrem\r\nTschüss", "Hallo\r\nTschüss\r\n"},
        CommentCase{"RemarksLineGoesToo", "Remarks: none\rText", "Text\r\n"},
        CommentCase{"LeadingBlankStays", " REM kept\nText\n", " REM kept\r\nText\r\n"},
        CommentCase{"ShortLinesStay", "RE\nR\n\nx", "RE\r\nR\r\n\r\nx\r\n"},
        CommentCase{"EmptyLinesKept", "a\r\n\r\n\r\nb\r\n", "a\r\n\r\n\r\nb\r\n"},
        CommentCase{"OnlyComments", "REM 1\nrEm 2", ""}),
    CaseName());

struct ReplaceCase {
    std::string name;
    std::string text, pattern, value, expected;
};

class ReplaceIgnoringCase : public testing::TestWithParam<ReplaceCase> {};

// The pattern is found regardless of case, umlauts included: "{$GRÖßE$}" matches "{$größe$}",
// while "{$GRÖSSE$}" does not. The text put in is not searched again, so a value that holds the
// pattern does not loop.
TEST_P(ReplaceIgnoringCase, ReplacesEveryOccurrence) {
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(SF::ReplaceTextAll(c.text, c.pattern, c.value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ReplaceIgnoringCase,
                         testing::Values(ReplaceCase{"UpperAndLower", "{$GANZNAME$} / {$ganzname$}",
                                                     "{$ganzname$}", "Anna", "Anna / Anna"},
                                         ReplaceCase{"Umlaut", "{$Größe$}{$GRÖSSE$}{$GRÖßE$}",
                                                     "{$größe$}", "M", "M{$GRÖSSE$}M"},
                                         ReplaceCase{"ValueHoldingThePatternIsNotRescanned",
                                                     "{$x$}", "{$x$}", "a{$x$}", "a{$x$}"},
                                         ReplaceCase{"Absent", "Hallo", "{$x$}", "y", "Hallo"},
                                         ReplaceCase{"EmptyValue", "a{$pwd$}b", "{$PWD$}", "",
                                                     "ab"}),
                         CaseName());

TEST(StringFunctions, ExplodeAppendsThePieces) {
    TStrArray pieces;
    // Explode appends to the array it is given and returns how many pieces it added; empty pieces
    // count, so "a,,b," adds four. An empty text adds nothing and returns 0.
    EXPECT_EQ(SF::Explode(pieces, ",", "+4366012345,+4366054321"), 2u);
    EXPECT_EQ(pieces, (TStrArray{"+4366012345", "+4366054321"}));
    EXPECT_EQ(SF::Explode(pieces, ",", "a,,b,"), 4u);
    EXPECT_EQ(pieces, (TStrArray{"+4366012345", "+4366054321", "a", "", "b", ""}));
    TStrArray none{"kept"};
    EXPECT_EQ(SF::Explode(none, ",", ""), 0u);
    EXPECT_EQ(none, TStrArray{"kept"});
}

TEST(StringFunctions, StringToHexGivesUpperCaseDigits) {
    EXPECT_EQ(SF::StringToHex("abc"), "616263");
    // The length 3 is given because the text starts with a zero byte.
    EXPECT_EQ(SF::StringToHex(std::string("\x00\xFF\x9a", 3)), "00FF9A");
    EXPECT_EQ(SF::StringToHex(""), "");
}

struct MemoCase {
    std::string name;
    std::string org, add, expected;
};

class AddMemo : public testing::TestWithParam<MemoCase> {};

TEST_P(AddMemo, AppendsOnlyWhatIsNew) {
    // The fixed clock makes the date line "<07.01.26>".
    const FixedClock clock({{2026, 1, 7}, {9, 30, 0, 0}});
    const MemoCase& c = GetParam();
    EXPECT_EQ(SF::AddMemoToMemo(c.org, c.add, clock), c.expected);
}

// Both texts are trimmed. An empty memo gets the note alone, and an empty note leaves the memo as
// it is. A note already in the memo, compared regardless of case, is not added again. Otherwise
// the memo gets CR LF, the date line, CR LF and the note. Double blanks are collapsed in one pass
// from left to right, so "a  b    c" gives "a b  c".
INSTANTIATE_TEST_SUITE_P(
    Memos, AddMemo,
    testing::Values(MemoCase{"EmptyMemoGetsTheNoteAlone", "  ", " Allergie: Nüsse ",
                             "Allergie: Nüsse"},
                    MemoCase{"NoteUnderADateLine", "Anfänger ", "Allergie",
                             "Anfänger\r\n<07.01.26>\r\nAllergie"},
                    MemoCase{"SameNoteInOtherCase", "Anfänger, ALLERGIE: NÜSSE", "allergie: nüsse",
                             "Anfänger, ALLERGIE: NÜSSE"},
                    MemoCase{"DoubleBlanksOnePass", "x", "a  b    c", "x\r\n<07.01.26>\r\na b  c"},
                    MemoCase{"EmptyNoteKeepsTheMemo", " Memo\t", "   ", "Memo"}),
    CaseName());

TEST(StringFunctions, DecryptOVGivesEmptyTextForWhatCannotBeRead) {
    const std::string stored = "AAECAwQFBgcICQoLDA0ODyaAnehX2LfYwg0BdKTC6VniHYqg0vOXpT4tEl0=";
    // This is the same stored value as in the cipher tests, and it must give the same text here.
    EXPECT_EQ(SF::DecryptOV(stored, "Abc12"), "secret");
    // The bad values are an empty text, text that is not base64, a value too short to read, and
    // the stored value with its last character replaced by "AAAA"; each gives an empty text and
    // nothing is thrown.
    for (const std::string& bad :
         {std::string(), std::string("not base64 !"), std::string("AAECAwQFBgcICQoLDA0ODw=="),
          stored.substr(0, stored.size() - 1) + "AAAA"}) {
        EXPECT_EQ(SF::DecryptOV(bad, "Abc12"), "") << bad;
    }
    EXPECT_EQ(SF::DecryptOV(stored, "Abc1!"), "");
    EXPECT_EQ(SF::DecryptOV(stored, ""), "");
}

}  // namespace
}  // namespace ov
