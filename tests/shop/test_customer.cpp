#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "booking/order_records.h"
#include "core/clock.h"
#include "core/locale.h"
#include "support/case_name.h"

namespace ov {
namespace {

using db::Date;

using ov::test::CaseName;

class WithContext {
protected:
    FormatSettings formats_;
    FixedClock clock_{LocalDateTime{Date{2026, 3, 15}, {}}};
    TagContext context_{formats_, clock_};
};

// --- Text properties ------------------------------------------------------------------------

struct TextPropertyCase {
    const char* name;
    std::function<void(TCustomer&, std::string_view)> set;
    std::function<std::string(const TCustomer&)> get;
    std::size_t width;  // 0: taken as it stands
};

void PrintTo(const TextPropertyCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<TextPropertyCase>& textProperties() {
    static const std::vector<TextPropertyCase> cases = {
        {"Accommodation", &TCustomer::SetAccommodation, &TCustomer::Accommodation, 255},
        {"City", &TCustomer::SetCity, &TCustomer::City, 50},
        {"Country", &TCustomer::SetCountry, &TCustomer::Country, 3},
        {"EMail", &TCustomer::SetEMail, &TCustomer::EMail, 60},
        {"FirstName", &TCustomer::SetFirstName, &TCustomer::FirstName, 50},
        {"Language", &TCustomer::SetLanguage, &TCustomer::Language, 2},
        {"LastName", &TCustomer::SetLastName, &TCustomer::LastName, 50},
        {"Mobile", &TCustomer::SetMobile, &TCustomer::Mobile, 50},
        {"Phone", &TCustomer::SetPhone, &TCustomer::Phone, 50},
        {"Street", &TCustomer::SetStreet, &TCustomer::Street, 100},
        {"Title", &TCustomer::SetTitle, &TCustomer::Title, 255},
        {"Zip", &TCustomer::SetZip, &TCustomer::Zip, 10},
        {"TaxNumber", &TCustomer::SetTaxNumber, &TCustomer::TaxNumber, 64},
        {"Sex", &TCustomer::SetSex, &TCustomer::Sex, 0},
        {"AdditionalProperties", &TCustomer::SetAdditionalProperties,
         &TCustomer::AdditionalProperties, 0},
        {"LangProfilStr", &TCustomer::SetLangProfilStr, &TCustomer::LangProfilStr, 0},
    };
    return cases;
}

class CustomerTextProperty : public ::testing::TestWithParam<TextPropertyCase> {};

TEST_P(CustomerTextProperty, TrimsAndCutsToItsColumn) {
    const TextPropertyCase& c = GetParam();
    TCustomer customer;
    if (c.width == 0) {
        c.set(customer, " null ");
        EXPECT_EQ(c.get(customer), " null ") << "plain properties take the text as it stands";
        return;
    }
    c.set(customer, "  " + std::string(c.width + 7, 'x') + "  ");
    EXPECT_EQ(c.get(customer), std::string(c.width, 'x'));
    c.set(customer, std::string(c.width, 'y'));
    EXPECT_EQ(c.get(customer), std::string(c.width, 'y')) << "a text of exactly the width stays";
    c.set(customer, "\tnull  ");
    EXPECT_EQ(c.get(customer), "");
    c.set(customer, "NULL");
    EXPECT_EQ(c.get(customer), std::string("NULL").substr(0, c.width));
}

INSTANTIATE_TEST_SUITE_P(Properties, CustomerTextProperty, ::testing::ValuesIn(textProperties()),
                         CaseName());

TEST(Customer, DatesThatMeanNotGivenBecomeEmpty) {
    TCustomer customer;
    customer.SetBirthday(Date{2010, 2, 1});
    EXPECT_EQ(customer.Birthday(), (Date{2010, 2, 1}));
    customer.SetBirthday(kZeroDate);
    EXPECT_EQ(customer.Birthday(), std::nullopt);
    customer.SetBirthday(Date{2010, 2, 30});
    EXPECT_EQ(customer.Birthday(), std::nullopt);
}

// --- Clear ----------------------------------------------------------------------------------

TEST(Customer, ClearEmptiesEveryPersonFieldAndAcceptsAdvertising) {
    TCustomer customer;
    for (const TextPropertyCase& c : textProperties()) {
        c.set(customer, "v");
    }
    customer.SetBirthday(Date{1990, 5, 6});
    customer.SetWeight(72.5);
    customer.SetHeight(180);
    customer.SetShoeSize(42.5);
    customer.SetLangProfilKey(7);
    customer.SetCustomerOrganisationName("ACME");
    customer.SetCustomerOrganisationID(12);
    customer.SetWerbung(false);

    customer.Clear();

    for (const TextPropertyCase& c : textProperties()) {
        EXPECT_EQ(c.get(customer), "") << c.name;
    }
    EXPECT_EQ(customer.Birthday(), std::nullopt);
    EXPECT_EQ(customer.Weight(), 0);
    EXPECT_EQ(customer.Height(), 0);
    EXPECT_EQ(customer.ShoeSize(), 0);
    EXPECT_EQ(customer.LangProfilKey(), 0);
    EXPECT_EQ(customer.CustomerOrganisationID(), 0);
    EXPECT_EQ(customer.CustomerOrganisationName(), "");
    EXPECT_TRUE(customer.Werbung());
}

TEST(Customer, ANewRecordDoesNotAcceptAdvertisingUntilCleared) {
    TCustomer customer;
    EXPECT_FALSE(customer.Werbung());
    customer.Clear();
    EXPECT_TRUE(customer.Werbung());
}

// The batch reuses one customer record for every booking: a tax number must not pass from one
// customer to the next.
TEST(Customer, ClearedRecordDoesNotPassATaxNumberOn) {
    TCustomer customer;
    customer.Clear();
    customer.SetTaxNumber("ATU12345678");
    customer.Clear();
    EXPECT_EQ(customer.TaxNumber(), "");
}

// --- Organisation ---------------------------------------------------------------------------

TEST(CustomerOrganisation, NameIsWriteOnceUntilCleared) {
    TCustomer customer;
    customer.SetCustomerOrganisationName("Erste GmbH");
    customer.SetCustomerOrganisationName("Zweite AG");
    EXPECT_EQ(customer.CustomerOrganisationName(), "Erste GmbH");
    customer.Clear();
    customer.SetCustomerOrganisationName("Zweite AG");
    EXPECT_EQ(customer.CustomerOrganisationName(), "Zweite AG");
}

TEST(CustomerOrganisation, EmptyNameChangesNothingAndNameIsNotTrimmed) {
    TCustomer customer;
    customer.SetCustomerOrganisationName("");
    EXPECT_EQ(customer.CustomerOrganisationName(), "");
    customer.SetCustomerOrganisationName("  ACME  ");
    EXPECT_EQ(customer.CustomerOrganisationName(), "  ACME  ");
    customer.SetCustomerOrganisationName("");
    EXPECT_EQ(customer.CustomerOrganisationName(), "  ACME  ");
}

TEST(CustomerOrganisation, OnlyIdZeroEmptiesTheName) {
    TCustomer customer;
    customer.SetCustomerOrganisationName("ACME");
    customer.SetCustomerOrganisationID(5);
    EXPECT_EQ(customer.CustomerOrganisationName(), "ACME");
    customer.SetCustomerOrganisationID(-1);
    EXPECT_EQ(customer.CustomerOrganisationName(), "ACME");
    customer.SetCustomerOrganisationID(0);
    EXPECT_EQ(customer.CustomerOrganisationName(), "");
}

TEST(CustomerOrganisation, ResolvedOnceWhenTheNameIsTaken) {
    TCustomer customer;
    customer.SetLastName("Muster");
    std::vector<std::string> calls;
    customer.SetOrganisationResolver([&calls](const TCustomer& who) {
        calls.push_back(who.CustomerOrganisationName() + "/" + who.LastName());
        return 42;
    });
    customer.SetCustomerOrganisationName("ACME");
    customer.SetCustomerOrganisationName("Other");
    EXPECT_EQ(calls, std::vector<std::string>{"ACME/Muster"});
    EXPECT_EQ(customer.CustomerOrganisationID(), 42);
}

TEST(CustomerOrganisation, NameStaysWhenNoOrganisationIsFound) {
    TCustomer customer;
    int calls = 0;
    customer.SetOrganisationResolver([&calls](const TCustomer&) {
        ++calls;
        return 0;
    });
    customer.SetCustomerOrganisationName("Neu GmbH");
    EXPECT_EQ(customer.CustomerOrganisationID(), 0);
    EXPECT_EQ(customer.CustomerOrganisationName(), "Neu GmbH");
    customer.SetCustomerOrganisationName("Neu GmbH");
    EXPECT_EQ(calls, 1) << "a second assignment must not resolve (and insert) again";
}

TEST(CustomerOrganisation, ResolverSurvivesClear) {
    TCustomer customer;
    customer.SetOrganisationResolver([](const TCustomer&) { return 9; });
    customer.Clear();
    customer.SetCustomerOrganisationName("ACME");
    EXPECT_EQ(customer.CustomerOrganisationID(), 9);
}

// --- HandleMarketingAgreement ---------------------------------------------------------------

struct MarketingCase {
    const char* name;
    std::string text;
    bool defaultValue;
    bool expected;
};

void PrintTo(const MarketingCase& c, std::ostream* os) {
    *os << c.name;
}

class MarketingAgreement : public ::testing::TestWithParam<MarketingCase> {};

TEST_P(MarketingAgreement, Decides) {
    const MarketingCase& c = GetParam();
    for (const bool before : {false, true}) {
        TCustomer customer;
        customer.SetWerbung(before);
        customer.HandleMarketingAgreement(c.text, c.defaultValue);
        EXPECT_EQ(customer.Werbung(), c.expected) << "Werbung before: " << before;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MarketingAgreement,
                         ::testing::Values(MarketingCase{"UpperTrue", "TRUE", false, true},
                                           MarketingCase{"LowerTrue", "true", false, true},
                                           MarketingCase{"MixedFalse", "False", true, false},
                                           MarketingCase{"YesIsDefaultFalse", "yes", false, false},
                                           MarketingCase{"YesIsDefaultTrue", "yes", true, true},
                                           MarketingCase{"EmptyIsDefault", "", true, true},
                                           MarketingCase{"OneIsDefault", "1", false, false},
                                           MarketingCase{"BlankBeforeIsDefault", " true", false,
                                                         false}),
                         CaseName());

// --- AssignValue ----------------------------------------------------------------------------

struct AssignCase {
    const char* name;
    std::string ident;
    std::string content;
    std::function<std::string(const TCustomer&)> get;
    std::string expected;
};

void PrintTo(const AssignCase& c, std::ostream* os) {
    *os << c.name;
}

class CustomerAssignValue : public WithContext, public ::testing::TestWithParam<AssignCase> {};

TEST_P(CustomerAssignValue, FillsTheField) {
    const AssignCase& c = GetParam();
    TCustomer customer;
    customer.AssignValue(c.ident, c.content, context_);
    EXPECT_EQ(c.get(customer), c.expected);
}

const std::string k60 = std::string(60, 's');

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomerAssignValue,
    ::testing::Values(
        AssignCase{"StreetFirstFifty", "Street", k60, &TCustomer::Street, std::string(50, 's')},
        AssignCase{"CityFirstFortyFive", "City", k60, &TCustomer::City, std::string(45, 's')},
        AssignCase{"ZipFirstTen", "Zip", "1234567890123", &TCustomer::Zip, "1234567890"},
        AssignCase{"CountryByItsSetter", "Country", " AUT1 ", &TCustomer::Country, "AUT"},
        AssignCase{"PhoneFirstForty", "Phone", k60, &TCustomer::Phone, std::string(40, 's')},
        AssignCase{"MobileFirstForty", "Mobile", k60, &TCustomer::Mobile, std::string(40, 's')},
        AssignCase{"SexFirstCharacter", "Sex", "Weiblich", &TCustomer::Sex, "W"},
        AssignCase{"SexFirstCharacterUmlaut", "Sex", "Ärger", &TCustomer::Sex, "Ä"},
        AssignCase{"EMailFirstSixty", "EMail", k60 + "@x.test", &TCustomer::EMail, k60},
        AssignCase{"AccommodationFirstFifty", "accomodation", k60, &TCustomer::Accommodation,
                   std::string(50, 's')},
        // Cut first, then trimmed: leading blanks count against the fifty.
        AssignCase{"CutBeforeTrim", "Street", std::string(45, ' ') + "Hauptstrasse 1",
                   &TCustomer::Street, "Haupt"},
        AssignCase{"SingleQuotesRemoved", "City", "'Wien'", &TCustomer::City, "Wien"},
        AssignCase{"DoubleQuotesRemoved", "City", "\"Wien\"", &TCustomer::City, "Wien"},
        AssignCase{"OnlyOnePairRemoved", "City", "''Wien''", &TCustomer::City, "'Wien'"},
        AssignCase{"MismatchedQuotesStay", "City", "'Wien\"", &TCustomer::City, "'Wien\""},
        AssignCase{"LoneQuoteStays", "City", "'", &TCustomer::City, "'"},
        AssignCase{"EmptyQuotes", "City", "''", &TCustomer::City, ""},
        AssignCase{"QuotedNull", "City", "\"null\"", &TCustomer::City, ""},
        AssignCase{"NameFirstName", "name", "Anna Maria Huber", &TCustomer::FirstName,
                   "Anna Maria"},
        AssignCase{"NameLastName", "name", "Anna Maria Huber", &TCustomer::LastName, "Huber"},
        // The split name bypasses the setter, so "null" stays a name here.
        AssignCase{"NameBypassesSetter", "name", "null", &TCustomer::LastName, "null"},
        AssignCase{"FirmaIsOrganisation", "firma", "'ACME'", &TCustomer::CustomerOrganisationName,
                   "ACME"},
        AssignCase{"NamesAreCaseSensitive", "city", "Wien", &TCustomer::City, ""},
        AssignCase{"AccommodationSpelledRight", "accommodation", "Hotel", &TCustomer::Accommodation,
                   ""}),
    CaseName());

}  // namespace
}  // namespace ov
