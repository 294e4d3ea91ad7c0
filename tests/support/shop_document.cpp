/*
 * Builds one JSON object per web-shop booking and, in ShopDocument, dumps them all as one array.
 * Names, dates and ids all derive from the booking index b, the line index and the shape, so equal
 * arguments give equal output. The lines' shop ids run on from firstShopId across every booking.
 */
#include "support/shop_document.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace ov::test {

using nlohmann::json;

namespace {

std::string Cased(std::string text, int (*to)(int)) {
    for (char& c : text) {
        // The cast keeps bytes above 127 within the range that the ctype functions accept.
        c = static_cast<char>(to(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

std::vector<json> ShopBookings(long bookings, const ShopDocumentShape& shape) {
    const std::string upper = Cased(shape.name, ::toupper);
    const std::string lower = Cased(shape.name, ::tolower);
    std::vector<json> result;
    std::int64_t shopId = shape.firstShopId;
    for (long b = 0; b < bookings; ++b) {
        const std::string n = std::to_string(b);
        char day[32];
        // The month is b%12+1 and the day b%28+1; for example, b=13 gives "1980-02-14".
        std::snprintf(day, sizeof day, "1980-%02ld-%02ld", b % 12 + 1, b % 28 + 1);
        const std::string customerBirthday = day;
        json details = json::array();
        // linesOf is called once per booking; 0 lines gives a booking with empty details.
        const long lines = shape.linesOf(b);
        for (long l = 0; l < lines; ++l, ++shopId) {
            // The buffer is reused for the participant's birthday: the year runs 2008..2017 by
            // line, and the month and day shift with b.
            std::snprintf(day, sizeof day, "%04ld-%02ld-%02ld", 2008 + l % 10, (b + l) % 12 + 1,
                          (b * 3 + l) % 28 + 1);
            json line{{"id", shopId},
                      {"barcode", "L-" + std::to_string(shopId)},
                      {"er_barcode", "RXW-" + std::to_string(shopId)},
                      {"participant_surname", shape.name + n},
                      {"participant_firstname", "Kind" + std::to_string(l)},
                      {"participant_birthday", day},
                      {"participant_language_id", "de"},
                      {"article_external_id", 1},
                      {"article_ident", "Kinderskikurs"},
                      {"quantity", 1},
                      {"persons", 1},
                      {"duration_days", 5},
                      {"article_price_net", 100 + l},
                      {"article_vat_percent", 10},
                      {"discount_percent", 0},
                      {"startday", "2026-12-27"},
                      {"meeting_place", shape.placePrefix + "Treffpunkt " + std::to_string(b % 6)},
                      {"participant_ability_id", 2},
                      {"coupon", false}};
            if (shape.everyField) {
                line["participant_body_height"] = "140";
                line["participant_shoe_size"] = "36,5";
                // everyField spreads the lines over article ids 1..3 and gives every fourth
                // booking a 10 % discount.
                line["article_external_id"] = 1 + l % 3;
                line["discount_percent"] = b % 4 == 0 ? 10 : 0;
                line["participant_ability_ident"] = "A2";
                line["comment"] = b % 3 == 0 ? json("Bitte Helm") : json(nullptr);
            }
            // Bookings 0, 10, 20 and so on make their first participant the customer, with the
            // same surname, first name and birthday.
            if (b % 10 == 0 && l == 0) {  // the customer books for himself
                line["participant_firstname"] = "Eltern";
                line["participant_birthday"] = customerBirthday;
            } else if (b % 7 == 3 && l == 1) {  // no birthday: found by the address
                line.erase("participant_birthday");
            }
            details.push_back(std::move(line));
        }
        json booking{{"uuid", upper + "-" + n},
                     {"receipt_date", "2026-12-01 10:15:00"},
                     {"barcode", "SHOP-" + n},
                     {"customer_surname", shape.name + n},
                     {"customer_firstname", "Eltern"},
                     {"customer_birthday", customerBirthday},
                     {"customer_address", "Pistenweg " + n},
                     {"customer_postcode", "6370"},
                     {"customer_city", "Kitzbühel"},
                     {"customer_email", lower + n + "@example.org"},
                     {"customer_language_id", "de"},
                     {"selected_payment_method", "invoice"},
                     {"details", std::move(details)}};
        if (shape.everyField) {
            booking["order_comment"] = "Online bezahlt";
        }
        // Every 25th booking names one of four organisations: b=0 and b=100 get "Firma 0", and
        // b=25 gets "Firma 1".
        if (b % 25 == 0) {
            booking["customer_organisation"] =
                shape.placePrefix + "Firma " + std::to_string(b / 25 % 4);
        }
        result.push_back(std::move(booking));
    }
    return result;
}

std::string ShopDocument(long bookings, const ShopDocumentShape& shape) {
    // dump() without an indent gives the whole array on one line.
    return json(ShopBookings(bookings, shape)).dump();
}

}  // namespace ov::test
