// The partner export against the embedded school database and the fake platform's partner
// routes: what goes out (compared byte for byte), what the answer records, and how failures
// end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_functions.h"
#include "platform/fake_partner.h"
#include "platform/platform_export.h"
#include "support/agent_fixture.h"
#include "support/db_cell.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

using test::FakePartner;
using test::FakePlatform;

// Fixture for the export cases. The data module dm, the sink and the check connection come from
// AgentFixture, while platform and partner are fakes that the export sends to. partner is built
// from platform, so platform must stay declared first, because members are constructed in
// declaration order. Each case reads what was sent through partner.bodies(route) and what was
// recorded through test::Cell on the kadenzos_* tables.
class PlatformExportTest : public ::testing::Test, public test::AgentFixture {
protected:
    // The agent's clock is fixed at 2027-01-15 09:00, which is why a booking row's "modifiziert"
    // comes out as "2027-01-15T00:00:00.000".
    PlatformExportTest()
        : AgentFixture(LocalDateTime{db::Date{2027, 1, 15}, db::Time{9, 0, 0, 0}}) {}

    // Points the export at the fake platform before anything runs: the CA file and the three shop
    // settings give the address and the credentials the fake expects. The kadenzos_* tables are
    // filled while dm is still disconnected, and only then is dm connected. A failed connection
    // ends SetUp with a fatal failure, so the case body does not run.
    void SetUp() override {
        dm.logImport = true;
        dm.caFile = platform.caFile().string();
        shopSetting("EcommerceURL", platform.interfaceUrl());
        shopSetting("EcommerceUsername", platform.options().username);
        shopSetting("EcommercePassword", platform.options().password);
        // What the demo database holds is sent already: each case shows only its own rows.
        for (const char* sql :
             {"INSERT INTO kadenzos_participant SELECT tn_id, 1 FROM teilnehmer",
              "INSERT INTO kadenzos_employee SELECT sl_id, 1 FROM skilehrer",
              "INSERT INTO kadenzos_hotel SELECT u_id, 1 FROM unterkunft",
              "INSERT INTO kadenzos_supplier SELECT lief_id, 1 FROM lieferant",
              "INSERT INTO kadenzos_journal SELECT j_id, 1 FROM journal",
              "INSERT INTO kadenzos_reservation SELECT res_id, 1 FROM reservierung"}) {
            // Each statement copies every id of a demo table into its kadenzos_* table with
            // success 1, so a later export selects only the rows a case adds itself.
            exec(sql);
        }
        ASSERT_TRUE(dm.ConnectDB("ski"));
    }
    void TearDown() override { dm.DisconnectDB(); }

    // Runs one export kind against dm and hands back its TaskReport, whose state and outcome the
    // cases check.
    TaskReport run(TKadenzosType kind) { return TPlatformExport::ExportKadenzos(dm, kind); }

    // Collects the text of every message the sink has caught so far, in arrival order. Cases that
    // run several exports clear the sink first, so that only their own warnings are counted.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& m : sink.messages()) {
            out.push_back(m.text);
        }
        return out;
    }

    // A journal booking of demo participant 1 (who has an e-mail address) on a course.
    void journal(int id, const std::string& orderCode, const std::string& bon) {
        // bon is spliced into the statement as it stands, so callers pass a number or the word
        // NULL. An empty orderCode becomes NULL and any other is quoted. For journal(130, "ORD-1",
        // "55") the row gets bestellcode 'ORD-1' and bon_nr 55. Every row is dated 2027-01-20,
        // runs from the 20th to the 24th and was created 2027-01-10 08:30.
        exec(
            "INSERT INTO journal (j_id, kurstyp, datum, teilnehmer, bestellcode, bon_nr, "
            "journal_typ, cre_dat, von, bis) VALUES (" +
            std::to_string(id) + ", 1, '2027-01-20', 1, " +
            (orderCode.empty() ? "NULL" : "'" + orderCode + "'") + ", " + bon +
            ", 0, '2027-01-10 08:30:00', '2027-01-20', '2027-01-24')");
    }

    // Parses a sent body and reads idName from each element of the array under member, keeping the
    // sent order, so a case can compare the exact sequence of ids in one request. A body that is
    // not JSON makes nlohmann::json::parse throw, which fails the case.
    static std::vector<std::int64_t> SentIds(const std::string& body, const char* member,
                                             const char* idName) {
        std::vector<std::int64_t> ids;
        const auto parsed = nlohmann::json::parse(body);
        for (const auto& row : parsed[member]) {
            ids.push_back(row[idName].get<std::int64_t>());
        }
        return ids;
    }

    FakePlatform platform;
    // Serves the partner routes of platform. answer() sets how requests are answered, and bodies()
    // returns every body received on a route; the bodies pile up over the whole case.
    FakePartner partner{platform};
};

