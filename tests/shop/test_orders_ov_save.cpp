/*
 * Exercises TOrdersOV::Save against the "ski" school database. Each test builds a batch of TOrder
 * lines, saves it through the fixture's data module, and checks three things: the returned booking
 * uuids, the SaveStats counters, and the reservation rows as seen from a second attachment.
 * SaveTest pins the clock and connects the data module in SetUp, and offers res() and statusLog()
 * for reading results back. Line() and AddTwoBookings() build the lines. The tests cover re-saving
 * the same rows, skipped and failing lines, a refused commit, visibility during the save, column
 * conversions, profile keys, vouchers, extra persons, statement reuse and the text helpers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "booking/coupon_product.h"
#include "booking/order_records.h"
#include "booking/reservation_lookups.h"
#include "core/datamod.h"
#include "core/db/database.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"
#include "support/db_cell.h"
#include "support/school_db.h"

namespace ov {
namespace {

using db::Date;

// `check` is a second attachment: it sees only committed rows.
struct SaveTest : testing::Test, test::AgentFixture {
    // The fixed local time is the date a line gets when it has neither a beginning nor an account
    // date, as the platform line in WritesTheColumnsAsTheLineSays shows.
    SaveTest() : AgentFixture(LocalDateTime{Date{2026, 1, 15}, {10, 0, 0, 0}}) {}

    void SetUp() override {
        dm.logImport = true;
        // ASSERT stops the test when the connection fails, and the streamed text shows the reason
        // from lastConnectError().
        ASSERT_TRUE(dm.ConnectDB("ski")) << dm.lastConnectError();
    }

    // One column of the reservation with that shop id; "<null>" for NULL, "<no row>".
    std::string res(std::int32_t idShop, const std::string& column) {
        // Reads through check, not dm, so a row only shows once Save has committed it. Because
        // rows are picked by id_shop, each test gives its lines distinct shop ids.
        return test::Cell(*check, "reservierung", "id_shop", idShop, column);
    }
    // The failing-line test deletes this file after each case, so every case searches a log
    // holding only its own entry.
    std::string statusLog() { return test::readFile(dir.path() / "log_status.txt"); }
};

// Builds one line of a booking. The uuid groups lines into a booking and the shop id picks the
// reservation row. Order code, barcode and first name are derived from these two so that failure
// texts can be matched: uuid-a with shop id 13 gives order code B-uuid-a and barcode BC13.
std::unique_ptr<TOrder> Line(const std::string& uuid, std::int32_t shopId,
                             std::int32_t courseType = 1) {
    auto o = std::make_unique<TOrder>();
    o->SetUuid(uuid);
    o->SetShopId(shopId);
    o->SetOrderCode("B-" + uuid);
    o->SetBarcode("BC" + std::to_string(shopId));
    o->SetModelNumber(courseType);
    o->SetQuantity(1);
    o->SetPrice(db::Currency::parse("88"));
    o->SetPriceNoDiscount(db::Currency::parse("110"));
    o->SetBeginning(Date{2026, 2, 1});
    o->Participant().Clear();
    o->Participant().SetLastName("Huber");
    o->Participant().SetFirstName("Anna " + std::to_string(shopId));
    // Participant id is 100 plus the shop id, so shop id 13 reads back as id_teilnehmer 113.
    o->SetParticipantId(100 + shopId);
    o->SetCustomerId(7);
    return o;
}

// Two bookings whose lines are interleaved by shop id, so sorting separates a booking's lines.
void AddTwoBookings(TOrdersOV& batch) {
    // Sorted by shop id the lines become 10 (b), 11 (a), 12 (b), 13 (a), 14 (b), so after sorting
    // indexes 0 to 4 match shop ids 10 to 14. GetOrder(3) then is the second line of uuid-a.
    batch.AddOrder(Line("uuid-b", 14));
    batch.AddOrder(Line("uuid-a", 11));
    batch.AddOrder(Line("uuid-b", 12));
    batch.AddOrder(Line("uuid-a", 13));
    batch.AddOrder(Line("uuid-b", 10));
}

// --- Storing and confirming ------------------------------------------------------------------

TEST_F(SaveTest, StoresEveryLineAndConfirmsBothBookingsThenUpdatesTheSameRows) {
    TOrdersOV batch;
    AddTwoBookings(batch);
    TOrdersOV::SaveStats stats;
    // Save sorts the batch in place and returns each confirmed booking once, in the order its
    // first line appears; shop id 10 belongs to uuid-b.
    EXPECT_EQ(batch.Save(dm, "orders.json", true, &stats),
              (std::vector<std::string>{"uuid-b", "uuid-a"}));  // in sorted order: 10 first
    EXPECT_EQ(stats.linesWritten, 5);
    EXPECT_EQ(stats.linesFailed, 0);
    EXPECT_EQ(count("reservierung"), 5);
    // Kept to prove that the second save updates this row instead of adding one.
    const std::string firstId = res(13, "res_id");
    EXPECT_EQ(res(13, "uuid"), "uuid-a");
    EXPECT_EQ(res(13, "shopordercode"), "B-uuid-a");
    // 0 means the row is not yet taken over; the skip test sets it to 1 to simulate the school's
    // journal taking it.
    EXPECT_EQ(res(13, "uebernommen"), "0");
    // Currency is stored with four decimals, so 88 reads back as 88.0000.
    EXPECT_EQ(res(13, "preis"), "88.0000");
    EXPECT_EQ(res(13, "id_teilnehmer"), "113");
    EXPECT_TRUE(sink.messages().empty());

    // The shop sends the same bookings again, one price changed: the rows are updated.
    batch.GetOrder(3).SetPrice(db::Currency::parse("77.5"));  // sorted: index 3 is shop id 13
    // The same res_id and a count still at 5 show that the changed price went into the existing
    // row.
    EXPECT_EQ(batch.Save(dm, "orders.json", true), (std::vector<std::string>{"uuid-b", "uuid-a"}));
    EXPECT_EQ(count("reservierung"), 5);
    EXPECT_EQ(res(13, "res_id"), firstId);
    EXPECT_EQ(res(13, "preis"), "77.5000");
}

TEST_F(SaveTest, AnEmptyBatchWritesAndConfirmsNothing) {
    TOrdersOV batch;
    // With no lines, Save confirms nothing and returns an empty list instead of throwing.
    EXPECT_TRUE(batch.Save(dm, "orders.json", true).empty());
    EXPECT_EQ(count("reservierung"), 0);
}

TEST_F(SaveTest, ALineTakenOverIsSkippedAndItsBookingStillConfirmed) {
    TOrdersOV batch;
    AddTwoBookings(batch);
    batch.Save(dm, "orders.json", true);
    // Changes the row from outside the writer, as the school would when it takes the booking over.
    exec("UPDATE reservierung SET uebernommen = 1, kommentar = 'im Journal' WHERE id_shop = 11");

    // Index 1 is shop id 11 because the first Save already sorted the batch.
    batch.GetOrder(1).SetComment("neu");  // shop id 11
    TOrdersOV::SaveStats stats;
    EXPECT_EQ(batch.Save(dm, "orders.json", true, &stats),
              (std::vector<std::string>{"uuid-b", "uuid-a"}));
    EXPECT_EQ(stats.linesSkipped, 1);
    EXPECT_EQ(count("reservierung"), 5);  // no second row beside the taken-over one
    // The taken-over row keeps the school's comment; the shop's new comment is dropped, yet uuid-a
    // is still confirmed.
    EXPECT_EQ(res(11, "kommentar"), "im Journal");
}

// --- Failing lines ---------------------------------------------------------------------------

struct FailCase {
    const char* name;
    // A plain function pointer is enough because none of the case lambdas captures anything.
    void (*spoil)(TOrder&);
};

TEST_F(SaveTest, AFailingLineWithdrawsOnlyItsBookingAndIsReported) {
    // Each case names what spoils the line; all three must fail only that line.
    const std::vector<FailCase> cases = {
        {"unknown course type", [](TOrder& o) { o.SetModelNumber(999); }},
        {"event id too long", [](TOrder& o) { o.SetEventId(std::string(80, 'e')); }},
        {"payment method too long", [](TOrder& o) { o.SetPaymentMethod(std::string(60, 'p')); }},
    };
    for (const bool todos : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (todos ? ", to-do" : ", status log"));
            // The loops share one fixture and database, so each case empties the tables and the
            // sink first.
            exec("DELETE FROM reservierung");
            exec("DELETE FROM todo");
            sink.clear();
            TOrdersOV batch;
            AddTwoBookings(batch);
            batch.Sort();
            // Sorting first makes index 3 shop id 13, leaving uuid-b's three lines untouched.
            c.spoil(batch.GetOrder(3));  // the second line of booking A (shop id 13)

            TOrdersOV::SaveStats stats;
            // One failing line withdraws its whole booking from the result, yet the booking's
            // other line, shop id 11, stays committed.
            EXPECT_EQ(batch.Save(dm, "orders.json", todos, &stats),
                      (std::vector<std::string>{"uuid-b"}));
            EXPECT_EQ(stats.linesFailed, 1);
            // The other lines are committed; the booking is offered again and updated then.
            EXPECT_EQ(count("reservierung"), 4);
            EXPECT_EQ(res(11, "uuid"), "uuid-a");
            EXPECT_EQ(res(13, "uuid"), "<no row>");

            EXPECT_TRUE(sink.messages().empty()) << "the task shows the failure, not the writer";
            ASSERT_EQ(stats.failures.size(), 1u);
            // rfind with position 0 checks that the failure text begins with this prefix, which
            // names barcode, shop id, order code and participant.
            EXPECT_EQ(stats.failures[0].rfind("Buchung BC13 [ID: 13, Nr.: B-uuid-a] von \"Huber "
                                              "Anna 13\" konnte nicht gespeichert werden!\r\n",
                                              0),
                      0u)
                << stats.failures[0];
            // The to-do text begins with the failure and ends with the file name given to Save.
            EXPECT_EQ(count("todo", "beschreibung LIKE 'Buchung BC13 %orders.json'"),
                      todos ? 1 : 0);
            EXPECT_EQ(statusLog().find("[TOrdersOV_Save_Exception.Message]\t Buchung BC13") !=
                          std::string::npos,
                      !todos);
            // Without this the next case's status-log search would find this case's entry.
            std::filesystem::remove(dir.path() / "log_status.txt");
        }
    }
}

TEST_F(SaveTest, AFailedCommitConfirmsNothingAndKeepsNothing) {
    // A commit trigger stands for a commit the server refuses (disk full, lost connection).
    {
        // A separate connection creates the exception and commits it before creating the trigger
        // that raises it.
        db::Connection admin(db.params(""));
        db::Query q(admin);
        q.setSql("CREATE EXCEPTION ex_no_commit 'no commit'");
        q.execute();
        q.transaction().commit();
        q.setSql(
            "CREATE TRIGGER tr_no_commit ON TRANSACTION COMMIT AS BEGIN "
            "IF (EXISTS (SELECT 1 FROM reservierung WHERE nname = 'NoCommit')) THEN "
            "EXCEPTION ex_no_commit; END");
        q.execute();
        q.transaction().commit();
    }
    ASSERT_TRUE(dm.ConnectDB("ski"));  // database triggers are loaded when attaching
    TOrdersOV batch;
    AddTwoBookings(batch);
    // Before any sort, index 0 is shop id 14 of uuid-b; this last name makes the commit trigger
    // fire.
    batch.GetOrder(0).Participant().SetLastName("NoCommit");
    // A refused commit escapes Save as an exception rather than as a failure entry, so no booking
    // is confirmed.
    EXPECT_ANY_THROW(batch.Save(dm, "orders.json", true));
    // Nothing survives, not even the lines of the booking the trigger does not look at.
    EXPECT_EQ(count("reservierung"), 0);
}

// Looks at the database from outside while the writer reports a failed line.
TEST_F(SaveTest, NoLineIsVisibleBeforeTheWholeBatchIsCommitted) {
    // The failed line's to-do is written in a transaction of its own while the batch's is
    // still open; it notes how many reservations that transaction sees.
    exec(
        "CREATE TRIGGER todo_peek FOR todo ACTIVE BEFORE INSERT AS BEGIN "
        "NEW.beauftragter = (SELECT COUNT(*) FROM reservierung); END");
    TOrdersOV batch;
    AddTwoBookings(batch);
    batch.Sort();
    batch.GetOrder(4).SetModelNumber(999);  // the last line fails, after four were written
    // Only uuid-a is confirmed because shop id 14 belongs to uuid-b.
    EXPECT_EQ(batch.Save(dm, "orders.json", true), (std::vector<std::string>{"uuid-a"}));
    // The trigger stored the count it saw in beauftragter. Zero means the four lines already
    // written were not yet committed when the to-do was inserted in its own transaction.
    EXPECT_EQ(count("todo", "beauftragter = '0'"), 1) << "nothing was visible during the save";
    EXPECT_EQ(count("reservierung"), 4);
}

TEST_F(SaveTest, AClosedConnectionConfirmsNothing) {
    // With dm disconnected, Save throws instead of returning an empty list.
    dm.DisconnectDB();
    TOrdersOV batch;
    AddTwoBookings(batch);
    EXPECT_ANY_THROW(batch.Save(dm, "orders.json", true));
}

// --- Column values ---------------------------------------------------------------------------

TEST_F(SaveTest, WritesTheColumnsAsTheLineSays) {
    TOrdersOV batch;
    auto shop = Line("u1", 1);
    // Each value below is padded, zero, empty or the text null, to pin how Save converts it into
    // its column.
    shop->SetBeginning(std::nullopt);
    shop->SetAccountDate(Date{2024, 3, 20});
    shop->SetLevel(" A2 ");
    shop->SetSport("Ski");
    shop->SetComment("  null ");
    shop->SetVoucherId(0);
    shop->SetMeetingPointId(2);
    shop->SetNumberDays(0);
    shop->SetAddonPerson(2);
    shop->SetUuid("  u1  ");
    shop->SetFrom1(" 09:30:00 ");
    shop->SetParticipantBodyWeight(71.9);
    shop->SetParticipantBodyHeight(0);
    shop->SetParticipantShoeSize(42.5);
    shop->SetLevelId(4);
    shop->SetPaymentMethod("null");
    shop->SetAdditionalArtShop(0);
    shop->Participant().SetSex(" m");
    shop->Participant().SetCountry("");
    batch.AddOrder(std::move(shop));

    auto platform = Line("u2", 812);
    platform->SetIsPlatform(true);
    platform->SetPaymentMethod("reservation");
    platform->SetBeginning(std::nullopt);
    platform->SetLevelId(4);
    platform->SetMeetingTime("09:45");
    platform->SetAdditionalArtShop(-3);
    batch.AddOrder(std::move(platform));

    auto invoice = Line("u3", 813);
    invoice->SetIsPlatform(true);
    invoice->SetPaymentMethod("invoice");
    batch.AddOrder(std::move(invoice));

    EXPECT_EQ(batch.Save(dm, "f", true).size(), 3u);
    // The reservation date is derived and differs from the account date; the next lines check the
    // other conversions.
    EXPECT_EQ(res(1, "datum"), "2024-03-06");
    EXPECT_EQ(res(1, "datum_abrechnung"), "2024-03-20");
    EXPECT_EQ(res(1, "bemerkung"), "Level: A2\r\nSport: Ski");
    // A comment that is only padding around null becomes an empty text, not NULL.
    EXPECT_EQ(res(1, "kommentar"), "");
    EXPECT_EQ(res(1, "kondition"), "<null>");
    EXPECT_EQ(res(1, "treffpunkt"), "2");
    // Zero days, zero body height and an additional article of 0 are stored as NULL, while -3 is
    // kept on the platform line.
    EXPECT_EQ(res(1, "dauer"), "<null>");
    EXPECT_EQ(res(1, "personen"), "2");
    EXPECT_EQ(res(1, "uuid"), "u1");
    // Padding and seconds are dropped, so " 09:30:00 " becomes 09:30.
    EXPECT_EQ(res(1, "uvon1"), "09:30");
    // 71.9 is stored as 71, so the fraction is cut, not rounded.
    EXPECT_EQ(res(1, "gewicht"), "71");
    EXPECT_EQ(res(1, "groesse"), "<null>");
    EXPECT_EQ(res(1, "schuhgroesse"), "42.50");
    EXPECT_EQ(res(1, "fahrtyp"), "4");
    // Unlike the comment, payment_method keeps the text null as given.
    EXPECT_EQ(res(1, "payment_method"), "null");
    EXPECT_EQ(res(1, "additionalart_for_id_shop"), "<null>");
    EXPECT_EQ(res(1, "sex"), "m");
    // An empty country is stored as NULL.
    EXPECT_EQ(res(1, "staatencode"), "<null>");
    EXPECT_EQ(res(1, "treffzeit"), "<null>");
    EXPECT_EQ(res(1, "platform"), "0");
    EXPECT_EQ(res(1, "additional_data_coupon"), "<null>");
    EXPECT_EQ(res(1, "profilkey"), "");

    // A platform line paid by reservation is stored under the negated shop id, while the platform
    // line paid by invoice keeps 813.
    EXPECT_EQ(res(-812, "datum"), "2026-01-15");  // neither date: today
    // Level id 4 gives fahrtyp NULL on this platform line, whereas the shop line stored 4.
    EXPECT_EQ(res(-812, "fahrtyp"), "<null>");
    EXPECT_EQ(res(-812, "treffzeit"), "09:45");
    EXPECT_EQ(res(-812, "additionalart_for_id_shop"), "-3");
    EXPECT_EQ(res(-812, "platform"), "1");
    EXPECT_EQ(res(-812, "bemerkung"), "");
    EXPECT_EQ(res(813, "uuid"), "u3");
}

TEST_F(SaveTest, TextIsStoredLiterally) {
    // Quotes, an SQL fragment and non-ASCII text must come back byte for byte, with the table
    // still intact.
    const std::string sqlLike = "x'); DELETE FROM reservierung; --";
    TOrdersOV batch;
    auto o = Line("it's-\"ü\"", 5);
    o->Participant().SetLastName("O'Brien-Müller");
    o->Participant().SetFirstName("Zoë \"Zo\"");
    o->SetComment(sqlLike);
    o->SetOrderCode("Bestellung ß€");
    batch.AddOrder(std::move(o));
    EXPECT_EQ(batch.Save(dm, "f", true), (std::vector<std::string>{"it's-\"ü\""}));
    EXPECT_EQ(res(5, "nname"), "O'Brien-Müller");
    EXPECT_EQ(res(5, "vname"), "Zoë \"Zo\"");
    EXPECT_EQ(res(5, "kommentar"), sqlLike);
    EXPECT_EQ(res(5, "shopordercode"), "Bestellung ß€");
    // A second save still leaves one row, so the quoted uuid also matches when updating.
    EXPECT_EQ(batch.Save(dm, "f", true).size(), 1u);
    EXPECT_EQ(count("reservierung"), 1);
}

TEST_F(SaveTest, ProfileKeyTakesTheSkillMappingAndTheLanguageCategory) {
    // The categories and mappings of this test alone, not the demo school's.
    exec("DELETE FROM profil_mapping");
    exec("DELETE FROM slkat");
    exec(
        "INSERT INTO profil_mapping (id_article, id_ability_shop, profile_key) "
        "VALUES (1, 4, '$12$')");
    exec(
        "INSERT INTO platform_profil_mapping (id_article, id_ability_shop, id_sport_shop, "
        "profile_key) VALUES (1, 4, NULL, '$20$')");
    exec(
        "UPDATE OR INSERT INTO language (code, name_de, name_en) VALUES ('de', 'Deutsch', "
        "'German') MATCHING (code)");
    exec(
        "UPDATE OR INSERT INTO language (code, name_de, name_en) VALUES ('fr', 'Französisch', "
        "'French') MATCHING (code)");
    exec("INSERT INTO slkat (slk_id, parent, name) VALUES (100, NULL, 'Sprache')");
    exec("INSERT INTO slkat (slk_id, parent, name) VALUES (103, 100, 'D')");
    exec("INSERT INTO slkat (slk_id, parent, name) VALUES (104, 100, 'French')");
    exec("INSERT INTO slkat (slk_id, parent, name) VALUES (105, NULL, 'Deutsch')");

    TOrdersOV batch;
    auto both = Line("u", 1);
    both->SetLevelId(4);
    both->Participant().SetLanguage("de");
    batch.AddOrder(std::move(both));
    auto langOnly = Line("u", 2);
    langOnly->SetLevelId(9);
    langOnly->Participant().SetLanguage("fr");
    batch.AddOrder(std::move(langOnly));
    auto platformSport = Line("u", 3);  // no mapping for sport 7: falls back to sport 0
    platformSport->SetIsPlatform(true);
    platformSport->SetLevelId(4);
    platformSport->SetSportId(7);
    batch.AddOrder(std::move(platformSport));
    auto unknownLang = Line("u", 4);
    unknownLang->Participant().SetLanguage("xx");
    batch.AddOrder(std::move(unknownLang));

    // All four lines share uuid u, so they form one booking.
    EXPECT_EQ(batch.Save(dm, "f", true).size(), 1u);
    // The key is the skill mapping followed by the language category and a closing $. Only
    // categories below Sprache count: 105 is named Deutsch but has no parent, and the key takes
    // 103.
    EXPECT_EQ(res(1, "profilkey"), "$12$103$");
    // Level 9 has no mapping, so the key holds only the language category.
    EXPECT_EQ(res(2, "profilkey"), "$104$");
    // The platform line reads platform_profil_mapping, whose only row has a NULL sport.
    EXPECT_EQ(res(3, "profilkey"), "$20$");
    // With neither a mapping nor a known language the key is empty, not a bare $.
    EXPECT_EQ(res(4, "profilkey"), "");
}

TEST_F(SaveTest, VouchersExtraPersonsAndTheExternalBarcode) {
    exec("INSERT INTO journal (kurstyp, coupon_type, coupon_code) VALUES (5, 1, 'GS-1')");
    exec("INSERT INTO journal (kurstyp, coupon_type, coupon_code) VALUES (2, 1, 'GS-2')");
    TCouponProduct product;
    product.ID = 9;
    product.Name = "Gutschein \"Tag\"";
    product.DurationDays = 3;

    TOrdersOV batch;
    auto redeemed = Line("u", 1);
    redeemed->SetCouponType(1);
    redeemed->SetUsedCouponCode("GS-1");
    redeemed->SetRXWBarcode("RXW-1");
    redeemed->AddAdditionalPerson(501, "Größe: 120");
    redeemed->AddAdditionalPerson(502, "");
    redeemed->AddAdditionalPerson(503, "x");
    batch.AddOrder(std::move(redeemed));
    auto notCredit = Line("u", 2);  // issued on another course type: stays on its own
    notCredit->SetCouponType(1);
    notCredit->SetUsedCouponCode("GS-2");
    batch.AddOrder(std::move(notCredit));
    auto issued = Line("u", 3);
    issued->SetCoupon(true);
    issued->SetIssuedCouponCode("NEU-7");
    issued->SetCouponType(2);
    issued->SetCouponProduct(&product);
    batch.AddOrder(std::move(issued));

    EXPECT_EQ(batch.Save(dm, "f", true).size(), 1u);
    // The redeemed line takes course type 5 from the journal row that issued GS-1.
    EXPECT_EQ(res(1, "kurstyp"), "5");
    EXPECT_EQ(res(2, "kurstyp"), "1");
    // The coupon text lists issued code, used code and type. It adds coupon_product only when a
    // product is attached, escaping quotes in the name.
    EXPECT_EQ(res(1, "additional_data_coupon"),
              R"({"issued_coupon_code":"","used_coupon_code":"GS-1","coupon_type":1})");
    EXPECT_EQ(res(3, "additional_data_coupon"),
              R"({"issued_coupon_code":"NEU-7","used_coupon_code":"","coupon_type":2,)"
              R"("coupon_product":{"id":9,"name":"Gutschein \"Tag\"","durationDays":3}})");
    EXPECT_EQ(res(3, "gutschein"), "1");
    const std::string id = res(1, "res_id");
    // One row per extra person, including the one with empty properties.
    EXPECT_EQ(count("reservierung_teilnehmer", "id_reservierung = " + id), 3);
    // The external barcode is keyed by the reservation id as text and the table name.
    EXPECT_EQ(count("code_foreign", "cf_foreignid = '" + id +
                                        "' AND cf_tablename = 'RESERVIERUNG' AND cf_value = "
                                        "'RXW-1'"),
              1);

    // Again, with one person's properties changed and the barcode withdrawn.
    batch.Sort();
    // After Sort, index 0 is shop id 1, the redeemed line.
    auto& line = batch.GetOrder(0);
    line.SetRXWBarcode("");
    EXPECT_EQ(batch.Save(dm, "f", true).size(), 1u);
    EXPECT_EQ(res(1, "res_id"), id);
    EXPECT_EQ(count("reservierung_teilnehmer", "id_reservierung = " + id), 3);
    // Clearing the barcode removes its code_foreign row, while the extra persons are rewritten
    // rather than added again.
    EXPECT_EQ(count("code_foreign", "cf_foreignid = '" + id + "'"), 0);
}

// The external barcode is a convenience: a database that refuses it keeps the booking, and the
// error log says what was lost.
TEST_F(SaveTest, ARefusedExternalBarcodeKeepsTheBookingAndIsLogged) {
    exec("CREATE EXCEPTION barcode_refused 'barcode refused'");
    exec(
        "CREATE TRIGGER code_foreign_refuse FOR code_foreign ACTIVE BEFORE INSERT AS "
        "BEGIN EXCEPTION barcode_refused; END");
    TOrdersOV batch;
    auto line = Line("uuid-x", 31);
    line->SetRXWBarcode("RXW-9");
    batch.AddOrder(std::move(line));
    TOrdersOV::SaveStats stats;
    // The refused barcode neither fails the line nor withdraws its booking.
    EXPECT_EQ(batch.Save(dm, "f", true, &stats), std::vector<std::string>{"uuid-x"});
    EXPECT_EQ(stats.linesFailed, 0);
    EXPECT_NE(res(31, "res_id"), "<no row>");
    EXPECT_EQ(count("code_foreign"), 0);
    // The error log names the step and carries the database's exception text.
    const std::string errors = test::readFile(dir.path() / "errorlog.txt");
    EXPECT_NE(errors.find("TOrdersOV.Save, external barcode: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("barcode refused"), std::string::npos) << errors;
}

// The extra persons' table missing from the school's database, or a row of it refused: only
// the line with extra persons fails, and it leaves no reservation row behind.
struct ExtraPersonsCase {
    std::string name;
    std::string sql;  // what the school's database does to the extra persons

    // Lets gtest print the case name instead of the struct's bytes in failure messages.
    friend void PrintTo(const ExtraPersonsCase& c, std::ostream* os) { *os << c.name; }
};

struct ExtraPersonsTest : SaveTest, testing::WithParamInterface<ExtraPersonsCase> {};

TEST_P(ExtraPersonsTest, ALineWhoseExtraPersonsCannotBeWrittenFailsAlone) {
    exec("CREATE EXCEPTION extra_person_refused 'extra person refused'");
    // The exception is created first because the PersonRefused trigger raises it.
    exec(GetParam().sql);
    TOrdersOV batch;
    AddTwoBookings(batch);
    batch.Sort();
    // 666 is the participant id the PersonRefused trigger refuses.
    batch.GetOrder(3).AddAdditionalPerson(666, "Helm: ja");  // shop id 13, booking A

    TOrdersOV::SaveStats stats;
    EXPECT_EQ(batch.Save(dm, "orders.json", true, &stats), (std::vector<std::string>{"uuid-b"}));
    EXPECT_EQ(stats.linesWritten, 4);
    EXPECT_EQ(stats.linesFailed, 1);
    EXPECT_EQ(count("reservierung"), 4);
    // The line's reservation row goes with its extra persons, so no half-written line remains.
    EXPECT_EQ(res(13, "res_id"), "<no row>");
    EXPECT_EQ(count("todo", "beschreibung LIKE 'Buchung BC13 %'"), 1);
    EXPECT_EQ(stats.failures.size(), 1u);
    EXPECT_TRUE(sink.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    SchoolDatabases, ExtraPersonsTest,
    testing::Values(
        ExtraPersonsCase{"TableMissing", "DROP TABLE reservierung_teilnehmer"},
        ExtraPersonsCase{
            "PersonRefused",
            "CREATE TRIGGER res_tn_refuse FOR reservierung_teilnehmer ACTIVE BEFORE INSERT AS "
            "BEGIN IF (NEW.id_teilnehmer = 666) THEN EXCEPTION extra_person_refused; END"}),
    test::CaseName{});

// --- Size ------------------------------------------------------------------------------------

TEST_F(SaveTest, StatementsArePreparedOncePerImport) {
    // Builds lines in bookings of four (uuid from i / 4). Each line needs a profile key, a coupon
    // lookup and an extra person. The lambda returns how many statements the save prepared.
    auto prepared = [&](int lines) {
        TOrdersOV batch;
        for (int i = 0; i < lines; ++i) {
            auto o = Line("uuid-" + std::to_string(i / 4), 1000 + i);
            o->SetLevelId(4);
            o->Participant().SetLanguage("de");
            o->SetCouponType(1);
            o->SetUsedCouponCode("GS-" + std::to_string(i));
            o->AddAdditionalPerson(1, "p");
            batch.AddOrder(std::move(o));
        }
        TOrdersOV::SaveStats stats;
        // (lines + 3) / 4 is the number of bookings rounded up: 2 lines give 1, 200 give 50.
        EXPECT_EQ(batch.Save(dm, "f", true, &stats).size(), static_cast<size_t>(lines + 3) / 4);
        EXPECT_EQ(stats.linesWritten, lines);
        return stats.statementsPrepared;
    };
    const int few = prepared(2);
    // Equal counts for 2 and 200 lines show the count does not grow with the batch.
    EXPECT_EQ(prepared(200), few);
    EXPECT_EQ(count("reservierung"), 200);  // the first two rows were updated
}

// --- Helpers ---------------------------------------------------------------------------------

TEST(SaveTexts, LevelSportRemark) {
    EXPECT_EQ(BuildLevelSportRemark("A2", "Ski"), "Level: A2\r\nSport: Ski");
    // Each part is trimmed, and an empty part or the text null is left out along with its label.
    EXPECT_EQ(BuildLevelSportRemark("", " Ski "), "Sport: Ski");
    EXPECT_EQ(BuildLevelSportRemark(" null", ""), "");
    EXPECT_EQ(BuildLevelSportRemark("B1", "null"), "Level: B1");
}

TEST(SaveTexts, CouponDescriptionKeepsOnlyGivenDurations) {
    TCouponProduct p;
    p.ID = 1;
    p.Name = "N";
    p.DurationDays = 3;
    p.DurationHours = 0;
    p.DurationHalfDays = 1;
    p.AmountPieces = 2;
    TOrder o;
    // A default line has nothing to describe, so no description is returned.
    EXPECT_FALSE(BuildCouponDescription(o));
    o.SetIssuedCouponCode("A\xff");
    o.SetCouponProduct(&p);
    // Zero durations, here hours, are left out. The byte that is not valid UTF-8 in the code comes
    // out as the three bytes shown, not unchanged.
    EXPECT_EQ(*BuildCouponDescription(o),
              "{\"issued_coupon_code\":\"A\xef\xbf\xbd\",\"used_coupon_code\":\"\","
              "\"coupon_type\":0,\"coupon_product\":{\"id\":1,\"name\":\"N\",\"durationDays\":3,"
              "\"durationHalfDays\":1,\"amountPieces\":2}}");
    // Hours and minutes are zero-padded and seconds are dropped.
    EXPECT_EQ(FormatTimeOfDay(LocalDateTime{Date{2026, 1, 1}, {7, 5, 9, 0}}), "07:05");
}

}  // namespace
}  // namespace ov
