// Reading the platform's documents into records: which member goes where, what null and absent
// leave, date-times turned into UTC, the members skipped, and the documents refused with the
// path of the member at fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_objects.h"
#include "support/platform_document.h"

namespace ov {
namespace {

// Builds the UTC timestamp the reader is expected to produce; `f` is the fraction of the second in
// ten-thousandths, as the cases below show: ".5" expects 5000 and ",123456" expects 1234, so
// digits past the fourth are dropped rather than rounded.
db::Timestamp At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int f = 0) {
    // Aggregate order is date {year, month, day} and then time {hour, minute, second, fraction};
    // the time parts default to zero, so `At(2001, 3, 4)` is midnight.
    return {{y, mo, d}, {h, mi, s, f}};
}

// The message of the refusal, or "" when the document was read.
std::string Refusal(const std::string& json) {
    // Only PlatformDocumentError is caught; any other exception escapes and fails the calling
    // test, so a refusal of another type is never mistaken for a message.
    try {
        ReadPlatformRoot(json);
    } catch (const PlatformDocumentError& e) {
        return e.what();
    }
    // Every refusal the tests expect has a non-empty message, so comparing against "" separates
    // "read" from "refused".
    return "";
}

// One item of one sale, written as `item`.
TPlatformItem SaleItem(const std::string& item) {
    // Wraps the item text as the only item of the only sale, so each single-item test needs to
    // write just the item object.
    const TPlatformRoot root = ReadPlatformRoot(R"({"sales":[{"sale_items":[)" + item + "]}]}");
    // EXPECT rather than ASSERT, since ASSERT cannot return from a function with a value; the
    // `at()` calls below then throw instead of indexing out of range when a list is empty, which
    // still fails the test.
    EXPECT_EQ(root.Sales.size(), 1u);
    EXPECT_EQ(root.Sales.at(0).SaleItems.size(), 1u);
    return root.Sales.at(0).SaleItems.at(0);
}

TEST(PlatformDocument, EmptyDocumentsGiveEmptyArrays) {
    // Four ways of having no bookings: empty arrays, no members at all, members set to null, and
    // an empty object padded with JSON whitespace before, inside and after.
    for (const char* json : {R"({"reservations": [], "sales": []})", "{}",
                             R"({"reservations": null, "sales": null})", " \n{ }\t"}) {
        const TPlatformRoot root = ReadPlatformRoot(json);
        EXPECT_TRUE(root.Reservations.empty()) << json;
        EXPECT_TRUE(root.Sales.empty()) << json;
    }
}

TEST(PlatformDocument, EveryMemberOfABookingReachesItsField) {
    // One sale filling every member the reader maps, plus one reservation, so that a member routed
    // to the wrong field, or not routed at all, breaks an equality below.
    const TPlatformRoot root = ReadPlatformRoot(R"({
      "sales": [{
        "customer": {"id": 7, "accepts_advertisement": true, "primary_phone": "+41 1",
                     "active_state": true,
                     "person": {"id": 8, "last_name": "Muster", "first_name": "Anna",
                                "birth_date": "1980-05-06", "gender": "w", "titles": "Dr.",
                                "internal_name": "am", "phone_home": "01", "phone_mobile": "079",
                                "email": "a@example.org", "language": "de",
                                "addresses": [{"id": 3, "line_1": "Weg 1", "line_2": "Postfach",
                                               "postcode": "3800", "city": "Interlaken",
                                               "country_code": "CH", "active_state": true}],
                                "measures": {"weight_in_kg": 60.5, "height_in_cm": 170,
                                             "shoe_size_eur": 38.5},
                                "item_additional_properties": [{"id": "Helm", "value": "ja"}]},
                     "organization": {"vat_number": "CHE-1", "discount": 5, "commission": 2.5,
                                      "name": "Hotel Eiger", "additional_name_1": "a1",
                                      "additional_name_2": "a2", "short_name": "HE",
                                      "email": "h@example.org", "phone_home": "02",
                                      "phone_mobile": "078", "language": "en",
                                      "addresses": [{"city": "Grindelwald"}]},
                     "accommodation": {"active_state": true,
                                       "organization": {"name": "Chalet"}}},
        "note": "Buchung", "reference_number": "R-1", "barcode": "B-1", "voucher_id": 4,
        "partner_id": 5, "is_family": true, "tax_number": "T-9",
        "receipt_date": "2024-01-10T08:30:00+01:00", "is_invoice": true,
        "payments": [{"id": 11, "payment_date": "2024-01-10", "payment_type": "card",
                      "requested_payment_method": "visa", "price": 99.5, "tax": 7.7,
                      "note": "Ref", "created": "2024-01-10T00:10:00Z",
                      "modified": "2024-01-11T00:00:00Z",
                      "payment_method": {"id": 2, "name": "Kreditkarte", "active_state": true,
                                         "payment_provider": ["stripe", "twint"],
                                         "sort_order": 3, "creator": "admin"}}],
        "sale_items": [{
          "id": 21, "barcode": "I-1", "note": "Item", "price": 90, "discount": 9.5,
          "article_name": "Kinderskikurs", "meeting_time": "09:15", "quantity_item": 2,
          "quantity_duration": 5, "quantity_person": 3, "external_id": "17",
          "created": "2024-01-09T23:30:00-01:00", "instructor": "Hans Meier",
          "reservation_item_main": 55, "sale_item_main": 56, "identifications": ["X1", "X2"],
          "used_coupon_code": "U", "issued_coupon_code": "I", "coupon_type": 2,
          "er_barcode": "RXW-1",
          "coupon_product": {"id": 1, "name": "Gutschein", "durationDays": 2,
                             "durationHalfDays": 1, "durationHours": 1.5, "nextDays": 3,
                             "amountPersons": 4, "amountPieces": 5},
          "event": {"external_id": "E-9", "startday": "2024-02-01",
                    "event_dates": [{"from_date": "2024-02-01T09:00:00+01:00",
                                     "end_date": "2024-02-01T11:00:00+01:00"}]},
          "meeting_point": {"id": 1, "name": "Talstation"},
          "level": {"id": 2, "name": "Blau"},
          "sport": {"id": 3, "name": "Ski"},
          "person": {"last_name": "Kind"},
          "additional_persons": [{"first_name": "Zwei"}, {"first_name": "Drei"}],
          "additional_properties": [{"id": "Ski", "value": "eigene"}]
        }]
      }],
      "reservations": [{"reference_number": "R-2", "reservation_date": "2024-03-01T12:00:00Z",
                        "reservation_items": [{"id": 31}]}]
    })");