// Builds the exact text that one participant contact is expected to have, member by member. first,
// last, languages and link are passed as finished JSON fragments, quotes and escapes included, so
// the caller controls their encoding. The e-mail is always p<id>@example.com and advertising is
// false, matching rows inserted with werbung 0.
std::string Participant(std::int64_t id, const std::string& first, const std::string& last,
                        const std::string& languages, const std::string& link) {
    return R"({"contact_type":"participant","first_name":)" + first + R"(,"last_name":)" + last +
           R"(,"personal_salutation":"","birth_date":"","gender":"","titles":"","accomodation":"",)"
           R"("email":"p)" +
           std::to_string(id) + R"(@example.com","accepts_advertisement":false,"ovsports_id":)" +
           std::to_string(id) + R"(,"plarvo_link":)" + link + R"(,"languages":)" + languages + "}";
}

// Texts with line breaks, quotes, umlauts and characters beyond the BMP go out as plain
// ASCII JSON that a reader turns back into the text with its line breaks as blanks.
TEST_F(PlatformExportTest, ContactTextsGoOutAsAsciiJsonByteForByte) {
    // Participant 900 carries a diaeresis, double quotes and a CR LF inside nname; the CR LF must
    // come out as a single blank, "Müller Huber".
    exec(
        "INSERT INTO teilnehmer (tn_id, vname, nname, email, werbung) VALUES "
        "(900, 'Zoë \"Zo\"', 'Müller\r\nHuber', 'p900@example.com', 0)");
    // Participant 901 has blanks around its first name and e-mail and a character beyond the BMP.
    // The expected text shows them trimmed and that character sent as a UTF-16 surrogate pair
    // escape. The C++ literal 'a/b\\c' is a/b\c to SQL, and it goes out with both the slash and
    // the backslash escaped.
    exec(
        "INSERT INTO teilnehmer (tn_id, vname, nname, email, werbung) VALUES "
        "(901, ' Ski😀 ', 'a/b\\c', '  p901@example.com ', 0)");
    // The one portal of the demo database: its domain, "/" and the participant's guuid as text.
    exec(
        "UPDATE teilnehmer SET guuid = CHAR_TO_UUID('A0000000-0000-4000-8000-000000000901') "
        "WHERE tn_id = 901");
    // Everything from the demo data was recorded in SetUp, so only 900 and 901 are unsent here.
    const TaskReport r = run(TKadenzosType::participant);
    EXPECT_EQ(r.state, TaskReport::State::Ran) << r.outcome;

    const auto bodies = partner.bodies(FakePartner::kContacts);
    // Both new participants must travel in a single contacts request.
    ASSERT_EQ(bodies.size(), 1u);
    // The portal address as it appears inside the JSON text, with every slash escaped as \/.
    const std::string portal = R"(https:\/\/portal.skischule-sonnberg.example\/t\/)";
    // Participant 901 comes before 900 in the array, so the higher id is sent first. 900 has no
    // guuid, so its link is the portal address alone, while 901's link ends in its guuid as text.
    // Both get languages ["DE"].
    const std::string expected =
        R"({"contacts":[)" +
        Participant(901, R"("Ski\uD83D\uDE00")", R"("a\/b\\c")", R"(["DE"])",
                    "\"" + portal + "A0000000-0000-4000-8000-000000000901\"") +
        "," +
        Participant(900, R"("Zo\u00EB \"Zo\"")", R"("M\u00FCller Huber")", R"(["DE"])",
                    "\"" + portal + "\"") +
        "]}";
    EXPECT_EQ(bodies[0], expected);
    // Reading the body back with a JSON parser yields the texts again, so the escapes are valid
    // and complete.
    const auto back = nlohmann::json::parse(bodies[0]);
    EXPECT_EQ(back["contacts"][1]["last_name"], "Müller Huber");
    EXPECT_EQ(back["contacts"][1]["first_name"], "Zoë \"Zo\"");
    EXPECT_EQ(back["contacts"][0]["first_name"], "Ski😀");

    // A contact that went through is recorded with success 1 in kadenzos_participant, keyed by
    // tn_id.
    EXPECT_EQ(test::Cell(*check, "kadenzos_participant", "tn_id", 900, "success"), "1");
    EXPECT_EQ(test::Cell(*check, "kadenzos_participant", "tn_id", 901, "success"), "1");
    // Recorded rows are never selected again.
    EXPECT_FALSE(TPlatformExport::SelectParticipants(dm, false).has_value());
}

