/*
 * Unit tests fix the behaviour of the text helpers in ov. The helpers cover splitting by a border
 * string or by a delimiter with quotes, collecting text between tag pairs matched regardless of
 * case, time and number checks, query-string encoding, embedded text resources and their line
 * endings, and the default language setting. They also cover the UTF-8 helpers for trimming, case
 * folding, decoding, repair and UTF-16 lengths. Most tests run each row of a Case table under
 * SCOPED_TRACE, so a failure names its input; the tests share no state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/text_functions.h"

using Strings = std::vector<std::string>;

// Explode yields one more piece than there are border matches, so adjacent borders give an empty
// piece and a trailing border gives an empty last piece. In "a;;;b" at ";;" the first match takes
// bytes 1 and 2, leaving ";b": matches are found left to right and do not overlap.
TEST(TextFunctionsExplode, SplitsAtEveryBorder) {
    struct Case {
        const char* value;
        const char* border;
        Strings expected;
    };
    const Case cases[] = {
        {"a;;b;", ";", {"a", "", "b", ""}},
        {"a", ";", {"a"}},
        {";", ";", {"", ""}},
        {"+4367,+4368", ",", {"+4367", "+4368"}},
        {"Anna  Maria Huber", " ", {"Anna", "", "Maria", "Huber"}},
        {"a, b, c", ", ", {"a", "b", "c"}},
        {"a;;;b", ";;", {"a", ";b"}},
        {"Jörg Müller", " ", {"Jörg", "Müller"}},
        {"a€b€", "€", {"a", "b", ""}},
        {"abc", "", {"abc"}},  // an empty border cannot split (and must not hang)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " at '" + c.border + "'");
        ov::TStrArray pieces;
        // The returned count is checked against the expected list, so the return value and the
        // array must agree.
        EXPECT_EQ(ov::Explode(pieces, c.border, c.value), c.expected.size());
        EXPECT_EQ(pieces, c.expected);
    }
}

// An empty value returns 0 and leaves the array untouched, while a non-empty value replaces what
// was there, as "kept" disappears after the second call.
TEST(TextFunctionsExplode, EmptyValueLeavesTheArrayAndOtherwiseReplacesIt) {
    ov::TStrArray pieces{"kept"};
    EXPECT_EQ(ov::Explode(pieces, ",", ""), 0u);
    EXPECT_EQ(pieces, Strings{"kept"});
    EXPECT_EQ(ov::Explode(pieces, ",", "x,y"), 2u);
    EXPECT_EQ(pieces, (Strings{"x", "y"}));
}

// Blanks around items are dropped and a blank also ends an unquoted item. Double quotes group
// text, delimiters included, and a doubled quote inside them gives one quote. An unterminated
// quote takes the rest of the text, and a quote inside an unquoted item stays literal. After a
// closing quote, following text such as "cd" starts a new item. CR and LF separate like blanks.
// Empty or whitespace-only input gives no items.
TEST(TextFunctionsSplit, DelimitedTextRules) {
    struct Case {
        char delimiter;
        const char* input;
        Strings expected;
    };
    const Case cases[] = {
        {',', "a,b,c", {"a", "b", "c"}},
        {',', "a , b ,c", {"a", "b", "c"}},
        {',', "a b,c", {"a", "b", "c"}},  // a blank ends an item too
        {',', "\"a b\",c", {"a b", "c"}},
        {',', "\"a,b\" , c", {"a,b", "c"}},
        {',', "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {',', "a,,b", {"a", "", "b"}},
        {',', "a, ,b", {"a", "", "b"}},
        {',', "a,", {"a", ""}},
        {',', "a, ", {"a"}},  // only a delimiter that ends the text adds an item
        {',', ",a", {"", "a"}},
        {',', "", {}},
        {',', " \t ", {}},
        {',', "\"\"", {""}},
        {',', "\"unterminated, rest", {"unterminated, rest"}},
        {',', "\"ab\"cd,e", {"ab", "cd", "e"}},
        {',', "ab\"cd", {"ab\"cd"}},
        {';', "x@a.de; y@b.de", {"x@a.de", "y@b.de"}},
        {';', "x@a.de\r\ny@b.de;", {"x@a.de", "y@b.de", ""}},
        {',', "DE, EN,FR", {"DE", "EN", "FR"}},
        {',', "Müller,Jörg Ähre", {"Müller", "Jörg", "Ähre"}},
        {' ', "a  b ", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " at '" + c.delimiter + "'");
        // Items starts with "old" each time, so every row also shows that Split replaces the
        // vector's contents.
        Strings items{"old"};
        ov::Split(c.delimiter, c.input, items);
        EXPECT_EQ(items, c.expected);
    }
}

TEST(TextFunctionsIsolate, OnlyCompletePairsInAnyCase) {
    Strings found;
    // "<P>" matches "<p>" and "</P>" matches "</p>". The trailing "<p>offen" has no closing tag,
    // so it is not collected.
    ov::IsolateTextBetweenTags("<P>Ungültige Anfrage</P> Details: <p>offen", "<p>", "</p>", found);
    EXPECT_EQ(found, Strings{"Ungültige Anfrage"});
}

// After an opening tag the search takes the next closing tag, so a nested opening tag stays in the
// text. A closing tag before any opening tag is skipped. With equal tags, "|a|b|" gives only "a",
// because the search resumes after the closing tag. An empty tag finds nothing.
TEST(TextFunctionsIsolate, CollectsInOrderAndAppends) {
    struct Case {
        const char* value;
        const char* tag1;
        const char* tag2;
        Strings expected;
    };
    const Case cases[] = {
        {"<p>a</p><p></p>x<p>B</p>", "<p>", "</p>", {"a", "", "B"}},
        {"<p>a<p>b</p>", "<p>", "</p>", {"a<p>b"}},
        {"</p>x<p>y</p>", "<p>", "</p>", {"y"}},
        {"|a|b|", "|", "|", {"a"}},
        {"<ü>Straße</Ü>", "<Ü>", "</ü>", {"Straße"}},  // umlauts fold too
        {"<ÿ>x</Ÿ>", "<Ÿ>", "</ÿ>", {"x"}},
        {"no tags here", "<p>", "</p>", {}},
        {"<p>x</p>", "", "</p>", {}},
        {"<p>x</p>", "<p>", "", {}},
        {"", "<p>", "</p>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Found starts with "earlier", and the expected list is "earlier" plus the row's items, so
        // each row checks that results are appended and never replace earlier entries.
        Strings found{"earlier"};
        ov::IsolateTextBetweenTags(c.value, c.tag1, c.tag2, found);
        Strings expected{"earlier"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(found, expected);
    }
}

// With the second argument false, the exact text "00:00" is rejected, while "0:00" and "00:00 "
// pass in both modes. A leading blank before the hour fails in both modes, and so does any entry
// without digits.
TEST(TextFunctionsIsValidTime, BlankEntriesAndMidnight) {
    struct Case {
        const char* text;
        bool asFirstBegin;
        bool otherwise;
    };
    const Case cases[] = {
        {"00:00", true, false},  {" 0:00", false, false}, {"", false, false},
        {"  :  ", false, false}, {"  :", false, false},   {" :", false, false},
        {":", false, false},     {"08:30", true, true},   {"0:00", true, true},
        {"00:00 ", true, true},  {"23:59", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(ov::IsValidTime(c.text, true), c.asFirstBegin);
        EXPECT_EQ(ov::IsValidTime(c.text, false), c.otherwise);
    }
}

namespace {

// Reverses percent escapes for the round-trip test. A '%' counts as an escape only when two more
// characters follow, and std::stoi with base 16 reads them as one byte.
std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// Letters, digits and "-._~" stay as they are. Every other UTF-8 byte becomes '%' plus two
// uppercase hex digits, so "ä" gives two escapes and a space gives "%20", not '+'.
TEST(TextFunctionsHTTPEncode, EncodesForQueryStrings) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"abcXYZ019-._~", "abcXYZ019-._~"},
        {"a b", "a%20b"},
        {"ä€", "%C3%A4%E2%82%AC"},
        {"[\"u-1\",\"u-2\"]", "%5B%22u-1%22%2C%22u-2%22%5D"},
        {"&=+%/?#", "%26%3D%2B%25%2F%3F%23"},
        {"\r\n", "%0D%0A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ov::HTTPEncode(c.text), c.expected);
    }
}

// All 256 byte values are encoded at once. The result may hold only unreserved characters and '%',
// and decoding must give back every byte. Since '%' itself is written as "%25", the decode cannot
// mistake a literal percent for an escape.
TEST(TextFunctionsHTTPEncode, EveryByteSurvivesAndOnlySafeCharactersRemain) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string encoded = ov::HTTPEncode(all);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789-._~%"),
              std::string::npos);
    EXPECT_EQ(percentDecode(encoded), all);
}

// Only ASCII digits count, with no sign, blank, point or leading zero; "0" alone is allowed. The
// 20-digit row is accepted although it exceeds 64 bits, so the result depends on the characters,
// not on a parsed value.
TEST(TextFunctionsIsPlainNumber, DigitsWithoutLeadingZero) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"0", true},
        {"42", true},
        {"07", false},
        {"00", false},
        {"042", false},
        {" 42", false},
        {"42 ", false},
        {"4.2", false},
        {"-4", false},
        {"+4", false},
        {"", false},
        {"  ", false},
        {" 0", false},
        {"4a", false},
        {"٤٢", false},                   // Arabic-Indic digits
        {"98765432109876543210", true},  // no overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(ov::IsPlainNumber(c.text), c.expected);
    }
}

// Lookup is by file stem, without folder or extension, and ignores case. A bare LF or bare CR
// becomes CRLF and an existing CRLF stays, so "a\rb\n\nc\r\n" gives four CRLF-ended lines. A
// missing final line break is added, but empty text stays empty. The three bytes before "SELECT 2"
// are not kept. A folder name, an empty name or an unknown stem throws ResourceNotFound.
TEST(TextFunctionsResources, LinesEndInCrLfWhateverTheFileUsed) {
    const ov::EmbeddedText table[] = {
        {"sql/sel_kd_journal.sql", "SELECT 1\nFROM journal"},
        {"sql/sel_kd_reservierung.sql", "\xEF\xBB\xBFSELECT 2\r\nFROM reservierung\r\n"},
        {"texts/mixed.txt", "a\rb\n\nc\r\n"},
        {"texts/empty.txt", ""},
    };
    EXPECT_EQ(ov::LoadTextResource("sel_kd_journal", table), "SELECT 1\r\nFROM journal\r\n");
    EXPECT_EQ(ov::LoadTextResource("SEL_KD_RESERVIERUNG", table),
              "SELECT 2\r\nFROM reservierung\r\n");
    EXPECT_EQ(ov::LoadTextResource("mixed", table), "a\r\nb\r\n\r\nc\r\n");
    EXPECT_EQ(ov::LoadTextResource("empty", table), "");
    EXPECT_THROW(ov::LoadTextResource("sql_determine_keyfigures", table), ov::ResourceNotFound);
    EXPECT_THROW(ov::LoadTextResource("sql", table), ov::ResourceNotFound);
    EXPECT_THROW(ov::LoadTextResource("", table), ov::ResourceNotFound);
}

// The program's table is checked against the one-argument LoadTextResource. Every entry must load
// by its stem and be empty exactly when its text is empty, and no two stems may be equal when case
// is ignored, since a stem lookup would then be ambiguous.
TEST(TextFunctionsResources, ProgramResourcesHaveUniqueNames) {
    const auto resources = ov::embedded::programResources();
    for (std::size_t i = 0; i < resources.size(); ++i) {
        // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is used;
        // without a '.', substr(0, npos) keeps the whole stem.
        std::string stem(resources[i].name.substr(resources[i].name.rfind('/') + 1));
        stem = stem.substr(0, stem.rfind('.'));
        SCOPED_TRACE(resources[i].name);
        EXPECT_EQ(ov::LoadTextResource(stem).empty(), resources[i].text.empty());
        for (std::size_t j = i + 1; j < resources.size(); ++j) {
            std::string other(resources[j].name.substr(resources[j].name.rfind('/') + 1));
            EXPECT_FALSE(ov::SameText(stem, other.substr(0, other.rfind('.'))))
                << "same resource name as " << resources[j].name;
        }
    }
    EXPECT_THROW(ov::LoadTextResource("no such resource"), ov::ResourceNotFound);
}

TEST(TextFunctionsDefaultLanguage, ReadsTheSettingOrFallsBackToDE) {
    std::string askedSection;
    std::string askedIdent;
    // Each SettingReader records the section and ident it is asked for. It copies stored because
    // the outer call's parameter is gone when GetDefaultLanguage calls it; askedSection and
    // askedIdent are captured by reference and outlive it.
    const auto reader = [&](std::optional<std::string> stored) -> ov::SettingReader {
        return [&, stored](std::string_view section, std::string_view ident) {
            askedSection = section;
            askedIdent = ident;
            return stored;
        };
    };
    EXPECT_EQ(ov::GetDefaultLanguage(reader(std::nullopt)), "DE");
    EXPECT_EQ(askedSection, "ONLINE_SHOP");
    EXPECT_EQ(askedIdent, "ECommerceKadenzosExportDefaultLanguage");
    EXPECT_EQ(ov::GetDefaultLanguage(reader("EN")), "EN");
}

TEST(TextFunctionsUtf8, TrimRemovesBlanksAndControlsOnly) {
    // ASCII blanks and control bytes such as \x01 go at both ends, while the two-byte no-break
    // space stays.
    EXPECT_EQ(ov::Trim(" \t\r\n abc \x01"), "abc");
    EXPECT_EQ(ov::Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space stays
    EXPECT_EQ(ov::Trim("   "), "");
}

TEST(TextFunctionsUtf8, CaseFoldingKeepsBytePositions) {
    // Only letters whose lower form has the same UTF-8 byte length are folded, so byte offsets
    // stay valid across folding. SameText and FindText use this folding, which is why "GRÜSSE"
    // does not find "Grüße". FindText returns a byte offset: "Grüße aus " is 12 bytes because ü
    // and ß take two each. A start offset of 1 finds the second "abc" at 3, and a start past the
    // end gives npos.
    EXPECT_EQ(ov::FoldCase("ÄÖÜ Straße MÜLLER ĐURO ŽIŽEK ΣΟΦΙΑ МОСКВА"),
              "äöü straße müller đuro žižek σοφια москва");
    EXPECT_EQ(ov::FoldCase("ẞ İ × \xFF"), "ẞ İ × \xFF");  // no same-length lower form
    EXPECT_TRUE(ov::SameText("MÜLLER", "müller"));
    EXPECT_FALSE(ov::SameText("Muller", "Müller"));
    EXPECT_EQ(ov::FindText("Grüße aus MÜNCHEN", "münchen"), 12u);
    EXPECT_EQ(ov::FindText("Grüße aus MÜNCHEN", "GRÜSSE"), std::string::npos);
    EXPECT_EQ(ov::FindText("abcABC", "abc", 1), 3u);
    EXPECT_EQ(ov::FindText("abc", "a", 4), std::string::npos);
}

TEST(TextFunctionsUtf8, DecodingRejectsMalformedSequences) {
    struct Case {
        const char* bytes;
        char32_t codePoint;
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"ü", U'ü', 2, true},
        {"€", U'€', 3, true},
        {"😀", U'😀', 4, true},
        {"\xC0\xAF", 0xFFFD, 1, false},          // overlong "/"
        {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
        {"\xE2\x82", 0xFFFD, 1, false},          // cut off
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
        {"\x80", 0xFFFD, 1, false},
        {"\xC3(", 0xFFFD, 1, false},
    };
    for (const auto& c : cases) {
        // A malformed start yields U+FFFD with length 1 and valid false, so a caller advances one
        // byte and tries again.
        const ov::Utf8Char ch = ov::DecodeUtf8(c.bytes, 0);
        EXPECT_EQ(ch.codePoint, c.codePoint) << c.bytes;
        EXPECT_EQ(ch.length, c.length) << c.bytes;
        EXPECT_EQ(ch.valid, c.valid) << c.bytes;
    }
}

TEST(TextFunctionsUtf8, InvalidBytesBecomeReplacementCharacters) {
    struct Case {
        std::string bytes, valid;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"Müller 😀", "Müller 😀"},
        {"M\xFCller", "M\uFFFDller"},            // Latin-1
        {"Gr\xC3", "Gr\uFFFD"},                  // cut inside a character
        {"\xE2\x82x", "\uFFFD\uFFFDx"},          // a three-byte character short of one
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong "/"
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},        // U+FFFD itself is valid
    };
    for (const auto& c : cases) {
        // Each byte of a broken sequence becomes one U+FFFD, so the cut-off three-byte character
        // gives two and the surrogate gives three. A correctly encoded U+FFFD passes unchanged.
        EXPECT_EQ(ov::ValidUtf8(c.bytes), c.valid) << c.bytes;
    }
}

TEST(TextFunctionsUtf8, LengthsCountUtf16Units) {
    // A two- or three-byte character counts one unit, a four-byte character counts two, and an
    // invalid byte counts one. Utf16Left stops before any character that would pass the limit: at
    // 2, "a😀b" keeps only "a" because the emoji needs two units. A limit past the end returns the
    // whole text.
    EXPECT_EQ(ov::Utf16Length(""), 0u);
    EXPECT_EQ(ov::Utf16Length("Müller"), 6u);
    EXPECT_EQ(ov::Utf16Length("a😀b"), 4u);
    EXPECT_EQ(ov::Utf16Length("\xFF\xFE"), 2u);
    EXPECT_EQ(ov::Utf16Left("Müller", 2), "Mü");
    EXPECT_EQ(ov::Utf16Left("a😀b", 2), "a");  // never half a character
    EXPECT_EQ(ov::Utf16Left("a😀b", 3), "a😀");
    EXPECT_EQ(ov::Utf16Left("abc", 100), "abc");
    EXPECT_EQ(ov::Utf16Left("abc", 0), "");
}
