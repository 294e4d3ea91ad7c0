/*
 * Builds the bookings document from a shape with nlohmann's ordered_json, which keeps members in
 * insertion order, and dumps it as text; no value depends on randomness or the clock, so equal
 * shapes give equal text. IsSale sends each booking b to the sales or the reservations array, and
 * item ids run on from firstItemId across all bookings. PlatformReferenceNumbers repeats the same
 * IsSale choice and reference-number formula without building JSON, so the two must change
 * together.
 */
#include "support/platform_document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace ov::test {

using nlohmann::ordered_json;

namespace {

// Booking b (from 0) is a sale when the share of sales steps past a whole number with it.
bool IsSale(long b, double share) {
    // Clamping makes a share below 0 act as 0 (no sales) and one above 1 act as 1 (every booking a
    // sale).
    const double s = std::clamp(share, 0.0, 1.0);
    // After k bookings, floor(k * share) of them are sales, so sales are spread evenly. With share
    // 0.5, b=0 compares floor(0.5)=0 with 0 and is a reservation; b=1 compares floor(1.0)=1 with 0
    // and is a sale. So the two kinds alternate, starting with a reservation.
    return std::floor(static_cast<double>(b + 1) * s) > std::floor(static_cast<double>(b) * s);
}

// Every number is cast to long, so each conversion in the format must be %ld.
template <class... Numbers>
std::string Stamp(const char* format, Numbers... numbers) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<long>(numbers)...);
    return text;
}

// Every value comes from n, so the same n always gives the same address; the house number runs
// 1..90 and the postcode 3800..3899.
ordered_json Address(long n, const char* city) {
    return {{"id", n},
            {"line_1", "Dorfstrasse " + std::to_string(n % 90 + 1)},
            {"line_2", ""},
            {"postcode", std::to_string(3800 + n % 100)},
            {"city", city},
            {"country_code", "CH"},
            {"active_state", true}};
}

// Everything but the names comes from n: phones, measures, language (en when n is divisible by 3),
// gender (by parity) and birth date. The month runs 1..12 and the day 1..28, so every date exists.
ordered_json Person(long n, const std::string& last, const std::string& first, long birthYear) {
    return {{"id", n},
            {"addresses", ordered_json::array({Address(n, "Interlaken")})},
            {"measures",
             {{"weight_in_kg", 30 + n % 50},
              {"height_in_cm", 120.5 + static_cast<double>(n % 70)},
              {"shoe_size_eur", 30 + n % 15}}},
            {"titles", nullptr},
            {"internal_name", ""},
            {"phone_home", "+41 33 " + std::to_string(1000000 + n)},
            {"phone_mobile", "+41 79 " + std::to_string(2000000 + n)},
            {"email", last + "." + first + "@example.org"},
            {"language", n % 3 == 0 ? "en" : "de"},
            {"last_name", last},
            {"first_name", first},
            {"birth_date", Stamp("%04ld-%02ld-%02ld", birthYear, n % 12 + 1, n % 28 + 1)},
            {"gender", n % 2 == 0 ? "m" : "w"},
            {"accommodation", nullptr},
            {"item_additional_properties", ordered_json::array()}};
}

// short_name is the first three characters of the name, or the whole name when it is shorter.
ordered_json Organization(const std::string& name, long n) {
    return {{"vat_number", "CHE-" + std::to_string(100000 + n)},
            {"discount", 0},
            {"commission", 10.5},
            {"name", name},
            {"additional_name_1", ""},
            {"additional_name_2", ""},
            {"short_name", name.substr(0, 3)},
            {"email", "info@example.org"},
            {"phone_home", "+41 33 8000000"},
            {"phone_mobile", ""},
            {"language", "de"},
            {"addresses", ordered_json::array({Address(n, "Grindelwald")})}};
}

}  // namespace