    ASSERT_EQ(root.Sales.size(), 1u);
    const TPlatformSale& sale = root.Sales[0];
    ASSERT_TRUE(sale.Customer.has_value());
    const TPlatformCustomer& c = *sale.Customer;
    EXPECT_EQ(c.ID, 7);
    EXPECT_TRUE(c.AcceptsAdvertisement);
    EXPECT_EQ(c.PrimaryPhone, "+41 1");
    EXPECT_TRUE(c.ActiveState);
    ASSERT_TRUE(c.Person.has_value());
    // The expected person is built field by field and compared whole with operator==, so a field
    // the reader sets but the document does not name also fails the comparison.
    TPlatformPerson person;
    person.ID = 8;
    person.LastName = "Muster";
    person.FirstName = "Anna";
    // A date without a time ("1980-05-06") becomes midnight of that day.
    person.BirthDate = At(1980, 5, 6);
    person.Gender = "w";
    person.Titles = "Dr.";
    person.InternalName = "am";
    person.PhoneHome = "01";
    person.PhoneMobile = "079";
    person.Email = "a@example.org";
    person.Language = "de";
    // Address aggregate order: id, line_1, line_2, postcode, city, country_code, active_state.
    person.Addresses = {{3, "Weg 1", "Postfach", "3800", "Interlaken", "CH", true}};
    person.Measures = TPlatformMeasures{60.5, 170, 38.5};
    person.ItemAdditionalProperties = {{"Helm", "ja"}};
    EXPECT_EQ(*c.Person, person);
    ASSERT_TRUE(c.Organization.has_value());
    TPlatformOrganization org;
    org.VATNumber = "CHE-1";
    org.Discount = 5;
    org.Commission = 2.5;
    org.Name = "Hotel Eiger";
    org.AdditionalName1 = "a1";
    org.AdditionalName2 = "a2";
    org.ShortName = "HE";
    org.Email = "h@example.org";
    org.PhoneHome = "02";
    org.PhoneMobile = "078";
    org.Language = "en";
    // The organization's address names only "city", so every other address field must keep its
    // default value.
    org.Addresses = {TPlatformAddress{}};
    org.Addresses[0].City = "Grindelwald";
    EXPECT_EQ(*c.Organization, org);
    ASSERT_TRUE(c.Accommodation && c.Accommodation->Organization);
    EXPECT_TRUE(c.Accommodation->ActiveState);
    EXPECT_EQ(c.Accommodation->Organization->Name, "Chalet");

    EXPECT_EQ(sale.Note, "Buchung");
    EXPECT_EQ(sale.ReferenceNumber, "R-1");
    EXPECT_EQ(sale.Barcode, "B-1");
    EXPECT_EQ(sale.VoucherId, 4);
    EXPECT_EQ(sale.PartnerId, 5);
    EXPECT_TRUE(sale.IsFamily);
    EXPECT_EQ(sale.TaxNumber, "T-9");
    // "08:30:00+01:00" is 07:30 UTC: the offset is subtracted from the written clock time.
    EXPECT_EQ(sale.ReceiptDate, At(2024, 1, 10, 7, 30));
    EXPECT_TRUE(sale.IsInvoice);

    ASSERT_EQ(sale.Payments.size(), 1u);
    TPlatformPayment payment;
    payment.ID = 11;
    payment.PaymentDate = At(2024, 1, 10);
    payment.PaymentType = "card";
    payment.RequestedPaymentMethod = "visa";
    payment.Price = 99.5;
    payment.Tax = 7.7;
    payment.Note = "Ref";
    payment.Created = At(2024, 1, 10, 0, 10);
    payment.Modified = At(2024, 1, 11);
    // Payment method aggregate order: id, name, active_state, payment_provider, sort_order,
    // creator.
    payment.PaymentMethod =
        TPlatformPaymentMethod{2, "Kreditkarte", true, {"stripe", "twint"}, 3, "admin"};
    EXPECT_EQ(sale.Payments[0], payment);

