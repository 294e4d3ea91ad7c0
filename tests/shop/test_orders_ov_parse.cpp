/*
 * Tests reading the shop's JSON booking document into bookings and order lines, first without a
 * database and then through TOrdersOV::ParseJson against a school database. Booking() builds one
 * complete booking with one line. Each test copies it, changes single members and reads it back
 * with ReadShopDocument, which either returns the bookings or throws ShopDocumentError. The pure
 * cases pin down how text, numbers, nulls and missing members become field values and how line
 * prices are computed and rounded. The database fixture then checks which rows a parse writes,
 * that a refused document writes none, and how the taken-over check and Save behave.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "booking/participant_storage.h"
#include "booking/reservation_lookups.h"
#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/transaction.h"
#include "shop/orders_ov_parse.h"
#include "support/case_name.h"
#include "support/school_db.h"

namespace ov {
namespace {

using db::Currency;
using db::Date;
using nlohmann::json;

// Parses currency from text, so expected amounts are written as decimal strings rather than as
// floating-point literals.
Currency Cur(const char* text) {
    return Currency::parse(text);
}

// One booking with one line; tests change single members.
json Booking() {
    // Every member the reader maps carries a value that differs from its default, so
    // ReadsEveryMemberOfBookingAndLine can tell each mapping apart. Other tests copy this booking
    // and change only the members they examine.
    return json{{"uuid", "U-1"},
                {"receipt_date", "2026-12-01 10:15:00"},
                {"barcode", "SHOP-100"},
                {"invoice_number", 0},
                {"customer_external_id", 0},
                {"partner", ""},
                {"marketing_agreement", "true"},
                {"order_comment", nullptr},
                {"selected_payment_method", "invoice"},
                {"used_payment_method", "card"},
                {"customer_surname", "Gruber"},
                {"customer_firstname", "Maria"},
                {"customer_address", "Dorfstraße 1"},
                {"customer_city", "Kitzbühel"},
                {"customer_postcode", "6370"},
                {"customer_land_id", "AT"},
                {"customer_language_id", "de"},
                {"customer_phone", "+43 5356 1"},
                {"customer_mobilephone", "+43 664 1"},
                {"customer_email", "maria@example.org"},
                {"customer_sex", "m"},
                {"customer_titles", "Dr."},
                {"customer_birthday", "1980-05-17"},
                {"details", json::array({json{{"barcode", "L-1"},
                                              {"er_barcode", "RXW-1"},
                                              {"participant_surname", "Gruber"},
                                              {"participant_firstname", "Lena"},
                                              {"participant_birthday", "2016-02-29"},
                                              {"participant_language_id", "en"},
                                              {"participant_phone", "+43 664 2"},
                                              {"article_external_id", 3},
                                              {"article_ident", "Kinderskikurs"},
                                              {"quantity", 2},
                                              {"persons", 1},
                                              {"duration_days", 5},
                                              {"comment", "vegetarisch"},
                                              {"article_price_net", 50},
                                              {"article_vat_percent", 10},
                                              {"discount_percent", 20},
                                              {"startday", "2026-12-27"},
                                              {"participant_body_height", "120,5"},
                                              {"participant_body_weight", "25"},
                                              {"participant_shoe_size", "31.5"},
                                              {"participant_ability_ident", "Anfänger"},
                                              {"participant_ability_id", 2},
                                              {"meeting_place", ""},
                                              {"meeting_time", "09:30"},
                                              {"from1", "09:30"},
                                              {"to1", "12:00"},
                                              {"from2", "13:00"},
                                              {"to2", "15:00"},
                                              {"coupon", false},
                                              {"id", 701},
                                              {"additionalart_for", 0},
                                              {"event_external_course_id", "EV-9"},
                                              {"additional_data_json", nullptr}}})}};
}

// Returns a reference into the booking, so tests can set or erase line members in place.
json& Line(json& booking, std::size_t i = 0) {
    return booking["details"][i];
}

// Serialises the json first, so every test goes through the same text parser that real documents
// take. The settings default to a value-initialised ShopDocumentSettings.
std::vector<ShopBooking> Read(const json& bookings, ShopDocumentSettings s = {}) {
    return ReadShopDocument(bookings.dump(), s);
}
const TOrder& FirstLine(const std::vector<ShopBooking>& b) {
    // at() throws when a booking or line is missing, so the test fails with an exception instead
    // of reading past the end.
    return *b.at(0).lines.at(0).order;
}

// --- Reading without the database ---------------------------------------------------------------

TEST(ShopDocument, ReadsEveryMemberOfBookingAndLine) {
    // Reading alone sets no database ids: participant and customer id stay 0, and the meeting
    // place stays text on the parsed line. The customer's sex "m" becomes "M", and the marketing
    // agreement "true" becomes the participant's Werbung flag.
    const auto bookings = Read(json::array({Booking()}));
    ASSERT_EQ(bookings.size(), 1u);
    const TCustomer& c = bookings[0].customer;
    EXPECT_EQ(c.LastName(), "Gruber");
    EXPECT_EQ(c.FirstName(), "Maria");
    EXPECT_EQ(c.Street(), "Dorfstraße 1");
    EXPECT_EQ(c.City(), "Kitzbühel");
    EXPECT_EQ(c.Zip(), "6370");
    EXPECT_EQ(c.Country(), "AT");
    EXPECT_EQ(c.Language(), "de");
    EXPECT_EQ(c.Phone(), "+43 5356 1");
    EXPECT_EQ(c.Mobile(), "+43 664 1");
    EXPECT_EQ(c.EMail(), "maria@example.org");
    EXPECT_EQ(c.Sex(), "M");
    EXPECT_EQ(c.Title(), "Dr.");
    EXPECT_EQ(c.Birthday(), (Date{1980, 5, 17}));

    const TOrder& o = FirstLine(bookings);
    EXPECT_EQ(o.Uuid(), "U-1");
    EXPECT_EQ(o.AccountDate(), (Date{2026, 12, 1}));
    EXPECT_EQ(o.OrderCode(), "SHOP-100");
    EXPECT_EQ(o.Barcode(), "L-1");
    EXPECT_EQ(o.RXWBarcode(), "RXW-1");
    EXPECT_EQ(o.Participant().LastName(), "Gruber");
    EXPECT_EQ(o.Participant().FirstName(), "Lena");
    EXPECT_EQ(o.Participant().Birthday(), (Date{2016, 2, 29}));
    EXPECT_EQ(o.Participant().Language(), "en");
    EXPECT_EQ(o.Participant().Mobile(), "+43 664 2");
    EXPECT_EQ(o.Participant().Phone(), "") << "the shop's phone is the mobile number";
    EXPECT_TRUE(o.Participant().Werbung());
    EXPECT_EQ(o.ModelNumber(), 3);
    EXPECT_EQ(o.ModelName(), "Kinderskikurs");
    EXPECT_EQ(o.Quantity(), 2);
    EXPECT_EQ(o.AddonPerson(), 0);
    EXPECT_EQ(o.NumberDays(), 5);
    EXPECT_EQ(o.Comment(), "vegetarisch");
    // 110 is net 50 times quantity 2 plus 10 % VAT; 88 is 110 less the 20 % discount.
    EXPECT_EQ(o.PriceNoDiscount(), Cur("110"));
    EXPECT_EQ(o.Price(), Cur("88"));
    EXPECT_EQ(o.Beginning(), (Date{2026, 12, 27}));
    EXPECT_DOUBLE_EQ(o.ParticipantBodyHeight(), 120.5);
    EXPECT_DOUBLE_EQ(o.ParticipantBodyWeight(), 25);
    EXPECT_DOUBLE_EQ(o.ParticipantShoeSize(), 31.5);
    EXPECT_EQ(o.Level(), "Anfänger");
    EXPECT_EQ(o.LevelId(), 2);
    EXPECT_EQ(o.MeetingTime(), "09:30");
    EXPECT_EQ(o.From1(), "09:30");
    EXPECT_EQ(o.To1(), "12:00");
    EXPECT_EQ(o.From2(), "13:00");
    EXPECT_EQ(o.To2(), "15:00");
    EXPECT_FALSE(o.Coupon());
    EXPECT_EQ(o.ShopId(), 701);
    EXPECT_EQ(o.AdditionalArtShop(), 0);
    EXPECT_EQ(o.EventId(), "EV-9");
    EXPECT_EQ(o.PaymentMethod(), "invoice");
    EXPECT_EQ(o.UsedPaymentMethod(), "card");
    EXPECT_EQ(o.AdditionalDataJson(), "");
    EXPECT_EQ(o.AdditionalDataJsonDetail(), "");
    EXPECT_FALSE(o.IsPlatform());
    EXPECT_EQ(o.ParticipantId(), 0);
    EXPECT_EQ(o.CustomerId(), 0);
    EXPECT_EQ(bookings[0].lines[0].meetingPlace, "");
}

TEST(ShopDocument, MissingMembersReadAsEmptyZeroOrFalse) {
    // The second booking has no details member; it yields a booking with no lines, not an error.
    // The empty line object reads with defaults.
    const auto bookings = Read(json::parse(R"([{"details": [{}]}, {}])"));
    ASSERT_EQ(bookings.size(), 2u);
    EXPECT_TRUE(bookings[1].lines.empty()) << "no details: no lines";
    const TOrder& o = FirstLine(bookings);
    EXPECT_EQ(o.Uuid(), "");
    EXPECT_EQ(o.AccountDate(), std::nullopt);
    EXPECT_EQ(o.ModelNumber(), 0);
    EXPECT_EQ(o.Quantity(), 0);
    EXPECT_EQ(o.AddonPerson(), -1) << "persons missing reads as 0";
    EXPECT_EQ(o.Price(), Currency{});
    EXPECT_EQ(o.Comment(), "");
    EXPECT_EQ(o.EventId(), "");
    EXPECT_FALSE(o.Coupon());
    EXPECT_EQ(bookings[0].customer.Sex(), "W");
    EXPECT_EQ(bookings[0].partnerId, 0);
}

TEST(ShopDocument, AnEmptyArrayHasNoBookings) {
    // Whitespace around an empty array, CR and LF included, is accepted and yields no bookings.
    EXPECT_TRUE(ReadShopDocument("[]", {}).empty());
    EXPECT_TRUE(ReadShopDocument(" \r\n[ ]\n", {}).empty());
}

struct RefusedCase {
    const char* name;
    std::string text;
    const char* mentions;  // a part of the message that tells the shop's people where
};

TEST(ShopDocument, RefusesDocumentsItCannotReadSafely) {
    // withLine and withBooking put one bad value into an otherwise complete booking, so each case
    // is refused for that value alone and the message must name it.
    const auto withLine = [](const char* member, json value) {
        json b = Booking();
        Line(b)[member] = std::move(value);
        return json::array({b}).dump();
    };
    const auto withBooking = [](const char* member, json value) {
        json b = Booking();
        b[member] = std::move(value);
        return json::array({b}).dump();
    };
    const std::vector<RefusedCase> cases = {
        {"empty text", "", "not a JSON document"},
        {"HTML error page", "<html><p>Bad Request</p></html>", "not a JSON document"},
        {"cut off half-way", R"([{"uuid": "U-1", "details": [{"id": 1)", "not a JSON document"},
        {"object instead of array", R"({"uuid": "U-1"})", "no array"},
        {"invalid UTF-8", "[{\"customer_surname\": \"M\xfcller\"}]", "not a JSON document"},
        {"booking that is a number", "[1]", "booking 1"},
        {"details as object", withBooking("details", json{{"id", 1}}), "\"details\""},
        {"details as null", withBooking("details", nullptr), "\"details\""},
        {"line that is text", withBooking("details", json::array({"x"})), "line"},
        {"text member as object", withBooking("customer_surname", json{{"a", 1}}),
         "\"customer_surname\""},
        {"integer member as array", withLine("article_external_id", json::array({3})),
         "line 1, member \"article_external_id\""},
        {"integer beyond 32 bits", withLine("id", 4294967296LL), "\"id\""},
        {"price as boolean", withLine("article_price_net", true), "\"article_price_net\""},
        {"price beyond the currency", withLine("article_price_net", 1e300),
         "\"article_price_net\""},
        {"coupon as array", withLine("coupon", json::array()), "\"coupon\""},
    };
    // Each case must throw ShopDocumentError with a message that contains the mentions text.
    // Returning normally is a failure, and any other exception type escapes the loop and fails the
    // test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ReadShopDocument(c.text, {});
            ADD_FAILURE() << "accepted";
        } catch (const ShopDocumentError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

struct RangeCase {
    const char* name;
    const char* member;
    json value;
    std::optional<std::int32_t> quantity;  // nullopt: the document is refused for `member`
};

// The line keeps its quantity as a 32-bit number and its amounts as currency: a value beyond
// either once wrapped round or read as 0 while the price was computed from the full value.
TEST(ShopDocument, RefusesNumbersBeyondWhatTheLineHolds) {
    // The valid extremes set the price to 0 so the price product stays 0 and only the quantity's
    // range decides. The minimum is written as -2147483647 - 1 because 2147483648 does not fit an
    // int before the minus applies.
    const std::vector<RangeCase> cases = {
        {"quantity beyond 32 bits", "quantity", 5000000000LL, std::nullopt},
        {"quantity beyond 32 bits as text", "quantity", "5000000000", std::nullopt},
        {"quantity below 32 bits", "quantity", -2147483649LL, std::nullopt},
        {"largest quantity", "quantity", 2147483647, 2147483647},
        {"smallest quantity", "quantity", "-2147483648", -2147483647 - 1},
        {"smallest 64-bit price", "article_price_net", std::numeric_limits<std::int64_t>::min(),
         std::nullopt},
        {"smallest 64-bit VAT", "article_vat_percent", std::numeric_limits<std::int64_t>::min(),
         std::nullopt},
        {"smallest 64-bit discount", "discount_percent", std::numeric_limits<std::int64_t>::min(),
         std::nullopt},
        {"negative price beyond the currency", "article_price_net", -900000000000000LL,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json b = Booking();
        Line(b)[c.member] = c.value;
        // Accepted cases compare the quantity read; every other case must be refused with a
        // message that quotes the member name.
        if (c.quantity) {
            Line(b)["article_price_net"] = 0;
            EXPECT_EQ(FirstLine(Read(json::array({b}))).Quantity(), *c.quantity);
            continue;
        }
        try {
            Read(json::array({b}));
            ADD_FAILURE() << "accepted";
        } catch (const ShopDocumentError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.member + "\""),
                      std::string::npos)
                << e.what();
        }
    }
}

// Every prefix of a valid document and every byte replaced by a character that breaks JSON
// structure: the reader either reads the text or refuses it with its own error, never anything
// else.
TEST(ShopDocument, DamagedDocumentsAreReadOrRefusedNeverCrash) {
    // The second booking carries its line twice, so the text holds two bookings and three lines,
    // and prefixes also cut inside later lines.
    json second = Booking();
    second["details"].push_back(Line(second));
    const std::string text = json::array({Booking(), second}).dump();
    std::size_t refused = 0;
    const auto attempt = [&refused](const std::string& damaged) {
        try {
            ReadShopDocument(damaged, {});
        } catch (const ShopDocumentError&) {
            ++refused;
        }
    };
    // Prefixes of length 0 up to size minus 1 are tried, the empty text included, and all of them
    // must be refused, so the count must equal the text size.
    for (std::size_t n = 0; n < text.size(); ++n) {
        attempt(text.substr(0, n));
    }
    EXPECT_EQ(refused, text.size()) << "no proper prefix of an array is a document";
    // Every third byte is replaced by each of seven characters. attempt catches only
    // ShopDocumentError, so any other exception fails the test. Reading a damaged text
    // successfully is allowed.
    for (std::size_t i = 0; i < text.size(); i += 3) {
        for (const char c : {'{', ']', '"', '\\', '\xff', '\0', '9'}) {
            std::string damaged = text;
            damaged[i] = c;
            attempt(damaged);
        }
    }
}

struct VoucherCase {
    json invoiceNumber;
    json externalId;
    std::int32_t expected;
};

TEST(ShopDocument, VoucherIdOnlyWithoutInvoice) {
    // The external id becomes the voucher id only when the invoice number is 0, -1 or null: those
    // pass 17 through, 5 and "5" give 0, and "17" as text reads as 17.
    const std::vector<VoucherCase> cases = {
        {0, 17, 17}, {5, 17, 0}, {-1, 17, 17}, {"5", 17, 0}, {nullptr, 17, 17}, {0, "17", 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.invoiceNumber.dump() + " / " + c.externalId.dump());
        json b = Booking();
        b["invoice_number"] = c.invoiceNumber;
        b["customer_external_id"] = c.externalId;
        EXPECT_EQ(FirstLine(Read(json::array({b}))).VoucherId(), c.expected);
    }
}

struct CommentCase {
    const char* name;
    json comment;       // discarded when null-ish "absent"
    json orderComment;  // likewise
    const char* expected;
};

TEST(ShopDocument, OrderCommentFollowsTheLineComment) {
    // A sentinel string marks members to leave out, because null itself is tested as a value.
    const json absent = "<absent>";
    // An order comment that is present, even if empty, is appended after "\r\n" to the line
    // comment, and a null line comment counts as empty. A null or absent order comment adds
    // nothing.
    const std::vector<CommentCase> cases = {
        {"both", "Helm leihen", "Rechnung an Firma", "Helm leihen\r\nRechnung an Firma"},
        {"line comment null", nullptr, "Rechnung an Firma", "\r\nRechnung an Firma"},
        {"order comment null", "Helm leihen", nullptr, "Helm leihen"},
        {"both absent", absent, absent, ""},
        {"order comment empty", absent, "", "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json b = Booking();
        // Both members are erased first, so "absent" really means the member is missing and not
        // Booking()'s values.
        b.erase("order_comment");
        Line(b).erase("comment");
        if (c.comment != absent) {
            Line(b)["comment"] = c.comment;
        }
        if (c.orderComment != absent) {
            b["order_comment"] = c.orderComment;
        }
        EXPECT_EQ(FirstLine(Read(json::array({b}))).Comment(), c.expected);
    }
}

struct ReferenceCase {
    json value;
    const char* expected;
};

TEST(ShopDocument, ReferencesAndAdditionalDataAreTrimmedOrLeftEmpty) {
    // Surrounding spaces are trimmed. JSON null, the text "null" and empty text all give an empty
    // field. The same value goes into four members to show they share this rule.
    const std::vector<ReferenceCase> cases = {
        {"  RF18 5390 0754 7034  ", "RF18 5390 0754 7034"},
        {nullptr, ""},
        {"null", ""},
        {"", ""},
        {" {\"a\":1} ", "{\"a\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        json b = Booking();
        b["sepa_reference"] = c.value;
        b["payment_reference"] = c.value;
        b["additional_data_json"] = c.value;
        Line(b)["additional_data_json"] = c.value;
        const auto bookings = Read(json::array({b}));
        const TOrder& o = FirstLine(bookings);
        EXPECT_EQ(o.SepaReference(), c.expected);
        EXPECT_EQ(o.PaymentReference(), c.expected);
        EXPECT_EQ(o.AdditionalDataJson(), c.expected);
        EXPECT_EQ(o.AdditionalDataJsonDetail(), c.expected);
    }
}

TEST(ShopDocument, NullTextIsKeptByTheLineAndDroppedByThePerson) {
    // null in selected_payment_method and er_barcode is kept as the text "null", while the event
    // id and the participant's first name come out empty.
    json b = Booking();
    b["selected_payment_method"] = nullptr;
    Line(b)["er_barcode"] = nullptr;
    Line(b)["event_external_course_id"] = nullptr;
    Line(b)["participant_firstname"] = nullptr;
    const auto bookings = Read(json::array({b}));
    const TOrder& o = FirstLine(bookings);
    EXPECT_EQ(o.PaymentMethod(), "null");
    EXPECT_EQ(o.RXWBarcode(), "null");
    EXPECT_EQ(o.EventId(), "") << "JSON null leaves the event empty";
    EXPECT_EQ(o.Participant().FirstName(), "");
}

struct SexCase {
    json value;
    const char* expected;
};

TEST(ShopDocument, OnlyLowerCaseMIsMale) {
    // Only the exact lower-case "m" maps to "M"; "M", " m", empty text and null all give "W".
    for (const auto& c : std::vector<SexCase>{
             {"m", "M"}, {"M", "W"}, {"w", "W"}, {"", "W"}, {" m", "W"}, {nullptr, "W"}}) {
        SCOPED_TRACE(c.value.dump());
        json b = Booking();
        b["customer_sex"] = c.value;
        EXPECT_EQ(Read(json::array({b}))[0].customer.Sex(), c.expected);
    }
}

struct NumberCase {
    const char* name;
    json quantity, price, vat, discount;
    std::int32_t expectedQuantity;
    const char* expectedNoDiscount;
    const char* expectedPrice;
};

TEST(ShopDocument, NumbersMayComeAsTextWithDecimalComma) {
    // Quantity() keeps only the whole part, but the prices use the full value: 2.5 × 50 × 1.10 =
    // 137.5 without discount, and less 20 % that gives 110. Text with a comma or a point reads as
    // a decimal, and unreadable text or null is 0, which makes both prices 0. 3 × 0.1 gives
    // exactly 0.3, and a quantity of -1 gives -55.
    const std::vector<NumberCase> cases = {
        {"whole part of a fractional quantity", 2.5, 50, 10, 20, 2, "137.5", "110"},
        {"numbers as text", "2,5", "50,00", "10", "20,0", 2, "137.5", "110"},
        {"decimal point in text", "1.5", "10.10", "0", "0", 1, "15.15", "15.15"},
        {"unreadable text is 0", "zwei", "50", "10", "0", 0, "0", "0"},
        {"null is 0", nullptr, 50, nullptr, nullptr, 0, "0", "0"},
        {"exact decimal, not binary", 3, 0.1, 0, 0, 3, "0.3", "0.3"},
        {"negative quantity (a credit)", -1, 50, 10, 0, -1, "-55", "-55"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json b = Booking();
        Line(b)["quantity"] = c.quantity;
        Line(b)["article_price_net"] = c.price;
        Line(b)["article_vat_percent"] = c.vat;
        Line(b)["discount_percent"] = c.discount;
        const auto bookings = Read(json::array({b}));
        const TOrder& o = FirstLine(bookings);
        EXPECT_EQ(o.Quantity(), c.expectedQuantity);
        EXPECT_EQ(o.PriceNoDiscount(), Cur(c.expectedNoDiscount));
        EXPECT_EQ(o.Price(), Cur(c.expectedPrice));
    }
}

struct IntegerCase {
    const char* name;
    json persons, days, id;
    std::int32_t addon, numberDays, shopId;
};

TEST(ShopDocument, IntegersFromNumbersAndText) {
    // persons 3 gives an addon count of 2, one below the persons value. Fractions are cut, so 3.9
    // gives 2 and 2.5 days give 2. Text is trimmed and negative days become 0. Unreadable persons
    // give -1; unreadable days and id give 0.
    const std::vector<IntegerCase> cases = {
        {"plain", 3, 2, 9, 2, 2, 9},
        {"as text", "3", " 2 ", "9", 2, 2, 9},
        {"fraction truncated", 3.9, 2.5, 9.0, 2, 2, 9},
        {"negative days are 0", 1, -4, 9, 0, 0, 9},
        {"unreadable text", "drei", "x", "", -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json b = Booking();
        Line(b)["persons"] = c.persons;
        Line(b)["duration_days"] = c.days;
        Line(b)["id"] = c.id;
        const auto bookings = Read(json::array({b}));
        const TOrder& o = FirstLine(bookings);
        EXPECT_EQ(o.AddonPerson(), c.addon);
        EXPECT_EQ(o.NumberDays(), c.numberDays);
        EXPECT_EQ(o.ShopId(), c.shopId);
    }
}

struct PartnerCase {
    json value;
    std::int32_t expected;
};

TEST(ShopDocument, PartnerTextGivesTheCandidateId) {
    // The partner member becomes a candidate id: numbers and digit text read as such, while empty
    // text, "null", null and unreadable text give 0. Whether the partner exists is checked only
    // with the database.
    for (const auto& c : std::vector<PartnerCase>{
             {"", 0}, {"null", 0}, {nullptr, 0}, {"12", 12}, {12, 12}, {"zwölf", 0}}) {
        SCOPED_TRACE(c.value.dump());
        json b = Booking();
        b["partner"] = c.value;
        EXPECT_EQ(Read(json::array({b}))[0].partnerId, c.expected);
    }
}

TEST(ShopDocument, MarketingAgreementFallsBackToTheSetting) {
    // Empty text, "yes" and "null" fall back to acceptingAdvertising in the settings, while
    // "FALSE" gives no agreement whatever the setting.
    for (const bool accepting : {true, false}) {
        for (const char* text : {"", "yes", "null"}) {
            json b = Booking();
            b["marketing_agreement"] = text;
            ShopDocumentSettings s;
            s.acceptingAdvertising = accepting;
            EXPECT_EQ(FirstLine(Read(json::array({b}), s)).Participant().Werbung(), accepting);
        }
        json b = Booking();
        b["marketing_agreement"] = "FALSE";
        ShopDocumentSettings s;
        s.acceptingAdvertising = accepting;
        EXPECT_FALSE(FirstLine(Read(json::array({b}), s)).Participant().Werbung());
    }
}

struct PriceCase {
    const char *net, *quantity, *vat, *discount, *noDiscount, *price;
};

TEST(LinePrices, EveryStepRoundsToFourPlacesTiesToEven) {
    // For the 19.99 case, 19.99 × 3 = 59.97, and adding 7.7 % VAT gives 64.58769, rounded to
    // 64.5877. The price is that less the rounded discount gross 8.0734, so 56.5143. A 100 %
    // discount leaves a price of 0.
    const std::vector<PriceCase> cases = {
        {"50", "2", "10", "20", "110", "88"},
        {"0.0001", "0.5", "0", "0", "0", "0"},              // 0.00005 -> even 0
        {"0.0003", "0.5", "0", "0", "0.0002", "0.0002"},    // 0.00015 -> even 0.0002
        {"0.0003", "1", "50", "0", "0.0004", "0.0004"},     // 0.00045 -> 0.0004
        {"-0.0003", "1", "50", "0", "-0.0004", "-0.0004"},  // symmetric
        // discount net 7.49625 -> even 7.4962, gross 8.07340 -> 8.0734
        {"19.99", "3", "7.7", "12.5", "64.5877", "56.5143"},
        {"100", "1", "0", "100", "100", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.net) + " x " + c.quantity);
        const LinePrices p =
            ComputeLinePrices(Cur(c.net), Cur(c.quantity), Cur(c.vat), Cur(c.discount));
        // On a mismatch the actual amount is printed as text next to the failure.
        EXPECT_EQ(p.priceNoDiscount, Cur(c.noDiscount)) << p.priceNoDiscount.toString();
        EXPECT_EQ(p.price, Cur(c.price)) << p.price.toString();
    }
    // 800000000000000 squared lies beyond what Currency holds, so ComputeLinePrices must throw
    // std::overflow_error rather than return a wrapped amount.
    EXPECT_THROW(
        ComputeLinePrices(Cur("800000000000000"), Cur("800000000000000"), Cur("0"), Cur("0")),
        std::overflow_error);
}

TEST(MergeContactData, TakesOnlyWhatTheParticipantLacks) {
    // MergeContactData copies from the batch's customer only into participant fields that are
    // empty or hold "NULL". The participant's own first name and mobile stay, and birthday and
    // language are left alone even when empty.
    TOrdersOV batch;
    TCustomer& c = batch.Customer();
    c.Clear();
    c.SetLastName("Gruber");
    c.SetFirstName("Maria");
    c.SetStreet("Dorfstraße 1");
    c.SetCity("Kitzbühel");
    c.SetZip("6370");
    c.SetCountry("AT");
    c.SetPhone("+43 5356 1");
    c.SetMobile("+43 664 1");
    c.SetEMail("maria@example.org");
    c.SetSex("W");
    c.SetTitle("Dr.");
    c.SetAccommodation("Hotel Post");
    c.SetCustomerOrganisationName("Alpen GmbH");
    c.SetBirthday(Date{1980, 5, 17});
    c.SetLanguage("de");

    TOrder o;
    TCustomer& p = o.Participant();
    p.Clear();
    p.SetFirstName("Lena");
    p.SetCity("NULL");  // a value in no case
    p.SetMobile("+43 664 2");
    batch.MergeContactData(o);
    EXPECT_EQ(p.LastName(), "Gruber");
    EXPECT_EQ(p.FirstName(), "Lena");
    EXPECT_EQ(p.Street(), "Dorfstraße 1");
    EXPECT_EQ(p.City(), "Kitzbühel");
    EXPECT_EQ(p.Zip(), "6370");
    EXPECT_EQ(p.Country(), "AT");
    EXPECT_EQ(p.Phone(), "+43 5356 1");
    EXPECT_EQ(p.Mobile(), "+43 664 2");
    EXPECT_EQ(p.EMail(), "maria@example.org");
    EXPECT_EQ(p.Sex(), "W");
    EXPECT_EQ(p.Title(), "Dr.");
    EXPECT_EQ(p.Accommodation(), "Hotel Post");
    EXPECT_EQ(p.CustomerOrganisationName(), "Alpen GmbH");
    EXPECT_EQ(p.Birthday(), std::nullopt) << "never merged";
    EXPECT_EQ(p.Language(), "") << "never merged";
}

// --- With the school database ---------------------------------------------------------------

struct ParseTest : testing::Test {
    // db and dir are declared before dm, which is built from dir's path. check and storage are
    // created only once ConnectDB has succeeded.
    test::SchoolDb db;
    test::TempDir dir;
    RecordingMessageSink sink;
    Tdm_data dm{dir.path()};
    std::unique_ptr<db::Connection> check;
    std::unique_ptr<ParticipantStorage> storage;

    // A fatal ASSERT in SetUp keeps the test body from running when the connection fails, and the
    // connect error goes into the message.
    void SetUp() override {
        db.configure(dm);
        dm.setMessageSink(sink);
        ASSERT_TRUE(dm.ConnectDB("ski")) << dm.lastConnectError();
        check = dm.CreateDefaultConnection();
        storage = std::make_unique<ParticipantStorage>(dm);
    }
    // Releases the participant storage built on dm before disconnecting, the reverse of SetUp's
    // order.
    void TearDown() override {
        storage.reset();
        dm.DisconnectDB();
    }

    void sql(const std::string& text) { db::RunSql(*check, text); }
    void setting(const std::string& section, const std::string& ident, const std::string& val) {
        // Writes or overwrites one app setting in scope 1, matched on section, ident and scope.
        sql("UPDATE OR INSERT INTO app_settings (section, ident, val, id_app_scope) VALUES ('" +
            section + "', '" + ident + "', '" + val +
            "', 1) MATCHING (section, ident, id_app_scope)");
    }
    std::int64_t count(const std::string& table, const std::string& where = "1 = 1") {
        return db::SelectValue<std::int64_t>(
            *check, "SELECT COUNT(*) FROM " + table + " WHERE " + where, -1);
    }
    std::string value(const std::string& select) {
        return db::SelectValue<std::string>(*check, select, "<none>");
    }
    // n receives the number of lines read, and the return value tells whether the whole document
    // was taken.
    bool parse(TOrdersOV& batch, const json& doc, int& n) {
        return batch.ParseJson(dm, *storage, doc.dump(), n);
    }
};

TEST_F(ParseTest, StoresCustomerAndParticipantsAsOneGroup) {
    // The first line is copied as a second participant with its own first name, birthday, e-mail
    // and meeting place, and a distinct shop id.
    json b = Booking();
    b["customer_organisation"] = "Alpen Reisen GmbH";
    json second = Line(b);
    second["participant_firstname"] = "Jakob";
    second["participant_birthday"] = "2018-01-01";
    second["participant_email"] = "jakob@example.org";
    second["meeting_place"] = "Talstation Hahnenkamm";
    second["id"] = 702;
    b["details"].push_back(second);

    TOrdersOV batch;
    int n = -1;
    ASSERT_TRUE(parse(batch, json::array({b}), n));
    // n and OrdersCount both give 2, one for each line.
    ASSERT_EQ(n, 2);
    ASSERT_EQ(batch.OrdersCount(), 2);
    const TOrder& lena = batch.GetOrder(0);
    const TOrder& jakob = batch.GetOrder(1);
    // Both lines share one customer id, while each participant gets an id of its own that differs
    // from the customer's.
    const std::int32_t customer = lena.CustomerId();
    ASSERT_GT(customer, 0);
    EXPECT_EQ(jakob.CustomerId(), customer);
    ASSERT_GT(lena.ParticipantId(), 0);
    ASSERT_GT(jakob.ParticipantId(), 0);
    EXPECT_NE(lena.ParticipantId(), jakob.ParticipantId());
    EXPECT_NE(lena.ParticipantId(), customer);

    const std::string id = std::to_string(customer);
    const std::string group = value("SELECT gruppen_id FROM teilnehmer WHERE tn_id = " + id);
    EXPECT_NE(group, "<none>");
    // The group holds three persons, the customer and the two participants, and both participants
    // name the customer as main person.
    EXPECT_EQ(count("teilnehmer", "gruppen_id = " + group), 3);
    EXPECT_EQ(count("teilnehmer", "gruppen_id = " + group + " AND haupt_tn_id = " + id), 2);

    // The participants lacking an e-mail and an organisation take the customer's.
    EXPECT_EQ(lena.Participant().EMail(), "maria@example.org");
    EXPECT_EQ(jakob.Participant().EMail(), "jakob@example.org");
    // The organisation is stored once in firma, and both the customer and the participants refer
    // to that row.
    const std::string firma = value("SELECT f_id FROM firma WHERE name = 'Alpen Reisen GmbH'");
    ASSERT_NE(firma, "<none>");
    EXPECT_EQ(value("SELECT firma FROM teilnehmer WHERE tn_id = " + id), firma);
    EXPECT_EQ(value("SELECT firma FROM teilnehmer WHERE tn_id = " +
                    std::to_string(jakob.ParticipantId())),
              firma);

    // An empty meeting place leaves the id 0, while a named one gets one treffpunkt row.
    EXPECT_EQ(lena.MeetingPointId(), 0);
    ASSERT_GT(jakob.MeetingPointId(), 0);
    EXPECT_EQ(count("treffpunkt", "name = 'Talstation Hahnenkamm'"), 1);
}

TEST_F(ParseTest, MergingFollowsTheSettings) {
    struct Case {
        const char* name;
        const char* merge;         // nullptr: no row, the default
        const char* mergeVoucher;  // likewise
        int voucher;
        bool merged;
    };
    // With no setting rows, contact data are merged for a line without a voucher but not for one
    // with a voucher. mergeContactDataVoucher "1" turns merging on for vouchers, and
    // mergeContactData "0" turns it off. A value that is not a number keeps the default.
    const std::vector<Case> cases = {
        {"defaults, no voucher", nullptr, nullptr, 0, true},
        {"defaults, voucher", nullptr, nullptr, 17, false},
        {"voucher merge on", nullptr, "1", 17, true},
        {"merge off", "0", "1", 0, false},
        {"mistyped setting keeps the default", "vielleicht", nullptr, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting rows are deleted each round so one case's settings do not carry into the next.
        sql("DELETE FROM app_settings WHERE section = 'ONLINE_BOOKING'");
        if (c.merge != nullptr) {
            setting("ONLINE_BOOKING", "mergeContactData", c.merge);
        }
        if (c.mergeVoucher != nullptr) {
            setting("ONLINE_BOOKING", "mergeContactDataVoucher", c.mergeVoucher);
        }
        json b = Booking();
        b["customer_external_id"] = c.voucher;
        TOrdersOV batch;
        int n = 0;
        ASSERT_TRUE(parse(batch, json::array({b}), n));
        // The voucher id equals customer_external_id because invoice_number stays 0 in Booking().
        EXPECT_EQ(batch.GetOrder(0).VoucherId(), c.voucher);
        EXPECT_EQ(batch.GetOrder(0).Participant().EMail(), c.merged ? "maria@example.org" : "");
        EXPECT_EQ(batch.GetOrder(0).Participant().Phone(), c.merged ? "+43 5356 1" : "");
    }
}

TEST_F(ParseTest, UnknownPartnersBecomeNone) {
    sql("INSERT INTO vermittler (id, id_typ, typ, name) VALUES (12, 1, 'HOTEL', 'Hotel Post')");
    struct Case {
        json partner;
        std::int32_t expected;
    };
    // Only partner 12 exists; 13, -12 and "null" name no row, and the line gets 0.
    for (const auto& c : std::vector<Case>{{"12", 12}, {"13", 0}, {"null", 0}, {"-12", 0}}) {
        SCOPED_TRACE(c.partner.dump());
        json b = Booking();
        b["partner"] = c.partner;
        TOrdersOV batch;
        int n = 0;
        ASSERT_TRUE(parse(batch, json::array({b}), n));
        EXPECT_EQ(batch.GetOrder(0).PartnerId(), c.expected);
    }
    // LoadVermittler returns the row's type for a known id and a partner with id 0 for id 0.
    EXPECT_EQ(LoadVermittler(*check, 12).Typ(), "HOTEL");
    EXPECT_EQ(LoadVermittler(*check, 0).Id(), 0);
}

TEST_F(ParseTest, ARefusedDocumentWritesNothing) {
    const auto persons = count("teilnehmer");
    json good = Booking();
    json bad = Booking();
    // The second booking's details member is text, which refuses the whole document.
    bad["details"] = "none";
    TOrdersOV batch;
    int n = 7;
    // n goes to 0 even though it held 7, and no lines are kept, so the good first booking is not
    // stored either.
    EXPECT_FALSE(parse(batch, json::array({good, bad}), n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(batch.OrdersCount(), 0);
    EXPECT_EQ(count("teilnehmer"), persons) << "the good booking comes again next cycle";

    // An object instead of an array and text that is not JSON also give false. An empty array is
    // accepted with 0 lines.
    EXPECT_FALSE(batch.ParseJson(dm, *storage, "{\"uuid\": 1}", n));
    EXPECT_FALSE(batch.ParseJson(dm, *storage, "not json", n));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(batch.ParseJson(dm, *storage, "[]", n));
    EXPECT_EQ(n, 0);
}

TEST_F(ParseTest, ADatabaseErrorEndsTheCallWithFalse) {
    // Dropping the partner table makes the partner lookup fail. ParseJson reports that by
    // returning false and setting n to 0, and EXPECT_FALSE also requires that it does not throw.
    sql("DROP TABLE vermittler");
    json b = Booking();
    b["partner"] = "12";
    TOrdersOV batch;
    int n = 7;
    EXPECT_FALSE(parse(batch, json::array({b}), n));
    EXPECT_EQ(n, 0);
}

TEST_F(ParseTest, OverlongTextIsCutNotRefused) {
    json b = Booking();
    // Text of 500 characters in several members is accepted. The customer's surname is stored cut
    // to 50 characters, and the meeting place still gets a row.
    b["customer_surname"] = std::string(500, 'G');
    b["customer_organisation"] = std::string(500, 'F');
    Line(b)["participant_accommodation"] = std::string(500, 'H');
    Line(b)["meeting_place"] = std::string(500, 'T');
    TOrdersOV batch;
    int n = 0;
    ASSERT_TRUE(parse(batch, json::array({b}), n));
    const TOrder& o = batch.GetOrder(0);
    ASSERT_GT(o.CustomerId(), 0);
    ASSERT_GT(o.ParticipantId(), 0);
    EXPECT_EQ(value("SELECT nname FROM teilnehmer WHERE tn_id = " + std::to_string(o.CustomerId())),
              std::string(50, 'G'));
    EXPECT_GT(o.MeetingPointId(), 0);
}

TEST_F(ParseTest, TextThatLooksLikeSqlIsStoredLiterally) {
    json b = Booking();
    // Both texts contain quotes and SQL keywords; they must end up stored exactly as given.
    b["customer_surname"] = "O'Brien'); DELETE FROM teilnehmer; --";
    Line(b)["meeting_place"] = "x' OR '1'='1";
    TOrdersOV batch;
    int n = 0;
    ASSERT_TRUE(parse(batch, json::array({b}), n));
    EXPECT_EQ(value("SELECT nname FROM teilnehmer WHERE tn_id = " +
                    std::to_string(batch.GetOrder(0).CustomerId())),
              "O'Brien'); DELETE FROM teilnehmer; --");
    // The check query doubles each quote so it matches the stored text literally.
    EXPECT_EQ(count("treffpunkt", "name = 'x'' OR ''1''=''1'"), 1);
}

TEST_F(ParseTest, TakenOverMeansUebernommenIsOne) {
    // Two reservations are stored, one with uebernommen 1 and one with 0.
    const std::string insert =
        "INSERT INTO reservierung (kurstyp, datum, uuid, id_shop, shopordercode, uebernommen) "
        "VALUES ((SELECT MIN(kt_id) FROM kurstyp), CURRENT_DATE, ";
    sql(insert + "'U-1', 701, 'SHOP-100', 1)");
    sql(insert + "'U-2', 702, 'SHOP-200', 0)");
    struct Case {
        const char* uuid;
        std::int32_t shop;
        const char* code;
        bool expected;
    };
    // A reservation counts as taken over only if uuid, shop id and shop order code all match a row
    // with uebernommen 1. The uuid comparison is case-sensitive, and a quote in the uuid is
    // compared as plain text.
    const std::vector<Case> cases = {
        {"U-1", 701, "SHOP-100", true},          {"U-2", 702, "SHOP-200", false},
        {"U-1", 702, "SHOP-100", false},         {"U-1", 701, "SHOP-101", false},
        {"u-1", 701, "SHOP-100", false},         {"U-9", 1, "", false},
        {"' OR 1=1 --", 701, "SHOP-100", false},
    };
    // One TakenOverCheck object serves all cases and must agree with the static
    // IsOrderAlreadyInJournal on each.
    TakenOverCheck taken(dm.ib_db);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uuid) + " " + c.code);
        EXPECT_EQ(TOrdersOV::IsOrderAlreadyInJournal(dm.ib_db, c.uuid, c.shop, c.code), c.expected);
        EXPECT_EQ(taken(c.uuid, c.shop, c.code), c.expected);
    }
    // An over-long key is compared in its stored (cut) form, which matches no row here and
    // raises no truncation error.
    EXPECT_FALSE(taken(std::string(300, 'U'), 701, "SHOP-100"));
    EXPECT_FALSE(taken("U-1", 701, std::string(300, 'S')));
    EXPECT_FALSE(taken(std::string(20000, 'U'), 701, "SHOP-100"));
    // Each check sees what the school committed since the previous one.
    sql("UPDATE reservierung SET uebernommen = 1 WHERE uuid = 'U-2'");
    EXPECT_TRUE(taken("U-2", 702, "SHOP-200"));
}

TEST_F(ParseTest, DebugOutputListsEveryLine) {
    // Partner 12 exists, so its id shows up in the output of both lines.
    sql("INSERT INTO vermittler (id, typ) VALUES (12, 'HOTEL')");
    json b = Booking();
    b["partner"] = 12;
    b["details"].push_back(Line(b));
    Line(b, 1)["participant_firstname"] = "Jakob";
    Line(b, 1)["article_external_id"] = 4;
    Line(b, 1)["article_ident"] = "Snowboard";
    TOrdersOV batch;
    int n = 0;
    ASSERT_TRUE(parse(batch, json::array({b}), n));
    // The sink is cleared so that only DebugOutput's message remains.
    sink.clear();
    batch.DebugOutput(dm);
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 1u);
    // One information message covers the whole batch and closes after 5000 ms. Each line gives
    // uuid, order code, surname, first name, article number and name, then the partner id indented
    // on its own line, each ending in "\r\n".
    EXPECT_EQ(messages[0].text,
              "U-1 / SHOP-100: Gruber Lena -> 3 (Kinderskikurs)\r\n  PartnerID: 12\r\n"
              "U-1 / SHOP-100: Gruber Jakob -> 4 (Snowboard)\r\n  PartnerID: 12\r\n");
    EXPECT_EQ(messages[0].type, DlgType::Information);
    EXPECT_EQ(messages[0].closeMs, 5000);
}

// A participant found again whose row cannot be updated (the school's program holds it, or a
// trigger refuses): the line is stored without the person, and no second person is made.
struct BlockedCase {
    std::string name;
    bool heldRow;  // else a trigger refuses the update

    friend void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }
};

struct BlockedParticipantTest : ParseTest, testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedParticipantTest, TheLineIsStoredWithoutTheParticipant) {
    // The first parse and Save store the line with its customer and participant, so the second
    // parse finds that participant again.
    const json doc = json::array({Booking()});
    {
        TOrdersOV first;
        int n = 0;
        ASSERT_TRUE(parse(first, doc, n));
        ASSERT_EQ(first.Save(dm, "orders.json", true).size(), 1u);
    }
    const std::string lena = value("SELECT tn_id FROM teilnehmer WHERE vname = 'Lena'");
    ASSERT_NE(lena, "<none>");

    // In the held-row case a separate connection updates the participant row inside an open
    // transaction, which holds the row. In the other case a trigger raises an exception on any
    // update of that participant.
    db::Connection locker(db.params());
    db::Transaction held(locker);
    if (GetParam().heldRow) {
        db::Query hold(held, "UPDATE teilnehmer SET ort = ort WHERE tn_id = " + lena);
        hold.execute();
    } else {
        sql("CREATE EXCEPTION participant_refused 'participant refused'");
        sql("CREATE TRIGGER teilnehmer_refuse FOR teilnehmer ACTIVE BEFORE UPDATE AS "
            "BEGIN IF (OLD.vname = 'Lena') THEN EXCEPTION participant_refused; END");
    }
    TOrdersOV batch;
    int n = 0;
    ASSERT_TRUE(parse(batch, doc, n));
    // The transaction is rolled back only after the parse, so the row stays held throughout. The
    // parse still succeeds, and the line gets participant id 0.
    held.rollback();
    ASSERT_EQ(batch.OrdersCount(), 1);
    EXPECT_EQ(batch.GetOrder(0).ParticipantId(), 0);
    TOrdersOV::SaveStats stats;
    // Save returns the uuids it wrote, and the stats count the one line written.
    EXPECT_EQ(batch.Save(dm, "orders.json", true, &stats), std::vector<std::string>{"U-1"});
    EXPECT_EQ(stats.linesWritten, 1);

    EXPECT_EQ(count("teilnehmer", "vname = 'Lena'"), 1);
    EXPECT_EQ(count("reservierung"), 1);
    // The reservation row keeps the customer but has no participant.
    EXPECT_EQ(count("reservierung", "id_teilnehmer IS NULL AND id_kunde IS NOT NULL"), 1);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, BlockedParticipantTest,
                         testing::Values(BlockedCase{"HeldRow", true},
                                         BlockedCase{"RefusedUpdate", false}),
                         test::CaseName{});

}  // namespace
}  // namespace ov