// Every case restores participants 17, 18 and 19 as unsent, lets the fake answer in one way and
// reads what kadenzos_participant holds for each. test::Cell yields "<no row>" when no row
// matches. Ids named as processed get "1", and a numeric string such as "18" counts too. Ids in
// not_processed get "0". Ids the answer leaves out get no row. An answer that names ids the
// request did not contain, 4711 and the already recorded 1, records nothing for them and yields a
// warning.
TEST_F(PlatformExportTest, TheAnswerDecidesWhatIsRecorded) {
    struct Case {
        const char* name;
        FakePartner::Answer answer;
        std::string body;
        std::vector<std::string> recorded;  // success of 17, 18, 19
        bool warned;
    };
    const std::vector<Case> cases = {
        {"processed and refused",
         FakePartner::Answer::Body,
         R"({"processed":[17,"18"],"not_processed":[19]})",
         {"1", "1", "0"},
         false},
        {"absent arrays",
         FakePartner::Answer::Body,
         R"({})",
         {"<no row>", "<no row>", "<no row>"},
         false},
        {"ids that were not sent",
         FakePartner::Answer::Body,
         R"({"processed":[17,4711],"not_processed":[1]})",
         {"1", "<no row>", "<no row>"},
         true},
        {"refusal", FakePartner::Answer::Refuse, "", {"<no row>", "<no row>", "<no row>"}, true},
        {"no object",
         FakePartner::Answer::NoObject,
         "",
         {"<no row>", "<no row>", "<no row>"},
         true},
        {"time-out", FakePartner::Answer::Stall, "", {"<no row>", "<no row>", "<no row>"}, true},
    };
    // Bounds the wait on the stalling fake, so the time-out case ends after 800 ms and is reported
    // like the other failures.
    dm.httpLimits.deadline = std::chrono::milliseconds(800);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case. Its recorded rows and its teilnehmer rows go, so the inserts
        // below do not collide and 17 to 19 are unsent again. Participant 1 is put back as sent
        // with success 1.
        exec("DELETE FROM kadenzos_participant WHERE tn_id IN (1, 17, 18, 19, 4711)");
        exec("DELETE FROM teilnehmer WHERE tn_id IN (17, 18, 19)");
        for (int id : {17, 18, 19}) {
            exec("INSERT INTO teilnehmer (tn_id, vname, nname, email, werbung) VALUES (" +
                 std::to_string(id) + ", 'A', 'B', 'p" + std::to_string(id) + "@example.com', 0)");
        }
        exec("INSERT INTO kadenzos_participant VALUES (1, 1)");
        // Drops the messages of the previous case, so warnings() below sees only this one.
        sink.clear();
        partner.answer(c.answer, c.body);
        const TaskReport r = run(TKadenzosType::participant);
        int i = 0;
        for (int id : {17, 18, 19}) {
            EXPECT_EQ(test::Cell(*check, "kadenzos_participant", "tn_id", id, "success"),
                      c.recorded[static_cast<std::size_t>(i++)])
                << id;
        }
        // The unknown 4711 never gets a row, whatever the answer says.
        EXPECT_EQ(test::Cell(*check, "kadenzos_participant", "tn_id", 4711, "success"), "<no row>");
        EXPECT_EQ(!warnings().empty(), c.warned);
        // Every answer other than a body is a failed request. It gives exactly one warning, which
        // starts with the export's error text and the kind "participant" on CR LF separated lines,
        // and the report state is Failed. rfind with position 0 can only match at the start, so
        // comparing its result with 0 tests for a prefix.
        if (c.answer != FakePartner::Answer::Body) {
            ASSERT_EQ(warnings().size(), 1u);
            EXPECT_EQ(warnings()[0].rfind("Fehler bei Export zu Kadenzo: \r\nparticipant\r\n", 0),
                      0u)
                << warnings()[0];
            EXPECT_EQ(r.state, TaskReport::State::Failed);
        }
        // A refused request also names the sending method and the contacts route in its warning.
        if (c.answer == FakePartner::Answer::Refuse) {
            EXPECT_NE(warnings()[0].find("TPlatformExport.SendData "
                                         "/api/ov_ski/kadenzos/contacts/ "),
                      std::string::npos)
                << warnings()[0];
        }
    }
}