    ASSERT_EQ(sale.SaleItems.size(), 1u);
    const TPlatformItem& item = sale.SaleItems[0];
    EXPECT_EQ(item.ID, 21);
    EXPECT_EQ(item.Barcode, "I-1");
    EXPECT_EQ(item.Note, "Item");
    // The JSON integer 90 is accepted for a real field.
    EXPECT_EQ(item.Price, 90);
    EXPECT_EQ(item.Discount, 9.5);
    EXPECT_EQ(item.ArticleName, "Kinderskikurs");
    EXPECT_EQ(item.MeetingTime, "09:15");
    EXPECT_EQ(item.QuantityItem, 2);
    EXPECT_EQ(item.QuantityDuration, 5);
    EXPECT_EQ(item.QuantityPerson, 3);
    // "external_id" is text here; a number written there is covered by
    // ANumberForATextIsTakenAsWritten.
    EXPECT_EQ(item.ExternalID, "17");
    // "23:30:00-01:00" adds the hour and rolls into the next day: 2024-01-10 00:30 UTC.
    EXPECT_EQ(item.Created, At(2024, 1, 10, 0, 30));
    EXPECT_EQ(item.Instructor, "Hans Meier");
    EXPECT_EQ(item.ReservationItemMain, 55);
    EXPECT_EQ(item.SaleItemMain, 56);
    EXPECT_EQ(item.Identifications, (std::vector<std::string>{"X1", "X2"}));
    EXPECT_EQ(item.UsedCouponCode, "U");
    EXPECT_EQ(item.IssuedCouponCode, "I");
    EXPECT_EQ(item.CouponType, 2);
    // The document member "er_barcode" fills RXWBarcode.
    EXPECT_EQ(item.RXWBarcode, "RXW-1");
    // The coupon product's members are camelCase in the document ("durationDays",
    // "amountPersons"), unlike the snake_case used everywhere else.
    TCouponProduct coupon;
    coupon.ID = 1;
    coupon.Name = "Gutschein";
    coupon.DurationDays = 2;
    coupon.DurationHalfDays = 1;
    coupon.DurationHours = 1.5;
    coupon.NextDays = 3;
    coupon.AmountPersons = 4;
    coupon.AmountPieces = 5;
    EXPECT_EQ(item.CouponProduct, coupon);
    ASSERT_TRUE(item.Event.has_value());
    EXPECT_EQ(item.Event->ExternalID, "E-9");
    EXPECT_EQ(item.Event->StartDay, At(2024, 2, 1));
    ASSERT_EQ(item.Event->EventDates.size(), 1u);
    // Both event dates are written at +01:00, so 09:00 becomes 08:00 and 11:00 becomes 10:00 UTC.
    EXPECT_EQ(item.Event->EventDates[0].FromDate, At(2024, 2, 1, 8));
    EXPECT_EQ(item.Event->EventDates[0].EndDate, At(2024, 2, 1, 10));
    EXPECT_EQ(item.MeetingPoint, (TPlatformMeetingPoint{1, "Talstation"}));
    EXPECT_EQ(item.Level, (TPlatformLevel{2, "Blau"}));
    EXPECT_EQ(item.Sport, (TPlatformSport{3, "Ski"}));
    ASSERT_TRUE(item.Person.has_value());
    EXPECT_EQ(item.Person->LastName, "Kind");
    ASSERT_EQ(item.AdditionalPersons.size(), 2u);
    EXPECT_EQ(item.AdditionalPersons[1].FirstName, "Drei");
    // On a sale item "additional_properties" fills AdditionalData, whereas on a person the member
    // is "item_additional_properties" and fills ItemAdditionalProperties.
    EXPECT_EQ(item.AdditionalData, (std::vector<TPlatformAdditionalData>{{"Ski", "eigene"}}));

    ASSERT_EQ(root.Reservations.size(), 1u);
    EXPECT_EQ(root.Reservations[0].ReferenceNumber, "R-2");
    // "Z" means no shift: 12:00 stays 12:00.
    EXPECT_EQ(root.Reservations[0].ReservationDate, At(2024, 3, 1, 12));
    ASSERT_EQ(root.Reservations[0].ReservationItems.size(), 1u);
    EXPECT_EQ(root.Reservations[0].ReservationItems[0].ID, 31);
}

TEST(PlatformDocument, AbsentAndNullKeepTheEmptyValue) {
    // Null for an object, a text, an integer, a boolean, a date-time, a real and an array;
    // "payments" is absent altogether.
    const TPlatformRoot root = ReadPlatformRoot(
        R"({"sales": [{"customer": null, "note": null, "voucher_id": null, "is_family": null,
                       "receipt_date": null, "sale_items": [{"person": null, "price": null,
                       "event": null, "identifications": null}]}]})");
    ASSERT_EQ(root.Sales.size(), 1u);
    // Expected: a default sale holding one default item. Equality with the whole read sale shows
    // that every null left its field exactly as default construction does.
    TPlatformSale expected;
    expected.SaleItems.emplace_back();
    EXPECT_EQ(root.Sales[0], expected);
    EXPECT_TRUE(root.Sales[0].Payments.empty());
    EXPECT_FALSE(root.Sales[0].SaleItems[0].Person.has_value());
}

