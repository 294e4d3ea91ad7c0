/*
 * Turns the shop's JSON order text into ShopBooking records without touching the database.
 * ReadShopDocument parses the text, requires an array of booking objects and, for each booking,
 * fills the ordering customer, the partner id and the values every line repeats, then builds one
 * ShopLine per object in `details` through ReadLine. Every member goes through one typed reader
 * (Text, Integer, Decimal, Boolean, Date, Measure, OptionalTrimmed), and each reader refuses an
 * unusable type with ShopDocumentError. A single Where counter is advanced as bookings and lines
 * are walked, so each refusal names its place. Line prices come from ComputeLinePrices, which
 * multiplies and divides fixed-point currency values with rounding.
 */
#include "shop/orders_ov_parse.h"

// The reading half of the shop's order document: JSON text to records, nothing else. It
// needs no database, data module or clock, so it builds and runs on its own (the fuzz
// targets link it without the database client).

#include <cctype>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/record_functions.h"

namespace ov {
namespace {

using db::Currency;
using nlohmann::json;

// Joins a line's own comment to the booking's order comment in ReadLine.
constexpr const char* kCrLf = "\r\n";

// Where in the document a member was read, for the refusal's message.
struct Where {
    // Counted up before the booking is checked, so the first booking is 1.
    std::size_t booking = 0;  // 1-based
    // Reset to 0 for each booking, so a refusal for a booking member leaves out the line part.
    std::size_t line = 0;     // 1-based, 0 for booking members

