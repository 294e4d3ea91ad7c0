/*
 * Formats and parses dates, times, floats and currency amounts by the letters and separators of a
 * FormatSettings. FormatDateTime checks the value and hands it to DateTimeFormatter, which walks
 * the format once, copying literals, expanding letter runs and recursing into the settings' own
 * formats for composite letters. Parsing goes through Scanner, a cursor that skips blanks before
 * each part. scanDate and scanTime share one Scanner, so TryStrToDateTime can read a date and then
 * a time from the same text. Each Try function requires the scanner to reach the end, and each Str
 * function wraps its Try function and throws ConvertError.
 */
#include "core/locale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace ov {
namespace {

// Nested formats ("c" inside a format, "ddddd" inside the long date format...) stop here so
// that a format that names itself cannot recurse without end.
constexpr int kMaxFormatDepth = 2;

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char toUpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares ASCII case-insensitively. A word that would reach past the end of the text fails
// instead of matching a prefix.
bool matchesAt(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos + word.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (toUpperAscii(text[pos + i]) != toUpperAscii(word[i])) {
            return false;
        }
    }
    return true;
}

// Pads on the left with zeros but never cuts: 7 with 2 gives "07", and 2026 with 2 gives "2026".
void appendNumber(std::string& out, int value, std::size_t minDigits) {
    const std::string digits = std::to_string(value);
    if (digits.size() < minDigits) {
        out.append(minDigits - digits.size(), '0');
    }
    out += digits;
}

// Holds references to the value and the settings, so it must not outlive the call. run moves out_
// away, so each object serves one run.
class DateTimeFormatter {
public:
    DateTimeFormatter(const LocalDateTime& value, const FormatSettings& fs)
        : value_(value), fs_(fs) {}

    std::string run(std::string_view format) {
        append(format.empty() ? std::string_view("c") : format, 0);
        return std::move(out_);
    }

private:
    void append(std::string_view format, int depth) {
        // Beyond the depth limit a nested expansion adds nothing.
        if (depth > kMaxFormatDepth) {
            return;
        }
        const db::Date& d = value_.date;
        const db::Time& t = value_.time;
        char lastToken = ' ';
        std::size_t i = 0;
        while (i < format.size()) {
            const char c = format[i];
            // Text up to the matching quote character is copied verbatim, and an unclosed quote
            // copies the rest of the format: "'at' hh" gives "at " and then the hour.
            if (c == '\'' || c == '"') {
                const std::size_t close = format.find(c, i + 1);
                const std::size_t end = close == std::string_view::npos ? format.size() : close;
                out_.append(format.substr(i + 1, end - i - 1));
                i = end == format.size() ? end : end + 1;
                continue;
            }
            if (!isAsciiLetter(c)) {
                if (c == '/') {
                    out_ += fs_.dateSeparator;
                } else if (c == ':') {
                    out_ += fs_.timeSeparator;
                } else {
                    out_ += c;
                }
                ++i;
                continue;
            }
            // lastToken is set only by letter tokens, so the colon in "hh:mm" does not reset it,
            // and mm becomes minutes.
            char token = toUpperAscii(c);
            if (token == 'M' && lastToken == 'H') {
                token = 'N';  // "hh:mm" means minutes
            }
            lastToken = token;
            std::size_t end = i + 1;
            // A run of one letter in any mix of case is one token: "yyyy" has count 4 and "dD" has
            // count 2.
            while (end < format.size() && toUpperAscii(format[end]) == toUpperAscii(c)) {
                ++end;
            }
            const std::size_t count = end - i;
            switch (token) {
                case 'Y':
                    // One or two y's give the last two digits padded (2005 gives "05"); three or
                    // more give four digits.
                    if (count <= 2) {
                        appendNumber(out_, d.year % 100, 2);
                    } else {
                        appendNumber(out_, d.year, 4);
                    }
                    break;
                case 'M':
                    if (count <= 2) {
                        appendNumber(out_, d.month, count);
                    } else if (count == 3) {
                        out_ += fs_.shortMonthNames.at(static_cast<std::size_t>(d.month - 1));
                    } else {
                        out_ += fs_.longMonthNames.at(static_cast<std::size_t>(d.month - 1));
                    }
                    break;
                case 'D':
                    if (count <= 2) {
                        appendNumber(out_, d.day, count);
                    } else if (count == 3) {
                        out_ += fs_.shortDayNames.at(sundayBasedDay());
                    } else if (count == 4) {
                        out_ += fs_.longDayNames.at(sundayBasedDay());
                    } else if (count == 5) {
                        append(fs_.shortDateFormat, depth + 1);
                    } else {
                        append(fs_.longDateFormat, depth + 1);
                    }
                    break;
                case 'H': {
                    int hour = t.hour;
                    if (twelveHourClockAhead(format, end)) {
                        // Hour 0 and hour 12 show as 12, and 13 shows as 1.
                        hour = hour % 12 == 0 ? 12 : hour % 12;
                    }
                    appendNumber(out_, hour, count >= 2 ? 2 : 1);
                    break;
                }
                case 'N':
                    appendNumber(out_, t.minute, count >= 2 ? 2 : 1);
                    break;
                case 'S':
                    appendNumber(out_, t.second, count >= 2 ? 2 : 1);
                    break;
                case 'Z':
                    // The fraction is ten times finer than milliseconds, as scanTime stores it, so
                    // zzz shows 7 ms as "007".
                    appendNumber(out_, t.fraction / 10, count >= 3 ? 3 : 1);
                    break;
                case 'T':
                    append(count == 1 ? fs_.shortTimeFormat : fs_.longTimeFormat, depth + 1);
                    break;
                case 'C':
                    append(fs_.shortDateFormat, depth + 1);
                    // The time part is left off when it equals a default-constructed db::Time.
                    if (t != db::Time{}) {
                        out_ += ' ';
                        append(fs_.longTimeFormat, depth + 1);
                    }
                    break;
                case 'A':
                    // The marker keeps the letter case the format gives ("AM/PM" -> "PM").
                    if (matchesAt(format, i, "am/pm")) {
                        // "am/pm" keeps its own case: at 14 o'clock it copies the two characters
                        // after the slash, so "AM/PM" gives "PM".
                        out_.append(format.substr(t.hour >= 12 ? i + 3 : i, 2));
                        end = i + 5;
                    } else if (matchesAt(format, i, "a/p")) {
                        out_ += format[t.hour >= 12 ? i + 2 : i];
                        end = i + 3;
                    } else {
                        // An 'a' that starts no marker is copied as a literal.
                        out_ += c;
                        end = i + 1;
                    }
                    break;
                default:
                    out_ += c;
                    // Unknown letters advance one character at a time, so "xx" is copied as it
                    // stands.
                    end = i + 1;
                    break;
            }
            i = end;
        }
    }

