/*
 * Converts database values to and from text. Currency holds a signed 64-bit raw count scaled by
 * 10^kScale and rounds half to even wherever digits are dropped. Date, Time and Timestamp parse
 * fixed layouts and check their field ranges. Output is written with plain digit writers when each
 * field fits its width, and with snprintf otherwise. Overflow is reported as std::out_of_range and
 * malformed text as std::invalid_argument.
 */
#include "core/db/types.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace ov::db {
namespace {

// Holds 10^0 to 10^18, the powers that fit in int64_t. Callers index it with 0 to 18.
constexpr std::int64_t kPow10[] = {1,
                                   10,
                                   100,
                                   1000,
                                   10000,
                                   100000,
                                   1000000,
                                   10000000,
                                   100000000,
                                   1000000000,
                                   10000000000,
                                   100000000000,
                                   1000000000000,
                                   10000000000000,
                                   100000000000000,
                                   1000000000000000,
                                   10000000000000000,
                                   100000000000000000,
                                   1000000000000000000};

// value / 10^digits, rounded half to even.
std::int64_t divideHalfEven(std::int64_t value, int digits) {
    // C++ division truncates toward zero, so a correction moves away from zero. (25,1) gives 2,
    // (35,1) gives 4, and (-35,1) gives -4.
    const std::int64_t d = kPow10[digits];
    std::int64_t q = value / d;
    const std::int64_t r = value % d;
    const std::int64_t twice = (r < 0 ? -r : r) * 2;
    if (twice > d || (twice == d && (q % 2 != 0))) {
        q += value < 0 ? -1 : 1;
    }
    return q;
}

std::int64_t multiplyChecked(std::int64_t value, int digits) {
    std::int64_t out = 0;
    // Uses the GCC/Clang overflow builtin, so the product never wraps.
    if (__builtin_mul_overflow(value, kPow10[digits], &out)) {
        throw std::out_of_range("decimal value out of range of a four-decimal currency");
    }
    return out;
}

int parseFixed(std::string_view text, std::size_t pos, std::size_t len, const char* what,
               std::string_view whole) {
    int value = 0;
    if (pos + len > text.size()) {
        throw std::invalid_argument(std::string("malformed ") + what + ": '" + std::string(whole) +
                                    "'");
    }
    auto [p, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, value);
    if (ec != std::errc() || p != text.data() + pos + len) {
        throw std::invalid_argument(std::string("malformed ") + what + ": '" + std::string(whole) +
                                    "'");
    }
    return value;
}

// Gregorian rule: divisible by 4, except centuries, except those divisible by 400.
bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Dates and times are turned into text for every row a task reads; printf costs several
// times the fetch itself. Fields that do not fit their width (only in invalid values) still
// go through printf so that they read exactly as before.
bool fits(int value, int width) {
    // A width-4 field fits for 0 to 9999. Negative values always take the snprintf path.
    return value >= 0 && value < kPow10[width];
}

// Writes right to left, zero-padded, with no terminator: (7,2) gives "07".
char* putDigits(char* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

bool fastDate(const Date& d) {
    return fits(d.year, 4) && fits(d.month, 2) && fits(d.day, 2);
}

bool fastTime(const Time& t) {
    return fits(t.hour, 2) && fits(t.minute, 2) && fits(t.second, 2) && fits(t.fraction, 4);
}

char* putDate(char* out, const Date& d) {
    out = putDigits(out, d.year, 4);
    *out++ = '-';
    out = putDigits(out, d.month, 2);
    *out++ = '-';
    return putDigits(out, d.day, 2);
}

char* putTime(char* out, const Time& t) {
    out = putDigits(out, t.hour, 2);
    *out++ = ':';
    out = putDigits(out, t.minute, 2);
    *out++ = ':';
    out = putDigits(out, t.second, 2);
    // A zero fraction is left out, and a non-zero one always shows four digits: 5000 prints
    // ".5000".
    if (t.fraction != 0) {
        *out++ = '.';
        out = putDigits(out, t.fraction, 4);
    }
    return out;
}

}  // namespace

// The sign is optional, and ".5" and "5." are both accepted. "", "-" and "." are refused. Rounding
// works on the magnitude and the sign is applied last, so halves round the same way either side of
// zero.
Currency Currency::parse(std::string_view text) {
    const std::string_view whole = text;
    auto bad = [&] {
        return std::invalid_argument("not a decimal number: '" + std::string(whole) + "'");
    };
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const auto point = text.find('.');
    const std::string_view intPart = text.substr(0, point);
    std::string_view fracPart = point == std::string_view::npos ? "" : text.substr(point + 1);
    if (intPart.empty() && fracPart.empty()) {
        throw bad();
    }
    std::int64_t units = 0;
    for (char c : intPart) {
        if (c < '0' || c > '9') {
            throw bad();
        }
        // Overflow in the integer digits is caught digit by digit, before multiplyChecked scales
        // the units.
        if (__builtin_mul_overflow(units, 10, &units) ||
            __builtin_add_overflow(units, c - '0', &units)) {
            throw std::out_of_range("decimal value out of range: '" + std::string(whole) + "'");
        }
    }
    for (char c : fracPart) {
        if (c < '0' || c > '9') {
            throw bad();
        }
    }
    // Four kept digits, then one rounding digit; any later non-zero digit breaks a tie.
    std::int64_t fracRaw = 0;
    // Missing digits count as zeros, so ".5" gives fracRaw 5000.
    for (std::size_t i = 0; i < static_cast<std::size_t>(kScale); ++i) {
        fracRaw = fracRaw * 10 + (i < fracPart.size() ? fracPart[i] - '0' : 0);
    }
    std::int64_t raw = multiplyChecked(units, kScale);
    if (fracPart.size() > static_cast<std::size_t>(kScale)) {
        const int roundDigit = fracPart[kScale] - '0';
        const bool sticky = fracPart.find_first_not_of('0', static_cast<std::size_t>(kScale) + 1) !=
                            std::string_view::npos;
        // With four kept digits: "2.00005" ties on the even 20000 and stays there, "2.00015" ties
        // on the odd 20001 and becomes 20002, and "2.000051" rounds up through the sticky digit.
        if (roundDigit > 5 || (roundDigit == 5 && (sticky || (raw + fracRaw) % 2 != 0))) {
            ++fracRaw;
        }
    }
    if (__builtin_add_overflow(raw, fracRaw, &raw)) {
        throw std::out_of_range("decimal value out of range: '" + std::string(whole) + "'");
    }
    // raw is never negative here, so negating it cannot overflow.
    return Currency(negative ? -raw : raw);
}

// The scale counts decimal places as a negative number. With four kept digits, 12345 at scale -2
// gives 1234500, and 1234550 at scale -6 becomes 12346 by half to even.
Currency Currency::fromScaled(std::int64_t value, int scale) {
    if (scale > 0 || scale < -18) {
        throw std::invalid_argument("unsupported decimal scale " + std::to_string(scale));
    }
    const int digits = -scale;
    if (digits <= kScale) {
        return Currency(multiplyChecked(value, kScale - digits));
    }
    return Currency(divideHalfEven(value, digits - kScale));
}

Currency Currency::fromDouble(double value) {
    // nearbyint follows the current rounding mode. The 9.2e18 bound is below INT64_MAX, so the
    // cast that follows is defined.
    const double scaled = std::nearbyint(value * kFactor);  // default rounding: half to even
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) {
        throw std::out_of_range("value out of range of a four-decimal currency");
    }
    return Currency(static_cast<std::int64_t>(scaled));
}