    std::string describe(std::string_view member) const {
        std::string s = "booking " + std::to_string(booking);
        if (line > 0) {
            s += ", line " + std::to_string(line);
        }
        return s + ", member \"" + std::string(member) + "\"";
    }
};

// Being [[noreturn]] is what lets the readers' default branches end without a return value.
[[noreturn]] void Refuse(const Where& where, std::string_view member, std::string_view why) {
    throw ShopDocumentError(where.describe(member) + ": " + std::string(why));
}

// Null for a missing member; otherwise a pointer into `object`, valid only while that object
// lives.
const json* Member(const json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A missing member is not null here; callers test presence with Member and test null with this.
bool IsJsonNull(const json& object, std::string_view name) {
    const json* m = Member(object, name);
    return m != nullptr && m->is_null();
}

// A missing member is empty; JSON null is the text "null", which the person records drop and
// the line's text fields keep, as the shop's own export has always been read.
std::string Text(const json& object, std::string_view name, const Where& where) {
    // Numbers come back as their JSON text (12 gives "12", 1.5 gives "1.5"), and booleans as
    // "true" or "false". Objects and arrays are refused.
    const json* m = Member(object, name);
    if (m == nullptr) {
        return {};
    }
    switch (m->type()) {
        case json::value_t::string:
            return m->get<std::string>();
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return m->get<bool>() ? "true" : "false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return m->dump();
        default:
            Refuse(where, name, std::string("text expected, found ") + m->type_name());
    }
}

// Missing or null gives 0, and so does text that ReadIntegerText cannot read. Numbers outside the
// 32-bit range refuse the document instead of wrapping.
std::int32_t Integer(const json& object, std::string_view name, const Where& where) {
    const json* m = Member(object, name);
    if (m == nullptr || m->is_null()) {
        return 0;
    }
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    switch (m->type()) {
        case json::value_t::number_integer: {
            const auto v = m->get<std::int64_t>();
            if (v < kMin || v > kMax) {
                Refuse(where, name, "integer out of range: " + m->dump());
            }
            return static_cast<std::int32_t>(v);
        }
        case json::value_t::number_unsigned: {
            const auto v = m->get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(kMax)) {
                Refuse(where, name, "integer out of range: " + m->dump());
            }
            return static_cast<std::int32_t>(v);
        }
        case json::value_t::number_float: {
            // A fraction is cut toward zero: 3.9 gives 3 and -2.5 gives -2. The negated comparison
            // also refuses any value that compares false against both bounds.
            const double v = std::trunc(m->get<double>());
            if (!(v >= kMin && v <= kMax)) {
                Refuse(where, name, "integer out of range: " + m->dump());
            }
            return static_cast<std::int32_t>(v);
        }
        case json::value_t::string:
            return ReadIntegerText(m->get<std::string>()).value_or(0);
        default:
            Refuse(where, name, std::string("integer expected, found ") + m->type_name());
    }
}

// Amounts and percentages: JSON numbers exactly as written (never through binary floating
// point), text with a decimal comma or point; unreadable text is 0.
Currency Decimal(const json& object, std::string_view name, const Where& where) {
    const json* m = Member(object, name);
    if (m == nullptr || m->is_null()) {
        return {};
    }
    if (m->is_string()) {
        return ReadDecimalText(m->get<std::string>());
    }
    if (!m->is_number()) {
        Refuse(where, name, std::string("number expected, found ") + m->type_name());
    }
    // The currency holds about ±9.2e14; a larger value would otherwise read as 0. The bounds
    // are compared, not the magnitude: the smallest 64-bit integer has none.
    constexpr std::int64_t kLimit = 900000000000000;
    // The bound is 9e14, which sits below the currency's range. For example, 1e15 is refused,
    // while 899999999999999 passes on to ReadDecimalText.
    bool beyond = false;
    if (m->is_number_unsigned()) {
        beyond = m->get<std::uint64_t>() >= static_cast<std::uint64_t>(kLimit);
    } else if (m->is_number_integer()) {
        const auto v = m->get<std::int64_t>();
        beyond = v >= kLimit || v <= -kLimit;
    } else {
        beyond = !(std::fabs(m->get<double>()) < static_cast<double>(kLimit));
    }
    if (beyond) {
        Refuse(where, name, "number out of range: " + m->dump());
    }
    // Reading the dumped JSON text, rather than the double, keeps the decimal digits as the text
    // gives them.
    return ReadDecimalText(m->dump());
}

// Missing or null is false, and any nonzero number is true.
bool Boolean(const json& object, std::string_view name, const Where& where) {
    const json* m = Member(object, name);
    if (m == nullptr || m->is_null()) {
        return false;
    }
    if (m->is_boolean()) {
        return m->get<bool>();
    }
    if (m->is_number()) {
        return m->get<double>() != 0;
    }
    if (m->is_string()) {
        // Trimmed and lower-cased, so " TRUE " and "1" are true. Any other text, such as "yes", is
        // false.
        std::string s = TrimCut(m->get<std::string>(), 0);
        for (char& c : s) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return s == "true" || s == "1";
    }
    Refuse(where, name, std::string("boolean expected, found ") + m->type_name());
}

std::optional<db::Date> Date(const json& object, std::string_view name, const Where& where) {
    // The member is read as text, so a number or null reaches ParseIsoDate as its JSON text. The
    // result is whatever optional ParseIsoDate yields.
    return ParseIsoDate(Text(object, name, where));
}

// Body measures come as text; the shop writes them with a decimal comma or point.
double Measure(const json& object, std::string_view name, const Where& where) {
    // For example, "1,75" or "1.75" both give 1.75, and a missing member gives the empty text.
    return ReadDecimalText(Text(object, name, where)).toDouble();
}

// Text that is absent, JSON null or the text "null" leaves the field empty; otherwise trimmed.
std::string OptionalTrimmed(const json& object, std::string_view name, const Where& where) {
    // Both JSON null and the literal text "null" give the empty string, so the field cannot end up
    // holding the word "null".
    if (IsJsonNull(object, name)) {
        return {};
    }
    const std::string text = Text(object, name, where);
    if (text.empty() || text == "null") {
        return {};
    }
    return TrimCut(text, 0);
}

// Fixed-point product: `a` is scaled by b's raw value and divided by the currency factor, so 2.5 ×
// 4 gives 10.
Currency Multiply(Currency a, Currency b) {
    return MulDivRounded(a, b.raw(), Currency::kFactor);
}

// Divides by a plain integer, not by a currency value; ComputeLinePrices uses it for the percent
// divisor 100.
Currency Divide(Currency a, std::int64_t divisor) {
    return MulDivRounded(a, 1, divisor);
}

void FillCustomer(TCustomer& c, const json& booking, const Where& w) {
    // The record is cleared first, so a field whose member is missing keeps the cleared value
    // rather than an earlier booking's.
    c.Clear();
    c.SetLastName(Text(booking, "customer_surname", w));
    c.SetFirstName(Text(booking, "customer_firstname", w));
    c.SetStreet(Text(booking, "customer_address", w));
    c.SetCity(Text(booking, "customer_city", w));
    c.SetZip(Text(booking, "customer_postcode", w));
    c.SetCountry(Text(booking, "customer_land_id", w));
    c.SetLanguage(Text(booking, "customer_language_id", w));
    c.SetPhone(Text(booking, "customer_phone", w));
    c.SetMobile(Text(booking, "customer_mobilephone", w));
    // Resolved to an organisation id when the booking is stored.
    c.SetCustomerOrganisationName(TrimCut(Text(booking, "customer_organisation", w), 0));
    c.SetEMail(Text(booking, "customer_email", w));
    // Only "m" gives "M". Anything else, including a missing member, gives "W".
    c.SetSex(Text(booking, "customer_sex", w) == "m" ? "M" : "W");
    c.SetTitle(Text(booking, "customer_titles", w));
    c.SetBirthday(Date(booking, "customer_birthday", w));
}

void FillParticipant(TCustomer& p, const json& line, const Where& w) {
    p.Clear();
    p.SetLastName(Text(line, "participant_surname", w));
    p.SetFirstName(Text(line, "participant_firstname", w));
    p.SetBirthday(Date(line, "participant_birthday", w));
    p.SetAccommodation(Text(line, "participant_accommodation", w));
    p.SetLanguage(Text(line, "participant_language_id", w));
    p.SetEMail(Text(line, "participant_email", w));
    p.SetMobile(Text(line, "participant_phone", w));
    p.SetZip(Text(line, "participant_postcode", w));
    p.SetStreet(Text(line, "participant_address", w));
    p.SetCity(Text(line, "participant_city", w));
    p.SetCountry(Text(line, "participant_land_id", w));
}

// Everything of a booking that its lines repeat.
struct BookingValues {
    std::string uuid;
    std::optional<db::Date> accountDate;
    std::string orderCode;
    std::int32_t voucherId = 0;
    std::string marketingAgreement;
    bool hasOrderComment = false;
    std::string orderComment;
    std::string paymentMethod;
    std::string usedPaymentMethod;
    std::string additionalDataJson;
    std::string paymentReference;
    std::string sepaReference;
};

BookingValues ReadBookingValues(const json& b, const Where& w) {
    BookingValues v;
    v.uuid = Text(b, "uuid", w);
    v.accountDate = Date(b, "receipt_date", w);
    v.orderCode = Text(b, "barcode", w);
    const std::int32_t externalId = Integer(b, "customer_external_id", w);
    // When the booking carries an invoice number greater than 0, the voucher id is 0. Otherwise it
    // is the customer's external id.
    v.voucherId = Integer(b, "invoice_number", w) > 0 ? 0 : externalId;
    v.marketingAgreement = Text(b, "marketing_agreement", w);
    // The comment counts as present when the member exists and is not null, even if it is empty
    // text.
    v.hasOrderComment = Member(b, "order_comment") != nullptr && !IsJsonNull(b, "order_comment");
    if (v.hasOrderComment) {
        v.orderComment = Text(b, "order_comment", w);
    }
    v.paymentMethod = Text(b, "selected_payment_method", w);
    v.usedPaymentMethod = Text(b, "used_payment_method", w);
    v.additionalDataJson = OptionalTrimmed(b, "additional_data_json", w);
    v.paymentReference = OptionalTrimmed(b, "payment_reference", w);
    v.sepaReference = OptionalTrimmed(b, "sepa_reference", w);
    return v;
}

std::int32_t ReadPartner(const json& b, const Where& w) {
    // A numeric partner is read through its JSON text (12 gives "12", then 12). Empty, "null" or
    // unreadable text gives 0.
    const std::string partner = Text(b, "partner", w);
    if (partner.empty() || partner == "null") {
        return 0;
    }
    return ReadIntegerText(partner).value_or(0);
}

ShopLine ReadLine(const json& line, const BookingValues& bv, const ShopDocumentSettings& settings,
                  const Where& w) {
    ShopLine result;
    // Ownership of each line passes to the ShopLine, which moves with the booking into the result
    // vector.
    result.order = std::make_unique<TOrder>();
    TOrder& o = *result.order;
    o.SetUuid(bv.uuid);
    o.SetAccountDate(bv.accountDate);
    o.SetOrderCode(bv.orderCode);
    o.SetBarcode(Text(line, "barcode", w));
    o.SetRXWBarcode(Text(line, "er_barcode", w));
    o.SetVoucherId(bv.voucherId);
    // The order and product ids stay 0 here; they are filled only when the batch is stored.
    o.SetOrderId(0);
    o.SetProductId(0);
    o.SetIsPlatform(false);

    FillParticipant(o.Participant(), line, w);
    // The booking's marketing agreement is applied to each participant, together with the school's
    // advertising setting.
    o.Participant().HandleMarketingAgreement(bv.marketingAgreement, settings.acceptingAdvertising);

    o.SetModelNumber(Integer(line, "article_external_id", w));
    o.SetModelName(Text(line, "article_ident", w));
    // The line keeps the whole part; the price is computed from the quantity as written.
    const Currency quantity = Decimal(line, "quantity", w);
    // Integer division cuts toward zero. A quantity of 2.5 stores 2 on the line, while the price
    // below still uses 2.5.
    const std::int64_t wholeQuantity = quantity.raw() / Currency::kFactor;
    if (wholeQuantity < std::numeric_limits<std::int32_t>::min() ||
        wholeQuantity > std::numeric_limits<std::int32_t>::max()) {
        Refuse(w, "quantity", "integer out of range: " + quantity.toString());
    }
    o.SetQuantity(static_cast<std::int32_t>(wholeQuantity));
    // The number of persons minus one gives the add-on count: 3 persons give 2, and a missing
    // member gives -1. The subtraction is done in 64 bits, so the smallest 32-bit value is refused
    // rather than wrapping.
    const std::int64_t addon = static_cast<std::int64_t>(Integer(line, "persons", w)) - 1;
    if (addon < std::numeric_limits<std::int32_t>::min()) {
        Refuse(w, "persons", "integer out of range");
    }
    o.SetAddonPerson(static_cast<std::int32_t>(addon));
    const std::int32_t days = Integer(line, "duration_days", w);
    // A negative number of days is stored as 0.
    o.SetNumberDays(days > 0 ? days : 0);

    std::string comment;
    if (Member(line, "comment") != nullptr && !IsJsonNull(line, "comment")) {
        comment = Text(line, "comment", w);
    }
    if (bv.hasOrderComment) {
        // When the booking has an order comment, it is appended after CR LF even if the line's own
        // comment is empty, so the result then starts with CR LF.
        comment += kCrLf + bv.orderComment;
    }
    o.SetComment(comment);

    // Worked example: net 50, quantity 2, VAT 20 and discount 10 give 120 before the discount and
    // 108 after it. An overflow is reported under article_price_net, whichever factor caused it.
    try {
        const LinePrices prices = ComputeLinePrices(Decimal(line, "article_price_net", w), quantity,
                                                    Decimal(line, "article_vat_percent", w),
                                                    Decimal(line, "discount_percent", w));
        o.SetPrice(prices.price);
        o.SetPriceNoDiscount(prices.priceNoDiscount);
    } catch (const std::overflow_error& e) {
        Refuse(w, "article_price_net", e.what());
    }

    o.SetBeginning(Date(line, "startday", w));
    o.SetParticipantBodyHeight(Measure(line, "participant_body_height", w));
    o.SetParticipantBodyWeight(Measure(line, "participant_body_weight", w));
    o.SetParticipantShoeSize(Measure(line, "participant_shoe_size", w));
    o.SetLevel(Text(line, "participant_ability_ident", w));
    o.SetLevelId(Integer(line, "participant_ability_id", w));

    // The place is kept only as a name; the header states that only the database turns it into an
    // id.
    const std::string place = Text(line, "meeting_place", w);
    if (!place.empty() && place != "null") {
        result.meetingPlace = place;
    }
    const std::string meetingTime = Text(line, "meeting_time", w);
    // Without a usable meeting time the order keeps its default value.
    if (!meetingTime.empty() && meetingTime != "null") {
        o.SetMeetingTime(meetingTime);
    }
    o.SetFrom1(Text(line, "from1", w));
    o.SetTo1(Text(line, "to1", w));
    o.SetFrom2(Text(line, "from2", w));
    o.SetTo2(Text(line, "to2", w));
    o.SetCoupon(Boolean(line, "coupon", w));
    o.SetShopId(Integer(line, "id", w));
    o.SetAdditionalArtShop(Integer(line, "additionalart_for", w));
    // The event id is set only when the member is present and not null, so it never holds the text
    // "null".
    if (Member(line, "event_external_course_id") != nullptr &&
        !IsJsonNull(line, "event_external_course_id")) {
        o.SetEventId(Text(line, "event_external_course_id", w));
    }
    o.SetPaymentMethod(bv.paymentMethod);
    o.SetUsedPaymentMethod(bv.usedPaymentMethod);
    o.SetAdditionalDataJson(bv.additionalDataJson);
    o.SetAdditionalDataJsonDetail(OptionalTrimmed(line, "additional_data_json", w));
    o.SetPaymentReference(bv.paymentReference);
    o.SetSepaReference(bv.sepaReference);
    return result;
}

}  // namespace

std::vector<ShopBooking> ReadShopDocument(std::string_view AText,
                                          const ShopDocumentSettings& ASettings) {
    json doc;
    try {
        doc = json::parse(AText);
    } catch (const json::exception& e) {
        throw ShopDocumentError(std::string("not a JSON document: ") + e.what());
    }
    if (!doc.is_array()) {
        throw ShopDocumentError(std::string("the document is no array of bookings but ") +
                                doc.type_name());
    }
    std::vector<ShopBooking> bookings;
    // Reserves one booking per array element, since every element must be a booking object or the
    // whole document is refused.
    bookings.reserve(doc.size());
    Where w;
    for (const json& b : doc) {
        ++w.booking;
        w.line = 0;
        if (!b.is_object()) {
            throw ShopDocumentError("booking " + std::to_string(w.booking) + " is no object but " +
                                    b.type_name());
        }
        ShopBooking booking;
        FillCustomer(booking.customer, b, w);
        booking.partnerId = ReadPartner(b, w);
        const BookingValues values = ReadBookingValues(b, w);
        // A booking without a `details` member is still returned, with no lines.
        if (const json* details = Member(b, "details"); details != nullptr) {
            if (!details->is_array()) {
                Refuse(w, "details", std::string("array expected, found ") + details->type_name());
            }
            for (const json& line : *details) {
                ++w.line;
                if (!line.is_object()) {
                    throw ShopDocumentError(w.describe("details") + ": line is no object but " +
                                            line.type_name());
                }
                booking.lines.push_back(ReadLine(line, values, ASettings, w));
            }
        }
        bookings.push_back(std::move(booking));
    }
    return bookings;
}

// Each step rounds separately. The gross discount is taken from the net discount with VAT added,
// rather than from the gross price.
LinePrices ComputeLinePrices(Currency ANetPrice, Currency AQuantity, Currency AVatPercent,
                             Currency ADiscountPercent) {
    const Currency hundred = Currency::fromUnits(100);
    const Currency net = Multiply(ANetPrice, AQuantity);
    const Currency withVat = hundred + AVatPercent;
    LinePrices p;
    p.priceNoDiscount = Divide(Multiply(net, withVat), 100);
    const Currency discountNet = Divide(Multiply(net, ADiscountPercent), 100);
    const Currency discountGross = Divide(Multiply(discountNet, withVat), 100);
    p.price = p.priceNoDiscount - discountGross;
    return p;
}

}  // namespace ov