TEST(PlatformDocument, ALaterMemberOfTheSameNameReplacesTheEarlierOne) {
    // Each pair repeats a name: a text then null, two arrays, two objects with different members,
    // two integers.
    const TPlatformItem item = SaleItem(
        R"({"note": "a", "note": null, "identifications": ["x"], "identifications": ["y"],
            "person": {"last_name": "A", "first_name": "B"}, "person": {"last_name": "C"},
            "quantity_item": 2, "quantity_item": 3})");
    // A later null does not mean "keep the earlier value": it resets the text to empty.
    EXPECT_EQ(item.Note, "");
    EXPECT_EQ(item.Identifications, std::vector<std::string>{"y"});
    ASSERT_TRUE(item.Person.has_value());
    EXPECT_EQ(item.Person->LastName, "C");
    // The second "person" replaces the first whole, not merged: FirstName "B" from the earlier
    // object is gone.
    EXPECT_EQ(item.Person->FirstName, "");
    EXPECT_EQ(item.QuantityItem, 3);
}

TEST(PlatformDocument, ANumberForATextIsTakenAsWritten) {
    struct Case {
        const char* written;
        const char* text;
    };
    // Each written number must come back character for character, so no round trip through a
    // numeric type is allowed: "-0" keeps its sign, "1.50" its trailing zero, "1E3" its exponent,
    // and 2^64 its digits. In "0 " the space is JSON whitespace after the token, not part of the
    // number.
    const Case cases[] = {
        {"12", "12"},   {"-0", "-0"},           {"1.50", "1.50"},
        {"1E3", "1E3"}, {"-2.5e-3", "-2.5e-3"}, {"18446744073709551616", "18446744073709551616"},
        {"0 ", "0"}};
    for (const Case& c : cases) {
        // The same number goes both into a text member and into a string array, so both paths must
        // keep the written form.
        const TPlatformItem item = SaleItem(std::string(R"({"external_id": )") + c.written +
                                            R"(, "identifications": ["a", )" + c.written + "]}");
        EXPECT_EQ(item.ExternalID, c.text) << c.written;
        EXPECT_EQ(item.Identifications, (std::vector<std::string>{"a", c.text})) << c.written;
    }
}

TEST(PlatformDocument, IntegersWithinThirtyTwoBitsAndRealsFromAnyNumber) {
    // 2147483647 is the largest value a 32-bit integer field accepts; one more is refused in
    // MembersOfAnotherTypeAreRefusedWithTheirPath.
    EXPECT_EQ(SaleItem(R"({"id": 2147483647})").ID, 2147483647);
    // Written as `-2147483647 - 1` because the literal 2147483648 does not fit an int, so
    // `-2147483648` would not be an int expression.
    EXPECT_EQ(SaleItem(R"({"id": -2147483648})").ID, -2147483647 - 1);
    // A real member holding a number too large for any integer type must not stop the other
    // members of the item from being read.
    EXPECT_EQ(SaleItem(R"({"price": 12, "discount": 18446744073709551615})").Price, 12.0);
    // 2^64 - 1 has no exact double; the expected literal rounds to the same nearest double as the
    // value the reader stores.
    EXPECT_EQ(SaleItem(R"({"discount": 18446744073709551615})").Discount, 18446744073709551615.0);
    EXPECT_EQ(SaleItem(R"({"discount": -1.25e2})").Discount, -125.0);
}

TEST(PlatformDocument, ACancellationIdArrivesAsNumberOrText) {
    // The first id is a JSON number and the second a string; the unknown member "foo" in the
    // second entry is skipped.
    const auto read = ReadPlatformCancellations(
        R"([{"id": 12345, "cancel_date": "2024-02-01T10:00:00Z", "cancel_reason": "krank"},
            {"id": "B-77", "reference_number": "R-1", "foo": [1]}])");
    ASSERT_EQ(read.size(), 2u);
    // A numeric id is kept as its text in PlatformId, while Id keeps its default of 0.
    EXPECT_EQ(read[0].PlatformId, "12345");
    EXPECT_EQ(read[0].Id, 0);
    EXPECT_EQ(read[0].CancelDate, At(2024, 2, 1, 10));
    EXPECT_EQ(read[0].CancelReason, "krank");
    EXPECT_EQ(read[1].PlatformId, "B-77");
    EXPECT_EQ(read[1].ReferenceNumber, "R-1");
    EXPECT_TRUE(ReadPlatformCancellations("[]").empty());
}

TEST(PlatformDocument, CountriesWithTheirLanguages) {
    // The second language has no "iso639_2" and the second country has no "languages" at all; both
    // absences must leave empty values.
    const auto read = ReadPlatformCountries(
        R"([{"name": "Schweiz", "languages": [{"name": "Deutsch", "iso639_1": "de",
             "iso639_2": "deu"}, {"name": "Français", "iso639_1": "fr"}]}, {"name": "Italia"}])");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].CountryName, "Schweiz");
    ASSERT_EQ(read[0].Languages.size(), 2u);
    EXPECT_EQ(read[0].Languages[0].LanguageName, "Deutsch");
    EXPECT_EQ(read[0].Languages[0].isoShort, "de");
    EXPECT_EQ(read[0].Languages[0].isoLong, "deu");
    EXPECT_EQ(read[0].Languages[1].LanguageName, "Français");
    EXPECT_EQ(read[1].CountryName, "Italia");
    EXPECT_TRUE(read[1].Languages.empty());
}

