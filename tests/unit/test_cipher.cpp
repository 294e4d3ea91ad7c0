/*
 * Pins down the text cipher used for stored passwords and connection logins. Encipher shifts each
 * UTF-16 code unit of its UTF-8 input by the key character at that position, taken modulo four,
 * minus '@', and Decipher undoes the shift. Encipher writes lone surrogates as three-byte forms
 * and control characters as the overlong pair C0 80..9F, so no output byte falls below 0x20. The
 * tests check round trips, fixed vectors that stored values depend on, and that bad UTF-8 is
 * rejected without quoting the secret. JoinConnectInfo and SplitConnectInfo frame a user and a
 * password around the first "$$" before enciphering.
 */
#include "core/cipher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include "support/case_name.h"

namespace ov {
namespace {

using namespace std::string_literals;

// Names the instances of a table-driven test after the `name` member of their case.
using ov::test::CaseName;

// Each key character shifts by its value minus '@', modulo 0x10000, so four '@' shift by zero. The
// decipher tests use this key to reach the raw code units.
constexpr KeyArr kIdentityKey = {u'@', u'@', u'@', u'@'};

// Looks for a C0 control byte such as tab, CR or LF, which would break an INI line. The unsigned
// cast keeps bytes of 0x80 and above from counting, since they can be negative as plain char.
bool hasByteBelowBlank(const std::string& s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return true;
        }
    }
    return false;
}

// --- Round trip -----------------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    std::string text;
};

class CipherRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CipherRoundTrip, DecipherRestoresTheTextWithEitherKey) {
    const std::string& text = GetParam().text;
    // Both shipped keys are tried, so a text that only one of them mishandles still fails.
    for (const KeyArr& key : {kPasswordKey, kConnectionKey}) {
        const std::string enciphered = Encipher(text, key);
        EXPECT_EQ(Decipher(enciphered, key), text);
    }
}

TEST_P(CipherRoundTrip, EncipheredTextFitsOnAnIniLine) {
    for (const KeyArr& key : {kPasswordKey, kConnectionKey}) {
        // Control characters in the input, as in the ControlCharacters case, must come out in
        // their two-byte form rather than as raw bytes.
        EXPECT_FALSE(hasByteBelowBlank(Encipher(GetParam().text, key)));
    }
}

// Lengths 0 to 5 cover texts shorter than, equal to and longer than the four-character key. The
// rest cover two-, three- and four-byte UTF-8, both ends of the supplementary range, the
// neighbours of the surrogate block, the last BMP code points, controls, and a NUL that the s
// suffix keeps inside the string.
INSTANTIATE_TEST_SUITE_P(
    Texts, CipherRoundTrip,
    ::testing::Values(RoundTripCase{"Empty", ""}, RoundTripCase{"OneChar", "a"},
                      RoundTripCase{"TwoChars", "ab"}, RoundTripCase{"ThreeChars", "abc"},
                      RoundTripCase{"FourChars", "abcd"}, RoundTripCase{"FiveChars", "abcde"},
                      RoundTripCase{"Password", "Pa$$w0rd!#%&/()=?"},
                      RoundTripCase{"Umlauts", "Grüße aus Zürich: ÄÖÜ äöü ß"},
                      RoundTripCase{"Euro", "€100"}, RoundTripCase{"Ski", "\xF0\x9F\x8E\xBF"},
                      RoundTripCase{"SkiBetweenText",
                                    "a\xF0\x9F\x8E\xBF"
                                    "bc\xF0\x9F\x8E\xBF"},
                      RoundTripCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF"},
                      RoundTripCase{"LowestSupplementary", "\xF0\x90\x80\x80"},
                      RoundTripCase{"AroundSurrogates", "\xED\x9F\xBF\xEE\x80\x80"},
                      RoundTripCase{"Specials", "\xEF\xBF\xBC\xEF\xBF\xBD\xEF\xBF\xBE\xEF\xBF\xBF"},
                      RoundTripCase{"ControlCharacters", "\t\r\n\x01\x1f"},
                      RoundTripCase{"Nul", "a\0b"s}, RoundTripCase{"QuotesAndBlanks", " \"x' "}),
    CaseName{});

TEST(CipherAllCodeUnits, RoundTripAtEveryKeyPosition) {
    std::string text;
    // Builds every BMP code point except the 2048 surrogates as UTF-8, giving 63488 of them, so
    // that each 16-bit code unit value passes through the cipher.
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        // Surrogates are no valid UTF-8 scalar, and Encipher rejects them, as the EncodedSurrogate
        // case shows.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        if (cp < 0x80) {
            text += static_cast<char>(cp);
        } else if (cp < 0x800) {
            text += static_cast<char>(0xC0 | (cp >> 6));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // Three-byte form; for example U+20AC gives E2 82 AC.
            text += static_cast<char>(0xE0 | (cp >> 12));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Shifting by one character moves each code unit to the next key position.
    for (const std::string& shifted : {text, "x" + text, "xy" + text, "xyz" + text}) {
        // Low code units shifted by a key position can wrap into controls, and high ones can wrap
        // past FFFF. So both the overlong forms and the wrap occur here at every key position.
        const std::string enciphered = Encipher(shifted, kPasswordKey);
        EXPECT_FALSE(hasByteBelowBlank(enciphered));
        EXPECT_EQ(Decipher(enciphered, kPasswordKey), shifted);
    }
}

