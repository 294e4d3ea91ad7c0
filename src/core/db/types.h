#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace ov::db {

// Exact money/decimal value with four decimals (like Delphi's Currency): an int64 of
// ten-thousandths. NUMERIC/DECIMAL columns are read into it without passing through
// double, so amounts stay exact.
class Currency {
public:
    static constexpr int kScale = 4;
    static constexpr std::int64_t kFactor = 10000;

    constexpr Currency() = default;
    static constexpr Currency fromRaw(std::int64_t raw) { return Currency(raw); }
    static constexpr Currency fromUnits(std::int64_t units) { return Currency(units * kFactor); }
    // Parses "-12.3456", "12", "0.5"; more than four decimals are rounded half to even.
    // Throws std::invalid_argument on anything else.
    static Currency parse(std::string_view text);
    // Scaled integer as Firebird stores it (value * 10^scale, scale <= 0): rescaled to four
    // decimals, rounding half to even when the source has more.
    static Currency fromScaled(std::int64_t value, int scale);
    // Rounded half to even at the fifth decimal.
    static Currency fromDouble(double value);

    constexpr std::int64_t raw() const { return raw_; }
    // Whole units, rounded half to even.
    std::int64_t roundedUnits() const;
    double toDouble() const { return static_cast<double>(raw_) / kFactor; }
    // Minimal decimal text with a point: "12.5", "-0.0001", "3".
    std::string toString() const;
    // Always `decimals` places (0..4), rounded half to even: "12.50".
    std::string toString(int decimals) const;

    constexpr Currency operator+(Currency o) const { return Currency(raw_ + o.raw_); }
    constexpr Currency operator-(Currency o) const { return Currency(raw_ - o.raw_); }
    constexpr Currency operator-() const { return Currency(-raw_); }
    Currency& operator+=(Currency o) {
        raw_ += o.raw_;
        return *this;
    }
    Currency& operator-=(Currency o) {
        raw_ -= o.raw_;
        return *this;
    }
    constexpr auto operator<=>(const Currency&) const = default;

private:
    constexpr explicit Currency(std::int64_t raw) : raw_(raw) {}
    std::int64_t raw_ = 0;
};

// Calendar date as the database stores it (no time zone).
struct Date {
    int year = 1;
    int month = 1;
    int day = 1;

    bool valid() const;            // year 1..9999, real month and day
    std::string toString() const;  // "YYYY-MM-DD"
    // "YYYY-MM-DD"; throws std::invalid_argument when malformed or not a real date.
    static Date parse(std::string_view text);
    auto operator<=>(const Date&) const = default;
};

// Time of day with the database's precision of 1/10000 s.
struct Time {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0;  // ten-thousandths of a second

    bool valid() const;
    std::string toString() const;              // "HH:MM:SS" or "HH:MM:SS.ffff" when fraction != 0
    static Time parse(std::string_view text);  // "HH:MM[:SS[.f...]]"
    auto operator<=>(const Time&) const = default;
};

struct Timestamp {
    Date date;
    Time time;

    bool valid() const { return date.valid() && time.valid(); }
    std::string toString() const;                   // "YYYY-MM-DD HH:MM:SS[.ffff]"
    static Timestamp parse(std::string_view text);  // date, optional blank or 'T' and time
    auto operator<=>(const Timestamp&) const = default;
};

}  // namespace ov::db
