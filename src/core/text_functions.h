#pragma once

// Small stateless text functions several features share. Texts are UTF-8: splitting and
// searching work on bytes, which is exact because a UTF-8 delimiter or tag can only match
// whole characters; case-insensitive matching folds umlauts and other letters whose upper
// and lower forms have the same UTF-8 length, so positions in the folded text stay valid in
// the original.
//
// In the original program Explode, Split, IsolateTextBetweenTags, IsValidTime and HTTPEncode
// were methods of the data module Tdm_data; IsPlainNumber, LoadTextResource and
// GetDefaultLanguage were class functions of TGlobal. None of them needs either object, so
// they are free functions here. The date functions are in date_functions.h, the JSON
// functions in json_functions.h.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded_text.h"

namespace ov {

// A growable array of strings (the result of Explode).
using TStrArray = std::vector<std::string>;

// --- Tdm_data ---

// Splits `value` at every occurrence of `border`; empty pieces count ("a;;b;" at ";" gives
// "a", "", "b", ""). Replaces the content of `pieces` and returns their number. An empty
// value gives 0 and leaves `pieces` untouched; an empty border gives the value as one piece.
std::size_t Explode(TStrArray& pieces, std::string_view border, std::string_view value);

// Delimited text as the original platform's string list read it: items end at `delimiter`
// and, outside double quotes, at blanks and control characters; a quoted item keeps blanks
// and delimiters, "" inside it stands for one quote; blanks between items are skipped; a
// delimiter at the very end adds an empty item. Replaces the content of `items`.
void Split(char delimiter, std::string_view input, std::vector<std::string>& items);

// Appends to `found` every text between `tag1` and the next `tag2`, searching without regard
// to case and continuing after that `tag2`; an unclosed `tag1` ends the search. The texts keep
// their case. An empty tag finds nothing.
void IsolateTextBetweenTags(std::string_view value, std::string_view tag1, std::string_view tag2,
                            std::vector<std::string>& found);

// False for the empty text and for the blank time entries "  :  ", "  :", " :", ":", " 0:00";
// "00:00" (midnight) is valid only as the begin of a day's first period.
bool IsValidTime(std::string_view timeStr, bool firstTimePeriodBegin);

// Percent-encoding of the UTF-8 bytes for query strings and form bodies: letters, digits and
// "-._~" stay, every other byte (the blank too) becomes "%XX" with upper-case hex digits.
std::string HTTPEncode(std::string_view str);

// --- TGlobal ---

// True for a plain decimal number without sign, blanks or leading zero ("0", "42"; not "042",
// " 42", "4.2", "-4").
bool IsPlainNumber(std::string_view text);

// A resource that is not compiled into the program.
class ResourceNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text compiled in from resources/ whose file name without folder and extension equals
// `name` (ignoring case), with a UTF-8 byte-order mark removed and every line (CR, LF or
// CR LF ended) followed by CR LF. Raises ResourceNotFound for an unknown name.
std::string LoadTextResource(std::string_view name);
// The same lookup in a given table.
std::string LoadTextResource(std::string_view name, std::span<const EmbeddedText> resources);

// One application setting (section, ident); nullopt when the row is missing or its value is
// NULL. The caller binds it to the settings table, so these functions need no database.
using SettingReader =
    std::function<std::optional<std::string>(std::string_view section, std::string_view ident)>;

inline constexpr std::string_view kDefaultLanguageSection = "ONLINE_SHOP";
inline constexpr std::string_view kDefaultLanguageIdent = "ECommerceKadenzosExportDefaultLanguage";
inline constexpr std::string_view kDefaultLanguageFallback = "DE";

// The school's default language for exports, "DE" when not set.
std::string GetDefaultLanguage(const SettingReader& readSetting);

// --- UTF-8 helpers ---

// Removes characters up to the blank (control characters included) from both ends.
std::string_view Trim(std::string_view text);

struct Utf8Char {
    char32_t codePoint = 0;  // U+FFFD for an invalid sequence
    std::size_t length = 1;  // bytes consumed; 1 for an invalid sequence
    bool valid = false;
};
// The character starting at byte `pos` (which must be < text.size()). Overlong forms,
// surrogates and values above U+10FFFF are invalid.
Utf8Char DecodeUtf8(std::string_view text, std::size_t pos);
// Appends the UTF-8 form of a scalar value.
void AppendUtf8(std::string& out, char32_t codePoint);
// The text with every byte that begins no valid UTF-8 character (a Latin-1 letter, half a
// character cut off) replaced by U+FFFD: what a UTF8 column or parameter takes.
std::string ValidUtf8(std::string_view text);

// Lower case for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters whose two forms
// have the same UTF-8 length (so byte positions do not move); other bytes are kept.
std::string FoldCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// Byte position of `pattern` in `text` at or after `from`, ignoring case; npos when absent.
std::size_t FindText(std::string_view text, std::string_view pattern, std::size_t from = 0);

// Length as the original program counted characters: UTF-16 code units (a character outside
// the Basic Multilingual Plane counts twice; an invalid byte once).
std::size_t Utf16Length(std::string_view text);
// The first `units` UTF-16 code units of `text`, never cutting a character in half (a
// character that does not fit completely is left out).
std::string_view Utf16Left(std::string_view text, std::size_t units);

}  // namespace ov