TEST(PlatformDocument, DateTimesBecomeUtcWallClock) {
    struct Case {
        const char* text;
        std::optional<db::Timestamp> utc;
    };
    // Besides the plain offsets, the cases cover a date alone, a missing zone (taken as UTC),
    // lowercase "z", a space instead of "T" with no seconds, '.' or ',' before the fraction,
    // offsets written as "+hhmm" or "+hh", and "-00:00".
    const Case cases[] = {
        {"2001-03-04", At(2001, 3, 4)},
        {"2024-01-10T08:30:00+01:00", At(2024, 1, 10, 7, 30)},
        {"2024-01-10T08:30:00Z", At(2024, 1, 10, 8, 30)},
        {"2024-01-10T08:30:00z", At(2024, 1, 10, 8, 30)},
        {"2024-01-10T08:30:00", At(2024, 1, 10, 8, 30)},
        {"2024-01-10 08:30", At(2024, 1, 10, 8, 30)},
        {"2024-01-10T08:30:15.5Z", At(2024, 1, 10, 8, 30, 15, 5000)},
        {"2024-01-10T08:30:15,123456+00:00", At(2024, 1, 10, 8, 30, 15, 1234)},
        {"2024-01-10T08:30:00+05:45", At(2024, 1, 10, 2, 45)},
        {"2024-01-10T08:30:00-03:30", At(2024, 1, 10, 12)},
        {"2024-01-10T08:30:00+0100", At(2024, 1, 10, 7, 30)},
        {"2024-01-10T08:30:00+01", At(2024, 1, 10, 7, 30)},
        {"2024-01-10T08:30:00-00:00", At(2024, 1, 10, 8, 30)},
        // Across midnight, a month's and a year's end, and 29 February.
        {"2024-01-10T00:30:00+01:00", At(2024, 1, 9, 23, 30)},
        {"2024-01-10T23:30:00-01:00", At(2024, 1, 11, 0, 30)},
        {"2024-03-01T00:15:00+02:00", At(2024, 2, 29, 22, 15)},
        {"2023-03-01T00:15:00+02:00", At(2023, 2, 28, 22, 15)},
        {"2025-01-01T00:59:59.9999+01:00", At(2024, 12, 31, 23, 59, 59, 9999)},
        {"2024-12-31T23:00:00-01:30", At(2025, 1, 1, 0, 30)},
        {"2024-04-30T22:00:00-02:00", At(2024, 5, 1)},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // Every case is read through a sale item's "created" member.
        const TPlatformItem item = SaleItem(std::string(R"({"created": ")") + c.text + R"("})");
        EXPECT_EQ(item.Created, c.utc) << c.text;
    }
}

TEST(PlatformDocument, ImpossibleDateTimesAreRefused) {
    // Refused texts: days past the month's end (including 29 February in 2023, which is not a leap
    // year), months 0 and 13, years with fewer than four digits and months with one, a "T" with
    // nothing after it, hour 24, minute 60, second 60, a fraction separator with no digits, an
    // hour with no minutes, one-digit or out-of-range offsets, trailing text, another separator,
    // leading space, a zone after a date alone, a word, and times whose shift to UTC leaves years
    // 1 to 9999.
    for (const char* text : {"2024-02-30",
                             "2023-02-29",
                             "2024-13-01",
                             "2024-00-10",
                             "24-01-10",
                             "2024-1-10",
                             "2024-01-10T",
                             "2024-01-10T24:00",
                             "2024-01-10T08:60",
                             "2024-01-10T08:30:60",
                             "2024-01-10T08:30:00.",
                             "2024-01-10T08",
                             "2024-01-10T08:30:00+1",
                             "2024-01-10T08:30:00+24:00",
                             "2024-01-10T08:30:00+01:60",
                             "2024-01-10T08:30:00+01:00x",
                             "2024-01-10X08:30",
                             " 2024-01-10",
                             "2024-01-10Z",
                             "heute",
                             "0001-01-01T00:30:00+01:00",
                             "9999-12-31T23:30:00-01:00",
                             "0000-01-01"}) {
        // The date-time is read as a reservation's "reservation_date", so the expected path is
        // "reservations[0].reservation_date".
        const std::string refusal =
            Refusal(std::string(R"({"reservations":[{"reservation_date": ")") + text + "\"}]}");
        // The message quotes the refused text and names the ISO 8601 format.
        EXPECT_EQ(refusal, std::string("reservations[0].reservation_date: \"") + text +
                               "\" is not an ISO 8601 date-time");
    }
    // A long text is cut in the message, between two characters.
    const std::string refusal =
        Refusal(R"({"reservations":[{"reservation_date": ")" + std::string(39, 'x') + "äöü\"}]}");
    EXPECT_EQ(refusal, "reservations[0].reservation_date: \"" + std::string(39, 'x') +
                           "...\" is not an ISO 8601 date-time");
}