    std::size_t sundayBasedDay() const {
        // The % 7 keeps the index inside the seven Sunday-first name arrays.
        return static_cast<std::size_t>(DayOfTheWeek(value_.date) % 7);
    }

    // An hour shows on the 12-hour clock when an am/pm or a/p marker follows before the
    // next hour.
    static bool twelveHourClockAhead(std::string_view format, std::size_t from) {
        // Either quote character toggles the quoted state. The first unquoted 'a' or 'h' decides,
        // so an 'a' that starts no marker means the 24-hour clock.
        bool quoted = false;
        for (std::size_t k = from; k < format.size(); ++k) {
            const char ch = format[k];
            if (ch == '\'' || ch == '"') {
                quoted = !quoted;
            } else if (!quoted && (ch == 'a' || ch == 'A')) {
                return matchesAt(format, k, "am/pm") || matchesAt(format, k, "a/p");
            } else if (!quoted && (ch == 'h' || ch == 'H')) {
                return false;
            }
        }
        return false;
    }

    const LocalDateTime& value_;
    const FormatSettings& fs_;
    std::string out_;
};

enum class DateOrder { MDY, DMY, YMD };

DateOrder dateOrderOf(std::string_view format) {
    // The first year, month or day letter decides the order: "dd.mm.yyyy" gives DMY. A format with
    // none of them gives MDY.
    for (char c : format) {
        switch (toUpperAscii(c)) {
            case 'Y':
            case 'E':
                return DateOrder::YMD;
            case 'M':
                return DateOrder::MDY;
            case 'D':
                return DateOrder::DMY;
            default:
                break;
        }
    }
    return DateOrder::MDY;
}

