// The import of platform bookings into the embedded school database: records built here stand
// for a read document, so that every case shows the one value it is about.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "booking/participant_storage.h"
#include "platform/platform_import.h"
#include "support/agent_fixture.h"
#include "support/db_cell.h"

namespace ov {
namespace {

using db::Date;
using db::Time;
using db::Timestamp;

// Turns a date and an optional hour and minute into a platform timestamp with zero seconds and
// fraction.
PlatformDateTime At(Date d, int hour = 0, int minute = 0) {
    return Timestamp{d, Time{hour, minute, 0, 0}};
}

// A person with only names and a birth date at midnight; everything else stays empty for the case
// to fill.
TPlatformPerson Person(const std::string& first, const std::string& last, Date birth) {
    TPlatformPerson p;
    p.FirstName = first;
    p.LastName = last;
    p.BirthDate = At(birth);
    return p;
}

// The booking's customer: Eva Kogler with an e-mail, gender "w" and one address. advertising sets
// AcceptsAdvertisement, which the stored participant's Werbung follows.
TPlatformCustomer Customer(bool advertising = true) {
    TPlatformCustomer c;
    c.Person = Person("Eva", "Kogler", Date{1980, 5, 6});
    c.Person->Email = "eva@example.com";
    c.Person->Gender = "w";
    c.Person->Addresses.push_back({1, "Hauptplatz 1", "", "6020", "Innsbruck", "AT", true});
    c.AcceptsAdvertisement = advertising;
    return c;
}

// One line of a booking. ExternalID carries the course type as text, "1" by default, so a case can
// pass a type without a row ("77", "999") or one that is not a number ("12a"). The barcode is "IB"
// plus the id, the duration is 5 days and the person is Lena Kogler.
TPlatformItem Item(std::int32_t id, const std::string& courseType = "1") {
    TPlatformItem i;
    i.ID = id;
    i.ExternalID = courseType;
    i.ArticleName = "Gruppenskikurs";
    i.Barcode = "IB" + std::to_string(id);
    i.Price = 88;
    i.QuantityItem = 1;
    i.QuantityPerson = 1;
    i.QuantityDuration = 5;
    i.Created = At(Date{2026, 12, 1}, 9, 15);
    i.Person = Person("Lena", "Kogler", Date{2015, 2, 3});
    return i;
}

// A sale with its reference as ReferenceNumber and "B-" plus the reference as Barcode. Its receipt
// date, 2026-12-01 10:00, gives the sale's lines their AccountDate.
TPlatformSale Sale(const std::string& reference, std::vector<TPlatformItem> items) {
    TPlatformSale s;
    s.ReferenceNumber = reference;
    s.Barcode = "B-" + reference;
    s.Customer = Customer();
    s.ReceiptDate = At(Date{2026, 12, 1}, 10, 0);
    s.SaleItems = std::move(items);
    return s;
}

// Built like a sale. Its ReservationDate, 2026-12-02, becomes the AccountDate of its lines.
TPlatformReservation Reservation(const std::string& reference, std::vector<TPlatformItem> items) {
    TPlatformReservation r;
    r.ReferenceNumber = reference;
    r.Barcode = "B-" + reference;
    r.Customer = Customer();
    r.ReservationDate = At(Date{2026, 12, 2});
    r.ReservationItems = std::move(items);
    return r;
}

// Import fixture with the agent's clock at 2026-12-01 10:00. Every case gets the demo school
// database plus the three vermittler rows below.
struct PlatformImportTest : testing::Test, test::AgentFixture {
    PlatformImportTest() : AgentFixture(LocalDateTime{Date{2026, 12, 1}, {10, 0, 0, 0}}) {}

    void SetUp() override {
        dm.logImport = true;
        ASSERT_TRUE(dm.ConnectDB("ski")) << dm.lastConnectError();
        // Partners of the cases: 40 and 42 give vouchers, 41 does not.
        exec("INSERT INTO vermittler (id, id_typ, typ, name) VALUES (40, 9, 'VP', 'TVB')");
        exec("INSERT INTO vermittler (id, id_typ, typ, name) VALUES (41, 3, 'HOTEL', 'Post')");
        exec("INSERT INTO vermittler (id, id_typ, typ, name) VALUES (42, 12, 'VP', 'Bergbahn')");
    }