// Whole units, rounded half to even: raw 25000 gives 2 and raw 35000 gives 4 with four kept
// digits.
std::int64_t Currency::roundedUnits() const {
    return divideHalfEven(raw_, kScale);
}

// Trailing zeros are stripped only after a point: 1.5000 gives "1.5", 2.0000 gives "2", and 100
// keeps its zeros.
std::string Currency::toString() const {
    std::string s = toString(kScale);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') {
            s.pop_back();
        }
        if (s.back() == '.') {
            s.pop_back();
        }
    }
    return s;
}

std::string Currency::toString(int decimals) const {
    if (decimals < 0 || decimals > kScale) {
        throw std::invalid_argument("decimals must be 0..4");
    }
    // Rounds to the requested places first. Raw 12345 with two decimals gives 123, printed "1.23".
    // A small negative value that rounds to 0 prints "0.00" with no sign.
    const std::int64_t v = divideHalfEven(raw_, kScale - decimals);
    // Work in unsigned so that INT64_MIN prints correctly.
    const bool negative = v < 0;
    const std::uint64_t mag =
        negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const auto factor = static_cast<std::uint64_t>(kPow10[decimals]);
    std::string out = negative ? "-" : "";
    out += std::to_string(mag / factor);
    if (decimals > 0) {
        std::string frac = std::to_string(mag % factor);
        out += '.';
        // Pads the fraction on the left: 5 with two decimals becomes "05".
        out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
        out += frac;
    }
    return out;
}

