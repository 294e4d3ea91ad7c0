// The OSC order document read without the database, and the price steps of its lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/locale.h"
#include "shop/orders_osc.h"
#include "support/case_name.h"

namespace ov {
namespace {

using db::Currency;

// Lets the price cases be written as decimal text.
Currency C(const char* text) {
    return Currency::parse(text);
}

struct OscDocumentTest : testing::Test {
    FormatSettings formats;
    FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 0}}};
    // Built from formats and clock, which are declared above it and so are initialised first.
    TagContext context{formats, clock};
    TOrdersOSC batch;

    // Every call reads into the same batch member.
    OscDocumentInfo read(const std::string& xml) { return ReadOscDocument(xml, context, batch); }
};

// Two orders with three lines. The first order's two products share its customer and the comment
// that stands after them; the second order has one line and a sparse customer.
constexpr const char* kTwoOrders = R"(<?xml version="1.0" encoding="UTF-8"?>
<pending>
  <order id="77">
    <customer>
      <name>Maria Gruber</name>
      <Street>  Dorfstraße 7 </Street>
      <City>Sonnberg</City>
      <Zip>6384</Zip>
      <Country>AT</Country>
      <Phone>+43 660 1234567</Phone>
      <Mobile>+43 660 7654321</Mobile>
      <Sex>W</Sex>
      <EMail>maria@example.org</EMail>
      <accomodation>Hotel Post</accomodation>
    </customer>
    <product id="5">
      <model>1</model>
      <name>Kinderskikurs</name>
      <products_price_net>12,50</products_price_net>
      <earlybird_discount>10</earlybird_discount>
      <quantity_discount>kein</quantity_discount>
      <FQuantity>1</FQuantity>
      <FBeginning>27.12.2026</FBeginning>
      <FAddonPerson>2 Personen</FAddonPerson>
      <addonPerson_price_net>5.5</addonPerson_price_net>
      <FLevel>Anfänger</FLevel>
      <participant>Lena  Marie Gruber</participant>
      <birthday>29.02.2016</birthday>
      <lunch_price_net>8</lunch_price_net>
      <lunch/>
    </product>
    <product>
      <model>3</model>
      <name><![CDATA[Snowboard & Spaß]]></name>
      <participant>Paul Gruber</participant>
    </product>
    <comment>Bitte &amp; danke</comment>
  </order>
  <order id="78">
    <customer><name>Huber</name><City>Wien</City></customer>
    <product id="9"><model>2</model><participant>Max Huber</participant></product>
  </order>
</pending>
)";

