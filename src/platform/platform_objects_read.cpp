// The reading half of the platform's documents: JSON text to records, nothing else. It needs
// only nlohmann/json and the database value types, so a fuzz target links it alone.
//
// The text is read in one pass through nlohmann's SAX interface straight into the records: no
// JSON tree is built, and the nesting of the input costs no recursion here (members no field
// names are skipped by counting their brackets, so a very deep one is harmless).
//
// What the document may give for a field: its own JSON type or null (null and absent keep the
// empty value), and for a text also a number, taken as the digits written. Anything else
// refuses the whole document with the member's path, e.g.
// "sales[0].sale_items[1].quantity_item: an integer was expected, got a string": the platform
// sends the listed types, and a guess here would book something nobody ordered. Elements of an
// array must be of the element's type (null included: an array has no empty element).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform_objects.h"

namespace ov {
namespace {

using nlohmann::json;

// ---- date-times ----

// Reads ISO 8601 text from the front: fixed-width digits and single separators.
class DateCursor {
public:
    // Holds a view of the text, not a copy, so the string must outlive the cursor, as it does
    // within ParseUtc.
    explicit DateCursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    // Returns '\0' past the end, so a caller testing for '+' or '-' after the last character finds
    // neither.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    // Consumes the character only when it matches and leaves the position unchanged otherwise, so
    // callers can try alternatives in turn, such as 'T', then 't', then ' '.
    bool take(char c) {
        if (atEnd() || text_[pos_] != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    // Exactly `width` digits, or nullopt.
    std::optional<int> digits(std::size_t width) {
        // pos_ never exceeds the size, so the subtraction cannot wrap; a text too short for the
        // width is refused before any digit is examined.
        if (text_.size() - pos_ < width) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        // The position moves only once every digit has matched, so a failed read consumes nothing.
        pos_ += width;
        return value;
    }
    // One or more digits as ten-thousandths: further digits are cut off, never rounded up into
    // the next second.
    std::optional<int> fraction() {
        int value = 0;
        int used = 0;
        const std::size_t start = pos_;
        // Every digit is consumed, but only the first four count: ".123456" yields 1234.
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            if (used < 4) {
                value = value * 10 + (peek() - '0');
                ++used;
            }
            ++pos_;
        }
        if (pos_ == start) {
            return std::nullopt;
        }
        // Scales a short fraction up to four places: ".5" leaves value 5 with one digit used, and
        // three multiplications make it 5000.
        for (; used < 4; ++used) {
            value *= 10;
        }
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// "2001-03-04", "2024-01-10T08:30", "2024-01-10T08:30:00.5+01:00", "...Z", "...-0330",
// "...+05"; a time without offset is UTC already. Returns the UTC wall-clock time, or nullopt
// for a text that is no such date-time or lies outside the years 1 to 9999 once in UTC.
std::optional<db::Timestamp> ParseUtc(std::string_view text) {
    // The date is mandatory and strictly YYYY-MM-DD; a text holding only a date skips the time
    // block and comes back as midnight with no offset.
    DateCursor in(text);
    const auto year = in.digits(4);
    if (!year || !in.take('-')) {
        return std::nullopt;
    }
    const auto month = in.digits(2);
    if (!month || !in.take('-')) {
        return std::nullopt;
    }
    const auto day = in.digits(2);
    if (!day) {
        return std::nullopt;
    }
    // Starts from midnight of the given date; the time fields are set only if a time part follows.
    db::Timestamp local{{*year, *month, *day}, {}};
    int offsetMinutes = 0;
    if (!in.atEnd()) {
        if (!in.take('T') && !in.take('t') && !in.take(' ')) {
            return std::nullopt;
        }
        const auto hour = in.digits(2);
        if (!hour || !in.take(':')) {
            return std::nullopt;
        }
        const auto minute = in.digits(2);
        if (!minute) {
            return std::nullopt;
        }
        local.time.hour = *hour;
        local.time.minute = *minute;
        // Seconds are optional, and a fraction is accepted only after seconds, so "08:30.5" leaves
        // ".5" unread and fails the end check below.
        if (in.take(':')) {
            const auto second = in.digits(2);
            if (!second) {
                return std::nullopt;
            }
            local.time.second = *second;
            if (in.take('.') || in.take(',')) {
                const auto fraction = in.fraction();
                if (!fraction) {
                    return std::nullopt;
                }
                local.time.fraction = *fraction;
            }
        }
        // With neither 'Z' nor a sign, no offset is read and the time counts as UTC; any other
        // trailing character is caught by the end check.
        if (in.take('Z') || in.take('z')) {
            // UTC
        } else if (const char s = in.peek(); s == '+' || s == '-') {
            // Always succeeds, because peek has just returned s; it only steps past the sign.
            in.take(s);
            const int sign = s == '-' ? -1 : 1;
            const auto hours = in.digits(2);
            if (!hours) {
                return std::nullopt;
            }
            int minutes = 0;
            // The colon is optional, but once anything follows the hours, exactly two minute
            // digits must come: "+0530" and "+05:30" both give 330 minutes, while "+05:" and
            // "+053" are refused.
            if (!in.atEnd()) {
                in.take(':');
                const auto m = in.digits(2);
                if (!m) {
                    return std::nullopt;
                }
                minutes = *m;
            }
            if (*hours > 23 || minutes > 59) {
                return std::nullopt;
            }
            // "-0330" gives sign -1 and 210 minutes, so offsetMinutes is -210 and the UTC result
            // lies 3:30 later than the text's time.
            offsetMinutes = sign * (*hours * 60 + minutes);
        }
    }
    // Trailing text of any kind is refused here, and Timestamp::valid() judges the date and time
    // as written, before any shift.
    if (!in.atEnd() || !local.valid()) {
        return std::nullopt;
    }
    // Without a shift the parsed value is returned as it stands, seconds and fraction included.
    if (offsetMinutes == 0) {
        return local;
    }
    using namespace std::chrono;
    // Only whole minutes move, so seconds and fraction are carried over from local unchanged
    // through the copy below.
    const sys_days localDay{year_month_day{std::chrono::year{local.date.year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}}};
    // Worked in minutes since the epoch so the shift crosses day, month and year ends:
    // "2024-01-10T00:30+01:00" gives 30 - 60 = -30 minutes into the 10th.
    const minutes utc = localDay.time_since_epoch() + hours{local.time.hour} +
                        minutes{local.time.minute} - minutes{offsetMinutes};
    // floor rather than truncation, so -30 minutes into the 10th lands on 2024-01-09 with 1410
    // minutes of day, i.e. 23:30.
    const sys_days utcDay = floor<days>(sys_time<minutes>{utc});
    const minutes ofDay = utc - utcDay.time_since_epoch();
    const year_month_day ymd{utcDay};
    db::Timestamp result{{static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                          static_cast<int>(unsigned(ymd.day()))},
                         local.time};
    // ofDay lies between 0 and 1439, so hour and minute are always in range.
    result.time.hour = static_cast<int>(ofDay.count() / 60);
    result.time.minute = static_cast<int>(ofDay.count() % 60);
    // The shift can move the date out of what valid() accepts, e.g. "0001-01-01T00:30+01:00" lands
    // in year 0.
    if (!result.valid()) {
        return std::nullopt;
    }
    return result;
}

// ---- what each record reads ----

enum class Kind : std::uint8_t { Text, Int, Real, Bool, DateTime, Object, Objects, Texts };

// Declared ahead so that Schema, and Field's own schema pointer, can name it.
struct Field;
using Schema = std::span<const Field>;

// One member a record reads. `at` finds the field in its record; for objects and arrays of
// objects `make` creates the nested record in it (a fresh one, replacing what an earlier
// member of the same name left) and returns it, `reset` empties the field, `schema` gives the
// nested record's members.
struct Field {
    // Compared byte for byte with the JSON key by Find; the first field with a matching name wins.
    std::string_view name;
    // Decides which SAX callback may write the field and what a null resets it to.
    Kind kind;
    // Type-erased accessor: takes the record as void* and returns the member's address, which the
    // reader casts back according to kind.
    void* (*at)(void* record);
    // Null for scalars and arrays of texts; for an optional it constructs a new value, for a
    // vector it appends one.
    void* (*make)(void* field) = nullptr;
    // Set for Object, Objects and Texts; scalar fields are reset by the reader's own switch on
    // kind.
    void (*reset)(void* field) = nullptr;
    // Null unless the field holds records; called only when a nested record or array of records is
    // entered.
    Schema (*schema)() = nullptr;
};

// Declared only: each record type read has an explicit specialisation below, and a type without
// one leaves an unresolved reference at link time.
template <class T>
Schema SchemaOf();

// Let Emplace choose between constructing an optional and appending to a vector, and let F confirm
// that its last case really is a vector.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// The member pointer is a template argument, so each field gets its own stateless plain function;
// for the shared members C is the derived record, and the base member is reached through the
// derived pointer.
template <class C, auto M>
void* At(void* record) {
    return &(static_cast<C*>(record)->*M);
}
// optional::emplace destroys any earlier value first, so a second member of the same name starts
// from an empty record; a returned vector element's address holds until the next emplace_back on
// that vector, which happens only after its frame is popped.
template <class V>
void* Emplace(void* field) {
    auto* f = static_cast<V*>(field);
    if constexpr (IsOptional<V>::value) {
        return &f->emplace();
    } else {
        return &f->emplace_back();
    }
}
// Restores the default: an empty optional or an empty vector.
template <class V>
void Reset(void* field) {
    *static_cast<V*>(field) = V{};
}

// The member `name` read into C::*M; the kind follows from the field's type.
template <class C, auto M>
constexpr Field F(std::string_view name) {
    using V = std::remove_cvref_t<decltype(std::declval<C&>().*M)>;
    // Scalars need only the accessor; their null handling lives in Reader::value.
    if constexpr (std::is_same_v<V, std::string>) {
        return {name, Kind::Text, &At<C, M>};
    } else if constexpr (std::is_same_v<V, std::int32_t>) {
        return {name, Kind::Int, &At<C, M>};
    } else if constexpr (std::is_same_v<V, double>) {
        return {name, Kind::Real, &At<C, M>};
    } else if constexpr (std::is_same_v<V, bool>) {
        return {name, Kind::Bool, &At<C, M>};
    } else if constexpr (std::is_same_v<V, PlatformDateTime>) {
        return {name, Kind::DateTime, &At<C, M>};
    } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
        // Tested before the generic vector branch, which would otherwise claim
        // std::vector<std::string> and require a SchemaOf<std::string>; no make, because text()
        // appends strings directly.
        return {name, Kind::Texts, &At<C, M>, nullptr, &Reset<V>};
    } else if constexpr (IsOptional<V>::value) {
        return {name,        Kind::Object, &At<C, M>,
                &Emplace<V>, &Reset<V>,    &SchemaOf<typename V::value_type>};
    } else {
        // Any other member type, such as std::int64_t or float, stops compilation here instead of
        // being read wrongly.
        static_assert(IsVector<V>::value, "no reading rule for this field type");
        return {name,        Kind::Objects, &At<C, M>,
                &Emplace<V>, &Reset<V>,     &SchemaOf<typename V::value_type>};
    }
}

// The members every booking-like element carries, for its own record type C.
template <class C>
constexpr std::array<Field, 8> ObjectFields() {
    using O = TPlatformObject;
    // The accessors cast the frame's void* to C, the record actually being filled, before taking
    // the base member; that is why C, not TPlatformObject, is passed.
    return {F<C, &O::Customer>("customer"),
            F<C, &O::Note>("note"),
            F<C, &O::ReferenceNumber>("reference_number"),
            F<C, &O::Barcode>("barcode"),
            F<C, &O::VoucherId>("voucher_id"),
            F<C, &O::PartnerId>("partner_id"),
            F<C, &O::IsFamily>("is_family"),
            F<C, &O::TaxNumber>("tax_number")};
}

// Compile-time concatenation putting the shared members first; since Find stops at the first
// match, a later member sharing a shared member's name would never be reached.
template <std::size_t N, std::size_t K>
constexpr std::array<Field, N + K> Join(const std::array<Field, N>& a,
                                        const std::array<Field, K>& b) {
    std::array<Field, N + K> all{};
    for (std::size_t i = 0; i < N; ++i) {
        all[i] = a[i];
    }
    for (std::size_t i = 0; i < K; ++i) {
        all[N + i] = b[i];
    }
    return all;
}

// Each table is a function-local static constexpr array, so the returned span refers to storage
// that lives for the whole program.
template <>
Schema SchemaOf<TPlatformAdditionalData>() {
    using T = TPlatformAdditionalData;
    static constexpr Field kFields[] = {F<T, &T::ID>("id"), F<T, &T::Value>("value")};
    return kFields;
}

template <>
Schema SchemaOf<TPlatformAddress>() {
    using T = TPlatformAddress;
    static constexpr Field kFields[] = {
        F<T, &T::ID>("id"),
        F<T, &T::Line1>("line_1"),
        F<T, &T::Line2>("line_2"),
        F<T, &T::PostCode>("postcode"),
        F<T, &T::City>("city"),
        F<T, &T::CountryCode>("country_code"),
        F<T, &T::Active>("active_state"),
    };
    return kFields;
}

// All three are Real, so an integer in the document is also accepted and stored as its double
// value.
template <>
Schema SchemaOf<TPlatformMeasures>() {
    using T = TPlatformMeasures;
    static constexpr Field kFields[] = {
        F<T, &T::WeightInKg>("weight_in_kg"),
        F<T, &T::HeightInCm>("height_in_cm"),
        F<T, &T::ShoeSizeEur>("shoe_size_eur"),
    };
    return kFields;
}

template <>
Schema SchemaOf<TPlatformOrganization>() {
    using T = TPlatformOrganization;
    static constexpr Field kFields[] = {
        F<T, &T::VATNumber>("vat_number"),
        F<T, &T::Discount>("discount"),
        F<T, &T::Commission>("commission"),
        F<T, &T::Name>("name"),
        F<T, &T::AdditionalName1>("additional_name_1"),
        F<T, &T::AdditionalName2>("additional_name_2"),
        F<T, &T::ShortName>("short_name"),
        F<T, &T::Email>("email"),
        F<T, &T::PhoneHome>("phone_home"),
        F<T, &T::PhoneMobile>("phone_mobile"),
        F<T, &T::Language>("language"),
        F<T, &T::Addresses>("addresses"),
    };
    return kFields;
}

template <>
Schema SchemaOf<TPlatformAccommodation>() {
    using T = TPlatformAccommodation;
    static constexpr Field kFields[] = {
        F<T, &T::ActiveState>("active_state"),
        F<T, &T::Organization>("organization"),
    };
    return kFields;
}

template <>
Schema SchemaOf<TPlatformPerson>() {
    using T = TPlatformPerson;
    static constexpr Field kFields[] = {
        F<T, &T::ID>("id"),
        F<T, &T::Addresses>("addresses"),
        F<T, &T::Measures>("measures"),
        F<T, &T::Titles>("titles"),
        F<T, &T::InternalName>("internal_name"),
        F<T, &T::PhoneHome>("phone_home"),
        F<T, &T::PhoneMobile>("phone_mobile"),
        F<T, &T::Email>("email"),
        F<T, &T::Language>("language"),
        F<T, &T::LastName>("last_name"),
        F<T, &T::FirstName>("first_name"),
        F<T, &T::BirthDate>("birth_date"),
        F<T, &T::Gender>("gender"),
        F<T, &T::Accommodation>("accommodation"),
        F<T, &T::ItemAdditionalProperties>("item_additional_properties"),
    };
    return kFields;
}

template <>
Schema SchemaOf<TPlatformCustomer>() {
    using T = TPlatformCustomer;
    static constexpr Field kFields[] = {
        F<T, &T::ID>("id"),
        F<T, &T::Person>("person"),
        F<T, &T::AcceptsAdvertisement>("accepts_advertisement"),
        F<T, &T::PrimaryPhone>("primary_phone"),
        F<T, &T::ActiveState>("active_state"),
        F<T, &T::Organization>("organization"),
        F<T, &T::Accommodation>("accommodation"),
    };
    return kFields;
}

template <>
Schema SchemaOf<TPlatformSport>() {
    using T = TPlatformSport;
    static constexpr Field kFields[] = {F<T, &T::ID>("id"), F<T, &T::Name>("name")};
    return kFields;
}

template <>
Schema SchemaOf<TPlatformLevel>() {
    using T = TPlatformLevel;
    static constexpr Field kFields[] = {F<T, &T::ID>("id"), F<T, &T::Name>("name")};
    return kFields;
}

template <>
Schema SchemaOf<TPlatformMeetingPoint>() {
    using T = TPlatformMeetingPoint;
    static constexpr Field kFields[] = {F<T, &T::ID>("id"), F<T, &T::Name>("name")};
    return kFields;
}

template <>
Schema SchemaOf<TPlatformEventDate>() {
    using T = TPlatformEventDate;
    static constexpr Field kFields[] = {F<T, &T::FromDate>("from_date"),
                                        F<T, &T::EndDate>("end_date")};
    return kFields;
}

template <>
Schema SchemaOf<TPlatformEvent>() {
    using T = TPlatformEvent;
    static constexpr Field kFields[] = {
        F<T, &T::EventDates>("event_dates"),
        F<T, &T::ExternalID>("external_id"),
        F<T, &T::StartDay>("startday"),
    };
    return kFields;
}

template <>
Schema SchemaOf<TCouponProduct>() {
    using T = TCouponProduct;
    static constexpr Field kFields[] = {
        F<T, &T::ID>("id"),
        F<T, &T::Name>("name"),
        F<T, &T::DurationDays>("durationDays"),
        F<T, &T::DurationHalfDays>("durationHalfDays"),
        F<T, &T::DurationHours>("durationHours"),
        F<T, &T::NextDays>("nextDays"),
        F<T, &T::AmountPersons>("amountPersons"),
        F<T, &T::AmountPieces>("amountPieces"),
    };
    return kFields;
}

template <>
Schema SchemaOf<TPlatformPaymentMethod>() {
    using T = TPlatformPaymentMethod;
    static constexpr Field kFields[] = {
        F<T, &T::ID>("id"),
        F<T, &T::Name>("name"),
        F<T, &T::ActiveState>("active_state"),
        F<T, &T::PaymentProvider>("payment_provider"),
        F<T, &T::SortOrder>("sort_order"),
        F<T, &T::Creator>("creator"),
    };
    return kFields;
}

template <>
Schema SchemaOf<TPlatformPayment>() {
    using T = TPlatformPayment;
    static constexpr Field kFields[] = {
        F<T, &T::ID>("id"),
        F<T, &T::PaymentMethod>("payment_method"),
        F<T, &T::PaymentDate>("payment_date"),
        F<T, &T::PaymentType>("payment_type"),
        F<T, &T::RequestedPaymentMethod>("requested_payment_method"),
        F<T, &T::Price>("price"),
        F<T, &T::Tax>("tax"),
        F<T, &T::Note>("note"),
        F<T, &T::Created>("created"),
        F<T, &T::Modified>("modified"),
    };
    return kFields;
}

// Text fields here, such as barcode and external_id, also take a number and keep its digits as
// written: "external_id": 12 becomes "12".
template <>
Schema SchemaOf<TPlatformItem>() {
    using T = TPlatformItem;
    static constexpr Field kFields[] = {
        F<T, &T::ID>("id"),
        F<T, &T::Event>("event"),
        F<T, &T::MeetingPoint>("meeting_point"),
        F<T, &T::Level>("level"),
        F<T, &T::Sport>("sport"),
        F<T, &T::Person>("person"),
        F<T, &T::AdditionalPersons>("additional_persons"),
        F<T, &T::Barcode>("barcode"),
        F<T, &T::Note>("note"),
        F<T, &T::Price>("price"),
        F<T, &T::Discount>("discount"),
        F<T, &T::ArticleName>("article_name"),
        F<T, &T::MeetingTime>("meeting_time"),
        F<T, &T::QuantityItem>("quantity_item"),
        F<T, &T::QuantityDuration>("quantity_duration"),
        F<T, &T::QuantityPerson>("quantity_person"),
        F<T, &T::ExternalID>("external_id"),
        F<T, &T::Created>("created"),
        F<T, &T::AdditionalData>("additional_properties"),
        F<T, &T::Instructor>("instructor"),
        F<T, &T::ReservationItemMain>("reservation_item_main"),
        F<T, &T::SaleItemMain>("sale_item_main"),
        F<T, &T::Identifications>("identifications"),
        F<T, &T::UsedCouponCode>("used_coupon_code"),
        F<T, &T::IssuedCouponCode>("issued_coupon_code"),
        F<T, &T::CouponProduct>("coupon_product"),
        F<T, &T::CouponType>("coupon_type"),
        F<T, &T::RXWBarcode>("er_barcode"),
    };
    return kFields;
}

template <>
Schema SchemaOf<TPlatformReservation>() {
    using T = TPlatformReservation;
    // The eight shared members followed by the reservation's two; Join sizes the array from both.
    static constexpr auto kFields =
        Join(ObjectFields<T>(), std::array<Field, 2>{
                                    F<T, &T::ReservationItems>("reservation_items"),
                                    F<T, &T::ReservationDate>("reservation_date"),
                                });
    return kFields;
}

template <>
Schema SchemaOf<TPlatformSale>() {
    using T = TPlatformSale;
    static constexpr auto kFields =
        Join(ObjectFields<T>(), std::array<Field, 4>{
                                    F<T, &T::SaleItems>("sale_items"),
                                    F<T, &T::Payments>("payments"),
                                    F<T, &T::ReceiptDate>("receipt_date"),
                                    F<T, &T::IsInvoice>("is_invoice"),
                                });
    return kFields;
}

// Any other top-level member of the bookings document is skipped.
template <>
Schema SchemaOf<TPlatformRoot>() {
    using T = TPlatformRoot;
    static constexpr Field kFields[] = {F<T, &T::Reservations>("reservations"),
                                        F<T, &T::Sales>("sales")};
    return kFields;
}

template <>
Schema SchemaOf<TPlatformCancellation>() {
    using T = TPlatformCancellation;
    // The document's "id" goes to PlatformId as text, so a numeric id such as 4711 arrives as
    // "4711"; Id is not read and stays 0.
    static constexpr auto kFields =
        Join(ObjectFields<T>(), std::array<Field, 3>{
                                    F<T, &T::PlatformId>("id"),
                                    F<T, &T::CancelDate>("cancel_date"),
                                    F<T, &T::CancelReason>("cancel_reason"),
                                });
    return kFields;
}

template <>
Schema SchemaOf<TPlatformLanguage>() {
    using T = TPlatformLanguage;
    static constexpr auto kFields = Join(ObjectFields<T>(), std::array<Field, 3>{
                                                                F<T, &T::LanguageName>("name"),
                                                                F<T, &T::isoShort>("iso639_1"),
                                                                F<T, &T::isoLong>("iso639_2"),
                                                            });
    return kFields;
}

template <>
Schema SchemaOf<TPlatformCountry>() {
    using T = TPlatformCountry;
    static constexpr auto kFields = Join(ObjectFields<T>(), std::array<Field, 2>{
                                                                F<T, &T::CountryName>("name"),
                                                                F<T, &T::Languages>("languages"),
                                                            });
    return kFields;
}

// Linear, case-sensitive search; nullptr for a key no field names, which key() then marks as
// unknown.
const Field* Find(Schema schema, std::string_view name) {
    for (const Field& f : schema) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

// ---- the reader ----

// The input, one character at a time, noting how far the parser has read: nlohmann hands an
// integer on as its value only, and a text field takes the number as it was written.
class TrackedInput {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Default construction is part of the forward-iterator requirements.
    TrackedInput() = default;
    // readTo is shared with the Reader: each step writes the new position there, so during a
    // callback it points just past the last character the parser consumed.
    TrackedInput(const char* at, const char** readTo) : at_(at), readTo_(readTo) {}

    reference operator*() const { return *at_; }
    TrackedInput& operator++() {
        *readTo_ = ++at_;
        return *this;
    }
    TrackedInput operator++(int) {
        TrackedInput before = *this;
        ++*this;
        return before;
    }
    // Only positions are compared, so the begin and end iterators built by Read meet where
    // expected; the pointer they write through plays no part.
    bool operator==(const TrackedInput& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    const char** readTo_ = nullptr;
};

// The characters a JSON number can contain, used to find a number's bounds from where the parser
// stopped.
bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The JSON type of a value as the refusal names it.
enum class Got : std::uint8_t { Null, Bool, Integer, Number, String, Object, Array };

// The final return is reached only for a value outside the enumerators.
const char* Describe(Got got) {
    switch (got) {
        case Got::Null:
            return "null";
        case Got::Bool:
            return "a boolean";
        case Got::Integer:
            return "an integer";
        case Got::Number:
            return "a number";
        case Got::String:
            return "a string";
        case Got::Object:
            return "an object";
        case Got::Array:
            return "an array";
    }
    return "a value";
}

// Texts and Objects both read as "an array"; a wrong element inside an array is described by
// wrongElement instead.
const char* Expected(Kind kind) {
    switch (kind) {
        case Kind::Text:
            return "a string";
        case Kind::Int:
            return "an integer";
        case Kind::Real:
            return "a number";
        case Kind::Bool:
            return "true or false";
        case Kind::DateTime:
            return "a date-time string";
        case Kind::Object:
            return "an object";
        case Kind::Objects:
        case Kind::Texts:
            return "an array";
    }
    return "a value";
}

// nlohmann's message without its "[json.exception.parse_error.101] " tag. It quotes the
// input near the fault, which may be the invalid UTF-8 being refused: such bytes become '?'
// so that the message itself is always valid text.
std::string CleanParseMessage(std::string_view what) {
    if (const auto tagEnd = what.find("] ");
        what.starts_with("[json.exception.") && tagEnd != std::string_view::npos) {
        what.remove_prefix(tagEnd + 2);
    }
    std::string out;
    out.reserve(what.size());
    for (std::size_t i = 0; i < what.size();) {
        const auto b = static_cast<unsigned char>(what[i]);
        // The lead byte gives the sequence length; continuation bytes, 0xC0, 0xC1 and bytes above
        // 0xF4 never start a character and get n = 0.
        std::size_t n = b < 0x80                 ? 1
                        : b >= 0xC2 && b <= 0xDF ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
        // A sequence cut off by the end of the message fails here as well.
        bool ok = n > 0 && i + n <= what.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            ok = (static_cast<unsigned char>(what[i + k]) & 0xC0) == 0x80;
        }
        // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points above
        // U+10FFFF, all of which pass the continuation test alone.
        if (ok && n >= 3) {
            const auto c1 = static_cast<unsigned char>(what[i + 1]);
            ok = !(b == 0xE0 && c1 < 0xA0) && !(b == 0xED && c1 >= 0xA0) &&
                 !(b == 0xF0 && c1 < 0x90) && !(b == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(what.substr(i, n));
            i += n;
        } else {
            // Only the one byte is replaced and the scan resumes at the next, so an overlong
            // three-byte form becomes three '?'.
            out += '?';
            ++i;
        }
    }
    return out;
}

// At most 40 bytes of a valid UTF-8 text, cut between two characters, for a message.
std::string Shortened(std::string_view text) {
    // Texts of up to 40 bytes come back whole, without "...".
    if (text.size() <= 40) {
        return std::string(text);
    }
    std::size_t n = 40;
    // Moves the cut back off continuation bytes so it falls before a lead byte: with a two-byte
    // character at bytes 39 and 40, byte 40 is a continuation, so 39 bytes are kept.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    return std::string(text.substr(0, n)) + "...";
}

// The SAX handler: a stack of the records and arrays being filled. The depth of that stack is
// bounded by the records' own nesting; whatever lies below a member no field names is only
// counted.
class Reader {
public:
    // The document's top level: without `make` an object read with `schema` into `target`; with
    // it an array whose elements `make` appends to `target` (a std::vector), each read with
    // `schema`. `readTo` is where TrackedInput notes how far the parser has read.
    Reader(std::string_view document, Schema schema, void* target, void* (*make)(void*),
           const char* what, const char** readTo)
        : document_(document), readTo_(readTo), what_(what) {
        // Room for the records' nesting up front.
        frames_.reserve(16);
        // The top frame is held back: the first start_object or start_array checks the document's
        // kind against isArray and pushes it then, and value refuses a scalar at the top.
        top_ = {schema, target, make, {}, make != nullptr};
    }

    const std::string& error() const { return error_; }

    // Null takes the same route as a wrong type, but value resets the field instead of refusing.
    bool null() { return value(Got::Null); }
    bool boolean(bool v) {
        if (skipping()) {
            return true;
        }
        // member() is null for an array element or an unknown member, which sends the value to
        // value for skipping or refusal.
        const Field* f = member();
        if (f != nullptr && f->kind == Kind::Bool) {
            *static_cast<bool*>(f->at(record())) = v;
            return true;
        }
        return value(Got::Bool);
    }
    // The int64 goes to an Int field after a range check, the double to a Real field.
    bool number_integer(json::number_integer_t v) { return integer(v, static_cast<double>(v)); }
    // Beyond 64 bits signed it is beyond any int field anyway.
    bool number_unsigned(json::number_unsigned_t v) {
        // A value above the int64 maximum is clamped to it, which the Int branch still refuses as
        // out of range; a Real field gets the full value as a double and a text field its written
        // digits.
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return integer(static_cast<std::int64_t>(std::min(v, kMax)), static_cast<double>(v));
    }
    // nlohmann passes the number's text as written, so a text field gets "1.50" rather than a
    // reformatted value.
    bool number_float(json::number_float_t v, const std::string& written) {
        if (skipping()) {
            return true;
        }
        // An Int field never accepts a fraction or exponent: text hands the value to value, which
        // refuses with "an integer was expected, got a number".
        if (const Field* f = member(); f != nullptr && f->kind == Kind::Real) {
            *static_cast<double*>(f->at(record())) = v;
            return true;
        }
        return text(Got::Number, written);
    }
    bool string(std::string& v) {
        if (skipping()) {
            return true;
        }
        const Field* f = member();
        if (f != nullptr && f->kind == Kind::DateTime) {
            auto& field = *static_cast<PlatformDateTime*>(f->at(record()));
            // An empty string counts as no date-time, like null.
            if (v.empty()) {
                field.reset();
                return true;
            }
            // A failed parse refuses the whole document; "10.01.2024" fails at the year and is
            // quoted back, cut by Shortened.
            field = ParseUtc(v);
            return field.has_value() ||
                   refuse(path() + ": \"" + Shortened(v) + "\" is not an ISO 8601 date-time");
        }
        return text(Got::String, v);
    }
    bool binary(json::binary_t&) { return refuse("binary data in a JSON document"); }

    bool start_object(std::size_t) {
        // An object under an unknown member, or anywhere below one, only raises the skip depth;
        // its keys and values are ignored until the matching end.
        if (skipping() || skipUnknown()) {
            ++skipDepth_;
            return true;
        }
        if (!started_) {
            started_ = true;
            if (top_.isArray) {
                return refuse(std::string("the ") + what_ +
                              " document must be a JSON array, got an object");
            }
            frames_.push_back(top_);
            return true;
        }
        Frame& at = frames_.back();
        // Only arrays of records take objects; count rises before the element's frame is pushed,
        // so path reports that element's index as count - 1.
        if (at.isArray) {
            if (at.make == nullptr) {
                return wrongElement(Got::Object);
            }
            ++at.count;
            // The element's frame keeps no name: path writes its index instead.
            frames_.push_back({at.schema, at.make(at.target), nullptr, {}, false});
            return true;
        }
        const Field* f = at.member;
        if (f->kind != Kind::Object) {
            return value(Got::Object);
        }
        // make replaces any earlier value of this member with a fresh record, so a repeated key
        // never merges into the old one.
        frames_.push_back({f->schema(), f->make(f->at(at.target)), nullptr, f->name, false});
        return true;
    }
    bool key(std::string& name) {
        if (skipping()) {
            return true;
        }
        Frame& at = frames_.back();
        // Each key looks up its field anew; an unknown one marks the frame so that its value,
        // however deep, is skipped.
        at.member = Find(at.schema, name);
        at.unknown = at.member == nullptr;
        return true;
    }
    bool end_object() { return end(); }

    bool start_array(std::size_t) {
        if (skipping() || skipUnknown()) {
            ++skipDepth_;
            return true;
        }
        if (!started_) {
            started_ = true;
            if (!top_.isArray) {
                return refuse(std::string("the ") + what_ +
                              " document must be a JSON object, got an array");
            }
            frames_.push_back(top_);
            return true;
        }
        Frame& at = frames_.back();
        // No field is an array of arrays, so a nested array is always a wrong element.
        if (at.isArray) {
            return wrongElement(Got::Array);
        }
        const Field* f = at.member;
        if (f->kind != Kind::Objects && f->kind != Kind::Texts) {
            return value(Got::Array);
        }
        void* field = f->at(at.target);
        // Emptied before filling, so a repeated key replaces the earlier array instead of
        // appending to it.
        f->reset(field);
        // A text array's frame has an empty schema and no make; text and wrongElement tell the two
        // kinds apart by make alone.
        frames_.push_back({f->kind == Kind::Objects ? f->schema() : Schema{}, field,
                           f->kind == Kind::Objects ? f->make : nullptr, f->name, true});
        return true;
    }
    bool end_array() { return end(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // Keeps a refusal already recorded; returning false ends the parse, and Read turns the
        // message into the exception.
        if (error_.empty()) {
            error_ = "not a valid JSON document: " + CleanParseMessage(e.what());
        }
        return false;
    }

private:
    struct Frame {
        Schema schema;                  // the record's members, or the elements' members
        void* target = nullptr;         // the record, or the array (std::vector)
        void* (*make)(void*);           // array of records: appends one; array of texts: none
        std::string_view name;          // the member it was reached by; empty for an element
        bool isArray = false;           // of records or of texts
        std::size_t count = 0;          // array: elements so far
        const Field* member = nullptr;  // record: the field of the member being read
        bool unknown = false;           // record: the member being read is no field's
    };

    // skipDepth_ counts objects and arrays opened below a skipped member; zero means values are
    // being read.
    bool skipping() const { return skipDepth_ > 0; }
    // The value of a member no field names.
    bool skipUnknown() const { return !frames_.empty() && frames_.back().unknown; }
    // The record, or the array, being filled at the innermost level.
    void* record() { return frames_.back().target; }
    // The field the current value goes to; nullptr for an array element.
    const Field* member() const {
        // Frames are empty before the first value and after the top-level value has closed.
        return frames_.empty() || frames_.back().isArray ? nullptr : frames_.back().member;
    }

    bool end() {
        // Each start either pushed a frame or raised skipDepth_; while skipDepth_ is above zero
        // nothing was pushed, so its closing bracket only lowers it.
        if (skipDepth_ > 0) {
            --skipDepth_;
        } else {
            frames_.pop_back();
        }
        return true;
    }

    // A scalar value for a member whose field did not take it, or null for any field.
    bool value(Got got) {
        // Scalars of an unknown member reach here too and are dropped.
        if (skipping() || skipUnknown()) {
            return true;
        }
        if (!started_) {
            started_ = true;
            return refuse(std::string("the ") + what_ + " document must be a JSON " +
                          (top_.isArray ? "array" : "object") + ", got " + Describe(got));
        }
        if (frames_.back().isArray) {
            return wrongElement(got);
        }
        const Field* f = frames_.back().member;
        // A non-null value reaching here has the wrong type: true for price gives "...price: a
        // number was expected, got a boolean".
        if (got != Got::Null) {
            return refuse(path() + ": " + Expected(f->kind) + " was expected, got " +
                          Describe(got));
        }
        // Null resets the field to its empty value, undoing whatever an earlier member of the same
        // name set.
        void* field = f->at(record());
        switch (f->kind) {
            case Kind::Text:
                static_cast<std::string*>(field)->clear();
                break;
            case Kind::Int:
                *static_cast<std::int32_t*>(field) = 0;
                break;
            case Kind::Real:
                *static_cast<double*>(field) = 0;
                break;
            case Kind::Bool:
                *static_cast<bool*>(field) = false;
                break;
            case Kind::DateTime:
                static_cast<PlatformDateTime*>(field)->reset();
                break;
            case Kind::Object:
            case Kind::Objects:
            case Kind::Texts:
                f->reset(field);
                break;
        }
        return true;
    }

    // v is what the Int check sees, asReal what a Real field stores; they differ only for a value
    // beyond the int64 range.
    bool integer(std::int64_t v, double asReal) {
        if (skipping()) {
            return true;
        }
        const Field* f = member();
        if (f != nullptr && f->kind == Kind::Int) {
            // 3000000000 is refused with its digits as written: "...: 3000000000 is beyond the
            // range of an integer".
            if (v < std::numeric_limits<std::int32_t>::min() ||
                v > std::numeric_limits<std::int32_t>::max()) {
                return refuse(path() + ": " + std::string(writtenNumber()) +
                              " is beyond the range of an integer");
            }
            *static_cast<std::int32_t*>(f->at(record())) = static_cast<std::int32_t>(v);
            return true;
        }
        if (f != nullptr && f->kind == Kind::Real) {
            *static_cast<double*>(f->at(record())) = asReal;
            return true;
        }
        // Text fields get the digits as written rather than v, so a 20-digit barcode survives the
        // int64 clamp intact.
        return text(Got::Integer, writtenNumber());
    }

    // The number the parser has just read, as the document writes it. The parser has read
    // one character past it, unless the input ended right after it.
    std::string_view writtenNumber() const {
        const char* begin = document_.data();
        // readTo null means the parser has not moved yet, giving an empty view.
        const char* end = *readTo_ == nullptr ? begin : *readTo_;
        // In {"id":4711} readTo sits past '}', which is stepped back over; the scan then collects
        // 4711 back to ':'.
        if (end > begin && !IsNumberChar(end[-1])) {
            --end;
        }
        const char* start = end;
        while (start > begin && IsNumberChar(start[-1])) {
            --start;
        }
        return {start, static_cast<std::size_t>(end - start)};
    }

    // A string, or a number as written, for a text field or an element of an array of texts.
    bool text(Got got, std::string_view v) {
        // Callers have already returned while skipping; only the value of an unknown member itself
        // is dropped here.
        if (skipUnknown()) {
            return true;
        }
        if (!started_) {
            return value(got);
        }
        Frame& at = frames_.back();
        if (at.isArray) {
            // An array of records refuses a string or number element.
            if (at.make != nullptr) {
                return wrongElement(got);
            }
            ++at.count;
            static_cast<std::vector<std::string>*>(at.target)->emplace_back(v);
            return true;
        }
        // A string or number for a field that is not text: value builds the type refusal.
        if (at.member->kind != Kind::Text) {
            return value(got);
        }
        static_cast<std::string*>(at.member->at(at.target))->assign(v);
        return true;
    }

    bool wrongElement(Got got) {
        const Frame& at = frames_.back();
        // count is the offending element's index, since it rises only for accepted elements: in
        // "sales":[{...},5] it is 1, giving "sales[1]: an object was expected, got an integer".
        return refuse(path() + "[" + std::to_string(at.count) +
                      "]: " + (at.make != nullptr ? "an object" : "a string") +
                      " was expected, got " + Describe(got));
    }

    // Where the value being read stands: "sales[0].sale_items[1].quantity_item"; for an array
    // element without its index.
    std::string path() const {
        std::string p;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            const Frame& f = frames_[i];
            // A frame below an array frame stands for an element and adds its index; other frames
            // add their member name, and the top frame has none, so a cancellations path begins
            // "[3].cancel_date".
            if (i > 0 && frames_[i - 1].isArray) {
                p += "[" + std::to_string(frames_[i - 1].count - 1) + "]";
            } else if (!f.name.empty()) {
                if (!p.empty()) {
                    p += '.';
                }
                p += f.name;
            }
        }
        const Frame& last = frames_.back();
        if (!last.isArray && last.member != nullptr) {
            if (!p.empty()) {
                p += '.';
            }
            p += last.member->name;
        }
        return p;
    }

    bool refuse(std::string message) {
        // Only the first message is kept; false makes sax_parse stop at once.
        if (error_.empty()) {
            error_ = std::move(message);
        }
        return false;
    }

    // The whole input, which writtenNumber scans back through.
    std::string_view document_;
    // Owned by Read and written by both TrackedInput iterators.
    const char** readTo_;
    const char* what_;
    Frame top_{};
    bool started_ = false;
    std::vector<Frame> frames_;
    // Nonzero only inside a skipped member's objects and arrays.
    std::size_t skipDepth_ = 0;
    std::string error_;
};

void Read(std::string_view text, Schema schema, void* target, void* (*make)(void*),
          const char* what) {
    // Lives in this frame for the whole parse, because the iterators write through its address and
    // the reader reads it.
    const char* readTo = nullptr;
    Reader reader(text, schema, target, make, what, &readTo);
    const TrackedInput first(text.data(), &readTo);
    const TrackedInput last(text.data() + text.size(), &readTo);
    // sax_parse reads the range as strict JSON, so text after the top-level value is a parse
    // error; false comes from a refusal or a syntax error.
    if (!json::sax_parse(first, last, &reader)) {
        // The fallback covers a stop with no recorded reason.
        throw PlatformDocumentError(reader.error().empty() ? std::string("unreadable document")
                                                           : reader.error());
    }
}

template <class T>
std::vector<T> ReadArray(std::string_view text, const char* what) {
    std::vector<T> result;
    // The vector is the top target; each top-level object appends an element through Emplace.
    Read(text, SchemaOf<T>(), &result, &Emplace<std::vector<T>>, what);
    return result;
}

}  // namespace

TPlatformRoot ReadPlatformRoot(std::string_view text) {
    TPlatformRoot root;
    // No make: the document must be an object, read straight into root.
    Read(text, SchemaOf<TPlatformRoot>(), &root, nullptr, "bookings");
    return root;
}

std::vector<TPlatformCancellation> ReadPlatformCancellations(std::string_view text) {
    // The name appears in messages such as "the cancellations document must be a JSON array, got
    // an object".
    return ReadArray<TPlatformCancellation>(text, "cancellations");
}

std::vector<TPlatformCountry> ReadPlatformCountries(std::string_view text) {
    return ReadArray<TPlatformCountry>(text, "countries");
}

}  // namespace ov