// With at most 2 rows per request, the first request still takes a third row when it shares the
// order code of the rows already taken: B, B, B go together and A waits. Receipts 7 and 7 fill
// both places and 6 waits. Rows without a receipt or order form no group and are cut at exactly 2.
// Within the first request the ids run from highest to lowest, and order B and receipt 7 are taken
// before A and 6.
TEST_F(PlatformExportTest, TheBatchCutKeepsAnOrderOrAReceiptTogether) {
    struct Row {
        int id;
        std::string order;
        std::string bon;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::int64_t> first;  // ids of the first request, in order
    };
    const std::vector<Case> cases = {
        {"orders B, B, B, A",
         {{101, "B", "NULL"}, {102, "B", "NULL"}, {103, "B", "NULL"}, {104, "A", "NULL"}},
         {103, 102, 101}},
        {"receipts 7, 7, 6", {{111, "", "7"}, {112, "", "7"}, {113, "", "6"}}, {112, 111}},
        {"receipts NULL, NULL, NULL",
         {{121, "", "NULL"}, {122, "", "NULL"}, {123, "", "NULL"}},
         {123, 122}},
    };
    // Limits a journal request to 2 rows and sends only bookings from 01.01.2027 on; every row
    // that journal() adds is dated 2027-01-20.
    shopSetting("ECommerceKadenzosExportJournalMaxExport", "2");
    shopSetting("ECommerceKadenzosExportJournalFromDate", "01.01.2027");
    // partner.bodies keeps every request of the case, so the expected count grows by one with each
    // run across all three sub-cases. The rows of a sub-case are all sent by its second run and do
    // not come back in the next sub-case.
    std::size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& row : c.rows) {
            journal(row.id, row.order, row.bon);
        }
        run(TKadenzosType::journal);
        auto bodies = partner.bodies(FakePartner::kBookings);
        ASSERT_EQ(bodies.size(), ++requests);
        EXPECT_EQ(SentIds(bodies.back(), "bookings", "journal_id"), c.first) << bodies.back();
        // The rest goes with the next request.
        run(TKadenzosType::journal);
        bodies = partner.bodies(FakePartner::kBookings);
        ASSERT_EQ(bodies.size(), ++requests);
        // The second run sends exactly the one row the first left behind: 104, 113 and 121 in the
        // three sub-cases.
        EXPECT_EQ(SentIds(bodies.back(), "bookings", "journal_id").size(),
                  c.rows.size() - c.first.size());
    }
}

