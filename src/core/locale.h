#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/db/types.h"

namespace ov {

// The regional formats the original program took from the Windows locale. One object,
// German by default; the data module may override fields from its INI file, and tests pin
// their own. Texts are UTF-8.
struct FormatSettings {
    // Date and time formats in FormatDateTime's letters. For parsing only the order of day,
    // month and year in shortDateFormat matters; the separator is dateSeparator.
    std::string shortDateFormat = "dd.mm.yyyy";
    std::string longDateFormat = "dddd, d. mmmm yyyy";
    std::string shortTimeFormat = "hh:nn";
    std::string longTimeFormat = "hh:nn:ss";
    char dateSeparator = '.';
    char timeSeparator = ':';
    char decimalSeparator = ',';
    // A text, because some regions group with a non-ASCII character (for example U+2019);
    // empty means no grouping.
    std::string thousandSeparator = ".";
    std::string currencySymbol = "€";
    // Placement of the symbol, coded as Windows does: 0 "€1", 1 "1€", 2 "€ 1", 3 "1 €".
    int currencyFormat = 3;
    int currencyDecimals = 2;
    // A two-digit year is put into the century window that starts this many years before
    // the current year (2026: "76" -> 1976, "75" -> 2075); 0 means the current century.
    int twoDigitYearCenturyWindow = 50;
    std::array<std::string, 12> shortMonthNames{"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                                "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    std::array<std::string, 12> longMonthNames{"Januar",    "Februar", "März",     "April",
                                               "Mai",       "Juni",    "Juli",     "August",
                                               "September", "Oktober", "November", "Dezember"};
    // Sunday first, as the original program numbered the days.
    std::array<std::string, 7> shortDayNames{"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    std::array<std::string, 7> longDayNames{"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                            "Donnerstag", "Freitag", "Samstag"};
};

// A text that does not convert (the original program's EConvertError).
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Delphi's format letters, case-insensitive: d dd ddd dddd ddddd (short date) dddddd (long
// date), m mm mmm mmmm (an m right after an h is minutes), yy yyyy, h hh, n nn, s ss, z zzz,
// t (short time) tt (long time), c (short date, and the long time unless it is midnight),
// am/pm and a/p (12-hour clock), "/" the date separator, ":" the time separator, text in
// single or double quotes verbatim. Any other character is copied. An empty format is "c".
std::string FormatDateTime(std::string_view format, const LocalDateTime& value,
                           const FormatSettings& fs);
std::string FormatDateTime(std::string_view format, const db::Date& value,
                           const FormatSettings& fs);

// Short date, then the long time unless the value is exactly midnight.
std::string DateTimeToStr(const LocalDateTime& value, const FormatSettings& fs);
std::string DateToStr(const db::Date& value, const FormatSettings& fs);
std::string TimeToStr(const db::Time& value, const FormatSettings& fs);

// Parsing as the original program's locale functions did: numbers separated by the locale's
// separator in the order of shortDateFormat, digit counts free ("1.2.26"); a missing year is
// the clock's current year, a year of one or two digits falls into the century window. A
// time is hours[:minutes[:seconds[<decimal separator>milliseconds]]], optionally with AM or
// PM. Blanks before, between the parts and after are allowed. A date-time text may also be a
// date alone (midnight) or a time alone (on kZeroDate).
std::optional<LocalDateTime> TryStrToDateTime(std::string_view text, const FormatSettings& fs,
                                              const Clock& clock);
std::optional<db::Date> TryStrToDate(std::string_view text, const FormatSettings& fs,
                                     const Clock& clock);
std::optional<db::Time> TryStrToTime(std::string_view text, const FormatSettings& fs);
// The same; a text that does not convert raises ConvertError.
LocalDateTime StrToDateTime(std::string_view text, const FormatSettings& fs, const Clock& clock);
db::Date StrToDate(std::string_view text, const FormatSettings& fs, const Clock& clock);
db::Time StrToTime(std::string_view text, const FormatSettings& fs);

// Up to 15 significant digits with the decimal separator and without grouping; exponent form
// ("1,5E-7", "1E20") for very small and very large values.
std::string FloatToStr(double value, const FormatSettings& fs);
// Optional sign, digits with at most one decimal separator, optional exponent; blanks around
// it are allowed, thousand separators are not.
std::optional<double> TryStrToFloat(std::string_view text, const FormatSettings& fs);
double StrToFloat(std::string_view text, const FormatSettings& fs);

// The amount rounded half away from zero to currencyDecimals, grouped, with the symbol placed
// by currencyFormat; a negative amount gets a leading minus ("-1.234,50 €").
std::string FormatCurrency(db::Currency value, const FormatSettings& fs);

}  // namespace ov
