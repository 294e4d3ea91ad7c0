/*
 * Tests for the cipher that stores settings: the Whirlpool0 digest, the key derivation
 * KDFxWhirlpool0, and EncryptSetting and DecryptSetting against fixed stored values made with the
 * salt that countingSalt gives. They also cover lenient base64 reading, refusals that throw
 * SettingCipherError with a reason that never contains the pass phrase, and round trips in which
 * each encryption draws a fresh salt. hex and bytesOf turn digests and texts into forms that are
 * easy to compare.
 */
#include "core/setting_cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/whirlpool0.h"
#include "support/case_name.h"

namespace ov {
namespace {

using ov::test::CaseName;

// Each byte becomes two lower-case hex digits, high nibble first, so 0xAB gives "ab".
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The span views the string's own bytes without copying them, so it is valid only while the
// string's storage lives.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Values the library itself made with this pass phrase and the salt 00 01 .. 0f.
constexpr std::string_view kPassPhrase = "Abc12";
constexpr std::string_view kStoredSecret =
    "AAECAwQFBgcICQoLDA0ODyaAnehX2LfYwg0BdKTC6VniHYqg0vOXpT4tEl0=";
constexpr std::string_view kStoredEmpty = "AAECAwQFBgcICQoLDA0OD1WZAiMZgtto+0YNF04ei7M=";

// Byte i of the salt is set to i, which makes the salt the same in every run, so fixed stored
// values can be compared.
SettingSalt countingSalt() {
    SettingSalt salt{};
    for (std::size_t i = 0; i < salt.size(); ++i) {
        salt[i] = static_cast<std::uint8_t>(i);
    }
    return salt;
}

// The digests of the empty input and of "abc" are compared with fixed 64-byte results, which hex
// prints as 128 digits.
TEST(Whirlpool0, GivesTheDigestsOfTheOriginalVersion) {
    EXPECT_EQ(hex(Whirlpool0(std::string_view())),
              "b3e1ab6eaf640a34f784593f2074416accd3b8e62c620175fca0997b1ba2347339aa0d79e754c308"
              "209ea36811dfa40c1c32f1a2b9004725d987d3635165d3c8");
    EXPECT_EQ(hex(Whirlpool0(std::string_view("abc"))),
              "54ee18b0bbd4dd38a211699f2829793156e5842df502a2a25995c6c541f28cc050ff57d4af772dee"
              "7cedcc4c34c3b8ec06446c6657f2f36c2c06464399879b86");
}

TEST(SettingCipher, DerivesTheLibrarysKey) {
    // With a key length of 32, the derived key prints as 64 hex digits.
    EXPECT_EQ(hex(bytesOf(KDFxWhirlpool0(bytesOf("abc"), bytesOf("salt"), 32, 1))),
              "4bb7a878beff708b32168394e6bfe1ce0a7396568fd89ee8b3a35380aa697dcc");
    // The key of the stored "secret": the pass phrase as UTF-16LE, the value's salt.
    const SettingSalt salt = countingSalt();
    // The string_view is given its length, 10, because the zero bytes would end a C string early;
    // "\0001" is the octal escape \000 followed by the digit 1.
    EXPECT_EQ(hex(bytesOf(KDFxWhirlpool0(bytesOf(std::string_view("A\0b\0c\0001\0002\0", 10)), salt,
                                         32, 1))),
              "53b1f53b55da634704a898d25c826f34e36376b09d70f8bfa21ca1ce1e595f6f");
}

TEST(SettingCipher, ReadsAndWritesTheLibrarysValuesBitForBit) {
    // With the same salt, enciphering gives back the stored text character for character, and
    // deciphering gives back the plain text, the empty text included.
    EXPECT_EQ(DecryptSetting(kStoredSecret, kPassPhrase), "secret");
    EXPECT_EQ(DecryptSetting(kStoredEmpty, kPassPhrase), "");
    EXPECT_EQ(EncryptSetting("secret", kPassPhrase, countingSalt()), kStoredSecret);
    EXPECT_EQ(EncryptSetting("", kPassPhrase, countingSalt()), kStoredEmpty);
}

TEST(SettingCipher, ReadsTheValueAsTheLibrarysLenientBase64Does) {
    // Line breaks, blanks and other characters in between, padding missing or followed by junk.
    const std::string broken = "AAECAwQFBgcICQoLDA0O\r\nDyaAnehX2LfYwg0B dKTC6Vni*HYqg0vOXpT4tEl0";
    EXPECT_EQ(DecryptSetting(broken, kPassPhrase), "secret");
    EXPECT_EQ(DecryptSetting(std::string(kStoredSecret) + "=garbage", kPassPhrase), "secret");
    EXPECT_EQ(DecodeBase64Lenient("YWJj"), "abc");
    EXPECT_EQ(DecodeBase64Lenient("YW\tJ-jZA"), "abcd");  // the dangling bits make no byte
    // Decoding stops at the first '=', so the group after it is dropped.
    EXPECT_EQ(DecodeBase64Lenient("YWJj=ZGVm"), "abc");
}

// One stored value that DecryptSetting must refuse.
struct Refusal {
    std::string name;
    std::string stored;
    std::string passPhrase;
    std::string reason;  // a piece of the message
};

class SettingCipherRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(SettingCipherRefuses, WithAClearReasonAndNoGarbage) {
    const Refusal& c = GetParam();
    // If nothing is thrown, only the length of the result is reported, so any wrongly deciphered
    // bytes do not reach the test log.
    try {
        const std::string plain = DecryptSetting(c.stored, c.passPhrase);
        ADD_FAILURE() << "deciphered to " << plain.size() << " bytes";
    } catch (const SettingCipherError& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        // Every case with a pass phrase also checks that the message does not repeat it; an empty
        // pass phrase would be found in any text.
        if (!c.passPhrase.empty()) {
            EXPECT_EQ(std::string(e.what()).find(c.passPhrase), std::string::npos) << e.what();
        }
    }
}

// The value must have at least two characters and end with a single '='; the character just before
// it is replaced.
std::string withLastCharacter(std::string_view value, char c) {
    std::string s(value);
    s[s.size() - 2] = c;  // before the '='
    return s;
}

// Values too short to hold what the cipher needs give "too short", even if they are not base64 at
// all. A changed check character, changed cipher text, or a pass phrase that differs in one
// character, in case or in length gives "does not match". An empty pass phrase gives "no pass
// phrase".
INSTANTIATE_TEST_SUITE_P(
    Values, SettingCipherRefuses,
    testing::Values(
        Refusal{"NotBase64", "this is not base64 at all!", "Abc12", "too short"},
        Refusal{"OnlyPunctuation", "!!** ..;;", "Abc12", "too short"},
        Refusal{"ThirtyOneBytes", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", "Abc12",
                "too short"},
        Refusal{"WrongCheckValue", withLastCharacter(kStoredSecret, 'A'), "Abc12",
                "does not match"},
        Refusal{"DamagedCipherText", "AAECAwQFBgcICQoLDA0ODyaAnehX3LfYwg0BdKTC6VniHYqg0vOXpT4tEl0=",
                "Abc12", "does not match"},
        Refusal{"OtherPassPhrase", std::string(kStoredSecret), "Abc13", "does not match"},
        Refusal{"PassPhraseInOtherCase", std::string(kStoredSecret), "abc12", "does not match"},
        Refusal{"PassPhraseCutShort", std::string(kStoredSecret), "Abc1", "does not match"},
        Refusal{"EmptyValueOtherPassPhrase", std::string(kStoredEmpty), "Xbc12", "does not match"},
        Refusal{"NoPassPhrase", std::string(kStoredSecret), "", "no pass phrase"}),
    CaseName());

struct RoundTrip {
    std::string name;
    std::string plain;
};

class SettingCipherRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(SettingCipherRoundTrip, GivesBackTheText) {
    const std::string& plain = GetParam().plain;
    // The pass phrase holds a blank and non-ASCII letters, so it must be turned into bytes the
    // same way each time.
    const std::string stored = EncryptSetting(plain, "Schule 2024 Äß");
    EXPECT_EQ(DecryptSetting(stored, "Schule 2024 Äß"), plain);
    // A pass phrase that differs only in its last letter must be refused.
    EXPECT_THROW(DecryptSetting(stored, "Schule 2024 Äs"), SettingCipherError);
    // A fresh salt each time: the same text is never stored the same way twice.
    EXPECT_NE(EncryptSetting(plain, "Schule 2024 Äß"), stored);
}

// The lengths 7, 8 and 9 lie around an eight-byte block; the other texts cover multibyte and
// four-byte UTF-8 and control characters.
INSTANTIATE_TEST_SUITE_P(Texts, SettingCipherRoundTrip,
                         testing::Values(RoundTrip{"OneCharacter", "x"},
                                         RoundTrip{"SevenCharactersPartialBlock", "Pw+7g/4"},
                                         RoundTrip{"EightCharactersOneBlock", "Pw+7g/4Q"},
                                         RoundTrip{"NineCharacters", "Pw+7g/4Q!"},
                                         RoundTrip{"Umlauts", "Grüße aus Österreich"},
                                         RoundTrip{"OutsideTheBasicPlane",
                                                   "key \xF0\x9F\x94\x91 end"},
                                         RoundTrip{"Long", std::string(301, 'k') + "\r\n\t\"="}),
                         CaseName());

TEST(SettingCipher, RefusesToEncipherInvalidText) {
    // A text that is not valid UTF-8 throws invalid_argument, while an empty pass phrase throws
    // SettingCipherError.
    EXPECT_THROW(EncryptSetting("bad \xFF", "Abc12"), std::invalid_argument);
    EXPECT_THROW(EncryptSetting("text", ""), SettingCipherError);
}

}  // namespace
}  // namespace ov