TEST(PlatformDocument, MembersOfAnotherTypeAreRefusedWithTheirPath) {
    struct Case {
        const char* json;
        const char* refusal;
    };
    // Each case puts one wrongly typed value at a different depth. The path joins member names
    // with '.' and array positions with "[n]", counting from 0 (the first case fails at the second
    // sale's second item). The message names the expected kind, and the JSON kind found
    // distinguishes integer from number: 2.0 is a number, so it is refused for an integer field.
    // An integer out of the 32-bit range is quoted as written. A top-level value that is not an
    // object gets its own message naming the bookings document.
    const Case cases[] = {
        {R"({"sales":[{},{"sale_items":[{},{"quantity_item":"2"}]}]})",
         "sales[1].sale_items[1].quantity_item: an integer was expected, got a string"},
        {R"({"sales":[{"sale_items":[{"quantity_item":2.0}]}]})",
         "sales[0].sale_items[0].quantity_item: an integer was expected, got a number"},
        {R"({"sales":[{"sale_items":[{"quantity_item":2147483648}]}]})",
         "sales[0].sale_items[0].quantity_item: 2147483648 is beyond the range of an integer"},
        {R"({"sales":[{"sale_items":[{"id":-2147483649}]}]})",
         "sales[0].sale_items[0].id: -2147483649 is beyond the range of an integer"},
        {R"({"sales":[{"sale_items":[{"id":18446744073709551615}]}]})",
         "sales[0].sale_items[0].id: 18446744073709551615 is beyond the range of an integer"},
        {R"({"reservations":[{"reference_number":true}]})",
         "reservations[0].reference_number: a string was expected, got a boolean"},
        {R"({"reservations":[{"note":{}}]})",
         "reservations[0].note: a string was expected, got an object"},
        {R"({"reservations":[{"is_family":1}]})",
         "reservations[0].is_family: true or false was expected, got an integer"},
        {R"({"reservations":[{"is_family":"true"}]})",
         "reservations[0].is_family: true or false was expected, got a string"},
        {R"({"sales":[{"sale_items":[{"price":"12.50"}]}]})",
         "sales[0].sale_items[0].price: a number was expected, got a string"},
        {R"({"reservations":[{"reservation_date":20240110}]})",
         "reservations[0].reservation_date: a date-time string was expected, got an integer"},
        {R"({"reservations":[{"customer":[]}]})",
         "reservations[0].customer: an object was expected, got an array"},
        {R"({"reservations":[{"customer":{"person":{"addresses":{}}}}]})",
         "reservations[0].customer.person.addresses: an array was expected, got an object"},
        {R"({"reservations":[{"customer":{"person":{"addresses":[{"id":"x"}]}}}]})",
         "reservations[0].customer.person.addresses[0].id: an integer was expected, got a "
         "string"},
        {R"({"reservations":{}})", "reservations: an array was expected, got an object"},
        {R"({"reservations":[1]})", "reservations[0]: an object was expected, got an integer"},
        {R"({"reservations":[{}, null]})", "reservations[1]: an object was expected, got null"},
        {R"({"reservations":[[]]})", "reservations[0]: an object was expected, got an array"},
        {R"({"sales":[{"sale_items":[{"identifications":["a",{}]}]}]})",
         "sales[0].sale_items[0].identifications[1]: a string was expected, got an object"},
        {R"({"sales":[{"sale_items":[{"identifications":[null]}]}]})",
         "sales[0].sale_items[0].identifications[0]: a string was expected, got null"},
        {R"({"sales":[{"sale_items":[{"identifications":[true]}]}]})",
         "sales[0].sale_items[0].identifications[0]: a string was expected, got a boolean"},
        {R"({"sales":[{"payments":[{"payment_method":{"payment_provider":[[]]}}]}]})",
         "sales[0].payments[0].payment_method.payment_provider[0]: a string was expected, got "
         "an array"},
        {R"({"sales":[{"sale_items":[{"coupon_product":{"durationHours":"1"}}]}]})",
         "sales[0].sale_items[0].coupon_product.durationHours: a number was expected, got a "
         "string"},
        {"[]", "the bookings document must be a JSON object, got an array"},
        {"\"{}\"", "the bookings document must be a JSON object, got a string"},
        {"null", "the bookings document must be a JSON object, got null"},
        {"12", "the bookings document must be a JSON object, got an integer"},
    };
    // Each document must be refused with exactly its message; the JSON is streamed alongside so a
    // failure shows which case it was.
    for (const Case& c : cases) {
        EXPECT_EQ(Refusal(c.json), c.refusal) << c.json;
    }
}

TEST(PlatformDocument, ArrayDocumentsRefuseOtherTopLevelsAndElements) {
    // Generic lambda, so the same catch can wrap either array reader, which take the same text but
    // return different element types.
    const auto refusal = [](auto read, const char* json) -> std::string {
        try {
            read(json);
        } catch (const PlatformDocumentError& e) {
            return e.what();
        }
        return "";
    };
    // Both array documents name themselves when the top level is not an array.
    EXPECT_EQ(refusal(ReadPlatformCancellations, "{}"),
              "the cancellations document must be a JSON array, got an object");
    EXPECT_EQ(refusal(ReadPlatformCountries, "\"x\""),
              "the countries document must be a JSON array, got a string");
    // In an array document the path starts with the bare position "[1]", since there is no member
    // name above it.
    EXPECT_EQ(refusal(ReadPlatformCancellations, R"([{}, "12345"])"),
              "[1]: an object was expected, got a string");
    EXPECT_EQ(refusal(ReadPlatformCancellations, R"([{"cancel_date": "morgen"}])"),
              "[0].cancel_date: \"morgen\" is not an ISO 8601 date-time");
    EXPECT_EQ(refusal(ReadPlatformCountries, R"([{"languages": [{"iso639_1": false}]}])"),
              "[0].languages[0].iso639_1: a string was expected, got a boolean");
}

