/*
 * Formats dates as German or ISO text and parses dates whose layout is unknown; a nullopt or
 * kZeroDate value counts as missing and gives empty text.
 */
#include "core/date_functions.h"

#include <cstdio>

#include "core/text_functions.h"

namespace ov {

std::string FormatGermanDate(bool quoted, const db::Date& date) {
    char buf[48];
    // Zero-padded widths: day 5, month 3, year 2026 gives "05.03.2026".
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", date.day, date.month, date.year);
    return quoted ? "'" + std::string(buf) + "'" : std::string(buf);
}

bool IsSameMonth(const db::Date& a, const db::Date& b) {
    return a.year == b.year && a.month == b.month;
}

std::string DateToISODate(const std::optional<db::Date>& date) {
    if (!date || *date == kZeroDate) {
        return {};
    }
    return date->toString();
}

std::string DateTimeToISO(const std::optional<LocalDateTime>& value) {
    // Only kZeroDate at exactly midnight counts as missing; kZeroDate with any other time is still
    // written.
    if (!value || *value == LocalDateTime{kZeroDate, {}}) {
        return {};
    }
    const db::Date& d = value->date;
    const db::Time& t = value->time;
    char buf[96];
    // The fraction is divided by ten for the three-digit field, so 1234 becomes 123.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year, d.month, d.day,
                  t.hour, t.minute, t.second, t.fraction / 10);
    return buf;
}

std::optional<db::Date> ParseDateFlexible(std::string_view text, const FormatSettings& fs,
                                          const Clock& clock) {
    // Whitespace-only text returns nullopt before any parser runs.
    if (Trim(text).empty()) {
        return std::nullopt;
    }
    if (auto date = TryStrToDate(text, fs, clock)) {
        return date;
    }
    struct Fallback {
        const char* format;
        char separator;
    };
    static constexpr Fallback kFallbacks[] = {
        {"MM/dd/yyyy", '/'}, {"dd/MM/yyyy", '/'}, {"dd-MM-yy", '-'}, {"yyyy/MM/dd", '/'}};
    // A copy, so the caller's settings stay unchanged and every other locale setting still
    // applies.
    FormatSettings alt = fs;
    // Order decides ambiguous text: "03/04/2026" reads as March 4, since "MM/dd/yyyy" is tried
    // before "dd/MM/yyyy".
    for (const auto& f : kFallbacks) {
        alt.shortDateFormat = f.format;
        alt.dateSeparator = f.separator;
        if (auto date = TryStrToDate(text, alt, clock)) {
            return date;
        }
    }
    return std::nullopt;
}

}  // namespace ov
