/*
 * Tests the order line type TOrder, its collection types and two small value types, with
 * GoogleTest. A fixture base gives a tag context format settings and a fixed clock. AssignValue
 * needs that context to read shop element text, such as amounts with a decimal comma and dates
 * without a year. A parameterised suite passes one element name and text per case, then reads the
 * result back through a getter turned into a string. Later tests fill every setter with a
 * non-default value and check which fields Clear keeps and which CreateFrom copies, then cover
 * adding, bounds-checked access and stable sorting in the collection.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "booking/order_records.h"
#include "core/clock.h"
#include "core/locale.h"
#include "shop/orders_osc.h"
#include "support/case_name.h"

namespace ov {
namespace {

using db::Currency;
using db::Date;

using ov::test::CaseName;

// Base for fixtures that need a TagContext. context_ is constructed from formats_ and clock_, and
// members are initialised in declaration order, so those two must stay declared above it.
class WithContext {
protected:
    FormatSettings formats_;
    // The clock is fixed so that a date given without a year takes the same year on every run.
    // BeginningLocalWithoutYear expects the clock's year.
    FixedClock clock_{LocalDateTime{Date{2026, 3, 15}, {}}};
    TagContext context_{formats_, clock_};
};

// The line only keeps the address of the platform's voucher product, so any address will do.
const TCouponProduct* someProduct() {
    // A function-local static gives one address that lives for the whole run, so every call
    // returns the same non-null pointer and tests can compare it by identity. The tests here never
    // read through it.
    static const int storage = 0;
    return reinterpret_cast<const TCouponProduct*>(&storage);
}

// money and date turn each getter's result into text, so every row of the table below compares
// plain strings.
std::string money(Currency value) {
    return value.toString();
}

std::string date(const std::optional<Date>& value) {
    // An empty optional prints as "none", which is the expected text for every case where no date
    // could be read.
    return value ? value->toString() : "none";
}

// --- AssignValue (OSC product elements) -------------------------------------------------------

struct OrderAssignCase {
    // One table row: the element name and text passed to AssignValue, a getter that reads the
    // targeted field back as a string, and the text expected from it. name labels the case in test
    // output.
    const char* name;
    std::string ident;
    std::string content;
    std::function<std::string(const TOrder&)> get;
    std::string expected;
};

// Lets GoogleTest print a case by its name in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const OrderAssignCase& c, std::ostream* os) {
    *os << c.name;
}

class OrderAssignValue : public WithContext, public ::testing::TestWithParam<OrderAssignCase> {};

TEST_P(OrderAssignValue, FillsTheField) {
    // Each case starts from a fresh default TOrder, so the expected text is also what a field
    // reads when the element leaves it untouched, as in UnknownElement.
    const OrderAssignCase& c = GetParam();
    TOrder order;
    order.AssignValue(c.ident, c.content, context_);
    EXPECT_EQ(c.get(order), c.expected);
}

// Integer and date getters are wrapped into lambdas that return strings. Getters that already
// return std::string, such as &TOrder::ModelName, go straight into the std::function.
const auto modelNumber = [](const TOrder& o) { return std::to_string(o.ModelNumber()); };
const auto quantity = [](const TOrder& o) { return std::to_string(o.Quantity()); };
const auto addonPerson = [](const TOrder& o) { return std::to_string(o.AddonPerson()); };
const auto priceNoDiscount = [](const TOrder& o) { return money(o.PriceNoDiscount()); };
const auto beginning = [](const TOrder& o) { return date(o.Beginning()); };
const auto birthday = [](const TOrder& o) { return date(o.ParticipantBirthday()); };

// Amounts read with a decimal comma and round to four places with ties to even: 10,123456 becomes
// 10.1235, while 10,12345 lies exactly halfway and goes to the even 10.1234. Text without digits
// reads as 0, and quotes around a model number are dropped. A local date without a year takes the
// clock's year, impossible dates read as empty, and the birthday accepts only the local form.
// Element names match case-sensitively. The participant text splits before its last word into
// first and last name.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderAssignValue,
    ::testing::Values(
        OrderAssignCase{"Model", "model", "12", modelNumber, "12"},
        OrderAssignCase{"ModelNotANumber", "model", "Kurs 12", modelNumber, "0"},
        OrderAssignCase{"ModelQuoted", "model", "'12'", modelNumber, "12"},
        OrderAssignCase{"Name", "name", "Skikurs Kinder", &TOrder::ModelName, "Skikurs Kinder"},
        OrderAssignCase{"PriceDecimalComma", "products_price_net", "12,50", priceNoDiscount,
                        "12.5"},
        OrderAssignCase{"PriceWithoutDigits", "products_price_net", "gratis", priceNoDiscount, "0"},
        OrderAssignCase{"PriceRoundedToFourPlaces", "products_price_net", "10,123456",
                        priceNoDiscount, "10.1235"},
        OrderAssignCase{"PriceTieToEven", "products_price_net", "10,12345", priceNoDiscount,
                        "10.1234"},
        OrderAssignCase{"EarlyBird", "earlybird_discount", "5,5",
                        [](const TOrder& o) { return money(o.EarlyBirdDiscount()); }, "5.5"},
        OrderAssignCase{"QuantityDiscount", "quantity_discount", "10",
                        [](const TOrder& o) { return money(o.QuantityDiscount()); }, "10"},
        OrderAssignCase{"AddonPersonPrice", "addonPerson_price_net", "25,00",
                        [](const TOrder& o) { return money(o.PriceAddonPerson()); }, "25"},
        OrderAssignCase{"LunchPrice", "lunch_price_net", "8,4",
                        [](const TOrder& o) { return money(o.PriceLunch()); }, "8.4"},
        OrderAssignCase{"Quantity", "FQuantity", "3", quantity, "3"},
        OrderAssignCase{"QuantityNotANumber", "FQuantity", "drei", quantity, "0"},
        OrderAssignCase{"BeginningLocal", "FBeginning", "20.12.2026", beginning, "2026-12-20"},
        OrderAssignCase{"BeginningLocalWithoutYear", "FBeginning", "20.12", beginning,
                        "2026-12-20"},
        OrderAssignCase{"BeginningIso", "FBeginning", "2026-12-20", beginning, "2026-12-20"},
        OrderAssignCase{"BeginningUnreadable", "FBeginning", "bald", beginning, "none"},
        OrderAssignCase{"BeginningImpossible", "FBeginning", "31.02.2026", beginning, "none"},
        OrderAssignCase{"AddonPersonFirstDigit", "FAddonPerson", "2 Personen", addonPerson, "2"},
        OrderAssignCase{"AddonPersonTwoDigits", "FAddonPerson", "12 Personen", addonPerson, "12"},
        OrderAssignCase{"AddonPersonNoDigit", "FAddonPerson", "x Personen", addonPerson, "0"},
        OrderAssignCase{"AddonPersonTwoCharacters", "FAddonPerson", "3 ", addonPerson, "3"},
        OrderAssignCase{"Level", "FLevel", "Fortgeschritten", &TOrder::Level, "Fortgeschritten"},
        OrderAssignCase{"ParticipantFirst", "participant", "Anna Maria Huber",
                        &TOrder::ParticipantFirstName, "Anna Maria"},
        OrderAssignCase{"ParticipantLast", "participant", "Anna Maria Huber",
                        &TOrder::ParticipantLastName, "Huber"},
        OrderAssignCase{"BirthdayLocal", "birthday", "01.02.2010", birthday, "2010-02-01"},
        OrderAssignCase{"BirthdayIsoIsNotLocal", "birthday", "2010-02-01", birthday, "none"},
        OrderAssignCase{"BirthdayEmpty", "birthday", "", birthday, "none"},
        OrderAssignCase{"UnknownElement", "price", "12", priceNoDiscount, "0"},
        OrderAssignCase{"NamesAreCaseSensitive", "Model", "12", modelNumber, "0"}),
    CaseName());

// Fixture for tests that call AssignValue outside the parameterised table; it only adds the tag
// context.
class OrderTest : public WithContext, public ::testing::Test {};

TEST_F(OrderTest, AddonPersonOfOneCharacterIsIgnored) {
    // Text of a single character leaves the earlier addon count of 5 unchanged, while two
    // characters such as "3 " are read, so the length decides before any digit is looked at.
    TOrder order;
    order.SetAddonPerson(5);
    order.AssignValue("FAddonPerson", "2", context_);
    EXPECT_EQ(order.AddonPerson(), 5);
    order.AssignValue("FAddonPerson", "'2'", context_);
    EXPECT_EQ(order.AddonPerson(), 5) << "the quotes go before the length is taken";
}

TEST_F(OrderTest, UnreadableAmountResetsTheField) {
    // Unlike the addon count, an amount that cannot be read does not keep the earlier 12,50; it
    // resets the field to a zero Currency.
    TOrder order;
    order.AssignValue("products_price_net", "12,50", context_);
    order.AssignValue("products_price_net", "", context_);
    EXPECT_EQ(order.PriceNoDiscount(), Currency());
}

// --- Construction, copy, Clear ----------------------------------------------------------------

TEST(Order, NewLineIsEmptyWithAParticipant) {
    // A new line has level and sport id 0, while Clear below sets both to -1, so a cleared line
    // and a new one differ in these two fields.
    const TOrder order;
    EXPECT_EQ(order.LevelId(), 0);
    EXPECT_EQ(order.SportId(), 0);
    EXPECT_EQ(order.Price(), Currency());
    EXPECT_EQ(order.Beginning(), std::nullopt);
    EXPECT_TRUE(order.AdditionalPersons().empty());
    EXPECT_EQ(order.CouponProduct(), nullptr);
    EXPECT_EQ(order.Participant().LastName(), "");
}

// Sets every setter to a value that differs from both the default and the cleared state, so the
// tests below can tell for each field whether Clear kept it and whether CreateFrom copied it. The
// product pointer comes from the caller so the stored address can be compared.
TOrder filledLine(const TCouponProduct* product) {
    TOrder order;
    order.SetAccountDate(Date{2026, 1, 2});
    order.SetAdditionalArtShop(3);
    order.SetAdditionalDataJson("{}");
    order.SetAdditionalDataJsonDetail("[]");
    order.SetAddonPerson(2);
    order.SetBarcode("BC1");
    order.SetBeginning(Date{2026, 2, 3});
    order.SetComment("Kommentar");
    order.SetCoupon(true);
    order.SetCustomerId(11);
    order.SetEarlyBirdDiscount(Currency::fromUnits(5));
    order.SetEventId("E1");
    order.SetFrom1("09:00");
    order.SetFrom2("13:00");
    order.SetInstructorId(21);
    order.SetIsPlatform(true);
    order.SetLevel("A");
    order.SetLevelId(4);
    order.SetLunch(true);
    order.SetMeetingPointId(31);
    order.SetMeetingTime("08:45");
    order.SetModelName("Skikurs");
    order.SetModelNumber(41);
    order.SetNumberDays(5);
    order.SetOrderCode("SO-1");
    order.SetOrderId(51);
    order.SetParticipantBodyHeight(170);
    order.SetParticipantBodyWeight(60);
    order.SetParticipantId(61);
    order.SetParticipantShoeSize(40);
    order.SetPartnerId(71);
    order.SetPaymentMethod("card");
    order.SetPaymentReference("PR");
    order.SetPrice(Currency::parse("99.9"));
    order.SetPriceAddonPerson(Currency::parse("20"));
    order.SetPriceNoDiscount(Currency::parse("120"));
    order.SetProductId(81);
    order.SetQuantity(2);
    order.SetQuantityDiscount(Currency::parse("3"));
    order.SetSepaReference("SEPA");
    order.SetShopId(91);
    order.SetSkidataIdentifications({"S1", "S2"});
    order.SetSkidataReferenceNr("REF");
    order.SetSport("Ski");
    order.SetSportId(6);
    order.SetTo1("12:00");
    order.SetTo2("16:00");
    order.SetUsedPaymentMethod("paypal");
    order.SetUuid("uuid-1");
    order.SetVoucherId(101);
    order.AddAdditionalPerson(111, "Schuhe: 38");
    order.SetIssuedCouponCode("ISSUED");
    order.SetUsedCouponCode("USED");
    order.SetCouponProduct(product);
    order.SetCouponType(2);
    order.SetRXWBarcode("RXW");
    return order;
}

TEST_F(OrderTest, ClearKeepsOnlyTheListedFields) {
    const TCouponProduct* product = someProduct();
    TOrder order = filledLine(product);
    // These calls fill fields that filledLine has no setter call for: the participant name, the
    // birthday and the lunch price. That lets the test check their reset as well.
    order.AssignValue("participant", "Anna Huber", context_);
    order.AssignValue("birthday", "01.02.2010", context_);
    order.AssignValue("lunch_price_net", "8", context_);
    order.Participant().SetLastName("Huber");

    order.Clear();

    // Kept.
    EXPECT_EQ(order.InstructorId(), 21);
    EXPECT_TRUE(order.IsPlatform());
    EXPECT_EQ(order.MeetingTime(), "08:45");
    EXPECT_EQ(order.SkidataIdentifications(), (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(order.SkidataReferenceNr(), "REF");
    EXPECT_EQ(order.RXWBarcode(), "RXW");
    EXPECT_EQ(order.IssuedCouponCode(), "ISSUED");
    EXPECT_EQ(order.UsedCouponCode(), "USED");
    EXPECT_EQ(order.CouponProduct(), product);
    EXPECT_EQ(order.CouponType(), 2);
    ASSERT_EQ(order.AdditionalPersons().size(), 1u);
    EXPECT_EQ(order.AdditionalPersons()[0].ParticipantId, 111);
    // Reset.
    EXPECT_EQ(order.LevelId(), -1);
    EXPECT_EQ(order.SportId(), -1);
    EXPECT_EQ(order.AccountDate(), std::nullopt);
    EXPECT_EQ(order.Beginning(), std::nullopt);
    EXPECT_EQ(order.ParticipantBirthday(), std::nullopt);
    EXPECT_EQ(order.AdditionalArtShop(), 0);
    EXPECT_EQ(order.AdditionalDataJson(), "");
    EXPECT_EQ(order.AdditionalDataJsonDetail(), "");
    EXPECT_EQ(order.AddonPerson(), 0);
    EXPECT_EQ(order.Barcode(), "");
    EXPECT_EQ(order.Comment(), "");
    EXPECT_FALSE(order.Coupon());
    EXPECT_EQ(order.CustomerId(), 0);
    EXPECT_EQ(order.EarlyBirdDiscount(), Currency());
    EXPECT_EQ(order.EventId(), "");
    EXPECT_EQ(order.From1(), "");
    EXPECT_EQ(order.From2(), "");
    EXPECT_EQ(order.Level(), "");
    EXPECT_FALSE(order.Lunch());
    EXPECT_EQ(order.MeetingPointId(), 0);
    EXPECT_EQ(order.ModelName(), "");
    EXPECT_EQ(order.ModelNumber(), 0);
    EXPECT_EQ(order.NumberDays(), 0);
    EXPECT_EQ(order.OrderCode(), "");
    EXPECT_EQ(order.OrderId(), 0);
    EXPECT_EQ(order.ParticipantBodyHeight(), 0);
    EXPECT_EQ(order.ParticipantBodyWeight(), 0);
    EXPECT_EQ(order.ParticipantFirstName(), "");
    EXPECT_EQ(order.ParticipantId(), 0);
    EXPECT_EQ(order.ParticipantLastName(), "");
    EXPECT_EQ(order.ParticipantShoeSize(), 0);
    EXPECT_EQ(order.PartnerId(), 0);
    EXPECT_EQ(order.PaymentMethod(), "");
    EXPECT_EQ(order.PaymentReference(), "");
    EXPECT_EQ(order.Price(), Currency());
    EXPECT_EQ(order.PriceAddonPerson(), Currency());
    EXPECT_EQ(order.PriceLunch(), Currency());
    EXPECT_EQ(order.PriceNoDiscount(), Currency());
    EXPECT_EQ(order.ProductId(), 0);
    EXPECT_EQ(order.Quantity(), 0);
    EXPECT_EQ(order.QuantityDiscount(), Currency());
    EXPECT_EQ(order.SepaReference(), "");
    EXPECT_EQ(order.ShopId(), 0);
    EXPECT_EQ(order.Sport(), "");
    EXPECT_EQ(order.To1(), "");
    EXPECT_EQ(order.To2(), "");
    EXPECT_EQ(order.UsedPaymentMethod(), "");
    EXPECT_EQ(order.Uuid(), "");
    EXPECT_EQ(order.VoucherId(), 0);
    // The participant is still there, and empty.
    EXPECT_EQ(order.Participant().LastName(), "");
    // Writing a first name and reading it back shows that the participant object behind
    // Participant() still accepts changes after Clear.
    order.Participant().SetFirstName("Eva");
    EXPECT_EQ(order.Participant().FirstName(), "Eva");
}

TEST(Order, ClearKeepsTheParticipantsOrganisationResolver) {
    TOrder order;
    // The resolver maps any customer to 17. After Clear, setting an organisation name still yields
    // 17 as the organisation id, so Clear resets the participant's data but keeps this callback.
    order.Participant().SetOrganisationResolver([](const TCustomer&) { return 17; });
    order.Clear();
    order.Participant().SetCustomerOrganisationName("ACME");
    EXPECT_EQ(order.Participant().CustomerOrganisationID(), 17);
}

TEST_F(OrderTest, CreateFromTakesOverOnlyTheListedFields) {
    // The source has every line field set plus participant data through its setters. Each
    // expectation below shows one field CreateFrom copies, and the block after "Not taken over"
    // shows those left at their defaults.
    TOrder source = filledLine(someProduct());
    source.AssignValue("participant", "Anna Huber", context_);
    source.AssignValue("birthday", "01.02.2010", context_);
    source.AssignValue("lunch_price_net", "8,5", context_);
    TCustomer& who = source.Participant();
    who.SetLastName("Huber");
    who.SetFirstName("Anna");
    who.SetStreet("Hauptstrasse 1");
    who.SetCity("Wien");
    who.SetZip("1010");
    who.SetCountry("AT");
    who.SetLanguage("de");
    who.SetPhone("+43 1");
    who.SetEMail("anna@example.test");
    who.SetAccommodation("Hotel Post");
    who.SetMobile("+43 664");
    who.SetTitle("Dr.");
    who.SetBirthday(Date{2010, 2, 1});

    // CreateFrom is static and returns a new line; the source is only read.
    const TOrder copy = TOrder::CreateFrom(source);

    EXPECT_EQ(copy.OrderId(), 51);
    EXPECT_EQ(copy.ProductId(), 81);
    EXPECT_EQ(copy.ModelNumber(), 41);
    EXPECT_EQ(copy.ModelName(), "Skikurs");
    EXPECT_EQ(copy.ParticipantLastName(), "Huber");
    EXPECT_EQ(copy.ParticipantFirstName(), "Anna");
    EXPECT_EQ(copy.Price(), Currency::parse("99.9"));
    EXPECT_EQ(copy.PriceNoDiscount(), Currency::parse("120"));
    EXPECT_EQ(copy.EarlyBirdDiscount(), Currency::fromUnits(5));
    EXPECT_EQ(copy.QuantityDiscount(), Currency::parse("3"));
    EXPECT_EQ(copy.Quantity(), 2);
    EXPECT_EQ(copy.Beginning(), (Date{2026, 2, 3}));
    EXPECT_EQ(copy.NumberDays(), 5);
    EXPECT_EQ(copy.AddonPerson(), 2);
    EXPECT_EQ(copy.PriceAddonPerson(), Currency::parse("20"));
    EXPECT_EQ(copy.Level(), "A");
    // The copy's ParticipantBirthday holds the date assigned through the "birthday" element, while
    // the copied participant's own Birthday stays empty further down.
    EXPECT_EQ(copy.ParticipantBirthday(), (Date{2010, 2, 1}));
    EXPECT_TRUE(copy.Lunch());
    EXPECT_EQ(copy.PriceLunch(), Currency::parse("8.5"));
    const TCustomer& to = copy.Participant();
    EXPECT_EQ(to.LastName(), "Huber");
    EXPECT_EQ(to.FirstName(), "Anna");
    EXPECT_EQ(to.Street(), "Hauptstrasse 1");
    EXPECT_EQ(to.City(), "Wien");
    EXPECT_EQ(to.Zip(), "1010");
    EXPECT_EQ(to.Country(), "AT");
    EXPECT_EQ(to.Language(), "de");
    EXPECT_EQ(to.Phone(), "+43 1");
    EXPECT_EQ(to.EMail(), "anna@example.test");
    EXPECT_EQ(to.Accommodation(), "Hotel Post");

    // Not taken over.
    EXPECT_EQ(to.Mobile(), "");
    EXPECT_EQ(to.Title(), "");
    EXPECT_EQ(to.Birthday(), std::nullopt);
    EXPECT_EQ(copy.ShopId(), 0);
    EXPECT_EQ(copy.Uuid(), "");
    EXPECT_EQ(copy.Barcode(), "");
    EXPECT_EQ(copy.OrderCode(), "");
    EXPECT_EQ(copy.CustomerId(), 0);
    EXPECT_EQ(copy.ParticipantId(), 0);
    EXPECT_EQ(copy.InstructorId(), 0);
    EXPECT_EQ(copy.RXWBarcode(), "");
    EXPECT_EQ(copy.CouponProduct(), nullptr);
    EXPECT_TRUE(copy.AdditionalPersons().empty());
    EXPECT_TRUE(copy.SkidataIdentifications().empty());
    // LevelId reads 0, the value of a new line, not the -1 of a cleared one.
    EXPECT_EQ(copy.LevelId(), 0);
}

TEST_F(OrderTest, CreateFromPassesTheParticipantThroughItsSetters) {
    TOrder source;
    // AssignValue on the participant stores the text "null" as given. CreateFrom copies through
    // the setters, which turn "null" into an empty last name, so here the copy differs from its
    // source.
    source.Participant().AssignValue("name", "null", context_);  // stored without the rules
    ASSERT_EQ(source.Participant().LastName(), "null");
    const TOrder copy = TOrder::CreateFrom(source);
    EXPECT_EQ(copy.Participant().LastName(), "");
}

TEST(Order, AddAdditionalPersonNeedsAPositiveId) {
    // Ids of zero or below are dropped without error. Any positive id is appended in call order,
    // and empty properties are accepted.
    TOrder order;
    order.AddAdditionalPerson(0, "nothing");
    order.AddAdditionalPerson(-3, "nothing");
    EXPECT_TRUE(order.AdditionalPersons().empty());
    order.AddAdditionalPerson(7, "Helm: ja");
    order.AddAdditionalPerson(8, "");
    ASSERT_EQ(order.AdditionalPersons().size(), 2u);
    EXPECT_EQ(order.AdditionalPersons()[0].ParticipantId, 7);
    EXPECT_EQ(order.AdditionalPersons()[0].AdditionalProperties, "Helm: ja");
    EXPECT_EQ(order.AdditionalPersons()[1].ParticipantId, 8);
}

TEST(Order, DatesThatMeanNotGivenBecomeEmpty) {
    TOrder order;
    // A zero date and a date with month 13 are both stored as an empty optional, so the getters
    // report them as absent rather than as a date.
    order.SetAccountDate(kZeroDate);
    order.SetBeginning(Date{2026, 13, 1});
    EXPECT_EQ(order.AccountDate(), std::nullopt);
    EXPECT_EQ(order.Beginning(), std::nullopt);
}

// --- TOrders ------------------------------------------------------------------------------------

std::unique_ptr<TOrder> lineWithShopId(std::int32_t shopId, std::string barcode = "") {
    // Builds a heap line with only the shop id and barcode set, the two fields the sorting tests
    // look at. The unique_ptr hands the line over to AddOrder.
    auto order = std::make_unique<TOrder>();
    order->SetShopId(shopId);
    order->SetBarcode(barcode);
    return order;
}

TEST(Orders, AddOrderReturnsTheIndexAndGetOrderChecksIt) {
    // AddOrder returns the new line's index, counting from 0. GetOrder throws std::out_of_range
    // for any index outside 0 to count minus 1, negative ones included. A null line throws
    // std::invalid_argument and leaves the count unchanged.
    TOrdersOV orders;
    EXPECT_EQ(orders.OrdersCount(), 0);
    EXPECT_EQ(orders.AddOrder(lineWithShopId(1)), 0);
    EXPECT_EQ(orders.AddOrder(lineWithShopId(2)), 1);
    EXPECT_EQ(orders.OrdersCount(), 2);
    EXPECT_EQ(orders.GetOrder(1).ShopId(), 2);
    EXPECT_THROW(orders.GetOrder(2), std::out_of_range);
    EXPECT_THROW(orders.GetOrder(-1), std::out_of_range);
    EXPECT_THROW(orders.AddOrder(nullptr), std::invalid_argument);
    EXPECT_EQ(orders.OrdersCount(), 2);
}

TEST(Orders, SortOrdersByShopId) {
    TOrders orders;
    for (const std::int32_t id : {7, 3, 5}) {
        orders.AddOrder(lineWithShopId(id));
    }
    // Sort orders lines by ascending shop id: 7, 3, 5 become 3, 5, 7.
    orders.Sort();
    EXPECT_EQ(orders.GetOrder(0).ShopId(), 3);
    EXPECT_EQ(orders.GetOrder(1).ShopId(), 5);
    EXPECT_EQ(orders.GetOrder(2).ShopId(), 7);
}

TEST(Orders, SortKeepsTheOrderOfEqualShopIdsAndTheLinesInPlace) {
    TOrders orders;
    orders.AddOrder(lineWithShopId(2, "first"));
    orders.AddOrder(lineWithShopId(1, "x"));
    orders.AddOrder(lineWithShopId(2, "second"));
    orders.AddOrder(lineWithShopId(2, "third"));
    // The reference is taken before 100 more lines are added and the list is sorted. The last
    // check requires the same object to be at index 2 afterwards, so neither growth nor Sort may
    // move or copy a line.
    TOrder& held = orders.GetOrder(2);
    for (int i = 0; i < 100; ++i) {
        orders.AddOrder(lineWithShopId(100 + i));
    }
    orders.Sort();
    // The three lines with shop id 2 keep their insertion order behind the single line with id 1,
    // so Sort must be stable.
    EXPECT_EQ(orders.GetOrder(1).Barcode(), "first");
    EXPECT_EQ(orders.GetOrder(2).Barcode(), "second");
    EXPECT_EQ(orders.GetOrder(3).Barcode(), "third");
    EXPECT_EQ(&held, &orders.GetOrder(2)) << "a line keeps its address";
}

TEST(Orders, OrdersOscHoldsTheCurrentOrderId) {
    TOrdersOSC orders;
    // A new TOrdersOSC has order id 0. Moving it into a std::unique_ptr<TOrders> shows it can be
    // owned and used through the base type.
    EXPECT_EQ(orders.OrderID(), 0);
    orders.SetOrderID(4711);
    EXPECT_EQ(orders.OrderID(), 4711);
    std::unique_ptr<TOrders> base = std::make_unique<TOrdersOSC>(std::move(orders));
    EXPECT_EQ(base->OrdersCount(), 0);
}

TEST(Vermittler, UnknownPartnerIsZero) {
    // A default TVermittler has id and id type 0 and an empty type. The three-argument constructor
    // takes id, id type and type in that order.
    const TVermittler none;
    EXPECT_EQ(none.Id(), 0);
    EXPECT_EQ(none.IdTyp(), 0);
    EXPECT_EQ(none.Typ(), "");
    const TVermittler partner(5, 9, "VP");
    EXPECT_EQ(partner.Id(), 5);
    EXPECT_EQ(partner.IdTyp(), 9);
    EXPECT_EQ(partner.Typ(), "VP");
}

TEST(PlatformInstructor, NamesAreTrimmedAndCut) {
    TPlatformInstructor instructor;
    // Names are trimmed of surrounding spaces and cut to 50 characters, so 60 become 50. The text
    // "null" becomes empty, the same rule the participant setters apply in CreateFrom.
    instructor.SetFirstName("  Toni ");
    instructor.SetLastName(std::string(60, 's'));
    EXPECT_EQ(instructor.FirstName(), "Toni");
    EXPECT_EQ(instructor.LastName(), std::string(50, 's'));
    instructor.SetFirstName("null");
    EXPECT_EQ(instructor.FirstName(), "");
}

}  // namespace
}  // namespace ov