// Checks the members of one booking row in the order they are sent. nlohmann::ordered_json keeps
// members in text order, whereas nlohmann::json would sort them by name and hide the order.
TEST_F(PlatformExportTest, ABookingRowHoldsItsMembersInOrder) {
    shopSetting("ECommerceKadenzosExportJournalFromDate", "01.01.2027");
    // Gives participant 1 a profile key, so that "sprache" is filled from the profile.
    exec("UPDATE teilnehmer SET profilkey = '$4$1$' WHERE tn_id = 1");
    journal(130, "ORD-1", "55");
    const TaskReport r = run(TKadenzosType::journal);
    EXPECT_EQ(r.state, TaskReport::State::Ran) << r.outcome;
    const auto bodies = partner.bodies(FakePartner::kBookings);
    ASSERT_EQ(bodies.size(), 1u);
    const auto row = nlohmann::ordered_json::parse(bodies[0])["bookings"][0];
    std::vector<std::string> members;
    for (const auto& [name, value] : row.items()) {
        members.push_back(name);
    }
    EXPECT_EQ(members, (std::vector<std::string>{"journal_id",
                                                 "bonnummer",
                                                 "bestellcode",
                                                 "rechnung",
                                                 "buchungs_barcode",
                                                 "erzeugungs_datum",
                                                 "unterkunft",
                                                 "vorname",
                                                 "nachname",
                                                 "geburtsdatum",
                                                 "titel",
                                                 "geschlecht",
                                                 "email",
                                                 "sprache",
                                                 "akzeptiert_werbung",
                                                 "strasse",
                                                 "plz",
                                                 "ort",
                                                 "land",
                                                 "positions_barcode",
                                                 "artikel",
                                                 "artikel_typ",
                                                 "storno",
                                                 "storno_datum",
                                                 "skilehrer",
                                                 "kursbeginn",
                                                 "kursende",
                                                 "treffpunkt",
                                                 "fremdnummer",
                                                 "modifiziert",
                                                 "warengruppe1",
                                                 "warengruppe2",
                                                 "warengruppe3",
                                                 "gruppenart",
                                                 "artikel_typ2",
                                                 "personal_salutation"}));
    // journal_id and bonnummer go out as numbers, and the journal row's order code is sent as
    // "buchungs_barcode".
    EXPECT_EQ(row["journal_id"], 130);
    EXPECT_EQ(row["bonnummer"], 55);
    EXPECT_EQ(row["buchungs_barcode"], "ORD-1");
    // Timestamps go out as ISO text with milliseconds: cre_dat 2027-01-10 08:30 becomes
    // "2027-01-10T08:30:00.000".
    EXPECT_EQ(row["erzeugungs_datum"], "2027-01-10T08:30:00.000");
    // "geschlecht" and "akzeptiert_werbung" come from demo participant 1, whom the journal row
    // names.
    EXPECT_EQ(row["geschlecht"], "w");
    EXPECT_EQ(row["sprache"], "D");  // the lowest language category of the profile
    EXPECT_EQ(row["akzeptiert_werbung"], true);
    EXPECT_EQ(row["artikel_typ"], "SCHEDULED");
    EXPECT_EQ(row["storno"], false);
    // "kursende" is the journal row's bis, 2027-01-24, at midnight. "modifiziert" is the clock's
    // day, 2027-01-15, also at midnight.
    EXPECT_EQ(row["kursende"], "2027-01-24T00:00:00.000");
    EXPECT_EQ(row["modifiziert"], "2027-01-15T00:00:00.000");
    // The sent row is recorded in kadenzos_journal with success 1.
    EXPECT_EQ(test::Cell(*check, "kadenzos_journal", "j_id", 130, "success"), "1");
}

// A from-date of "0" turns the booking export off. Neither the journal kind nor the reservation
// kind posts anything to the bookings route, although an unsent journal row with order X exists.
TEST_F(PlatformExportTest, FromDateZeroSendsNoBookings) {
    shopSetting("ECommerceKadenzosExportJournalFromDate", "0");
    journal(140, "X", "NULL");
    run(TKadenzosType::journal);
    run(TKadenzosType::reservation);
    EXPECT_TRUE(partner.bodies(FakePartner::kBookings).empty());
}

