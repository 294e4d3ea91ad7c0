/*
 * Tests ParticipantStorage against a school database fixture. Each test gets a Tdm_data connected
 * to the "ski" database, plus a second connection, `check`, which seeds rows with committed
 * inserts and reads cells back. The fixture records the demo row counts before the test writes, so
 * `added` measures only the test's own rows. The tests cover finding a person again, insert versus
 * update, organisations, groups and families, meeting points, instructors, and how each call
 * reports a failed statement.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "booking/participant_storage.h"
#include "core/datamod.h"
#include "core/db/database.h"
#include "support/db_cell.h"
#include "support/school_db.h"

namespace ov {
namespace {

using db::Date;

// Members are initialised in declaration order, so `dir` has to come before `dm`, which is built
// from `dir.path()`.
struct StorageTest : testing::Test {
    test::SchoolDb db;
    test::TempDir dir;
    // Collects the messages that dm reports; several tests require it to stay empty.
    RecordingMessageSink sink;
    Tdm_data dm{dir.path()};
    std::unique_ptr<db::Connection> check;  // a second attachment sees only committed rows
    // Row counts per table taken in SetUp, before the test writes anything, so `added` subtracts
    // the demo data.
    std::map<std::string, std::int64_t> demoRows;

    // The order is needed: dm is configured from the test database before connecting, and `check`
    // is created only once the connection exists. If ConnectDB fails, the ASSERT ends the test and
    // prints lastConnectError.
    void SetUp() override {
        db.configure(dm);
        dm.setMessageSink(sink);
        ASSERT_TRUE(dm.ConnectDB("ski")) << dm.lastConnectError();
        check = dm.CreateDefaultConnection();
        // Only these four tables have a baseline, so calling `added` on any other table throws
        // from map::at.
        for (const char* table : {"teilnehmer", "firma", "skilehrer", "treffpunkt"}) {
            demoRows[table] = count(table);
        }
    }

    // Inserts a person directly; `ageMinutes` back-dates its creation time.
    std::int32_t person(const std::string& last, const std::string& first,
                        std::optional<Date> birthday = std::nullopt, const std::string& street = {},
                        const std::string& zip = {}, const std::string& city = {},
                        int ageMinutes = 5, std::optional<std::int32_t> firma = std::nullopt) {
        // The row is written and committed on `check`, so the storage's own connection sees it.
        // cre_date_time is set relative to now. The default age of 5 gives a row created five
        // minutes ago, and 0 gives one created just now. The find tests use this to tell recent
        // namesakes from older ones.
        db::Query q(*check);
        q.setSql(
            "INSERT INTO teilnehmer (nname, vname, gebdat, adresse, plz, ort, firma, "
            "cre_date_time) VALUES (:n, :v, :g, :a, :p, :o, :f, "
            "DATEADD(:age MINUTE TO CURRENT_TIMESTAMP)) RETURNING tn_id");
        q.set("n", last).set("v", first).set("g", birthday).set("a", street).set("p", zip);
        // The age is negated so that DATEADD moves the creation time into the past. For example,
        // ageMinutes 5 becomes -5 minutes.
        q.set("o", city).set("f", firma).set("age", -ageMinutes);
        q.execute();
        // RETURNING makes the new tn_id the first field of the result; it is read before the
        // commit.
        const int id = q.field(0u).asInt();
        q.transaction().commit();
        return id;
    }

    // Reads a single cell as text; the tests compare a SQL NULL with "<null>".
    std::string column(const std::string& table, const std::string& key, std::int64_t id,
                       const std::string& name) {
        return test::Cell(*check, table, key, id, name);
    }
    std::string tn(std::int32_t id, const std::string& name) {
        return column("teilnehmer", "tn_id", id, name);
    }

    std::int64_t count(const std::string& table) {
        return db::SelectValue<std::int64_t>(*check, "SELECT COUNT(*) FROM " + table, -1);
    }
    // Rows beyond the demo data.
    std::int64_t added(const std::string& table) { return count(table) - demoRows.at(table); }
};

// Clear runs first, then only the names, birthday and address are set, so every other field keeps
// its cleared value. The insert test shows werbung then stored as 1.
TCustomer Customer(const std::string& last, const std::string& first,
                   std::optional<Date> birthday = std::nullopt, const std::string& street = {},
                   const std::string& zip = {}, const std::string& city = {}) {
    TCustomer c;
    c.Clear();
    c.SetLastName(last);
    c.SetFirstName(first);
    c.SetBirthday(birthday);
    c.SetStreet(street);
    c.SetZip(zip);
    c.SetCity(city);
    return c;
}

// --- Finding a person again ------------------------------------------------------------------

struct FindCase {
    const char* name;
    TCustomer customer;
    const char* expected;  // key of the row that must match; "" for no match
};

// The cases trace the matching order. Both names must be present and equal in case. A birthday on
// the customer is compared even when the row has none, as with Berger, and it decides before the
// address. Otherwise the names plus street, zip and city must all agree. Without a city, the
// newest recent namesake is taken: "moser 2" was inserted after "moser 1" with the same age of 0.
// A namesake created five minutes ago is not matched.
TEST_F(StorageTest, FindParticipantAppliesTheFirstRuleThatFits) {
    const Date anna{2015, 3, 1};
    // Maps each case key to a row id. "demo child" is row 2 of the demo data and is not inserted
    // here.
    std::map<std::string, std::int32_t> rows = {
        {"huber", person("Huber", "Anna", anna, "Alte Gasse 1", "6020", "Innsbruck")},
        {"berger", person("Berger", "Paul", std::nullopt, "Dorfstraße 5", "6100", "Seefeld")},
        {"maier old", person("Maier", "Eva")},
        {"moser 1", person("Moser", "Lena", std::nullopt, {}, {}, {}, 0)},
        {"moser 2", person("Moser", "Lena", std::nullopt, {}, {}, {}, 0)},
        {"o'brien", person("O'Brien-Müller", "Zoë", Date{1980, 1, 2})},
        {"demo child", 2},
    };
    const std::vector<FindCase> cases = {
        {"names and birthday, other address",
         Customer("Huber", "Anna", anna, "Neuweg 9", "1010", "Wien"), "huber"},
        {"names and other birthday", Customer("Huber", "Anna", Date{2015, 3, 2}), ""},
        {"birthday decides before the address",
         Customer("Berger", "Paul", Date{1990, 1, 1}, "Dorfstraße 5", "6100", "Seefeld"), ""},
        {"names and the same full address",
         Customer("Berger", "Paul", std::nullopt, "Dorfstraße 5", "6100", "Seefeld"), "berger"},
        {"names and another postcode",
         Customer("Berger", "Paul", std::nullopt, "Dorfstraße 5", "6101", "Seefeld"), ""},
        {"names without city, recent rows: the newest",
         Customer("Moser", "Lena", std::nullopt, "Irgendwo 1", "6020"), "moser 2"},
        {"names without address, only an older namesake", Customer("Maier", "Eva"), ""},
        {"no first name", Customer("Huber", "", anna), ""},
        {"no last name", Customer("", "Anna", anna), ""},
        {"names compared exactly", Customer("huber", "Anna", anna), ""},
        {"quotes and umlauts", Customer("O'Brien-Müller", "Zoë", Date{1980, 1, 2}), "o'brien"},
        {"a demo family's child", Customer("Brunner", "Lukas", Date{2017, 1, 23}), "demo child"},
    };
    ParticipantStorage storage(dm);
    for (const auto& c : cases) {
        // An empty key means no match, which FindParticipant reports as 0.
        const std::int32_t expected = *c.expected == '\0' ? 0 : rows.at(c.expected);
        EXPECT_EQ(storage.FindParticipant(c.customer), expected) << c.name;
    }
}

// --- Insert and update -----------------------------------------------------------------------

TEST_F(StorageTest, SaveInsertsANewPersonWithEveryValue) {
    // The values carry quotes, umlauts and SQL text. Reading `adresse` back verbatim, and the
    // table still existing, shows that they go in as bound parameters.
    TCustomer c = Customer("O'Brien \"Junior\"", "Jürgen", Date{2010, 5, 6},
                           "Straße'; DROP TABLE teilnehmer; --", "6020", "Innsbruck");
    c.SetSex("M");
    c.SetCountry("AT");
    c.SetPhone("+43 512 1");
    c.SetMobile("+43 660 2");
    c.SetAccommodation("Hotel Schöne Aussicht");
    c.SetEMail("j@example.at");
    c.SetTitle("Dr.");
    c.SetWerbung(false);
    c.SetTaxNumber("ATU123");
    c.SetWeight(72.9);
    c.SetHeight(180.2);
    c.SetShoeSize(42.5);
    c.SetLangProfilKey(7);
    c.SetLangProfilStr("  de ");

    ParticipantStorage storage(dm);
    const std::int32_t id = storage.Save(c);
    ASSERT_GT(id, 0);
    // Weight 72.9 and height 180.2 read back as the whole numbers 72 and 180. Shoe size reads back
    // with two decimals, so 42.5 becomes "42.50". A person saved without an organisation has a
    // NULL firma.
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"nname", "O'Brien \"Junior\""},
        {"vname", "Jürgen"},
        {"gebdat", "2010-05-06"},
        {"adresse", "Straße'; DROP TABLE teilnehmer; --"},
        {"sex", "M"},
        {"staatencode", "AT"},
        {"tel_mobil", "+43 660 2"},
        {"unterkunft", "Hotel Schöne Aussicht"},
        {"werbung", "0"},
        {"tax_number", "ATU123"},
        {"gewicht", "72"},
        {"groesse", "180"},
        {"schuhgroesse", "42.50"},
        {"profilkey", "$7$"},
        {"profilstr", "[ de ]"},
        {"firma", "<null>"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(tn(id, name), value) << name;
    }
}

TEST_F(StorageTest, InsertStoresMissingValuesAsNull) {
    TCustomer c = Customer("Leer", "Lisa");
    c.SetSex("Mädchen");  // more than the column holds: only its first letter is kept
    ParticipantStorage storage(dm);
    const std::int32_t id = storage.InsertParticipant(c);
    ASSERT_GT(id, 0);
    for (const char* name : {"gebdat", "staatencode", "tax_number", "gewicht", "groesse",
                             "schuhgroesse", "profilkey", "profilstr", "firma"}) {
        EXPECT_EQ(tn(id, name), "<null>") << name;
    }
    // "Mädchen" is cut to its first letter, upper-case "M".
    EXPECT_EQ(tn(id, "sex"), "M");
    EXPECT_EQ(tn(id, "werbung"), "1");  // Clear accepts advertising
}

// The second Save has the same names and birthday but a new address, so the names-and-birthday
// rule matches the first row and updates it. Non-empty values overwrite the row, while empty
// phone, e-mail and weight keep what is stored. added() == 1 shows that no second row was written.
TEST_F(StorageTest, SaveUpdatesTheMatchedPersonWithoutClearingStoredValues) {
    ParticipantStorage storage(dm);
    TCustomer first =
        Customer("Huber", "Anna", Date{2015, 3, 1}, "Alte Gasse 1", "6020", "Innsbruck");
    first.SetPhone("0512 111");
    first.SetEMail("anna@example.at");
    first.SetWeight(30);
    first.SetLangProfilKey(3);
    first.SetLangProfilStr("en");
    const std::int32_t id = storage.Save(first);
    ASSERT_GT(id, 0);

    TCustomer again = Customer("Huber", "Anna", Date{2015, 3, 1}, "Neuweg 9", "1010", "Wien");
    again.SetWerbung(false);
    again.SetHeight(140);
    EXPECT_EQ(storage.Save(again), id);
    EXPECT_EQ(added("teilnehmer"), 1);
    EXPECT_EQ(tn(id, "adresse"), "Neuweg 9");
    EXPECT_EQ(tn(id, "ort"), "Wien");
    EXPECT_EQ(tn(id, "werbung"), "0");
    EXPECT_EQ(tn(id, "groesse"), "140");
    EXPECT_EQ(tn(id, "telefon"), "0512 111");  // empty in the update: kept
    EXPECT_EQ(tn(id, "email"), "anna@example.at");
    EXPECT_EQ(tn(id, "gewicht"), "30");
    EXPECT_EQ(tn(id, "profilkey"), "$3$");  // the update leaves the language profile alone
}

// Both calls carry only the names. The second Save finds the row the first one just inserted, as
// the newest recent namesake, and adds the shoe size while keeping the e-mail. A shoe size of 38
// reads back as "38.00".
TEST_F(StorageTest, CustomerAndParticipantOfOneBookingBecomeOneRow) {
    ParticipantStorage storage(dm);
    TCustomer customer = Customer("Moser", "Lena");
    customer.SetEMail("lena@example.at");
    const std::int32_t id = storage.Save(customer);
    ASSERT_GT(id, 0);
    TCustomer participant = Customer("Moser", "Lena");
    participant.SetShoeSize(38);
    EXPECT_EQ(storage.Save(participant), id);
    EXPECT_EQ(tn(id, "email"), "lena@example.at");
    EXPECT_EQ(tn(id, "schuhgroesse"), "38.00");
}

// The namesake seeded five minutes earlier is not matched, so a new row with a larger id is
// inserted. Customers without a first name never match, so two identical saves give two rows. That
// makes 4 added rows: old, id, noFirst1 and noFirst2.
TEST_F(StorageTest, OlderNamesakeAndMissingFirstNameGiveNewRows) {
    const std::int32_t old = person("Maier", "Eva");
    ParticipantStorage storage(dm);
    const std::int32_t id = storage.Save(Customer("Maier", "Eva"));
    EXPECT_GT(id, old);
    const std::int32_t noFirst1 = storage.Save(Customer("Maier", "", Date{2000, 1, 1}));
    const std::int32_t noFirst2 = storage.Save(Customer("Maier", "", Date{2000, 1, 1}));
    EXPECT_GT(noFirst1, 0);
    EXPECT_NE(noFirst1, noFirst2);
    EXPECT_EQ(added("teilnehmer"), 4);
}

// There is no row with this id, so the update reports 0 instead of an id.
TEST_F(StorageTest, UpdateOfAMissingRowGivesNoId) {
    ParticipantStorage storage(dm);
    EXPECT_EQ(storage.UpdateParticipant(Customer("Niemand", "Nina"), 999999), 0);
}

// The 50 customers differ in first name, and their birthdays cycle through days 1 to 28 via i %
// 28. Each second Save must match the row from the first, so exactly 50 rows result.
TEST_F(StorageTest, StatementsAreReusedAcrossManyRows) {
    ParticipantStorage storage(dm);
    for (int i = 0; i < 50; ++i) {
        TCustomer c = Customer("Reihe", "Nr " + std::to_string(i), Date{2000, 1, 1 + i % 28});
        ASSERT_GT(storage.Save(c), 0);
        ASSERT_GT(storage.Save(c), 0);  // the second time an update
    }
    EXPECT_EQ(added("teilnehmer"), 50);
}

// --- Organisations ---------------------------------------------------------------------------

std::int32_t InsertFirma(db::Connection& conn, const std::string& name) {
    db::Query q(conn);
    q.setSql("INSERT INTO firma (name) VALUES (:name) RETURNING f_id");
    q.set("name", name);
    q.execute();
    const int id = q.field(0u).asInt();
    q.transaction().commit();
    return id;
}

// Huber Anna is seeded with firma = other. A customer who matches that person gets the person's
// organisation even though the name given is "Alpen AG". An exact name finds the existing row, and
// an empty name gives 0. Because added("firma") stays 2, none of these cases creates a row.
TEST_F(StorageTest, OrganisationIsFoundOrCreatedOnce) {
    const std::int32_t alpen = InsertFirma(*check, "Alpen AG");
    const std::int32_t other = InsertFirma(*check, "Andere GmbH");
    person("Huber", "Anna", Date{2015, 3, 1}, {}, {}, {}, 5, other);
    const std::string longName(120, 'x');
    struct Case {
        const char* name;
        TCustomer customer;
        const char* organisation;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"exact name", Customer("Neu", "Nora"), "Alpen AG", alpen},
        {"the matched person's organisation first", Customer("Huber", "Anna", Date{2015, 3, 1}),
         "Alpen AG", other},
        {"empty name", Customer("Neu", "Nora"), "", 0},
    };
    ParticipantStorage storage(dm);
    for (const auto& c : cases) {
        TCustomer customer = c.customer;
        // With the resolver set, CustomerOrganisationID resolves the name through this storage.
        customer.SetOrganisationResolver(storage.Resolver());
        customer.SetCustomerOrganisationName(c.organisation);
        EXPECT_EQ(customer.CustomerOrganisationID(), c.expected) << c.name;
    }
    EXPECT_EQ(added("firma"), 2);

    // A new name is created once, with its id taken at once, and found again later.
    TCustomer quoted = Customer("Neu", "Nora");
    quoted.SetCustomerOrganisationName("Müller & Söhne's \"Bau\" GmbH");
    const std::int32_t q1 = storage.ResolveOrganisation(quoted);
    const std::int32_t q2 = storage.ResolveOrganisation(quoted);
    EXPECT_GT(q1, 0);
    EXPECT_EQ(q1, q2);
    EXPECT_EQ(column("firma", "f_id", q1, "name"), "Müller & Söhne's \"Bau\" GmbH");

    TCustomer longer = Customer("Neu", "Nora");
    longer.SetCustomerOrganisationName(longName);
    const std::int32_t l1 = storage.ResolveOrganisation(longer);
    EXPECT_GT(l1, 0);
    EXPECT_EQ(storage.ResolveOrganisation(longer), l1);
    EXPECT_EQ(added("firma"), 4);
}

// The resolver creates "Neue Firma KG", and Save stores its id in firma. The next booking matches
// the person by names and birthday, so its differing name is ignored and not created: one
// organisation in total.
TEST_F(StorageTest, PersonIsStoredWithItsOrganisation) {
    ParticipantStorage storage(dm);
    TCustomer c = Customer("Firmen", "Fritz", Date{1970, 7, 7});
    c.SetOrganisationResolver(storage.Resolver());
    c.SetCustomerOrganisationName("Neue Firma KG");
    ASSERT_GT(c.CustomerOrganisationID(), 0);
    const std::int32_t id = storage.Save(c);
    EXPECT_EQ(tn(id, "firma"), std::to_string(c.CustomerOrganisationID()));

    // The next booking of the same person names the organisation through the person's row.
    TCustomer next = Customer("Firmen", "Fritz", Date{1970, 7, 7});
    next.SetOrganisationResolver(storage.Resolver());
    next.SetCustomerOrganisationName("Tippfehler Firma");
    EXPECT_EQ(next.CustomerOrganisationID(), c.CustomerOrganisationID());
    EXPECT_EQ(added("firma"), 1);
}

// --- Groups and families ---------------------------------------------------------------------

TEST_F(StorageTest, GroupsAndFamilies) {
    // The three people are seeded directly so that group writes can be checked on known rows.
    const std::int32_t main = person("Haupt", "Hanna");
    const std::int32_t child = person("Kind", "Karl");
    const std::int32_t other = person("Fremd", "Fritz");
    ParticipantStorage storage(dm);
    // The group ids come out increasing, so the second is larger than the first.
    const std::int32_t g1 = storage.NewGroupId();
    const std::int32_t g2 = storage.NewGroupId();
    EXPECT_GT(g1, 0);
    EXPECT_GT(g2, g1);

    storage.SetParticipantGroup(main, g1, 0);
    storage.SetParticipantGroup(child, g1, main);
    storage.SetParticipantGroup(0, g2, main);     // no participant: nothing
    storage.SetParticipantGroup(other, 0, main);  // no group: nothing
    // Participant -1 is not skipped like 0, but the checks below show that none of the three rows
    // changes.
    storage.SetParticipantGroup(-1, g2, main);
    EXPECT_EQ(tn(main, "gruppen_id"), std::to_string(g1));
    // A main participant of 0 on the first assignment leaves haupt_tn_id NULL.
    EXPECT_EQ(tn(main, "haupt_tn_id"), "<null>");
    EXPECT_EQ(tn(child, "gruppen_id"), std::to_string(g1));
    EXPECT_EQ(tn(child, "haupt_tn_id"), std::to_string(main));
    EXPECT_EQ(tn(other, "gruppen_id"), "<null>");
    EXPECT_EQ(tn(other, "haupt_tn_id"), "<null>");

    storage.SetParticipantGroup(child, g2, 0);  // a main participant of 0 keeps the stored one
    EXPECT_EQ(tn(child, "gruppen_id"), std::to_string(g2));
    EXPECT_EQ(tn(child, "haupt_tn_id"), std::to_string(main));

    // Each call gives its person a separate fam_id, and a participant of 0 touches no row.
    storage.AssignFamilyId(main);
    storage.AssignFamilyId(child);
    storage.AssignFamilyId(0);
    EXPECT_NE(tn(main, "fam_id"), "<null>");
    EXPECT_NE(tn(child, "fam_id"), "<null>");
    EXPECT_NE(tn(main, "fam_id"), tn(child, "fam_id"));
    EXPECT_EQ(tn(other, "fam_id"), "<null>");
    // None of the calls above, including those with 0 or -1, reports a message.
    EXPECT_TRUE(sink.messages().empty());
}

// --- Meeting points --------------------------------------------------------------------------

TEST_F(StorageTest, MeetingPointsAreFoundOrCreatedOnce) {
    ParticipantStorage storage(dm);
    // Id 1 is the demo meeting point. An empty name resolves to 0 without creating a row.
    EXPECT_EQ(storage.GetMeetingPointId("Talstation Sonnbergbahn"), 1);  // demo data
    EXPECT_EQ(storage.GetMeetingPointId(""), 0);
    const std::string longName = "Hütte \"Zur Alm\" / Treff's " + std::string(100, 'a');
    // c_str() keeps every element of the braced list a const char*, and each one is copied into
    // the std::string loop variable.
    for (const std::string name : {"Parkplatz Süd", "Bäckerei 'Zum Kipferl'", longName.c_str()}) {
        const std::int32_t id = storage.GetMeetingPointId(name);
        ASSERT_GT(id, 0) << name;
        EXPECT_EQ(storage.GetMeetingPointId(name), id) << name;
        // Meeting points created here get ordnung 0.
        EXPECT_EQ(column("treffpunkt", "tp_id", id, "ordnung"), "0");
    }
    EXPECT_EQ(column("treffpunkt", "tp_id", storage.GetMeetingPointId("Parkplatz Süd"), "name"),
              "Parkplatz Süd");
    EXPECT_EQ(added("treffpunkt"), 3);
}

// --- Instructors -----------------------------------------------------------------------------

struct SlNameCase {
    const char* name;
    const char* input;
    const char* first;
    const char* last;
};

// The input is trimmed, split at the first blank, and the rest trimmed again. So "  Hans Huber "
// and "Hans  Huber" both give Hans / Huber, and a single word leaves the last name empty.
TEST(ProcessSlName, SplitsAtTheFirstBlank) {
    const std::vector<SlNameCase> cases = {
        {"two words", "Hans Huber", "Hans", "Huber"},
        {"three words", "Hans Peter Müller", "Hans", "Peter Müller"},
        {"one word", "Hans", "Hans", ""},
        {"blanks around", "  Hans Huber ", "Hans", "Huber"},
        {"two blanks inside", "Hans  Huber", "Hans", "Huber"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        TPlatformInstructor instructor;
        ProcessSlName(instructor, c.input);
        EXPECT_EQ(instructor.FirstName(), c.first) << c.name;
        EXPECT_EQ(instructor.LastName(), c.last) << c.name;
    }
}

// Instructors are matched on first and last name together, and new ones are stored with aktiv = 1.
// Saving the same names again returns the same id. A different last name gives a new row, and an
// empty instructor gives 0 without a row, so 3 rows are added.
TEST_F(StorageTest, InstructorsAreFoundOrCreatedOnce) {
    ParticipantStorage storage(dm);
    TPlatformInstructor three;
    ProcessSlName(three, "Hans Peter Müller");
    const std::int32_t id = storage.SaveInstructor(three);
    ASSERT_GT(id, 0);
    EXPECT_EQ(column("skilehrer", "sl_id", id, "vname"), "Hans");
    EXPECT_EQ(column("skilehrer", "sl_id", id, "nname"), "Peter Müller");
    EXPECT_EQ(column("skilehrer", "sl_id", id, "aktiv"), "1");
    EXPECT_EQ(storage.SaveInstructor(three), id);

    TPlatformInstructor other;
    ProcessSlName(other, "Hans Peter");  // same first name, other last name
    EXPECT_NE(storage.SaveInstructor(other), id);
    TPlatformInstructor quote;
    ProcessSlName(quote, "D'Arcy O'Neil");
    const std::int32_t q = storage.SaveInstructor(quote);
    EXPECT_GT(q, 0);
    EXPECT_EQ(storage.FindInstructor(quote), q);
    EXPECT_EQ(storage.SaveInstructor(TPlatformInstructor{}), 0);
    EXPECT_EQ(added("skilehrer"), 3);
}

// --- Failures --------------------------------------------------------------------------------

TEST_F(StorageTest, WritesReportNoIdAndLookupsFailLoudly) {
    db::Connection closed;  // never attached: every statement fails
    // The explicit connection replaces dm's own, so every statement of this storage runs on
    // `closed`.
    ParticipantStorage storage(dm, &closed);
    const TCustomer c = Customer("Huber", "Anna", Date{2015, 3, 1});
    TPlatformInstructor instructor;
    ProcessSlName(instructor, "Hans Huber");

    // Lookups and NewGroupId throw db::Error. The inserts and updates below return 0 instead.
    EXPECT_THROW(storage.FindParticipant(c), db::Error);
    EXPECT_THROW(storage.Save(c), db::Error);
    EXPECT_THROW(storage.NewGroupId(), db::Error);
    EXPECT_THROW(storage.GetMeetingPointId("Parkplatz"), db::Error);
    EXPECT_THROW(storage.FindInstructor(instructor), db::Error);
    EXPECT_EQ(storage.InsertParticipant(c), 0);
    EXPECT_EQ(storage.UpdateParticipant(c, 1), 0);
    EXPECT_EQ(storage.InsertMeetingPoint("Parkplatz"), 0);
    EXPECT_EQ(storage.InsertInstructor(instructor), 0);

    // The organisation lookups fall through to the id procedure, whose error reaches the caller.
    TCustomer withFirm = c;
    withFirm.SetCustomerOrganisationName("Alpen AG");
    EXPECT_THROW(storage.ResolveOrganisation(withFirm), db::Error);

    sink.clear();
    // These writes neither throw nor message the sink. Each failure is kept as a text, and
    // TakeFailures returns the two collected here.
    storage.SetParticipantGroup(1, 1, 0);
    storage.AssignFamilyId(1);
    EXPECT_TRUE(sink.messages().empty()) << "the task shows the failures, not the storage";
    const auto failures = storage.TakeFailures();
    ASSERT_EQ(failures.size(), 2u);
    for (const auto& text : failures) {
        EXPECT_FALSE(text.empty());
    }
}

}  // namespace
}  // namespace ov