TEST(PlatformDocument, UnknownMembersAreSkippedAtEveryDepth) {
    // Unknown members of every JSON kind, including an object with its own "sales" member, which
    // must stay unread, and "Note", which differs from a known name only in case.
    const std::string unknown =
        R"("foo": 1, "bar": {"x": [1, {"y": null}], "sales": "not ours"}, "baz": [[], {}],
           "qux": null, "quux": "text", "flag": true, "Note": 5, "n": -0.5e3)";
    // The unknown members are spliced into the root, a sale, its customer, the person, an address,
    // a sale item, its event and an event date, so skipping is tested at each of those levels.
    const std::string json =
        "{" + unknown + R"(, "sales": [{)" + unknown + R"(, "note": "N", "customer": {)" + unknown +
        R"(, "person": {)" + unknown + R"(, "last_name": "L", "addresses": [{)" + unknown +
        R"(, "city": "C"}]}}, "sale_items": [{)" + unknown + R"(, "id": 3, "event": {)" + unknown +
        R"(, "event_dates": [{)" + unknown + R"(, "from_date": "2024-01-01"}]}}]}])" + "}";
    const TPlatformRoot root = ReadPlatformRoot(json);
    ASSERT_EQ(root.Sales.size(), 1u);
    const TPlatformSale& sale = root.Sales[0];
    EXPECT_EQ(sale.Note, "N");
    ASSERT_TRUE(sale.Customer && sale.Customer->Person);
    EXPECT_EQ(sale.Customer->Person->LastName, "L");
    ASSERT_EQ(sale.Customer->Person->Addresses.size(), 1u);
    EXPECT_EQ(sale.Customer->Person->Addresses[0].City, "C");
    ASSERT_EQ(sale.SaleItems.size(), 1u);
    EXPECT_EQ(sale.SaleItems[0].ID, 3);
    ASSERT_TRUE(sale.SaleItems[0].Event.has_value());
    ASSERT_EQ(sale.SaleItems[0].Event->EventDates.size(), 1u);
    EXPECT_EQ(sale.SaleItems[0].Event->EventDates[0].FromDate, At(2024, 1, 1));
    // The "sales" inside the unknown "bar" did not feed anything, and the root has no
    // "reservations".
    EXPECT_TRUE(root.Reservations.empty());

    // The names are case-sensitive: these are not the fields'.
    const TPlatformRoot cased = ReadPlatformRoot(R"({"Sales": [{}], "RESERVATIONS": 1})");
    // "RESERVATIONS": 1 is not refused even though it is not an array: an unknown name is skipped
    // whatever its value.
    EXPECT_TRUE(cased.Sales.empty());
}

TEST(PlatformDocument, AVeryDeepUnknownMemberIsSkipped) {
    // 200000 arrays, an object, then 200000 more arrays: over 400000 levels of nesting that must
    // be skipped, not read.
    constexpr int kDepth = 200000;
    // Balanced: each run of '[' is matched by an equal run of ']' on the same side of the object.
    const std::string deep = std::string(kDepth, '[') + "{\"a\":" + std::string(kDepth, '[') +
                             std::string(kDepth, ']') + "}" + std::string(kDepth, ']');
    // The deep value appears both inside a sale item, where the "id" after it must still be read,
    // and at the root, after "sales".
    const TPlatformRoot root = ReadPlatformRoot(R"({"sales": [{"sale_items": [{"foo": )" + deep +
                                                R"(, "id": 9}]}], "bar": )" + deep + "}");
    ASSERT_EQ(root.Sales.size(), 1u);
    ASSERT_EQ(root.Sales[0].SaleItems.size(), 1u);
    EXPECT_EQ(root.Sales[0].SaleItems[0].ID, 9);
    // Unbalanced, it is refused like any broken document.
    EXPECT_NE(Refusal(R"({"foo": )" + std::string(kDepth, '[') + "}"), "");
}

TEST(PlatformDocument, InvalidJsonAndInvalidUtf8AreRefused) {
    // Broken syntax (empty input, unclosed or mismatched brackets, trailing text or commas),
    // malformed UTF-8 even in a skipped member or in a name, escapes that leave a lone surrogate,
    // an unescaped newline inside a string, NaN, and 1e400, which exceeds the range of a double.
    const std::string cases[] = {
        "",
        "{",
        R"({"sales": [})",
        R"({"sales": []} x)",
        R"({"sales": [], })",
        "{\"sales\": [{\"note\": \"\xC3\x28\"}]}",
        "{\"sales\": [{\"note\": \"\xED\xA0\x80\"}]}",      // a surrogate in UTF-8
        "{\"sales\": [{\"note\": \"\xF4\x90\x80\x80\"}]}",  // beyond U+10FFFF
        "{\"sales\": [{\"note\": \"\xC0\xAF\"}]}",          // overlong
        "{\"foo\": \"\xFF\"}",                              // in a member no field names
        "{\"f\xFFo\": 1}",                                  // in a name
        "{\"sales\": [{\"note\": \"\\uD800\"}]}",           // a lone surrogate escaped
        "{\"sales\": [{\"note\": \"\\uDC00x\"}]}",
        "{\"sales\": [{\"note\": \"a\nb\"}]}",  // a raw control character
        "{\"sales\": [{\"price\": NaN}]}",
        "{\"sales\": [{\"price\": 1e400}]}",
        "{\xFF}",
    };
    for (const std::string& json : cases) {
        const std::string refusal = Refusal(json);
        // Every one of these faults shares one prefix, so syntax errors are kept apart from the
        // type and date-time refusals above.
        EXPECT_TRUE(refusal.starts_with("not a valid JSON document: ")) << json << ": " << refusal;
        // The message quotes the input near the fault, never its invalid bytes.
        for (const char c : refusal) {
            // Every byte of the message must be ASCII, which also keeps the malformed input bytes
            // out of it.
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << json;
        }
    }
    // Valid text, escaped or not, arrives as UTF-8.
    const TPlatformItem item = SaleItem(R"({"note": "Gr\u00fc\u00dfe \ud83d\ude00 \u0000 ü"})");
    // The NUL is appended as a char because a string literal would end at it.
    EXPECT_EQ(item.Note, std::string("Grüße 😀 ") + '\0' + " ü");
}

