#pragma once

// Text, date and number rules that every booking source applies while it fills the order and
// customer records.
//
// Lengths count UTF-16 code units, as the original program's strings did: a text cut to N
// units never holds more than N characters, so it always fits a database column of N
// characters, and a character is never cut in half (one that does not fit completely is left
// out). Bytes that are not valid UTF-8 are kept as they are and count one unit each; the
// document readers are the place that rejects or repairs them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/types.h"

namespace ov {

// Blanks and control characters removed on both sides; the exact lower-case text "null" (what
// a document writes for a missing value) becomes empty; otherwise the first `AMaxLength`
// units. 0 means no limit.
std::string TrimCut(std::string_view AText, std::size_t AMaxLength);

// The first `AMaxLength` units, nothing else (0 gives the empty text).
std::string CutText(std::string_view AText, std::size_t AMaxLength);

// A date written "yyyy-mm-dd" (month and day may have one digit), optionally followed by a
// blank or "T" and anything else, which is ignored: only whole days are kept. Blanks around
// the text are allowed. Anything else, an impossible date ("0000-00-00", 30 February) and the
// original program's day 0 (1899-12-30) give nullopt.
std::optional<db::Date> ParseIsoDate(std::string_view AText);

struct TFullName {
    std::string FirstName;
    std::string LastName;
};

// A full name split at single blanks, so two blanks in a row leave an empty word between
// them. With two or more words the last word is the last name (at most 40 units) and the
// earlier words, each after one blank and the whole trimmed, the first name (at most 20
// units). With one word, that word is the last name and the first name is empty. The value
// is trimmed before it is split: the original program did not, and a trailing blank then
// made an empty last word, so the person lost the last name.
TFullName SplitFullName(std::string_view AValue);

// Decimal text as the shop documents write amounts and percentages: every "," counts as the
// decimal point, blanks around the text are allowed, then an optional sign, digits with at
// most one point and an optional exponent ("1.5E2"). Read exactly and rounded half to even at
// the fifth decimal, so "0.00005" gives 0 where a detour through binary floating point would
// give 0.0001. Text that is no such number, or a value beyond the range of a currency,
// gives 0.
db::Currency ReadDecimalText(std::string_view AText);

// `AAmount` × `AMultiplier` / `ADivisor` (`ADivisor` > 0), computed exactly and rounded once,
// half to even. A result beyond the range of a currency throws std::overflow_error.
db::Currency MulDivRounded(db::Currency AAmount, std::int64_t AMultiplier, std::int64_t ADivisor);

// `a` + `b`; a sum beyond the range of a currency throws std::overflow_error.
db::Currency AddChecked(db::Currency a, db::Currency b);

// A whole number with optional blanks around it and an optional sign; nullopt for anything
// else and for values outside 32 bits.
std::optional<std::int32_t> ReadIntegerText(std::string_view AText);

}  // namespace ov
