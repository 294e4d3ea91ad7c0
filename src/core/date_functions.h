#pragma once

// Date functions of the original program's TGlobal, as free functions: they take the locale
// and the clock they need instead of reading process-wide settings. A missing date (the
// original's value 0) is std::nullopt; a database value on kZeroDate, as the original program
// stored its 0, counts as missing too.

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/locale.h"

namespace ov {

// "dd.MM.yyyy" whatever the locale; with `quoted` as an SQL string literal ("'17.12.2026'").
std::string FormatGermanDate(bool quoted, const db::Date& date);

// Same year and same month.
bool IsSameMonth(const db::Date& a, const db::Date& b);

// "yyyy-mm-dd"; empty for a missing date.
std::string DateToISODate(const std::optional<db::Date>& date);

// "yyyy-mm-ddThh:nn:ss.zzz" in local time without a zone; empty for a missing value (nullopt
// or exactly kZeroDate at midnight; a time of day alone on kZeroDate is written).
std::string DateTimeToISO(const std::optional<LocalDateTime>& value);

// A date typed by a person or another program: the locale's short date, else "MM/dd/yyyy",
// "dd/MM/yyyy", "dd-MM-yy", "yyyy/MM/dd" (first success wins; each as the locale's parser with
// only order and separator replaced). Empty or unreadable text gives nullopt.
std::optional<db::Date> ParseDateFlexible(std::string_view text, const FormatSettings& fs,
                                          const Clock& clock);

}  // namespace ov
