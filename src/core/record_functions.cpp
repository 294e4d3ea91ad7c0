/*
 * Parses and cuts the fields of booking documents: trimmed and length-limited texts, ISO dates,
 * split names, exact decimal amounts and 32-bit integers, plus currency arithmetic that is rounded
 * and checked for overflow. The decimal reader rebuilds the number as plain digits, with the point
 * moved by the exponent, and leaves rounding and range to db::Currency::parse. The date reader
 * relies on readDigits to refuse runs of digits longer than a field.
 */
#include "core/record_functions.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include "core/clock.h"
#include "core/text_functions.h"

namespace ov {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads 1..maxDigits digits at `pos`; nullopt when there are none or more than allowed.
std::optional<int> readDigits(std::string_view text, std::size_t& pos, std::size_t minDigits,
                              std::size_t maxDigits) {
    const std::size_t start = pos;
    int value = 0;
    // The loop stops after maxDigits digits, and a digit still following fails the field at the
    // check below, so "12345-01-01" is refused instead of being read as year 1234. The calls here
    // allow at most four digits, so value cannot overflow.
    while (pos < text.size() && isDigit(text[pos]) && pos - start < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    const std::size_t count = pos - start;
    if (count < minDigits || (pos < text.size() && isDigit(text[pos]))) {
        return std::nullopt;
    }
    return value;
}

// Beyond this exponent every value either overflows a currency or rounds to zero, so the
// exact text never has to be longer than a few hundred digits.
constexpr long kExponentLimit = 400;

}  // namespace

std::string TrimCut(std::string_view AText, std::size_t AMaxLength) {
    const std::string_view trimmed = Trim(AText);
    // The comparison uses the trimmed text and is case-sensitive: " null " becomes empty, but
    // "NULL" stays.
    if (trimmed == "null") {
        return {};
    }
    // Here 0 means no limit, unlike in CutText.
    if (AMaxLength == 0) {
        return std::string(trimmed);
    }
    return std::string(Utf16Left(trimmed, AMaxLength));
}

std::string CutText(std::string_view AText, std::size_t AMaxLength) {
    return std::string(Utf16Left(AText, AMaxLength));
}

std::optional<db::Date> ParseIsoDate(std::string_view AText) {
    const std::string_view text = Trim(AText);
    std::size_t pos = 0;
    const auto year = readDigits(text, pos, 4, 4);
    if (!year || pos >= text.size() || text[pos] != '-') {
        return std::nullopt;
    }
    ++pos;
    const auto month = readDigits(text, pos, 1, 2);
    if (!month || pos >= text.size() || text[pos] != '-') {
        return std::nullopt;
    }
    ++pos;
    const auto day = readDigits(text, pos, 1, 2);
    if (!day) {
        return std::nullopt;
    }
    // After the day only the end, a blank or 'T' may follow, and nothing after it is examined. So
    // "2024-02-30T10:00" reaches the validity check below and fails there.
    if (pos < text.size() && text[pos] != ' ' && text[pos] != 'T') {
        return std::nullopt;
    }
    const db::Date date{*year, *month, *day};
    if (!date.valid() || date == kZeroDate) {
        return std::nullopt;
    }
    return date;
}

TFullName SplitFullName(std::string_view AValue) {
    TFullName result;
    TStrArray words;
    if (Explode(words, " ", Trim(AValue)) == 0) {
        return result;
    }
    if (words.size() >= 2) {
        std::string first;
        // Each earlier word is added after one blank, and Trim removes the blank before the first.
        // "A B  C" splits into "A", "B", "" and "C", giving first name "A B" and last name "C".
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            first += ' ';
            first += words[i];
        }
        result.FirstName = std::string(Utf16Left(Trim(first), 20));
    }
    result.LastName = std::string(Utf16Left(words.back(), 40));
    return result;
}