bool Date::valid() const {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is range-checked before it indexes kDays.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    const int maxDay = month == 2 && isLeap(year) ? 29 : kDays[month - 1];
    return day <= maxDay;
}

std::string Date::toString() const {
    if (fastDate(*this)) {
        // Ten characters exactly fit the dashed year-month-day form. The string is built from the
        // range, so no terminator is needed.
        char buf[10];
        return std::string(buf, putDate(buf, *this));
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

Date Date::parse(std::string_view text) {
    // Only the fixed ten-character form with dashes at positions 4 and 7 is accepted, and then the
    // calendar is checked.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        throw std::invalid_argument("malformed date: '" + std::string(text) + "'");
    }
    Date d{parseFixed(text, 0, 4, "date", text), parseFixed(text, 5, 2, "date", text),
           parseFixed(text, 8, 2, "date", text)};
    if (!d.valid()) {
        throw std::invalid_argument("not a valid date: '" + std::string(text) + "'");
    }
    return d;
}

bool Time::valid() const {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
           fraction >= 0 && fraction < 10000;
}

std::string Time::toString() const {
    if (fastTime(*this)) {
        // Eight characters plus a point and four fraction digits make 13.
        char buf[13];
        return std::string(buf, putTime(buf, *this));
    }
    char buf[24];
    if (fraction != 0) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%04d", hour, minute, second, fraction);
    } else {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
    }
    return buf;
}

Time Time::parse(std::string_view text) {
    // Accepts HH:MM, HH:MM:SS and HH:MM:SS followed by a fraction. Fields left unparsed keep their
    // default values.
    if (text.size() < 5 || text[2] != ':') {
        throw std::invalid_argument("malformed time: '" + std::string(text) + "'");
    }
    Time t;
    t.hour = parseFixed(text, 0, 2, "time", text);
    t.minute = parseFixed(text, 3, 2, "time", text);
    if (text.size() > 5) {
        if (text[5] != ':') {
            throw std::invalid_argument("malformed time: '" + std::string(text) + "'");
        }
        t.second = parseFixed(text, 6, 2, "time", text);
        if (text.size() > 8) {
            if (text[8] != '.' || text.size() == 9) {
                throw std::invalid_argument("malformed time: '" + std::string(text) + "'");
            }
            std::string_view frac = text.substr(9);
            int value = 0;
            int digits = 0;
            for (char c : frac) {
                if (c < '0' || c > '9') {
                    throw std::invalid_argument("malformed time: '" + std::string(text) + "'");
                }
                // Digits after the fourth are checked but dropped, not rounded: ".123456" gives
                // 1234.
                if (digits < 4) {
                    value = value * 10 + (c - '0');
                    ++digits;
                }
            }
            for (; digits < 4; ++digits) {
                value *= 10;
            }
            t.fraction = value;
        }
    }
    if (!t.valid()) {
        throw std::invalid_argument("not a valid time: '" + std::string(text) + "'");
    }
    return t;
}

std::string Timestamp::toString() const {
    if (fastDate(date) && fastTime(time)) {
        // 10 date characters, a separator and up to 13 time characters fill 24 exactly.
        char buf[24];
        char* out = putDate(buf, date);
        *out++ = ' ';
        return std::string(buf, putTime(out, time));
    }
    return date.toString() + " " + time.toString();
}

Timestamp Timestamp::parse(std::string_view text) {
    Timestamp ts;
    // The first ten characters must be a whole date. A longer text needs a space or 'T' and then a
    // time, so a text ending right after the separator fails in Time::parse.
    ts.date = Date::parse(text.substr(0, 10));
    if (text.size() > 10) {
        if (text[10] != ' ' && text[10] != 'T') {
            throw std::invalid_argument("malformed timestamp: '" + std::string(text) + "'");
        }
        ts.time = Time::parse(text.substr(11));
    }
    return ts;
}

}  // namespace ov::db