TEST_F(PlatformExportTest, TwelveThousandDeletedIdsGoInThreeRequests) {
    // Participants 1 to 4 exist; 5 to 12004 were deleted.
    exec("ALTER SEQUENCE gen_tn_id RESTART WITH 12004");
    // The deleted ids are the gap between the four existing participants and the generator's
    // value: 12004 - 4 = 12000 ids. They are sent as bare JSON arrays of at most 5000, so 5000,
    // 5000 and the remaining 2000. The report counts 12000 under "ids", and every id ends up in
    // kadenzos_deleted_participant.
    const TaskReport r = TPlatformExport::ExportDeletedParticipants(dm);
    const auto bodies = partner.bodies(FakePartner::kDelete);
    ASSERT_EQ(bodies.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& b : bodies) {
        sizes.push_back(nlohmann::json::parse(b).size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5000, 5000, 2000}));
    // Ids ascend from 5, the lowest missing one, so the twelfth character is the first digit of
    // 10.
    EXPECT_EQ(bodies[0].substr(0, 12), "[5,6,7,8,9,1");
    EXPECT_EQ(r.counts.at("ids"), 12000);
    EXPECT_EQ(count("kadenzos_deleted_participant"), 12000);
    // Reported ids are not reported again.
    TPlatformExport::ExportDeletedParticipants(dm);
    // A second run finds every id recorded and sends nothing, so the request count stays at 3.
    EXPECT_EQ(partner.bodies(FakePartner::kDelete).size(), 3u);
}

// The gap up to 6000 leaves 5996 ids, more than one request of 5000 holds. The refused first
// request throws std::runtime_error out of ExportDeletedParticipants, no second request is made,
// and not even the ids of the first batch are recorded.
TEST_F(PlatformExportTest, AFailedDeleteRequestStopsAndRecordsNothing) {
    exec("ALTER SEQUENCE gen_tn_id RESTART WITH 6000");
    partner.answer(FakePartner::Answer::Refuse);
    EXPECT_THROW(TPlatformExport::ExportDeletedParticipants(dm), std::runtime_error);
    EXPECT_EQ(partner.bodies(FakePartner::kDelete).size(), 1u);
    EXPECT_EQ(count("kadenzos_deleted_participant"), 0);
}

// Id 7 is already in kadenzos_deleted_participant and is marked again. 170 ids in batches of 80
// make 80, 80 and a partial 10. The call returns true and the table ends with 170 rows, one per
// id, so the existing row neither fails the marking nor is doubled.
TEST_F(PlatformExportTest, MarkingKeepsExistingRowsAndCutsPartialBatches) {
    exec("INSERT INTO kadenzos_deleted_participant VALUES (7)");
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 1; i <= 170; ++i) {
        ids.push_back(i);
    }
    EXPECT_TRUE(TPlatformExport::MarkDeletedParticipants(dm, ids, 80));
    EXPECT_EQ(count("kadenzos_deleted_participant"), 170);
}

// Both language models: the language tables, and the categories of the profile tree.
TEST_F(PlatformExportTest, LanguagesComeFromEitherModelSortedWithTheDefaultForNone) {
    // Participants with no language get this default. 951 has neither a profile key nor a journal
    // booking, so it goes out as ["EN"] in both models.
    shopSetting("ECommerceKadenzosExportDefaultLanguage", "EN");
    // Participant 950 carries profile key '$7$' and has journal booking 960 with a profile key of
    // its own; both feed the languages of 950.
    exec(
        "INSERT INTO teilnehmer (tn_id, vname, nname, email, werbung, profilkey) VALUES "
        "(950, 'A', 'B', 'p950@example.com', 1, '$7$')");
    exec(
        "INSERT INTO teilnehmer (tn_id, vname, nname, email, werbung) VALUES "
        "(951, 'C', 'D', 'p951@example.com', 0)");
    exec(
        "INSERT INTO journal (j_id, kurstyp, datum, teilnehmer, profilkey) VALUES "
        "(960, 1, '2027-01-20', 950, '$4$1$')");
    {
        SCOPED_TRACE("language tables");
        ASSERT_TRUE(TPlatformExport::HasLanguageTables(dm));
        // In the table model the languages come from sprache rows. One is matched to 950's
        // profilkey and one is linked to journal 960 through journal_sprache. Their abk values
        // come out upper case and sorted, "DE" before "IT".
        exec(
            "INSERT INTO sprache (sprach_id, name, abk, profilkey) VALUES (901, 'Italian', 'it', "
            "NULL)");
        exec(
            "INSERT INTO sprache (sprach_id, name, abk, profilkey) VALUES (902, 'German', 'de', "
            "'$7$')");
        // Ids of their own: the demo data has languages too.
        exec("INSERT INTO journal_sprache VALUES (960, 901)");
        // SelectParticipants returns the unsent rows as finished JSON texts without sending them,
        // with the newer participant, 951, first.
        const auto rows = TPlatformExport::SelectParticipants(dm, false);
        ASSERT_TRUE(rows.has_value());
        ASSERT_EQ(rows->rows.size(), 2u);
        EXPECT_NE(rows->rows[0].find(R"("languages":["EN"]})"), std::string::npos) << rows->rows[0];
        EXPECT_NE(rows->rows[1].find(R"("languages":["DE","IT"]})"), std::string::npos)
            << rows->rows[1];
    }
    {
        SCOPED_TRACE("profile categories");
        // The language table is dropped while dm is disconnected, and dm then connects again.
        // After that HasLanguageTables reports false and the profile categories supply the
        // languages instead.
        dm.DisconnectDB();
        exec("DROP TABLE journal_sprache");
        ASSERT_TRUE(dm.ConnectDB("ski"));
        ASSERT_FALSE(TPlatformExport::HasLanguageTables(dm));
        const auto rows = TPlatformExport::SelectParticipants(dm, false);
        ASSERT_TRUE(rows.has_value());
        ASSERT_EQ(rows->rows.size(), 2u);
        EXPECT_NE(rows->rows[0].find(R"("languages":["EN"]})"), std::string::npos) << rows->rows[0];
        // Demo categories below "Sprache": 1 = D, 4 = I.
        EXPECT_NE(rows->rows[1].find(R"("languages":["D","I"]})"), std::string::npos)
            << rows->rows[1];
    }
}