TEST_F(OscDocumentTest, ReadsOrdersCustomersAndLines) {
    const OscDocumentInfo info = read(kTwoOrders);
    EXPECT_EQ(info.orders, 2);
    EXPECT_EQ(info.products, 3);
    ASSERT_EQ(batch.OrdersCount(), 3);

    const TOrder& first = batch.GetOrder(0);
    EXPECT_EQ(first.OrderId(), 77);
    EXPECT_EQ(first.ProductId(), 5);
    EXPECT_EQ(first.ModelNumber(), 1);
    EXPECT_EQ(first.ModelName(), "Kinderskikurs");
    // With a decimal comma, 12,50 reads as 12.5.
    EXPECT_EQ(first.PriceNoDiscount(), C("12.5")) << "decimal comma";
    EXPECT_EQ(first.EarlyBirdDiscount(), C("10"));
    // A price text without digits reads as zero.
    EXPECT_EQ(first.QuantityDiscount(), Currency{}) << "no digits";
    EXPECT_EQ(first.Beginning(), (db::Date{2026, 12, 27}));
    // The count comes from the leading digits of "2 Personen".
    EXPECT_EQ(first.AddonPerson(), 2);
    EXPECT_EQ(first.PriceAddonPerson(), C("5.5"));
    EXPECT_EQ(first.Level(), "Anfänger");
    EXPECT_EQ(first.ParticipantBirthday(), (db::Date{2016, 2, 29}));
    EXPECT_EQ(first.PriceLunch(), C("8"));
    // An empty lunch element is enough to set Lunch.
    EXPECT_TRUE(first.Lunch());
    EXPECT_EQ(first.Comment(), "Bitte & danke");
    // The participant: names from the line, address and contact from the customer.
    const TCustomer& p = first.Participant();
    // The participant text is split at its last space, so the first name keeps the inner double
    // space.
    EXPECT_EQ(p.FirstName(), "Lena  Marie");
    EXPECT_EQ(p.LastName(), "Gruber");
    // The customer's street is trimmed of its padding.
    EXPECT_EQ(p.Street(), "Dorfstraße 7");
    EXPECT_EQ(p.City(), "Sonnberg");
    EXPECT_EQ(p.Zip(), "6384");
    EXPECT_EQ(p.Country(), "AT");
    EXPECT_EQ(p.Phone(), "+43 660 1234567");
    EXPECT_EQ(p.Mobile(), "+43 660 7654321");
    EXPECT_EQ(p.Sex(), "W");
    EXPECT_EQ(p.EMail(), "maria@example.org");
    EXPECT_EQ(p.Accommodation(), "Hotel Post");

    const TOrder& second = batch.GetOrder(1);
    EXPECT_EQ(second.ProductId(), 0) << "a product without id";
    EXPECT_EQ(second.ModelName(), "Snowboard & Spaß");
    EXPECT_FALSE(second.Lunch());
    EXPECT_EQ(second.Comment(), "Bitte & danke") << "the comment after the lines counts too";
    EXPECT_EQ(second.Participant().City(), "Sonnberg");

    const TOrder& third = batch.GetOrder(2);
    EXPECT_EQ(third.OrderId(), 78);
    EXPECT_EQ(third.Comment(), "") << "an order without comment";
    EXPECT_EQ(third.Participant().City(), "Wien");
    EXPECT_EQ(third.Participant().Street(), "") << "the customer record was cleared";
    // Customer() holds the customer read last.
    EXPECT_EQ(batch.Customer().LastName(), "Huber");
}

TEST_F(OscDocumentTest, StructureNamesIgnoreCaseContentNamesDoNot) {
    // Structural elements match in any letter case, while field elements must match exactly.
    // <city> and <Model> are therefore ignored, leaving City Linz and model 2.
    read(R"(<X><ORDER id="3"><Customer><City>Linz</City><city>Graz</city></Customer>
            <PRODUCT id="4"><Model>9</Model><model>2</model><LUNCH/></PRODUCT>
            <COMMENT>Hallo</COMMENT></ORDER></X>)");
    ASSERT_EQ(batch.OrdersCount(), 1);
    const TOrder& line = batch.GetOrder(0);
    EXPECT_EQ(line.OrderId(), 3);
    EXPECT_EQ(line.ProductId(), 4);
    EXPECT_EQ(line.ModelNumber(), 2);
    EXPECT_TRUE(line.Lunch());
    EXPECT_EQ(line.Comment(), "Hallo");
    EXPECT_EQ(line.Participant().City(), "Linz");
}

TEST_F(OscDocumentTest, OrderIdsAndTheirAttributes) {
    // The id attribute is found wherever it stands among the attributes. An id that is missing,
    // holds a comma or is not a whole number gives 0, and padding around digits is accepted.
    read(R"(<o>
        <order><product><model>1</model></product></order>
        <order date="2026-12-01" id="41"><product><model>1</model></product></order>
        <order id="7,5"><product><model>1</model></product></order>
        <order id=" 12 "><product id="x"><model>1</model></product></order>
      </o>)");
    ASSERT_EQ(batch.OrdersCount(), 4);
    EXPECT_EQ(batch.GetOrder(0).OrderId(), 0) << "no id";
    EXPECT_EQ(batch.GetOrder(1).OrderId(), 41) << "the id is found wherever it stands";
    EXPECT_EQ(batch.GetOrder(2).OrderId(), 0) << "decimal comma: no whole number";
    EXPECT_EQ(batch.GetOrder(3).OrderId(), 12);
    EXPECT_EQ(batch.GetOrder(3).ProductId(), 0);
}