std::string PlatformDocument(const PlatformDocumentShape& shape) {
    const std::string& prefix = shape.referencePrefix;
    ordered_json reservations = ordered_json::array();
    ordered_json sales = ordered_json::array();
    // One counter serves the whole document: with 10 bookings of 2 items from firstItemId 1, the
    // ids are 1..20, and the last booking holds 19 and 20.
    std::int64_t itemId = shape.firstItemId;
    for (long b = 0; b < shape.bookings; ++b) {
        const long n = b + 1;
        const bool sale = IsSale(b, shape.saleShare);
        const std::string surname = prefix + "Kunde" + std::to_string(n);
        // Customers whose n is divisible by 5 get an organisation, and those divisible by 3 get an
        // accommodation; the others carry null there, because a default ordered_json is null.
        ordered_json customer = {
            {"id", n},
            {"person", Person(n, surname, "Eva", 1970 + n % 30)},
            {"accepts_advertisement", n % 2 == 0},
            {"primary_phone", "+41 79 " + std::to_string(2000000 + n)},
            {"active_state", true},
            {"organization",
             n % 5 == 0 ? Organization(prefix + "Firma" + std::to_string(n), n) : ordered_json()},
            {"accommodation",
             n % 3 == 0
                 ? ordered_json{{"active_state", true},
                                {"organization", Organization("Hotel " + std::to_string(n % 7), n)}}
                 : ordered_json()}};
        ordered_json items = ordered_json::array();
        for (long i = 0; i < shape.itemsPerBooking; ++i, ++itemId) {
            // The day cycles through 1..28 with b + i; for example, b=27 and i=1 give 28 % 28 + 1
            // = 1.
            const long day = (b + i) % 28 + 1;
            const std::string startday = Stamp("2026-12-%02ld", day);
            // The start hour alternates between 9 and 10 with the item index. meeting_time later
            // takes characters 11..15 of this text, e.g. "09:00" from "2026-12-05T09:00:00+01:00".
            const std::string start =
                Stamp("2026-12-%02ldT%02ld:%02ld:00+01:00", day, 9 + i % 2, 0);
            // Participant ids are 100000 + itemId and additional persons are 200000 + itemId,
            // which keeps them off the customer ids 1..bookings while both stay below 100000. Item
            // ids divisible by 3 get an additional person, to match quantity_person 2.
            ordered_json item = {
                {"id", itemId},
                {"event",
                 {{"event_dates",
                   ordered_json::array(
                       {{{"from_date", start},
                         {"end_date",
                          Stamp("2026-12-%02ldT%02ld:%02ld:00+01:00", day, 11 + i % 2, 30)}},
                        {{"from_date", Stamp("2026-12-%02ldT%02ld:%02ld:00+01:00", day, 13, 30)},
                         {"end_date", Stamp("2026-12-%02ldT%02ld:%02ld:00+01:00", day, 15, 30)}}})},
                  {"external_id", "EV-" + std::to_string(itemId)},
                  {"startday", startday}}},
                {"meeting_point",
                 {{"id", 1 + i % 3}, {"name", "Treffpunkt " + std::to_string(i % 3)}}},
                {"level", {{"id", 2 + i % 4}, {"name", "Stufe " + std::to_string(2 + i % 4)}}},
                {"sport", {{"id", 1}, {"name", "Ski"}}},
                {"person",
                 Person(100000 + itemId, surname, "Kind" + std::to_string(i + 1), 2012 + i % 8)},
                {"additional_persons",
                 itemId % 3 == 0
                     ? ordered_json::array(
                           {Person(200000 + itemId, surname, "Gast" + std::to_string(i + 1), 2014)})
                     : ordered_json::array()},
                {"barcode", prefix + "-I" + std::to_string(itemId)},
                {"note", i == 0 ? "Bitte Helm mitbringen" : ""},
                {"price", 240.5 + static_cast<double>(i)},
                {"discount", i % 2 == 0 ? 0.0 : 12.25},
                {"article_name", "Kinderskikurs"},
                {"meeting_time", start.substr(11, 5)},
                {"quantity_item", 1},
                {"quantity_duration", 5},
                {"quantity_person", itemId % 3 == 0 ? 2 : 1},
                {"external_id", shape.externalId},
                {"created", Stamp("2026-11-%02ldT%02ld:%02ld:00+01:00", day, 8 + b % 12, b % 60)},
                {"additional_properties",
                 ordered_json::array({{{"id", "Ski"}, {"value", "eigene"}}})},
                {"instructor", ""},
                {"reservation_item_main", 0},
                {"sale_item_main", 0},
                {"identifications", ordered_json::array()},
                {"used_coupon_code", ""},
                {"issued_coupon_code", ""},
                {"coupon_product", nullptr},
                {"coupon_type", 0},
                {"er_barcode", prefix + "-RXW" + std::to_string(itemId)}};
            // These extra members appear only with everyField: an instructor on item ids divisible
            // by 4, an identification on every item, a coupon with its product on ids divisible by
            // 10, plus _links and tax_rate.
            if (shape.everyField) {
                item["instructor"] = itemId % 4 == 0 ? "Hans Muster" : "";
                item["identifications"] = ordered_json::array({"SKD-" + std::to_string(itemId)});
                if (itemId % 10 == 0) {
                    item["issued_coupon_code"] = "GS-" + std::to_string(itemId);
                    item["coupon_type"] = 1;
                    item["coupon_product"] = {{"id", 5},
                                              {"name", "Skitag"},
                                              {"durationDays", 1},
                                              {"durationHalfDays", 0},
                                              {"durationHours", 4.5},
                                              {"nextDays", 0},
                                              {"amountPersons", 1},
                                              {"amountPieces", 1}};
                }
                item["_links"] = {{"self", {{"href", "/api/items/" + std::to_string(itemId)}}}};
                item["tax_rate"] = 8.1;
            }
            items.push_back(std::move(item));
        }
        // Members common to sales and reservations; the note is set for every fourth n, is_family
        // for every seventh.
        ordered_json booking = {{"customer", std::move(customer)},
                                {"note", n % 4 == 0 ? "Anreise am Vortag" : ""},
                                {"reference_number", prefix + "-" + std::to_string(n)},
                                {"barcode", prefix + "-B" + std::to_string(n)},
                                {"voucher_id", 0},
                                {"partner_id", 0},
                                {"is_family", n % 7 == 0},
                                {"tax_number", ""}};
        // Each booking has one time-stamp, shared by its booking date and its payments: day
        // b%28+1, hour 8..19, minute b%60. For example, b=13 gives "2026-11-14T09:13:00+01:00".
        const std::string stamp =
            Stamp("2026-11-%02ldT%02ld:%02ld:00+01:00", b % 28 + 1, 8 + b % 12, b % 60);
        if (sale) {
            // A sale puts its items under sale_items and adds two payments and a receipt date; a
            // reservation uses reservation_items and reservation_date instead.
            booking["sale_items"] = std::move(items);
            ordered_json payments = ordered_json::array();
            // Payment ids 2n and 2n+1 never collide between bookings: n=1 gives 2 and 3, n=2 gives
            // 4 and 5.
            payments.push_back({{"id", 2 * n},
                                {"payment_method", nullptr},
                                {"payment_date", stamp},
                                {"payment_type", "discount"},
                                {"requested_payment_method", ""},
                                {"price", -5},
                                {"tax", 0},
                                {"note", ""},
                                {"created", stamp},
                                {"modified", stamp}});
            payments.push_back(
                {{"id", 2 * n + 1},
                 {"payment_method",
                  {{"id", 3},
                   {"name", "Kreditkarte"},
                   {"active_state", true},
                   {"payment_provider",
                    shape.everyField ? ordered_json::array({"stripe"}) : ordered_json::array()},
                   {"sort_order", 1},
                   {"creator", ""}}},
                 {"payment_date", stamp},
                 {"payment_type", "payment"},
                 {"requested_payment_method", "card"},
                 {"price", 235.5},
                 {"tax", 17.6},
                 {"note", "PAY-" + std::to_string(n)},
                 {"created", stamp},
                 {"modified", stamp}});
            booking["payments"] = std::move(payments);
            booking["receipt_date"] = stamp;
            booking["is_invoice"] = false;
            sales.push_back(std::move(booking));
        } else {
            booking["reservation_items"] = std::move(items);
            booking["reservation_date"] = stamp;
            reservations.push_back(std::move(booking));
        }
    }
    ordered_json document = {{"reservations", std::move(reservations)},
                             {"sales", std::move(sales)}};
    if (shape.everyField) {
        // meta appears only with everyField; its fixed generated value keeps the text identical
        // from run to run.
        document["meta"] = {{"count", shape.bookings}, {"generated", "2026-11-01T00:00:00Z"}};
    }
    // dump() without an indent writes the whole document on one line.
    return document.dump();
}

// Walks the same b range with the same IsSale call and "<prefix>-<n>" formula as PlatformDocument,
// so both lists follow the document's order without building it.
PlatformDocumentNumbers PlatformReferenceNumbers(const PlatformDocumentShape& shape) {
    PlatformDocumentNumbers numbers;
    for (long b = 0; b < shape.bookings; ++b) {
        (IsSale(b, shape.saleShare) ? numbers.sales : numbers.reservations)
            .push_back(shape.referencePrefix + "-" + std::to_string(b + 1));
    }
    return numbers;
}

}  // namespace ov::test