// aktiv maps to "active_state" as follows: 1 gives 1, 0 gives 2, 2 gives 3, and any other value,
// here 5, leaves the member out.
TEST_F(PlatformExportTest, AnEmployeesActiveStateFollowsAktiv) {
    struct Case {
        int aktiv;
        const char* member;  // nullptr: left out
    };
    const std::vector<Case> cases = {{1, R"("active_state":1)"},
                                     {0, R"("active_state":2)"},
                                     {2, R"("active_state":3)"},
                                     {5, nullptr}};
    // The employees get ids 801 to 804, one per case in order.
    int id = 800;
    for (const auto& c : cases) {
        exec("INSERT INTO skilehrer (sl_id, vname, nname, email, aktiv) VALUES (" +
             std::to_string(++id) + ", 'S', 'L', 'sl@example.com', " + std::to_string(c.aktiv) +
             ")");
    }
    const auto rows = TPlatformExport::SelectEmployees(dm);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // SelectEmployees lists the highest sl_id first, so case i is found at the mirrored index.
        const std::string& row = rows->rows[cases.size() - 1 - i];  // newest first
        if (cases[i].member != nullptr) {
            EXPECT_NE(row.find(cases[i].member), std::string::npos) << row;
        } else {
            EXPECT_EQ(row.find("active_state"), std::string::npos) << row;
        }
    }
}

// With saveData set, a request's body is also appended to a file in dm's data folder named after
// the route with slashes as dots. /api/ov_ski/kadenzos/contacts/ gives
// "Export.api.ov_ski.kadenzos.contacts.json". The file holds the body followed by a newline, while
// the fake receives the same body without it.
TEST_F(PlatformExportTest, SaveDataAppendsTheRequestToTheExportFile) {
    dm.saveData = true;
    exec(
        "INSERT INTO unterkunft (u_id, name, matchname, email) VALUES "
        "(70, 'Hotel Post', 'POST', 'post@example.com')");
    run(TKadenzosType::hotel);
    const auto file = dm.dataFolder() / "Export.api.ov_ski.kadenzos.contacts.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    // A hotel contact has members of its own: name and matchname go out as "name" and
    // "short_name", and u_id goes out as "ovsports_id".
    const std::string expected =
        R"({"contacts":[{"contact_type":"hotel","name":"Hotel Post","short_name":"POST",)"
        R"("email":"post@example.com","accepts_advertisement":false,"ovsports_id":70}]})";
    EXPECT_EQ(test::readFile(file), expected + "\n");
    EXPECT_EQ(partner.bodies(FakePartner::kContacts), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace ov