// The generated documents the benchmarks and the crash test import: what the shape asks for
// is what the reader finds.
TEST(PlatformDocument, GeneratedDocumentsReadAsTheirShapeSays) {
    // The generator's settings; the expectations below hold for these values only.
    test::PlatformDocumentShape shape;
    shape.bookings = 7;
    shape.itemsPerBooking = 3;
    // With 7 bookings, this share gives 2 sales and 5 reservations, as the reference numbers and
    // sizes below require.
    shape.saleShare = 0.3;
    shape.referencePrefix = "GEN";
    shape.externalId = "42";
    shape.firstItemId = 500;
    const std::string text = test::PlatformDocument(shape);
    // Generating the same shape twice gives the same text, so the document is fully determined by
    // the shape.
    EXPECT_EQ(test::PlatformDocument(shape), text);
    const TPlatformRoot root = ReadPlatformRoot(text);
    const test::PlatformDocumentNumbers numbers = test::PlatformReferenceNumbers(shape);
    EXPECT_EQ(numbers.sales, (std::vector<std::string>{"GEN-4", "GEN-7"}));
    ASSERT_EQ(root.Sales.size(), 2u);
    ASSERT_EQ(root.Reservations.size(), 5u);
    std::vector<std::int32_t> itemIds;
    // Shared checks for sales and reservations: the common fields come through the TPlatformObject
    // base, while the items are passed separately because they live in SaleItems on one and in
    // ReservationItems on the other.
    const auto items = [&](const TPlatformObject& o, const std::vector<TPlatformItem>& list,
                           const std::string& number) {
        EXPECT_EQ(o.ReferenceNumber, number);
        ASSERT_TRUE(o.Customer && o.Customer->Person);
        // `substr(4)` drops the "GEN-" prefix: for "GEN-4" the expected last name is "GENKunde4".
        EXPECT_EQ(o.Customer->Person->LastName, "GENKunde" + number.substr(4));
        ASSERT_EQ(list.size(), 3u);
        for (const TPlatformItem& item : list) {
            itemIds.push_back(item.ID);
            EXPECT_EQ(item.ExternalID, "42");
            // Each item's barcode carries its own id, e.g. "GEN-I503".
            EXPECT_EQ(item.Barcode, "GEN-I" + std::to_string(item.ID));
            ASSERT_TRUE(item.Person && item.Event);
            EXPECT_EQ(item.Event->EventDates.size(), 2u);
            ASSERT_TRUE(item.Event->EventDates[0].FromDate.has_value());
            // Written at +01:00: an hour earlier in UTC.
            EXPECT_EQ(item.Event->EventDates[0].FromDate->time.hour, 8 + (item.ID - 500) % 3 % 2);
            // Only items whose id is a multiple of 3 carry one additional person.
            EXPECT_EQ(item.AdditionalPersons.size(), item.ID % 3 == 0 ? 1u : 0u);
        }
    };
    for (std::size_t i = 0; i < root.Sales.size(); ++i) {
        items(root.Sales[i], root.Sales[i].SaleItems, numbers.sales[i]);
        EXPECT_EQ(root.Sales[i].Payments.size(), 2u);
    }
    for (std::size_t i = 0; i < root.Reservations.size(); ++i) {
        // The reservations take the remaining reference numbers in the order the generator reports
        // them.
        items(root.Reservations[i], root.Reservations[i].ReservationItems, numbers.reservations[i]);
    }
    // Sorting lets the checks below prove the ids are 21 distinct values from 500 to 520, which
    // together means every id in that range occurs exactly once.
    std::sort(itemIds.begin(), itemIds.end());
    ASSERT_EQ(itemIds.size(), 21u);
    EXPECT_EQ(itemIds.front(), 500);
    EXPECT_EQ(itemIds.back(), 520);
    // On a sorted range, adjacent_find returns end exactly when no value repeats.
    EXPECT_EQ(std::adjacent_find(itemIds.begin(), itemIds.end()), itemIds.end());

    shape.everyField = false;
    // With every booking a sale and the optional fields left out, the document must still read,
    // and yields all 7 bookings as sales.
    shape.saleShare = 1;
    EXPECT_EQ(ReadPlatformRoot(test::PlatformDocument(shape)).Sales.size(), 7u);
}

}  // namespace
}  // namespace ov
