#pragma once

// The enciphered values of the school's settings table. They were made by the Delphi DEC
// library, and existing values must be read bit for bit as it wrote them:
//
//   stored = Base64( salt[16] | ciphertext[L] | check[16] )
//   key    = KDFx over Whirlpool-0 of the pass phrase (UTF-16LE), seed = salt, 32 bytes, index 1
//   cipher = AES-256; IV = E(16 x 0xFF); whole blocks in CBC without padding, a last partial
//            block in CFB-8 on the same register; check = E(register) after the last byte
//   plain  = UTF-16LE, L bytes (an odd last byte is dropped)
//
// The check value proves the key (and the last ciphertext bytes): a wrong pass phrase or a
// damaged value is refused instead of turning into garbage. Texts on our side are UTF-8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ov {

// A stored value that cannot be read: the message says why and never quotes the value, the
// pass phrase or a piece of the plain text.
class SettingCipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kSettingSaltSize = 16;
using SettingSalt = std::array<std::uint8_t, kSettingSaltSize>;

// The plain text of a stored value; "" for an empty value (an unset setting). Throws
// SettingCipherError for an empty pass phrase, a value shorter than salt and check, a check
// value that does not match (another pass phrase, a damaged value) and a plain text that is not
// valid UTF-16.
std::string DecryptSetting(std::string_view stored, std::string_view passPhrase);

// The stored form of `plain` (valid UTF-8, else std::invalid_argument) with a fresh random salt
// from the system's generator; SettingCipherError for an empty pass phrase or when no random
// bytes can be had.
std::string EncryptSetting(std::string_view plain, std::string_view passPhrase);
// The same with a given salt: a stored value that can be compared byte for byte.
std::string EncryptSetting(std::string_view plain, std::string_view passPhrase,
                           const SettingSalt& salt);

// The library's key derivation over Whirlpool-0: byte i of the result is the XOR of all bytes
// of Whirlpool0(BE32(i) | result[0..i-1] | BE32(index) | BE32(len seed) | seed | BE32(len data)
// | data).
std::string KDFxWhirlpool0(std::span<const std::uint8_t> data, std::span<const std::uint8_t> seed,
                           std::size_t length, std::uint32_t index);

// Base64 as the library decodes it: characters outside A-Z a-z 0-9 + / are skipped, the first
// '=' ends the value, missing padding is accepted and bits that make no whole byte are dropped.
std::string DecodeBase64Lenient(std::string_view text);

}  // namespace ov