// The original program's scanner: blanks (only ' ') may stand before every part.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void blanks() {
        while (pos_ < text_.size() && text_[pos_] == ' ') {
            ++pos_;
        }
    }

    // Digits stop once the value reaches 1000, so "20245" leaves its last digit behind.
    bool number(int& value, std::size_t& length) {
        blanks();
        std::size_t i = pos_;
        int v = 0;
        // Digits stop once the value reaches 1000, so "20245" reads 2024. The leftover '5' then
        // fails the separator or end check.
        while (i < text_.size() && isDigit(text_[i]) && v < 1000) {
            v = v * 10 + (text_[i] - '0');
            ++i;
        }
        // No digit means no number; the skipped blanks stay consumed.
        if (i == pos_) {
            return false;
        }
        length = i - pos_;
        pos_ = i;
        value = v;
        return true;
    }

    bool character(char c) {
        blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool word(std::string_view w) {
        blanks();
        if (matchesAt(text_, pos_, w)) {
            pos_ += w.size();
            return true;
        }
        return false;
    }

    bool atEnd() const { return pos_ >= text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::optional<db::Date> scanDate(Scanner& sc, const FormatSettings& fs, int currentYear) {
    const char sep = fs.dateSeparator;
    int n1 = 0;
    int n2 = 0;
    int n3 = 0;
    std::size_t l1 = 0;
    std::size_t l2 = 0;
    std::size_t l3 = 0;
    // The first two numbers and the separator between them are required; the third number is
    // optional.
    if (!sc.number(n1, l1) || !sc.character(sep) || !sc.number(n2, l2)) {
        return std::nullopt;
    }
    const DateOrder order = dateOrderOf(fs.shortDateFormat);
    db::Date date;
    if (sc.character(sep)) {
        if (!sc.number(n3, l3)) {
            return std::nullopt;
        }
        // The length of the number in the year position decides whether the century window
        // applies.
        std::size_t yearLength = l3;
        switch (order) {
            case DateOrder::MDY:
                date = {n3, n1, n2};
                break;
            case DateOrder::DMY:
                date = {n3, n2, n1};
                break;
            case DateOrder::YMD:
                date = {n1, n2, n3};
                yearLength = l1;
                break;
        }
        // With current year 2026 and window 50 the base is 1976, so "76" gives 1976 and "75" gives
        // 1975 < 1976, which becomes 2075. With window 0, "99" gives 2099.
        if (yearLength <= 2) {
            const int window = fs.twoDigitYearCenturyWindow;
            const int centuryBase = currentYear - window;
            date.year += centuryBase / 100 * 100;
            if (window > 0 && date.year < centuryBase) {
                date.year += 100;
            }
        }
    } else if (order == DateOrder::DMY) {
        date = {currentYear, n2, n1};
    } else {
        date = {currentYear, n1, n2};
    }
    // A trailing separator is accepted, so "1.2." parses.
    sc.character(sep);
    sc.blanks();
    // Impossible dates such as 31.02 are rejected here.
    if (!date.valid()) {
        return std::nullopt;
    }
    return date;
}

std::optional<db::Time> scanTime(Scanner& sc, const FormatSettings& fs) {
    int baseHour = -1;
    // AM or PM may stand before or after the numbers; a marker in front stops the search for one
    // behind.
    if (sc.word("AM")) {
        baseHour = 0;
    } else if (sc.word("PM")) {
        baseHour = 12;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    std::size_t length = 0;
    if (!sc.number(hour, length)) {
        return std::nullopt;
    }
    if (sc.character(fs.timeSeparator)) {
        if (!sc.number(minute, length)) {
            return std::nullopt;
        }
        if (sc.character(fs.timeSeparator)) {
            if (!sc.number(second, length)) {
                return std::nullopt;
            }
            // Milliseconds come only after seconds, and a decimal separator must be followed by
            // digits.
            if (sc.character(fs.decimalSeparator) && !sc.number(millisecond, length)) {
                return std::nullopt;
            }
        }
    }
    if (baseHour < 0) {
        if (sc.word("AM")) {
            baseHour = 0;
        } else if (sc.word("PM")) {
            baseHour = 12;
        }
    }
    if (baseHour >= 0) {
        // With a marker the hour must be 1 to 12: 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15.
        if (hour == 0 || hour > 12) {
            return std::nullopt;
        }
        hour = hour % 12 + baseHour;
    }
    sc.blanks();
    const db::Time time{hour, minute, second, millisecond * 10};
    // number can return up to four digits, so 1234 milliseconds must be rejected here.
    if (millisecond >= 1000 || !time.valid()) {
        return std::nullopt;
    }
    return time;
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

}  // namespace

std::string FormatDateTime(std::string_view format, const LocalDateTime& value,
                           const FormatSettings& fs) {
    // A value that is not valid throws std::invalid_argument instead of being formatted.
    if (!value.valid()) {
        throw std::invalid_argument("not a valid date and time: " + value.toString());
    }
    return DateTimeFormatter(value, fs).run(format);
}

std::string FormatDateTime(std::string_view format, const db::Date& value,
                           const FormatSettings& fs) {
    return FormatDateTime(format, LocalDateTime{value, {}}, fs);
}

std::string DateTimeToStr(const LocalDateTime& value, const FormatSettings& fs) {
    return FormatDateTime("c", value, fs);
}

std::string DateToStr(const db::Date& value, const FormatSettings& fs) {
    return FormatDateTime(fs.shortDateFormat, value, fs);
}

std::string TimeToStr(const db::Time& value, const FormatSettings& fs) {
    // The time is placed on kZeroDate so that the check in FormatDateTime has a date.
    return FormatDateTime(fs.longTimeFormat, LocalDateTime{kZeroDate, value}, fs);
}

std::optional<LocalDateTime> TryStrToDateTime(std::string_view text, const FormatSettings& fs,
                                              const Clock& clock) {
    Scanner sc(text);
    // The clock supplies only the year for short dates. If no full date or date-time fits, the
    // whole text is tried as a time.
    if (const auto date = scanDate(sc, fs, clock.now().date.year)) {
        if (sc.atEnd()) {
            return LocalDateTime{*date, {}};
        }
        const auto time = scanTime(sc, fs);
        if (time && sc.atEnd()) {
            return LocalDateTime{*date, *time};
        }
    }
    // TryStrToTime uses a fresh scanner from the start of the text, not the one scanDate moved.
    if (const auto time = TryStrToTime(text, fs)) {
        return LocalDateTime{kZeroDate, *time};
    }
    return std::nullopt;
}

std::optional<db::Date> TryStrToDate(std::string_view text, const FormatSettings& fs,
                                     const Clock& clock) {
    Scanner sc(text);
    auto date = scanDate(sc, fs, clock.now().date.year);
    if (!date || !sc.atEnd()) {
        return std::nullopt;
    }
    return date;
}

std::optional<db::Time> TryStrToTime(std::string_view text, const FormatSettings& fs) {
    Scanner sc(text);
    auto time = scanTime(sc, fs);
    if (!time || !sc.atEnd()) {
        return std::nullopt;
    }
    return time;
}

LocalDateTime StrToDateTime(std::string_view text, const FormatSettings& fs, const Clock& clock) {
    if (auto v = TryStrToDateTime(text, fs, clock)) {
        return *v;
    }
    throw ConvertError(quoted(text) + " ist kein gültiger Wert für Datum und Uhrzeit");
}

db::Date StrToDate(std::string_view text, const FormatSettings& fs, const Clock& clock) {
    if (auto v = TryStrToDate(text, fs, clock)) {
        return *v;
    }
    throw ConvertError(quoted(text) + " ist kein gültiges Datum");
}

db::Time StrToTime(std::string_view text, const FormatSettings& fs) {
    if (auto v = TryStrToTime(text, fs)) {
        return *v;
    }
    throw ConvertError(quoted(text) + " ist keine gültige Zeit");
}

std::string FloatToStr(double value, const FormatSettings& fs) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    // Both zeros return "0", so -0 does not print as "-0".
    if (value == 0) {
        return "0";  // also for -0
    }
    char buf[64];
    // to_chars, not printf: the process locale (set by the GUI toolkit) must not leak in.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    const std::string_view plain(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = plain.find('e');
    std::string out(plain.substr(0, e));
    std::replace(out.begin(), out.end(), '.', fs.decimalSeparator);
    // "1.5e-07" becomes "1,5" plus "E-7", and "1e+20" becomes "1E20". A plus sign is dropped, and
    // leading exponent zeros go while one digit stays.
    if (e != std::string_view::npos) {
        std::string_view exponent = plain.substr(e + 1);
        out += 'E';
        if (exponent.front() == '-') {
            out += '-';
        }
        exponent.remove_prefix(1);  // the sign
        while (exponent.size() > 1 && exponent.front() == '0') {
            exponent.remove_prefix(1);
        }
        out += exponent;
    }
    return out;
}

std::optional<double> TryStrToFloat(std::string_view text, const FormatSettings& fs) {
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
    };
    skipBlanks();
    std::string plain;
    // A '+' is dropped because from_chars rejects a leading plus.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') {
            plain += '-';
        }
        ++i;
    }
    std::size_t mantissaDigits = 0;
    while (i < text.size() && isDigit(text[i])) {
        plain += text[i++];
        ++mantissaDigits;
    }
    // Only the settings' decimal separator is accepted and turned into '.' for from_chars. With
    // ',' as separator, "1.5" fails at the end check.
    if (i < text.size() && text[i] == fs.decimalSeparator) {
        plain += '.';
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            plain += text[i++];
            ++mantissaDigits;
        }
    }
    // At least one mantissa digit is needed: ",5" parses, but "-" and "," do not.
    if (mantissaDigits == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            plain += text[i++];
        }
        std::size_t exponentDigits = 0;
        while (i < text.size() && isDigit(text[i])) {
            plain += text[i++];
            ++exponentDigits;
        }
        // An exponent marker needs digits, so "1E" fails.
        if (exponentDigits == 0) {
            return std::nullopt;
        }
    }
    skipBlanks();
    if (i != text.size()) {
        return std::nullopt;
    }
    double value = 0;
    const auto res = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // Out-of-range results and values that are not finite are rejected.
    if (res.ec != std::errc() || res.ptr != plain.data() + plain.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

double StrToFloat(std::string_view text, const FormatSettings& fs) {
    if (auto v = TryStrToFloat(text, fs)) {
        return *v;
    }
    throw ConvertError(quoted(text) + " ist kein gültiger Gleitkommawert");
}

std::string FormatCurrency(db::Currency value, const FormatSettings& fs) {
    // Decimals are clamped to 0..kScale. divisor drops the extra raw digits, 10^(kScale -
    // decimals), and unitFactor is 10^decimals.
    const int decimals = std::clamp(fs.currencyDecimals, 0, db::Currency::kScale);
    std::uint64_t divisor = 1;
    for (int k = decimals; k < db::Currency::kScale; ++k) {
        divisor *= 10;
    }
    std::uint64_t unitFactor = 1;
    for (int k = 0; k < decimals; ++k) {
        unitFactor *= 10;
    }
    const bool negative = value.raw() < 0;
    // Unsigned, so that the most negative amount has a magnitude too.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value.raw())
                                             : static_cast<std::uint64_t>(value.raw());
    std::uint64_t scaled = magnitude / divisor;
    // Rounding works on the magnitude, so it is half away from zero. With divisor 100, a remainder
    // of 50 rounds up and 49 does not.
    if ((magnitude % divisor) * 2 >= divisor && divisor > 1) {
        ++scaled;
    }
    const std::string whole = std::to_string(scaled / unitFactor);
    std::string number;
    for (std::size_t k = 0; k < whole.size(); ++k) {
        // Groups from the right: "1234567" becomes "1.234.567" with the default separator.
        if (k > 0 && (whole.size() - k) % 3 == 0) {
            number += fs.thousandSeparator;
        }
        number += whole[k];
    }
    if (decimals > 0) {
        const std::string frac = std::to_string(scaled % unitFactor);
        number += fs.decimalSeparator;
        // The fraction is padded to the number of decimals: 5 with two decimals gives "05".
        number.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
        number += frac;
    }
    std::string out;
    switch (fs.currencyFormat) {
        case 0:
            out = fs.currencySymbol + number;
            break;
        case 1:
            out = number + fs.currencySymbol;
            break;
        case 2:
            out = fs.currencySymbol + " " + number;
            break;
        // Any currencyFormat other than 0, 1 or 2 places the symbol after the number with a blank.
        default:
            out = number + " " + fs.currencySymbol;
            break;
    }
    // The minus is written only when the rounded amount is not zero, so a tiny negative amount
    // prints without it.
    return negative && scaled != 0 ? "-" + out : out;
}

}  // namespace ov