// --- Fixed vectors: a changed key or formula breaks stored passwords ------------------------

struct VectorCase {
    const char* name;
    KeyArr key;
    std::string plain;
    std::string enciphered;
};

class CipherVector : public ::testing::TestWithParam<VectorCase> {};

TEST_P(CipherVector, EnciphersToTheStoredForm) {
    EXPECT_EQ(Encipher(GetParam().plain, GetParam().key), GetParam().enciphered);
}

TEST_P(CipherVector, DeciphersTheStoredForm) {
    EXPECT_EQ(Decipher(GetParam().enciphered, GetParam().key), GetParam().plain);
}

// The ASCII rows show the shift at each position. kPasswordKey gives 'a'+3='d', 'b'+1='c',
// 'c'+4='g', 'd'+2='f', then 'e'+3='h' as the key repeats; kConnectionKey shifts by 2, 4, 1, 3. In
// "Grüße", U+00FC plus 4 becomes U+0100 (C4 80) and U+00DF plus 2 becomes U+00E1 (C3 A1).
INSTANTIATE_TEST_SUITE_P(
    Vectors, CipherVector,
    ::testing::Values(
        VectorCase{"PasswordKeyAscii", kPasswordKey, "abcde", "dcgfh"},
        VectorCase{"ConnectionKeyAscii", kConnectionKey, "SYSDBA$$masterkey", "U]TGDE%'oetwgvlh{"},
        VectorCase{"Umlauts", kPasswordKey, "Grüße", "Js\xC4\x80\xC3\xA1h"},
        // U+1F3BF is D83C DFBF; shifted by 3 and 1 it is still a pair: U+1FFC0.
        VectorCase{"PairStaysPair", kPasswordKey, "\xF0\x9F\x8E\xBF", "\xF0\x9F\xBF\x80"},
        // U+10FFFF is DBFF DFFF; shifted it becomes a lone DC02 and E000.
        VectorCase{"PairBreaksUp", kPasswordKey, "\xF4\x8F\xBF\xBF", "\xED\xB0\x82\xEE\x80\x80"},
        // FFFF + 3 wraps to 0002, written as a 2-byte control character.
        VectorCase{"WrapsUpward", kPasswordKey, "\xEF\xBF\xBF", "\xC0\x82"},
        // 0000 - 1 wraps to FFFF.
        VectorCase{"WrapsDownward", KeyArr{u'?', u'?', u'?', u'?'}, "\0"s, "\xEF\xBF\xBF"},
        // U+FFFF as key character shifts by 0xFFBF, that is by -65: 'a' becomes ' '.
        VectorCase{"KeyAtTopOfRange", KeyArr{u'\xFFFF', u'@', u'@', u'@'}, "ab", " b"},
        VectorCase{"IdentityKey", kIdentityKey, "unchanged", "unchanged"},
        VectorCase{"Empty", kPasswordKey, "", ""}),
    CaseName{});

// Four copies of each character put it under every key position. Passing requires each position to
// shift by 1 to 4: 'z'+4 is '~', and a blank plus 1 is '!'.
TEST(CipherKeys, PrintableAsciiUpToLowercaseZStaysPrintableAscii) {
    for (const KeyArr& key : {kPasswordKey, kConnectionKey}) {
        for (char c = ' '; c <= 'z'; ++c) {
            const std::string enciphered = Encipher(std::string(4, c), key);
            // Each character must stay a single byte, which rules out any shift that wraps out of
            // ASCII.
            ASSERT_EQ(enciphered.size(), 4u) << "input " << c;
            for (const char e : enciphered) {
                EXPECT_TRUE(e > ' ' && e <= '~') << "input " << c;
            }
        }
    }
}

TEST(CipherKeys, TheTwoKeysDiffer) {
    EXPECT_NE(Encipher("secret", kPasswordKey), Encipher("secret", kConnectionKey));
}

// --- Rejected input -------------------------------------------------------------------------

struct BadInputCase {
    const char* name;
    std::string bytes;
};

class CipherRejectsInvalidUtf8 : public ::testing::TestWithParam<BadInputCase> {};

// The bad bytes sit between two pieces of secret text, so the test can check that the exception
// message quotes neither piece and so cannot carry a password into a log.
TEST_P(CipherRejectsInvalidUtf8, WithoutRepeatingThePassword) {
    const std::string secret = "Geheim" + GetParam().bytes + "Wort";
    try {
        (void)Encipher(secret, kPasswordKey);
        // Reached only if Encipher returned instead of throwing.
        FAIL() << "accepted invalid UTF-8";
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find("Geheim"), std::string::npos) << message;
        EXPECT_EQ(message.find("Wort"), std::string::npos) << message;
    }
}