db::Currency ReadDecimalText(std::string_view AText) {
    const std::string_view text = Trim(AText);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    std::string digits;
    std::size_t intDigits = 0;
    bool point = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (isDigit(c)) {
            digits += c;
            if (!point) {
                ++intDigits;
            }
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Text with no digits at all, such as an empty text, a lone sign or a lone point, gives 0.
    if (digits.empty()) {
        return {};
    }
    long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            negativeExponent = text[pos] == '-';
            ++pos;
        }
        const std::size_t start = pos;
        for (; pos < text.size() && isDigit(text[pos]); ++pos) {
            // Once the exponent passes the limit it stops growing, so an exponent of any length
            // cannot overflow a long; such a value is refused below.
            if (exponent <= kExponentLimit) {
                exponent = exponent * 10 + (text[pos] - '0');
            }
        }
        if (pos == start) {
            return {};
        }
        if (negativeExponent) {
            exponent = -exponent;
        }
    }
    if (pos != text.size()) {
        return {};
    }
    // Zero in any spelling, for example "-0,000E5", gives 0 here.
    const std::size_t firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        return {};
    }
    if (exponent > kExponentLimit || exponent < -kExponentLimit) {
        return {};
    }
    // The same digits with the point moved by the exponent, for the exact reader.
    const long pointAt = static_cast<long>(intDigits) + exponent;
    const auto length = static_cast<long>(digits.size());
    std::string plain = negative ? "-" : "";
    // Examples: "5e-3" has digits "5", one integer digit and pointAt -2, giving "0.005". "1,5E2"
    // has digits "15" and pointAt 3, giving "150". "12.34" has pointAt 2 and is split back into
    // "12.34".
    if (pointAt <= 0) {
        plain += "0.";
        plain.append(static_cast<std::size_t>(-pointAt), '0');
        plain += digits;
    } else if (pointAt >= length) {
        plain += digits;
        plain.append(static_cast<std::size_t>(pointAt - length), '0');
    } else {
        plain += digits.substr(0, static_cast<std::size_t>(pointAt));
        plain += '.';
        plain += digits.substr(static_cast<std::size_t>(pointAt));
    }
    // Nothing before this rounds, so the rounding at the fifth decimal happens in Currency::parse.
    // A value beyond the range comes back as out_of_range and reads as 0.
    try {
        return db::Currency::parse(plain);
    } catch (const std::out_of_range&) {
        return {};
    }
}

std::optional<std::int32_t> ReadIntegerText(std::string_view AText) {
    std::string_view text = Trim(AText);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The sign is removed by hand and a digit must follow it, so "+-5", "- 5" and "+" are refused
    // before from_chars sees them.
    if (text.empty() || !isDigit(text[0])) {
        return std::nullopt;
    }
    std::int64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // from_chars reports a value beyond 64 bits as an error, and trailing characters leave end
    // short of the text end; both give nullopt.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // The range check comes after the sign is applied, so "-2147483648" is accepted even though
    // its magnitude exceeds the 32-bit maximum.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

db::Currency MulDivRounded(db::Currency AAmount, std::int64_t AMultiplier, std::int64_t ADivisor) {
    // The 128-bit product of two 64-bit values cannot overflow, so the only rounding is the one
    // below.
    __extension__ typedef __int128 Wide;
    const Wide n = static_cast<Wide>(AAmount.raw()) * AMultiplier;
    // Division truncates toward zero, and r takes the sign of n; the tie test compares twice |r|
    // with the divisor. For raw 7 / 2, q is 3 and r is 1; twice r equals 2 and q is odd, so q
    // becomes 4. Raw 5 / 2 stays 2, and raw -7 / 2 becomes -4.
    Wide q = n / ADivisor;
    const Wide r = n % ADivisor;
    const Wide twice = (r < 0 ? -r : r) * 2;
    if (twice > ADivisor || (twice == ADivisor && q % 2 != 0)) {
        q += n < 0 ? -1 : 1;
    }
    if (q > std::numeric_limits<std::int64_t>::max() ||
        q < std::numeric_limits<std::int64_t>::min()) {
        throw std::overflow_error("amount beyond the currency range");
    }
    return db::Currency::fromRaw(static_cast<std::int64_t>(q));
}

db::Currency AddChecked(db::Currency a, db::Currency b) {
    std::int64_t sum = 0;
    // The builtin reports a wrapped 64-bit raw sum instead of letting it pass.
    if (__builtin_add_overflow(a.raw(), b.raw(), &sum)) {
        throw std::overflow_error("amount beyond the currency range");
    }
    return db::Currency::fromRaw(sum);
}

}  // namespace ov