    // Reads a reservierung column by id_shop. Sale lines are stored under their item id and
    // reservation lines under the negated id, so item 21 of a reservation is found as -21.
    std::string res(std::int32_t idShop, const std::string& column) {
        return test::Cell(*check, "reservierung", "id_shop", idShop, column);
    }
    // Reads a teilnehmer column by tn_id. test::Cell gives "<null>" for NULL and "<no row>" when
    // nothing matches.
    std::string person(std::int64_t id, const std::string& column) {
        return test::Cell(*check, "teilnehmer", "tn_id", id, column);
    }
    // Imports a whole document and returns the confirmation object. "receipt_numbers" and
    // "reservation_numbers" list the references of stored bookings, and each member is present
    // only when its array was given. stats, when passed, receives the counts of written, updated
    // and failed lines.
    nlohmann::ordered_json import(const TPlatformRoot& root,
                                  TOrdersOV::SaveStats* stats = nullptr) {
        return ImportPlatformBookings(dm, root, stats);
    }
};

// --- One line, field by field ----------------------------------------------------------------

// The order line's fields that the cases look at, as text.
std::map<std::string, std::string> Fields(const TOrder& o) {
    // Empty optional dates show as "-", and some entries join several values with blanks, so one
    // expectation covers a group, for example "4 Fortgeschritten" for level id and name.
    return {
        {"AdditionalArtShop", std::to_string(o.AdditionalArtShop())},
        {"PaymentMethod", o.PaymentMethod()},
        {"UsedPaymentMethod", o.UsedPaymentMethod()},
        {"PaymentReference", o.PaymentReference()},
        {"Quantity", std::to_string(o.Quantity())},
        {"AddonPerson", std::to_string(o.AddonPerson())},
        {"NumberDays", std::to_string(o.NumberDays())},
        {"Comment", o.Comment()},
        {"AdditionalDataJson", o.AdditionalDataJson()},
        {"From1", o.From1()},
        {"To1", o.To1()},
        {"From2", o.From2()},
        {"To2", o.To2()},
        {"Beginning", o.Beginning() ? o.Beginning()->toString() : "-"},
        {"AccountDate", o.AccountDate() ? o.AccountDate()->toString() : "-"},
        {"EventId", o.EventId()},
        {"VoucherId", std::to_string(o.VoucherId())},
        {"PartnerId", std::to_string(o.PartnerId())},
        {"Price", o.Price().toString()},
        {"PriceNoDiscount", o.PriceNoDiscount().toString()},
        {"Level", std::to_string(o.LevelId()) + " " + o.Level()},
        {"Sport", std::to_string(o.SportId()) + " " + o.Sport()},
        {"ModelNumber", std::to_string(o.ModelNumber())},
        {"Uuid", o.Uuid() + " " + o.OrderCode() + " " + o.Barcode()},
        {"Participant", o.Participant().FirstName() + " " + o.Participant().LastName() + " " +
                            o.Participant().Sex() + " " + o.Participant().EMail()},
        {"Werbung", o.Participant().Werbung() ? "1" : "0"},
    };
}

// booking builds a fresh document per case, so no case sees another's changes; expected lists only
// the fields that case checks.
struct LineCase {
    const char* name;
    std::function<TPlatformRoot()> booking;  // one booking, its first line is looked at
    std::map<std::string, std::string> expected;
};

// Builds sale "S" with one item and lets change edit the sale and its first item. It returns the
// sale as the sales of a root with no reservations; the root's first member holds reservations and
// the second holds sales.
TPlatformRoot OneSale(const std::function<void(TPlatformSale&, TPlatformItem&)>& change) {
    TPlatformSale s = Sale("S", {Item(1)});
    change(s, s.SaleItems[0]);
    return {{}, {s}};
}

TPlatformRoot OneReservation(
    const std::function<void(TPlatformReservation&, TPlatformItem&)>& change) {
    TPlatformReservation r = Reservation("R", {Item(1)});
    change(r, r.ReservationItems[0]);
    return {{r}, {}};
}

// A payment of the given type whose method carries the given name; note is what a line can take as
// its PaymentReference.
TPlatformPayment Payment(const std::string& type, const std::string& method,
                         const std::string& note = "") {
    TPlatformPayment p;
    p.PaymentType = type;
    p.PaymentMethod = TPlatformPaymentMethod{};
    p.PaymentMethod->Name = method;
    p.Note = note;
    return p;
}

// A time window on 2027-01-04 from one hour and minute to another.
TPlatformEventDate EventDate(int fromHour, int fromMinute, int toHour, int toMinute) {
    return {At(Date{2027, 1, 4}, fromHour, fromMinute), At(Date{2027, 1, 4}, toHour, toMinute)};
}

// Each case migrates one document into a fresh batch and compares named fields of its first line.
// A reservation add-on of main item 55 gets -55, while a sale's add-on keeps 55. QuantityPerson 3
// adds 2 persons. QuantityDuration 0 takes the course type's days: 5 for type 1, 1 for type 2 and
// 0 for a type without a row.
TEST_F(PlatformImportTest, EachLineTakesItsValuesFromItemAndBooking) {
    const std::vector<LineCase> cases = {
        {"reservation add-on points at its main item with the sign turned",
         [] { return OneReservation([](auto&, TPlatformItem& i) { i.ReservationItemMain = 55; }); },
         {{"AdditionalArtShop", "-55"},
          {"PaymentMethod", "reservation"},
          {"AccountDate", "2026-12-02"}}},
        {"sale add-on keeps the sign",
         [] { return OneSale([](auto&, TPlatformItem& i) { i.SaleItemMain = 55; }); },
         {{"AdditionalArtShop", "55"}, {"PaymentMethod", ""}, {"AccountDate", "2026-12-01"}}},
        {"first payment that is no discount names the method",
         [] {
             // The discount's note becomes the payment reference. The method comes from the first
             // payment that is not a discount, "Kreditkarte", not from the later "Bar".
             return OneSale([](TPlatformSale& s, auto&) {
                 s.Payments = {Payment("discount", "Rabatt", "Ref-1"),
                               Payment("payment", "Kreditkarte"), Payment("payment", "Bar")};
             });
         },
         {{"PaymentMethod", "Kreditkarte"},
          {"UsedPaymentMethod", "Kreditkarte"},
          {"PaymentReference", "Ref-1"}}},
        {"only discounts name no method",
         [] {
             // Discounts alone leave the method empty even on an invoice; an invoice with no
             // payment at all gets "Invoice".
             return OneSale([](TPlatformSale& s, auto&) {
                 s.Payments = {Payment("discount", "Rabatt")};
                 s.IsInvoice = true;
             });
         },
         {{"PaymentMethod", ""}, {"UsedPaymentMethod", ""}}},
        {"invoice without payments",
         [] { return OneSale([](TPlatformSale& s, auto&) { s.IsInvoice = true; }); },
         {{"PaymentMethod", "Invoice"}, {"UsedPaymentMethod", ""}}},
        {"quantities: none counts one, persons beyond the first, days of the course type",
         [] {
             // QuantityItem 0 is stored as 1.
             return OneSale([](auto&, TPlatformItem& i) {
                 i.QuantityItem = 0;
                 i.QuantityPerson = 3;
                 i.QuantityDuration = 0;
             });
         },
         {{"Quantity", "1"}, {"AddonPerson", "2"}, {"NumberDays", "5"}, {"ModelNumber", "1"}}},
        {"days of the booking win over the course type's",
         [] {
             return OneSale([](auto&, TPlatformItem& i) {
                 i.QuantityItem = 2;
                 i.QuantityDuration = 2;
             });
         },
         {{"Quantity", "2"}, {"NumberDays", "2"}}},
        {"a course type of another length, and one without row",
         [] {
             // Both items take their days from the course type. Type "2" has 1 day, and "77" has
             // no row, so the second line gets 0; that is checked after the field comparison.
             TPlatformSale s = Sale("S", {Item(1, "2"), Item(2, "77")});
             s.SaleItems[0].QuantityDuration = 0;
             s.SaleItems[1].QuantityDuration = 0;
             return TPlatformRoot{{}, {s}};
         },
         {{"NumberDays", "1"}}},
        {"comment of item note, booking note and additional data",
         [] {
             // The comment joins the item note, the booking note and one "name: value" line per
             // additional datum with CR LF. AdditionalDataJson lists the same data as id/value
             // objects, comma-separated and without brackets.
             return OneSale([](TPlatformSale& s, TPlatformItem& i) {
                 i.Note = "A";
                 s.Note = "B";
                 i.AdditionalData = {{"Ski", "eigene"}, {"Helm", "ja"}};
             });
         },
         {{"Comment", "A\r\nB\r\nSki: eigene\r\nHelm: ja"},
          {"AdditionalDataJson", R"({"id":"Ski","value":"eigene"},{"id":"Helm","value":"ja"})"}}},
        {"comment of the booking note alone",
         [] { return OneSale([](TPlatformSale& s, auto&) { s.Note = "B"; }); },
         {{"Comment", "B"}, {"AdditionalDataJson", ""}}},
        {"two event dates give both time windows, a third is ignored",
         [] {
             // From1/To1 and From2/To2 take the first two event dates as HH:MM, and a third date
             // is dropped. Beginning is StartDay's date, and EventId is the event's ExternalID.
             return OneSale([](auto&, TPlatformItem& i) {
                 i.Event = TPlatformEvent{};
                 i.Event->ExternalID = "EV-7";
                 i.Event->StartDay = At(Date{2027, 1, 4}, 8, 0);
                 i.Event->EventDates = {EventDate(8, 30, 12, 0), EventDate(13, 5, 15, 30),
                                        EventDate(18, 0, 19, 0)};
             });
         },
         {{"From1", "08:30"},
          {"To1", "12:00"},
          {"From2", "13:05"},
          {"To2", "15:30"},
          {"Beginning", "2027-01-04"},
          {"EventId", "EV-7"}}},
        {"without event the course begins on the item's creation day",
         [] { return OneSale([](auto&, auto&) {}); },
         {{"From1", ""}, {"Beginning", "2026-12-01"}, {"EventId", ""}}},
        {"a voucher partner gives the voucher when the voucher id gave none",
         [] {
             // Voucher id 41 is the HOTEL partner and gives no voucher, so partner 40's id_typ 9
             // is used.
             return OneSale([](TPlatformSale& s, auto&) {
                 s.VoucherId = 41;
                 s.PartnerId = 40;
             });
         },
         {{"VoucherId", "9"}, {"PartnerId", "40"}}},
        {"the voucher id's own voucher partner comes first",
         [] {
             // Voucher id 42 is itself a voucher partner, so its 12 wins over partner 40's 9.
             return OneSale([](TPlatformSale& s, auto&) {
                 s.VoucherId = 42;
                 s.PartnerId = 40;
             });
         },
         {{"VoucherId", "12"}, {"PartnerId", "40"}}},
        {"an unknown partner is none",
         [] { return OneSale([](TPlatformSale& s, auto&) { s.PartnerId = 999; }); },
         {{"VoucherId", "0"}, {"PartnerId", "0"}}},
        {"prices before and after discount to four decimals",
         [] {
             // PriceNoDiscount is Price plus Discount, and both are rounded to four decimals:
             // 12.34567 gives 12.3457 and 12.54567 gives 12.5457.
             return OneSale([](auto&, TPlatformItem& i) {
                 i.Price = 12.34567;
                 i.Discount = 0.2;
             });
         },
         {{"Price", "12.3457"}, {"PriceNoDiscount", "12.5457"}}},
        {"level, sport and the booking's keys",
         [] {
             // Level and sport keep both id and name. Uuid, OrderCode and Barcode are the
             // reference, the booking barcode and the item barcode, "R B-R IB1".
             return OneReservation([](auto&, TPlatformItem& i) {
                 i.Level = TPlatformLevel{4, "Fortgeschritten"};
                 i.Sport = TPlatformSport{2, "Snowboard"};
             });
         },
         {{"Level", "4 Fortgeschritten"}, {"Sport", "2 Snowboard"}, {"Uuid", "R B-R IB1"}}},
        {"participant from the item's person, advertising as the customer accepts",
         [] {
             // Gender is stored upper case. The e-mail comes from the customer because the item's
             // person has none, and Werbung follows the customer's refusal.
             return OneSale([](TPlatformSale& s, TPlatformItem& i) {
                 i.Person->Gender = "m";
                 s.Customer->AcceptsAdvertisement = false;
             });
         },
         {{"Participant", "Lena Kogler M eva@example.com"}, {"Werbung", "0"}}},
    };
    // One set of lookups and one ParticipantStorage serve all cases, as they would serve one
    // document.
    PlatformImportLookups lookups(dm);
    ParticipantStorage storage(dm);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TPlatformRoot root = c.booking();
        TOrdersOV batch;
        // Reservations are migrated before sales, each with an empty third argument.
        for (const auto& r : root.Reservations) {
            MigratePlatformObject(lookups, storage, {}, batch, r);
        }
        for (const auto& s : root.Sales) {
            MigratePlatformObject(lookups, storage, {}, batch, s);
        }
        ASSERT_GE(batch.OrdersCount(), 1);
        const auto fields = Fields(batch.GetOrder(0));
        for (const auto& [field, value] : c.expected) {
            EXPECT_EQ(fields.at(field), value) << field;
        }
        if (batch.OrdersCount() > 1) {  // the course type without row
            EXPECT_EQ(batch.GetOrder(1).NumberDays(), 0);
        }
    }
}

// --- Persons, places and instructors ---------------------------------------------------------

TEST_F(PlatformImportTest, StoresCustomerParticipantsInstructorAndMeetingPoint) {
    // One sale of two lines that uses every person and place the import stores. The customer has
    // an organisation and a tax number and is booked as a family. The first line has an
    // instructor, a known meeting point, measures, identifications, a coupon product and two extra
    // persons. The second line has no person of its own and a meeting point the database lacks.
    TPlatformSale s = Sale("S-1", {Item(1), Item(2)});
    s.IsFamily = true;
    s.TaxNumber = "ATU123";
    s.Customer->Organization = TPlatformOrganization{};
    s.Customer->Organization->Name = "Alpenhotel Sonnberg GmbH";
    TPlatformItem& first = s.SaleItems[0];
    first.Instructor = "Anna Maria Berger";
    first.MeetingPoint = TPlatformMeetingPoint{0, "Talstation Sonnbergbahn"};
    first.Person->Measures = TPlatformMeasures{31.5, 134, 35};
    first.Identifications = {"ID-1", "ID-2"};
    first.CouponProduct = TCouponProduct{};
    first.CouponProduct->ID = 3;
    TPlatformPerson extra = Person("Jonas", "Kogler", Date{2018, 7, 8});
    extra.Language = "es";
    extra.ItemAdditionalProperties = {{"Größe", "120"}, {"Helm", "ja"}};
    first.AdditionalPersons = {extra, Person("Tim", "Kogler", Date{2019, 1, 1})};
    s.SaleItems[1].Person.reset();  // stored as the customer
    s.SaleItems[1].MeetingPoint = TPlatformMeetingPoint{0, "Neuer Treffpunkt"};

    PlatformImportLookups lookups(dm);
    ParticipantStorage storage(dm);
    TOrdersOV batch;
    MigratePlatformObject(lookups, storage, {}, batch, s);
    ASSERT_EQ(batch.OrdersCount(), 2);
    const TOrder& a = batch.GetOrder(0);
    const TOrder& b = batch.GetOrder(1);

    // The customer is stored as a person of its own: gender "w" becomes "W", the organisation name
    // resolves to the demo organisation's id, and the family gets a fam_id and a group shared with
    // the participants.
    const std::int32_t customer = a.CustomerId();
    ASSERT_GT(customer, 0);
    EXPECT_EQ(person(customer, "sex"), "W");
    EXPECT_EQ(person(customer, "firma"), "1");  // the demo organisation of that name
    EXPECT_EQ(person(customer, "tax_number"), "ATU123");
    EXPECT_NE(person(customer, "fam_id"), "<null>");
    const std::string group = person(customer, "gruppen_id");
    EXPECT_NE(group, "<null>");

    // The first line's participant joins the customer's group, points at the customer through
    // haupt_tn_id and takes the customer's e-mail. The first measure, 31.5, is its body weight.
    EXPECT_EQ(person(a.ParticipantId(), "vname"), "Lena");
    EXPECT_EQ(person(a.ParticipantId(), "gruppen_id"), group);
    EXPECT_EQ(person(a.ParticipantId(), "haupt_tn_id"), std::to_string(customer));
    EXPECT_EQ(person(a.ParticipantId(), "email"), "eva@example.com");  // merged
    EXPECT_EQ(a.ParticipantBodyWeight(), 31.5);
    // The second line's participant is the customer itself.
    EXPECT_EQ(b.ParticipantId(), customer);

    // The instructor's name is split at its first blank: "Anna" becomes vname and "Maria Berger"
    // becomes nname.
    EXPECT_EQ(test::Cell(*check, "skilehrer", "sl_id", a.InstructorId(), "vname"), "Anna");
    EXPECT_EQ(test::Cell(*check, "skilehrer", "sl_id", a.InstructorId(), "nname"), "Maria Berger");
    // A meeting point with id 0 is found by name, giving demo id 1, or is stored as new, as "Neuer
    // Treffpunkt" is.
    EXPECT_EQ(a.MeetingPointId(), 1);
    EXPECT_EQ(test::Cell(*check, "treffpunkt", "tp_id", b.MeetingPointId(), "name"),
              "Neuer Treffpunkt");
    // The identifications and the sale's reference go onto the line unchanged.
    EXPECT_EQ(a.SkidataIdentifications(), (std::vector<std::string>{"ID-1", "ID-2"}));
    EXPECT_EQ(a.SkidataReferenceNr(), "S-1");
    EXPECT_EQ(a.CouponProduct(), &*first.CouponProduct);  // the document's, not a copy
    EXPECT_EQ(b.CouponProduct(), nullptr);

    // Each extra person becomes a teilnehmer of its own. Additional properties are joined as
    // "name: value" lines with CR LF. Language "es" becomes a profile key and profile text, and a
    // person without a language gets no profile key.
    ASSERT_EQ(a.AdditionalPersons().size(), 2u);
    const auto& jonas = a.AdditionalPersons()[0];
    EXPECT_EQ(jonas.AdditionalProperties, "Größe: 120\r\nHelm: ja");
    EXPECT_EQ(person(jonas.ParticipantId, "vname"), "Jonas");
    EXPECT_EQ(person(jonas.ParticipantId, "profilkey"), "$6$");  // demo category "Spanisch"
    EXPECT_EQ(person(jonas.ParticipantId, "profilstr"), "[ Spanisch ]");
    EXPECT_EQ(person(a.AdditionalPersons()[1].ParticipantId, "profilkey"), "<null>");
}

// FromPlatformPerson copies a platform person into a TCustomer. It trims the first name, takes the
// first of two flagged addresses and stores the gender upper case. The accommodation's
// organisation name becomes Accommodation, and the measures become weight 60, height 170 and shoe
// size 39.5. Werbung, set to false beforehand, is not touched.
TEST(FromPlatformPerson, FillsThePersonAndLeavesAdvertisingAlone) {
    TPlatformPerson p = Person(" Anna ", "Huber", Date{2001, 3, 4});
    p.Gender = "w";
    p.Titles = "Dr.";
    p.PhoneHome = "01";
    p.PhoneMobile = "0664";
    p.Language = "de";
    p.Email = "a@example.com";
    p.Addresses = {{1, "Weg 1", "", "1010", "Wien", "AT", true},
                   {2, "Gasse 2", "", "", "", "", true}};
    p.Accommodation = TPlatformAccommodation{true, TPlatformOrganization{}};
    p.Accommodation->Organization->Name = "Hotel Post";
    p.Measures = TPlatformMeasures{60, 170, 39.5};
    p.ItemAdditionalProperties = {{"Ski", "eigene"}};

    TCustomer c;
    c.Clear();
    c.SetWerbung(false);
    FromPlatformPerson(c, &p);
    EXPECT_EQ(c.FirstName(), "Anna");
    EXPECT_EQ(c.Street() + "|" + c.Zip() + "|" + c.City() + "|" + c.Country(),
              "Weg 1|1010|Wien|AT");
    EXPECT_EQ(c.Sex(), "W");
    EXPECT_EQ(c.Title(), "Dr.");
    EXPECT_EQ(c.Phone() + "|" + c.Mobile() + "|" + c.EMail(), "01|0664|a@example.com");
    EXPECT_EQ(c.Birthday(), (Date{2001, 3, 4}));
    EXPECT_EQ(c.Accommodation(), "Hotel Post");
    EXPECT_EQ(c.Weight(), 60);
    EXPECT_EQ(c.Height(), 170);
    EXPECT_EQ(c.ShoeSize(), 39.5);
    EXPECT_EQ(c.AdditionalProperties(), "Ski: eigene");
    EXPECT_FALSE(c.Werbung());

    // A null person leaves the customer as it was, so the last name from the first call is still
    // there.
    FromPlatformPerson(c, nullptr);
    EXPECT_EQ(c.LastName(), "Huber");
}

// --- Contact merge settings ------------------------------------------------------------------

TEST_F(PlatformImportTest, ContactDataMergesAsTheSchoolSet) {
    // Whether a reservation line gets the customer's e-mail depends on two ONLINE_BOOKING school
    // settings and on whether the line has voucher partner 40 or no partner. With no rows, a plain
    // line is merged and a voucher line is not. mergeContactData "0" stops the plain line, and
    // mergeContactDataVoucher "1" merges a voucher line. "false" with "true" leaves a voucher line
    // unmerged.
    struct Case {
        const char* mergeContactData;  // nullptr: no row
        const char* mergeContactDataVoucher;
        bool voucherLine;
        bool merged;
    };
    const Case cases[] = {
        {nullptr, nullptr, false, true}, {nullptr, nullptr, true, false},
        {"0", nullptr, false, false},    {nullptr, "1", true, true},
        {"false", "true", true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // Removes both settings of the previous case, so a case without a value reads no row.
        exec("DELETE FROM app_settings WHERE section = 'ONLINE_BOOKING'");
        if (c.mergeContactData != nullptr) {
            test::WriteSchoolSetting(*check, "ONLINE_BOOKING", "mergeContactData",
                                     c.mergeContactData);
        }
        if (c.mergeContactDataVoucher != nullptr) {
            test::WriteSchoolSetting(*check, "ONLINE_BOOKING", "mergeContactDataVoucher",
                                     c.mergeContactDataVoucher);
        }
        TPlatformReservation r = Reservation("R-" + std::to_string(n), {Item(100 + n)});
        r.PartnerId = c.voucherLine ? 40 : 0;
        // Every case confirms its reservation, whatever the merge.
        EXPECT_EQ(import({{r}, {}}).dump(),
                  R"({"reservation_numbers":["R-)" + std::to_string(n) + R"("]})");
        // Reservation item 100+n is stored under id_shop -(100+n), and its email column is empty
        // when not merged.
        EXPECT_EQ(res(-(100 + n), "email"), c.merged ? "eva@example.com" : "");
        ++n;
    }
}

// --- The whole document ----------------------------------------------------------------------

TEST_F(PlatformImportTest, SalesAndReservationsAreStoredAndConfirmedSalesFirst) {
    // One reservation with one line and one sale with two lines make three stored rows.
    const TPlatformRoot root{{Reservation("R-1", {Item(21)})}, {Sale("S-1", {Item(11), Item(12)})}};
    TOrdersOV::SaveStats stats;
    // receipt_numbers comes before reservation_numbers in the confirmation text.
    EXPECT_EQ(import(root, &stats).dump(),
              R"({"receipt_numbers":["S-1"],"reservation_numbers":["R-1"]})");
    EXPECT_EQ(stats.linesWritten, 3);
    EXPECT_EQ(count("reservierung"), 3);
    // A sale line stores the reference as uuid and the booking barcode as shopordercode. The
    // reservation line gets payment_method "reservation", platform 1 and the item's 5 days as
    // dauer.
    EXPECT_EQ(res(11, "uuid"), "S-1");
    EXPECT_EQ(res(12, "shopordercode"), "B-S-1");
    EXPECT_EQ(res(-21, "uuid"), "R-1");
    EXPECT_EQ(res(-21, "payment_method"), "reservation");
    EXPECT_EQ(res(-21, "platform"), "1");
    EXPECT_EQ(res(-21, "dauer"), "5");

    // Only one array given: only its member.
    EXPECT_EQ(import({{}, {Sale("S-2", {Item(13)})}}).dump(), R"({"receipt_numbers":["S-2"]})");
    // An empty document confirms nothing and yields an empty object.
    EXPECT_EQ(import({}).dump(), "{}");
}

// A booking is found again by its references, so importing the same document twice updates its
// three lines in place. No teilnehmer is added, and the extra person Tim keeps a single
// reservierung_teilnehmer row.
TEST_F(PlatformImportTest, TheSameDocumentTwiceUpdatesInsteadOfDuplicating) {
    TPlatformRoot root{{Reservation("R-1", {Item(21)})}, {Sale("S-1", {Item(11), Item(12)})}};
    root.Sales[0].SaleItems[0].AdditionalPersons = {Person("Tim", "Kogler", Date{2019, 1, 1})};
    import(root);
    const auto persons = count("teilnehmer");
    const std::string row = res(11, "res_id");

    // The changed price shows that the update reached the row: 77.5 comes back as "77.5000".
    root.Sales[0].SaleItems[0].Price = 77.5;
    TOrdersOV::SaveStats stats;
    EXPECT_EQ(import(root, &stats).dump(),
              R"({"receipt_numbers":["S-1"],"reservation_numbers":["R-1"]})");
    EXPECT_EQ(stats.linesUpdated, 3);
    EXPECT_EQ(count("reservierung"), 3);
    EXPECT_EQ(count("teilnehmer"), persons);
    EXPECT_EQ(count("reservierung_teilnehmer"), 1);
    // The updated row keeps its res_id.
    EXPECT_EQ(res(11, "res_id"), row);
    EXPECT_EQ(res(11, "preis"), "77.5000");
}

// A line the database refuses is counted in linesFailed, and its booking is left out of the
// confirmation. The other bookings and the other line of S-2 are stored, three rows in all.
TEST_F(PlatformImportTest, AFailingLineWithholdsOnlyItsBooking) {
    // Course type 999 does not exist: the school's database refuses that line.
    const TPlatformRoot root{{},
                             {Sale("S-1", {Item(11)}), Sale("S-2", {Item(12), Item(13, "999")}),
                              Sale("S-3", {Item(14)})}};
    TOrdersOV::SaveStats stats;
    EXPECT_EQ(import(root, &stats).dump(), R"({"receipt_numbers":["S-1","S-3"]})");
    EXPECT_EQ(stats.linesFailed, 1);
    EXPECT_EQ(count("reservierung"), 3);
    EXPECT_EQ(res(12, "uuid"), "S-2");  // stored, and updated when the booking comes again
}

TEST_F(PlatformImportTest, ABookingWhosePersonIsRefusedIsLeftOutWhole) {
    // The trigger makes teilnehmer refuse any person named Abgelehnt, who is the participant of
    // the second line of S-2.
    exec("CREATE EXCEPTION person_refused 'participant refused'");
    exec(
        "CREATE TRIGGER teilnehmer_refuse FOR teilnehmer ACTIVE BEFORE INSERT AS "
        "BEGIN IF (NEW.vname = 'Abgelehnt') THEN EXCEPTION person_refused; END");
    TPlatformSale half = Sale("S-2", {Item(12), Item(13)});
    half.Customer->Person = Person("Hanna", "Halb", Date{1981, 2, 3});
    half.SaleItems[0].Person = Person("Hugo", "Halb", Date{2012, 1, 1});
    half.SaleItems[0].MeetingPoint = TPlatformMeetingPoint{0, "Halber Treffpunkt"};
    half.SaleItems[1].Person = Person("Abgelehnt", "Halb", Date{2013, 1, 1});
    const TPlatformRoot root{{}, {Sale("S-1", {Item(11)}), half, Sale("S-3", {Item(14)})}};
    // S-2 is missing from the confirmation and neither of its lines is stored, while S-1 and S-3
    // are.
    EXPECT_EQ(import(root).dump(), R"({"receipt_numbers":["S-1","S-3"]})");
    EXPECT_EQ(res(12, "uuid"), "<no row>");
    EXPECT_EQ(res(13, "uuid"), "<no row>");
    // The persons and the meeting point of S-2 are gone as well, so the refused booking leaves
    // nothing behind.
    EXPECT_EQ(count("teilnehmer", "nname = 'Halb'"), 0) << "no person of the booking is kept";
    EXPECT_EQ(count("treffpunkt", "name = 'Halber Treffpunkt'"), 0);
    // S-3, imported after the refusal, still gets its participant.
    EXPECT_NE(res(14, "id_teilnehmer"), "<null>");
}

TEST_F(PlatformImportTest, ABookingThatStopsTheDocumentKeepsNoPersonOfItsOwn) {
    // "12a" is no integer course type, which stops the whole import with std::runtime_error.
    // Customer Udo and participant Uta of that reservation must not remain in teilnehmer.
    TPlatformReservation r = Reservation("R-2", {Item(21), Item(22, "12a")});
    r.Customer->Person = Person("Udo", "Unfertig", Date{1975, 6, 7});
    r.ReservationItems[0].Person = Person("Uta", "Unfertig", Date{2014, 6, 7});
    EXPECT_THROW(import({{r}, {}}), std::runtime_error);
    EXPECT_EQ(count("teilnehmer", "nname = 'Unfertig'"), 0);
}

TEST_F(PlatformImportTest, ABookingThatCannotBeConvertedStopsTheDocument) {
    TPlatformRoot root{{Reservation("R-1", {Item(21)}), Reservation("R-2", {Item(22, "12a")})},
                       {Sale("S-1", {Item(11)})}};
    try {
        import(root);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The error text is the import's heading followed by the conversion message, on separate
        // CR LF lines.
        EXPECT_EQ(std::string(e.what()),
                  "Fehler beim Import der Buchungen\r\n'12a' ist kein gültiger Integerwert");
    }
    // The sales were stored before; the caller confirms nothing of the document.
    EXPECT_EQ(res(11, "uuid"), "S-1");
    // R-1 was converted before R-2 failed and is still not stored.
    EXPECT_EQ(res(-21, "uuid"), "<no row>");
}

// A sale without a customer, whose second line also has no person. Only the first line's
// participant is stored and no teilnehmer without names appears. id_kunde stays NULL, and the
// second line has no participant.
TEST_F(PlatformImportTest, ABookingWithoutCustomerStoresNoNamelessPerson) {
    TPlatformSale s = Sale("S-1", {Item(11), Item(12)});
    s.Customer.reset();
    s.SaleItems[1].Person.reset();
    const auto persons = count("teilnehmer");
    EXPECT_EQ(import({{}, {s}}).dump(), R"({"receipt_numbers":["S-1"]})");
    EXPECT_EQ(count("teilnehmer"), persons + 1);  // the participant of the first line only
    EXPECT_EQ(count("teilnehmer", "COALESCE(nname, '') = '' AND COALESCE(vname, '') = ''"), 0);
    EXPECT_EQ(res(11, "id_kunde"), "<null>");
    EXPECT_NE(res(11, "id_teilnehmer"), "<null>");
    EXPECT_EQ(res(12, "id_teilnehmer"), "<null>");
    const auto messages = sink.messages();
    // The import reports the missing person once, as a warning that closes after 5000 ms and names
    // the booking S-1.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, DlgType::Warning);
    EXPECT_EQ(messages[0].closeMs, 5000);
    EXPECT_NE(messages[0].text.find("S-1"), std::string::npos) << messages[0].text;
}

// --- Size ------------------------------------------------------------------------------------

TEST_F(PlatformImportTest, LookupStatementsArePreparedOncePerDocument) {
    // Runs the given number of sales through one set of lookups and returns how many statements it
    // prepared. Partners cycle over 40, 41 and 42, and languages cycle over four values, one of
    // them unknown, so the lookups keep changing values. The count is equal for 4 and 40 bookings,
    // which shows statements are prepared once and reused.
    const auto prepared = [&](int bookings) {
        PlatformImportLookups lookups(dm);
        ParticipantStorage storage(dm);
        TOrdersOV batch;
        const char* languages[] = {"de", "en", "es", "xx"};
        for (int i = 0; i < bookings; ++i) {
            TPlatformSale s = Sale("S-" + std::to_string(i), {Item(i, i % 2 == 0 ? "6" : "7")});
            s.PartnerId = 40 + i % 3;
            s.VoucherId = 100 + i;  // unknown partners, each asked once
            s.SaleItems[0].QuantityDuration = 0;
            TPlatformPerson extra = Person("X", "Y" + std::to_string(i), Date{2010, 1, 1});
            extra.Language = languages[i % 4];
            s.SaleItems[0].AdditionalPersons = {extra};
            MigratePlatformObject(lookups, storage, {}, batch, s);
        }
        // The first sale has course type 6, which has 3 days in the demo data; these are taken
        // because QuantityDuration is 0.
        EXPECT_EQ(batch.GetOrder(0).NumberDays(), 3);  // demo course type 6
        return lookups.StatementsPrepared();
    };
    const int few = prepared(4);
    EXPECT_GT(few, 0);
    EXPECT_EQ(prepared(40), few);
}

}  // namespace
}  // namespace ov