TEST_F(OscDocumentTest, CommentsAreCutAndStayWithTheirOrder) {
    const std::string longComment(300, 'k');
    read("<o><order id=\"1\"><product><model>1</model></product><comment>" + longComment +
         "</comment></order><order id=\"2\"><product><model>1</model></product></order></o>");
    ASSERT_EQ(batch.OrdersCount(), 2);
    // The comment is cut to its first 250 characters.
    EXPECT_EQ(batch.GetOrder(0).Comment(), std::string(250, 'k'));
    EXPECT_EQ(batch.GetOrder(1).Comment(), "");
}

TEST_F(OscDocumentTest, AnEmptyAnswerHoldsNoOrders) {
    // Empty or whitespace-only input counts as zero orders rather than as a malformed document.
    for (const char* text : {"", "  \r\n"}) {
        const OscDocumentInfo info = read(text);
        EXPECT_EQ(info.orders, 0);
        EXPECT_EQ(batch.OrdersCount(), 0);
    }
}

TEST_F(OscDocumentTest, OrganisationsAreCollectedForTheLookup) {
    const OscDocumentInfo info = read(
        R"(<o><order id="1"><customer><name>A B</name><firma>Alpin GmbH</firma></customer>
           <product><model>1</model></product></order>
           <order id="2"><customer><name>C D</name></customer></order></o>)");
    // Only customers with a firma element are collected; the second order's customer has none.
    ASSERT_EQ(info.organisationCustomers.size(), 1u);
    EXPECT_EQ(info.organisationCustomers[0].CustomerOrganisationName(), "Alpin GmbH");
    EXPECT_EQ(info.organisationCustomers[0].LastName(), "B");
    EXPECT_EQ(info.organisationCustomers[0].CustomerOrganisationID(), 0) << "not resolved here";
}

// Nothing outside the document may be read into it.
TEST_F(OscDocumentTest, EntitiesAreNotExpanded) {
    // Neither the external nor the internal entity is replaced by text, so both fields read as
    // empty.
    read(R"(<?xml version="1.0"?>
<!DOCTYPE o [<!ENTITY secret SYSTEM "file:///etc/hostname"><!ENTITY word "Wort">]>
<o><order id="1"><product><model>1</model><FLevel>&secret;</FLevel><name>&word;</name>
</product></order></o>)");
    ASSERT_EQ(batch.OrdersCount(), 1);
    EXPECT_EQ(batch.GetOrder(0).Level(), "");
    EXPECT_EQ(batch.GetOrder(0).ModelName(), "");
}

struct BadDocument {
    const char* name;
    std::string text;
};

class OscBadDocument : public testing::TestWithParam<BadDocument> {};

TEST_P(OscBadDocument, IsRefused) {
    FormatSettings formats;
    FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 0}}};
    TOrdersOSC batch;
    try {
        // Each case must throw OscDocumentError with "not well-formed" in its message. An
        // exception of any other type escapes the catch and fails the test.
        ReadOscDocument(GetParam().text, TagContext{formats, clock}, batch);
        FAIL() << "accepted";
    } catch (const OscDocumentError& e) {
        EXPECT_NE(std::string(e.what()).find("not well-formed"), std::string::npos) << e.what();
    }
}

// Without an encoding declaration the Latin-1 bytes are read as UTF-8, where they are invalid. The
// truncated case cuts kTwoOrders after 400 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, OscBadDocument,
    testing::Values(BadDocument{"Unclosed", "<o><order id=\"1\"><product></order></o>"},
                    BadDocument{"NotXml", "Fatal error: Call to undefined function"},
                    BadDocument{"HtmlPage", "<html><body><p>Error<br></body></html>"},
                    BadDocument{"UndefinedEntity", "<o><order id=\"1\">&nbsp;</order></o>"},
                    BadDocument{"TwoRoots", "<o></o><o></o>"},
                    BadDocument{"Latin1WithoutDeclaration",
                                "<o><order id=\"1\"><comment>Gr\xfc\xdf"
                                "e</comment></order></o>"},
                    BadDocument{"TruncatedTransfer", std::string(kTwoOrders).substr(0, 400)}),
    test::CaseName());