// The lone E4 announces a three-byte sequence but is followed by 'W'. The overlong, surrogate and
// above-U+10FFFF forms decode to values that Encipher must refuse.
INSTANTIATE_TEST_SUITE_P(Bytes, CipherRejectsInvalidUtf8,
                         ::testing::Values(BadInputCase{"StrayContinuation", "\x80"},
                                           BadInputCase{"InvalidByte", "\xFF"},
                                           BadInputCase{"TruncatedTwoByte", "\xC3"},
                                           BadInputCase{"TruncatedFourByte", "\xF0\x9F\x8E"},
                                           BadInputCase{"OverlongNul", "\xC0\x80"},
                                           BadInputCase{"OverlongSlash", "\xE0\x80\xAF"},
                                           BadInputCase{"EncodedSurrogate", "\xED\xA0\x80"},
                                           BadInputCase{"AboveUnicode", "\xF4\x90\x80\x80"},
                                           BadInputCase{"Latin1Umlaut", "\xE4"}),
                         CaseName{});

// The only overlong form Decipher takes is the two-byte spelling of 0000..001F that Encipher
// writes. C0 A0 would spell a blank, so it is refused.
TEST(CipherDecipher, RejectsBytesEncipherNeverProduces) {
    EXPECT_THROW(Decipher("\xFF", kPasswordKey), std::invalid_argument);
    EXPECT_THROW(Decipher("ab\xC3", kPasswordKey), std::invalid_argument);
    EXPECT_THROW(Decipher("\xC0\xA0", kPasswordKey), std::invalid_argument);  // only C0 80..9F
}

TEST(CipherDecipher, RejectsAResultThatIsNoText) {
    // A lone surrogate after deciphering means a wrong key or a damaged value.
    EXPECT_THROW(Decipher("\xED\xA0\x80", kIdentityKey), std::invalid_argument);
    // U+10FFFF enciphers to a lone DC02 and E000, as in PairBreaksUp. Deciphering with the wrong
    // key leaves DC02 unpaired, so Decipher must throw rather than return ill-formed text.
    EXPECT_THROW(Decipher(Encipher("\xF4\x8F\xBF\xBF", kPasswordKey), kIdentityKey),
                 std::invalid_argument);
}

// Raw control bytes decipher as themselves, even though Encipher never writes them.
TEST(CipherDecipher, AcceptsPlainControlBytes) {
    // Values written by hand or by older versions may hold a raw tab.
    EXPECT_EQ(Decipher("\t", kIdentityKey), "\t");
}

// --- Connect info ---------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    std::string deciphered;
    std::string user;
    std::string password;
};

class ConnectInfoSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ConnectInfoSplit, SeparatesAtTheFirstDoubleDollar) {
    const auto [user, password] = SplitConnectInfo(GetParam().deciphered);
    EXPECT_EQ(user, GetParam().user);
    EXPECT_EQ(password, GetParam().password);
}

// In "ski$$$pw" the first "$$" starts right after "ski", so the third dollar belongs to the
// password. Text without any "$$" is all user.
INSTANTIATE_TEST_SUITE_P(
    Values, ConnectInfoSplit,
    ::testing::Values(SplitCase{"UserAndPassword", "SYSDBA$$masterkey", "SYSDBA", "masterkey"},
                      SplitCase{"PasswordWithSeparator", "ski$$pa$$word", "ski", "pa$$word"},
                      SplitCase{"PasswordStartingWithDollar", "ski$$$pw", "ski", "$pw"},
                      SplitCase{"EmptyPassword", "ski$$", "ski", ""},
                      SplitCase{"EmptyUser", "$$pw", "", "pw"},
                      SplitCase{"NoSeparatorIsAUser", "ski", "ski", ""},
                      SplitCase{"SingleDollarIsNoSeparator", "ski$pw", "ski$pw", ""},
                      SplitCase{"Empty", "", "", ""}),
    CaseName{});

TEST(ConnectInfo, SurvivesJoinCipherAndSplit) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SYSDBA", "masterkey"},
        {"ski", "pa$$word"},
        {"ski", "$$"},
        {"ski", "$start"},
        {"", ""},
        {"Jürg", "\xF0\x9F\x8E\xBF-Pist€"},
    };
    for (const auto& [user, password] : cases) {
        const std::string stored = Encipher(JoinConnectInfo(user, password), kConnectionKey);
        // Passwords holding "$$" survive because only the first separator counts.
        EXPECT_EQ(SplitConnectInfo(Decipher(stored, kConnectionKey)),
                  std::make_pair(user, password));
    }
}

// A user ending in '$' would give "user$$$pw", whose first "$$" starts one character early and
// splits it as "user" and "$pw". A user holding "$$" would split inside the name. A single inner
// '$' does no harm.
TEST(ConnectInfo, JoinRefusesUserNamesThatWouldMoveTheSeparator) {
    for (const char* user : {"a$$b", "$$", "user$", "$"}) {
        EXPECT_THROW(JoinConnectInfo(user, "pw"), std::invalid_argument) << user;
    }
    EXPECT_EQ(JoinConnectInfo("a$b", "pw"), "a$b$$pw");
}

}  // namespace
}  // namespace ov
