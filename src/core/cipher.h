#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace ov {

// The small cipher of the passwords stored in the INI file. It hides a password from a casual
// look, nothing more: the file's owner-only permissions are what protects it.
//
// It works on UTF-16 code units: out[i] = in[i] + key[i mod 4] - 64, wrapping at 16 bits, and
// Decipher subtracts again. The length in code units stays the same; "" stays "".
using KeyArr = std::array<char16_t, 4>;

// Offsets from 64 of 1 to 4 keep letters, digits and most punctuation inside printable ASCII,
// so ordinary passwords stay plain one-byte text in the INI file.
inline constexpr KeyArr kPasswordKey = {u'C', u'A', u'D', u'B'};    // POP and SMTP passwords
inline constexpr KeyArr kConnectionKey = {u'B', u'D', u'A', u'C'};  // DB connectInfo

// `utf8` must be valid UTF-8, otherwise std::invalid_argument (the message never repeats the
// text, which is a password).
//
// The enciphered code units need not be valid UTF-16 (a 4-byte character can turn into a lone
// surrogate) and may be control characters (a tab shifts to another control character, and
// U+FFFC..U+FFFF wrap round to U+0000..U+0003). The result therefore uses generalised UTF-8,
// which is ordinary UTF-8 whenever the code units are valid text, plus:
// - a lone surrogate as its 3-byte form ED A0..BF xx, as WTF-8 does;
// - U+0000..U+001F as the 2-byte forms C0 80..C0 9F, so the result never holds a byte below
//   0x20 and thus never a CR, LF or NUL that would break an INI line.
// Every input round-trips exactly, control characters included.
std::string Encipher(std::string_view utf8, const KeyArr& key);

// Accepts what Encipher produces (plain bytes below 0x20 too). Throws std::invalid_argument when
// `enciphered` is not generalised UTF-8 or does not decipher to valid text (a wrong key or a
// damaged value); the message never repeats the text.
std::string Decipher(std::string_view enciphered, const KeyArr& key);

// The deciphered DB "connectInfo" is user name, "$$", password. The password may contain "$$":
// only the first one separates. A value without "$$" is taken as a bare user name with an empty
// password: the connection then fails with a clear login error instead of trying a password
// guessed from a part of the text.
std::pair<std::string, std::string> SplitConnectInfo(std::string_view deciphered);

// Throws std::invalid_argument when the user name contains "$$" or ends with '$', because the
// first "$$" of the joined text would then not be the separator.
std::string JoinConnectInfo(std::string_view user, std::string_view password);

}  // namespace ov