TEST(OscDocument, DeclaredEncodingsAreConverted) {
    FormatSettings formats;
    FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 0}}};
    TOrdersOSC batch;
    // With an ISO-8859-1 declaration the same bytes are converted and read back as UTF-8 text.
    ReadOscDocument(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><o><order id=\"1\"><product>"
        "<name>Gr\xfc\xdf"
        "e</name></product></order></o>",
        TagContext{formats, clock}, batch);
    ASSERT_EQ(batch.OrdersCount(), 1);
    EXPECT_EQ(batch.GetOrder(0).ModelName(), "Grüße");
}

// The first four prices and percents are the inputs: net price, net add-on, VAT percent and the
// two discount percents. The last three are the expected gross price before discount, the final
// price and the gross add-on.
struct PriceCase {
    const char* name;
    const char* net;
    const char* addon;
    const char* vat;
    const char* earlyBird;
    const char* quantity;
    const char* priceNoDiscount;
    const char* price;
    const char* addonGross;
};

class OscPrices : public testing::TestWithParam<PriceCase> {};

TEST_P(OscPrices, FollowTheSteps) {
    const PriceCase& c = GetParam();
    TOrder line;
    line.SetPriceNoDiscount(C(c.net));
    line.SetPriceAddonPerson(C(c.addon));
    line.SetEarlyBirdDiscount(C(c.earlyBird));
    line.SetQuantityDiscount(C(c.quantity));
    // Rewrites the line's prices in place from the given VAT percent.
    ApplyOscPrices(line, C(c.vat));
    EXPECT_EQ(line.PriceNoDiscount(), C(c.priceNoDiscount));
    EXPECT_EQ(line.Price(), C(c.price));
    EXPECT_EQ(line.PriceAddonPerson(), C(c.addonGross));
}

// Net price plus add-on is grossed up by the VAT. Each discount is then applied in turn and
// rounded to four decimals, ties to even, and negative discounts are ignored. The add-on is also
// returned gross on its own: 10 at 20 % gives 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, OscPrices,
    testing::Values(
        // 100 + 10 net at 20 %: 132; less 10 % and then 5 %: 118.8, then 112.86.
        PriceCase{"ExampleWithBothDiscounts", "100", "10", "20", "10", "5", "132", "112.86", "12"},
        PriceCase{"NoDiscounts", "50", "0", "10", "0", "0", "55", "55", "0"},
        PriceCase{"NegativeDiscountsAreIgnored", "50", "0", "10", "-10", "-1", "55", "55", "0"},
        // 0.0001 × 1.5 = 0.00015 rounds up to the even 0.0002; 0.0003 × 1.5 = 0.00045 down
        // to the even 0.0004; each product is rounded before the sum.
        PriceCase{"TieRoundsUpToEven", "0.0001", "0", "50", "0", "0", "0.0002", "0.0002", "0"},
        PriceCase{"TieRoundsDownToEven", "0.0003", "0.0003", "50", "0", "0", "0.0008", "0.0008",
                  "0.0004"},
        // 0.0003 less 50 % is 0.00015 -> 0.0002, less 10 % 0.00018 -> 0.0002; both discounts
        // at once would give 0.000135 -> 0.0001.
        PriceCase{"EachStepIsRounded", "0.0003", "0", "0", "50", "10", "0.0003", "0.0002", "0"},
        PriceCase{"ZeroVat", "19.99", "0", "0", "0", "0", "19.99", "19.99", "0"}),
    test::CaseName());

TEST(OscPricesRange, BeyondTheCurrencyRangeIsAnError) {
    TOrder line;
    // Nine tenths of the int64 maximum no longer fits once 20 % VAT is added.
    line.SetPriceNoDiscount(Currency::fromRaw(std::numeric_limits<std::int64_t>::max() / 10 * 9));
    EXPECT_THROW(ApplyOscPrices(line, C("20")), std::overflow_error);
    // Each part fits with VAT, their sum does not.
    TOrder sum;
    sum.SetPriceNoDiscount(Currency::fromRaw(std::numeric_limits<std::int64_t>::max() / 2));
    sum.SetPriceAddonPerson(Currency::fromRaw(std::numeric_limits<std::int64_t>::max() / 2));
    // Each half grosses up to 0.6 of the maximum, which fits, but their sum of 1.2 does not.
    EXPECT_THROW(ApplyOscPrices(sum, C("20")), std::overflow_error);
}

}  // namespace
}  // namespace ov
