// The OSC shop import against a fake OSC shop and the embedded school database.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "net/fake_server.h"
#include "shop/fake_osc_shop.h"
#include "shop/online_shop_osc.h"
#include "shop/orders_osc.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"
#include "support/school_db.h"

namespace ov {
namespace {

using db::Currency;
using test::FakeOscShop;

// Shorthand for expected amounts: parses a decimal text such as "112.86" into a Currency, so it
// can be compared with the columns that rows() reads.
Currency C(const char* text) {
    return Currency::parse(text);
}

// Demo course types: 1 group course (5 days), 2 private lesson, 3 snowboard course (5 days),
// 4 lunch care per day; all at 20 % VAT but the lunch care (10 %).
constexpr const char* kCustomer = R"(<customer>
      <name>Maria Gruber</name><Street>Dorfstraße 7</Street><City>Sonnberg</City>
      <Zip>6384</Zip><Phone>+43 660 1234567</Phone><EMail>maria@example.org</EMail>
      <accomodation>Hotel Post</accomodation>
    </customer>)";

// Builds one product element. The model number is the course type the line books and also names
// the article, so model 1 gives "Artikel 1". The quantity is always 1, and `more` is spliced in
// just before the closing tag to add prices, dates, level or lunch. The participant is given first
// name first, so "Lena Gruber" comes back as vname Lena and nname Gruber.
std::string Product(int id, int model, const std::string& participant,
                    const std::string& more = "") {
    return "<product id=\"" + std::to_string(id) + "\"><model>" + std::to_string(model) +
           "</model><name>Artikel " + std::to_string(model) + "</name><participant>" + participant +
           "</participant><FQuantity>1</FQuantity>" + more + "</product>";
}

// One reservierung row as rows() reads it, with the fields in the order of the query's columns.
// plainColumns is the last, computed column: it is 1 only when all nine listed columns still hold
// the values named in the IIF.
struct Row {
    std::string barcode, shopordercode;
    std::int32_t kurstyp = 0;
    Currency preis, preisORabatt;
    std::int32_t personen = 0, dauer = 0, anzahl = 0;
    std::string bemerkung, vname, nname, adresse, plz, ort, email, unterkunft, telefon;
    // Optional because rows() reads it with get<>; the snowboard line without a birthday element
    // comes back empty.
    std::optional<db::Date> gebdat;
    db::Date datum;
    bool plainColumns =
        false;  // zusatz/profil empty, kondition/treffpunkt/vermittler NULL, flags 0
};

// Runs the import against the fake shop and the school database of AgentFixture, with the clock
// fixed at 10:05:09 on the day set below. The tests see that moment again as "today" for a line
// without a first day, as the Attach/2026/12 folder read by copies(), and as the _20261217_100509
// stamp in a kept copy's name.
struct OscImportTest : testing::Test, test::AgentFixture {
    FakeOscShop shop;

    OscImportTest() : AgentFixture(LocalDateTime{{2026, 12, 17}, {10, 5, 9, 0}}, "data") {}

    // Points the import at the fake shop: its base URL and the CA file for the HTTPS connection.
    // With logImport on, the tests expect log_request.txt and log_status.txt, which they read back
    // through log().
    void SetUp() override {
        dm.logImport = true;
        dm.caFile = shop.caFile().string();
        dm.OSCshopURL = shop.baseUrl();
    }

    // Reads every reservierung row through the second attachment `check`, in res_id order, which
    // the tests use as the order of insertion. The read transaction is committed at the end, so
    // the next call starts a new one.
    std::vector<Row> rows() {
        db::Query q(*check);
        q.setSql(
            "SELECT barcode, shopordercode, kurstyp, preis, preis_o_rabatt, personen, dauer,\n"
            "  anzahl, bemerkung, vname, nname, adresse, plz, ort, email, unterkunft, telefon,\n"
            "  gebdat, datum,\n"
            "  IIF(zusatz = '' AND profilkey = '' AND profilstr = '' AND kondition IS NULL\n"
            "      AND treffpunkt IS NULL AND vermittler IS NULL AND verlaengerung = 0\n"
            "      AND uebernommen = 0 AND uuid IS NULL, 1, 0)\n"
            "FROM reservierung ORDER BY res_id");
        q.open();
        std::vector<Row> found;
        for (; !q.eof(); q.next()) {
            Row r;
            r.barcode = q.field(0u).asString();
            r.shopordercode = q.field(1u).asString();
            r.kurstyp = q.field(2u).asInt();
            r.preis = q.field(3u).asCurrency();
            r.preisORabatt = q.field(4u).asCurrency();
            r.personen = q.field(5u).asInt();
            r.dauer = q.field(6u).asInt();
            r.anzahl = q.field(7u).asInt();
            r.bemerkung = q.field(8u).asString();
            r.vname = q.field(9u).asString();
            r.nname = q.field(10u).asString();
            r.adresse = q.field(11u).asString();
            r.plz = q.field(12u).asString();
            r.ort = q.field(13u).asString();
            r.email = q.field(14u).asString();
            r.unterkunft = q.field(15u).asString();
            r.telefon = q.field(16u).asString();
            // get<> keeps a NULL birthday as an empty optional.
            r.gebdat = q.field(17u).get<db::Date>();
            r.datum = q.field(18u).asDate();
            r.plainColumns = q.field(19u).asInt() == 1;
            found.push_back(r);
        }
        q.close();
        q.transaction().commit();
        return found;
    }
    // Only the barcodes, in the same res_id order, which is enough to see which orders were
    // written and in what sequence.
    std::vector<std::string> barcodes() {
        std::vector<std::string> found;
        for (const Row& r : rows()) {
            found.push_back(r.barcode);
        }
        return found;
    }
    // The folder follows the year and month of the fixture's fixed clock; a kept copy of the shop
    // document is expected there.
    std::vector<std::filesystem::path> copies() {
        return test::FilesIn(dir.path() / "Attach" / "2026" / "12");
    }
    // Reads one of the import's log files from the data folder of the fixture directory.
    std::string log(const char* name) { return test::readFile(dir.path() / "data" / name); }
};

// Two orders with three product lines in all. Order 77 has a course with lunch, a snowboard course
// and an order comment. Order 78 has a private lesson and no customer element of its own.
TEST_F(OscImportTest, FetchesStoresAndConfirmsOrderByOrder) {
    shop.addOrder(
        77, std::string(kCustomer) +
                Product(5, 1, "Lena Gruber",
                        "<products_price_net>100</products_price_net>"
                        "<addonPerson_price_net>10</addonPerson_price_net>"
                        "<earlybird_discount>10</earlybird_discount>"
                        "<quantity_discount>5</quantity_discount>"
                        "<FAddonPerson>1 Person</FAddonPerson>"
                        "<FBeginning>27.12.2026</FBeginning>"
                        "<birthday>29.02.2016</birthday><FLevel>Anfänger</FLevel>"
                        "<lunch_price_net>8</lunch_price_net><lunch/>") +
                Product(6, 3, "Paul Gruber", "<products_price_net>50,00</products_price_net>") +
                "<comment>Allergie: Nüsse</comment>");
    shop.addOrder(78, Product(7, 2, "Max Huber",
                              "<products_price_net>40</products_price_net><FLevel>Profi</FLevel>"));

    // orderLines counts the product elements, 3, not the 4 rows written: the lunch row is derived
    // from the course line.
    const TaskReport r = CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(r.state, TaskReport::State::Ran) << r.outcome;
    EXPECT_EQ(r.counts.at("orderLines"), 3);
    EXPECT_EQ(r.counts.at("ordersStored"), 2);
    EXPECT_EQ(r.counts.at("ordersConfirmed"), 2);
    EXPECT_EQ(r.counts.at("linesFailed"), 0);
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_FALSE(dm.ib_db.connected()) << "the task disconnects";

    const std::vector<Row> got = rows();
    ASSERT_EQ(got.size(), 4u);
    // The ordered line: the price example, the customer's address, level and comment.
    const Row& course = got[0];
    EXPECT_EQ(course.barcode, "SO77-0");
    EXPECT_EQ(course.shopordercode, "SO77");
    EXPECT_EQ(course.kurstyp, 1);
    // Price trace: 100 net plus 10 for the add-on person gives 110 net, which is 132 gross at type
    // 1's 20 %. The 10 % early-bird discount and the 5 % quantity discount are then applied one
    // after the other: 132 × 0.9 × 0.95 = 112.86.
    EXPECT_EQ(course.preisORabatt, C("132"));
    EXPECT_EQ(course.preis, C("112.86"));
    EXPECT_EQ(course.personen, 1);
    EXPECT_EQ(course.dauer, 0);
    EXPECT_EQ(course.anzahl, 1);
    // The remark is the level, a CRLF, then the order's comment.
    EXPECT_EQ(course.bemerkung, "Anfänger\r\nAllergie: Nüsse");
    EXPECT_EQ(course.vname, "Lena");
    EXPECT_EQ(course.nname, "Gruber");
    EXPECT_EQ(course.gebdat, (db::Date{2016, 2, 29}));
    EXPECT_EQ(course.datum, (db::Date{2026, 12, 27}));
    EXPECT_EQ(course.adresse, "Dorfstraße 7");
    EXPECT_EQ(course.plz, "6384");
    EXPECT_EQ(course.ort, "Sonnberg");
    EXPECT_EQ(course.email, "maria@example.org");
    EXPECT_EQ(course.unterkunft, "Hotel Post");
    EXPECT_EQ(course.telefon, "+43 660 1234567");
    EXPECT_TRUE(course.plainColumns);
    // Its lunch line right after it: lunch care type, 8 net at 20 %, as many days as the course.
    const Row& lunch = got[1];
    EXPECT_EQ(lunch.barcode, "SO77-1");
    EXPECT_EQ(lunch.shopordercode, "SO77");
    EXPECT_EQ(lunch.kurstyp, 4);
    // 9.6 is 8 at the course's 20 %, not the 8.8 that the lunch care type's own 10 % would give.
    EXPECT_EQ(lunch.preis, C("9.6"));
    EXPECT_EQ(lunch.preisORabatt, C("9.6"));
    // 5 is the day count of course type 1, as GetNumDays shows below, while the course line itself
    // keeps dauer 0.
    EXPECT_EQ(lunch.dauer, 5);
    EXPECT_EQ(lunch.anzahl, 1);
    EXPECT_EQ(lunch.personen, 0);
    EXPECT_EQ(lunch.bemerkung, "\r\n") << "no level, and the copy takes no comment";
    EXPECT_EQ(lunch.vname, "Lena");
    EXPECT_EQ(lunch.datum, (db::Date{2026, 12, 27}));
    const Row& board = got[2];
    // The snowboard line takes index 2 because the lunch row took 1.
    EXPECT_EQ(board.barcode, "SO77-2");
    // "50,00" with a decimal comma is read as 50 net, which is 60 gross at 20 %.
    EXPECT_EQ(board.preis, C("60"));
    EXPECT_EQ(board.bemerkung, "\r\nAllergie: Nüsse");
    EXPECT_EQ(board.datum, (db::Date{2026, 12, 17})) << "no first day: today";
    EXPECT_FALSE(board.gebdat.has_value());
    const Row& other = got[3];
    EXPECT_EQ(other.barcode, "SO78-0");
    EXPECT_EQ(other.shopordercode, "SO78");
    EXPECT_EQ(other.bemerkung, "Profi\r\n") << "an order without comment";
    EXPECT_EQ(other.adresse, "Dorfstraße 7") << "the customer of the document before";

    EXPECT_EQ(shop.statusRequests(), (std::vector<std::string>{"77", "78"}));
    EXPECT_TRUE(shop.pending().empty());
    const auto requests = shop.server().requests();
    // One request for the pending orders, plus one status request for each stored order.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& req : requests) {
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.version, "HTTP/1.0");
        EXPECT_EQ(req.body, "");
        EXPECT_FALSE(req.hasHeader("Authorization"));
    }
    EXPECT_EQ(requests[0].path, "/shop/addons_ov/pending_orders.php");
    // The order id travels in the query string; the body stays empty.
    EXPECT_EQ(requests[1].target, "/shop/addons_ov/orders_status.php?order_id=77");
    EXPECT_NE(log("log_request.txt").find("pending_orders.php"), std::string::npos);
    EXPECT_NE(log("log_status.txt").find("orders_status.php?order_id=78"), std::string::npos);

    // Nothing pending any more: the next cycle writes nothing.
    const TaskReport next = CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(next.state, TaskReport::State::Ran) << next.outcome;
    EXPECT_EQ(next.counts.at("orderLines"), 0);
    EXPECT_EQ(rows().size(), 4u);
}

// One VAT case: the kurstyp columns to set for type 3, the course type ordered, and the gross
// price expected for 100 net.
struct VatCase {
    const char* name;
    const char* shares;  // SET clause for course type 3
    std::int32_t courseType;
    const char* gross;  // of 100 net
};

class OscVat : public OscImportTest, public testing::WithParamInterface<VatCase> {};

// ParseXML reads course types from the database, so the test connects itself. The rate change is
// applied before that through exec.
TEST_P(OscVat, TheShareOfOneHundredChoosesTheRate) {
    const VatCase& c = GetParam();
    exec(std::string("UPDATE kurstyp SET ") + c.shares + " WHERE kt_id = 3");
    ASSERT_TRUE(dm.ConnectDB("ski"));
    TOrdersOSC batch;
    ParseXML(dm, batch,
             "<o><order id=\"1\">" +
                 Product(1, c.courseType, "A B", "<products_price_net>100</products_price_net>") +
                 "</order></o>");
    dm.DisconnectDB();
    ASSERT_EQ(batch.OrdersCount(), 1);
    EXPECT_EQ(batch.GetOrder(0).PriceNoDiscount(), C(c.gross));
}

// SecondShare: share 1 is 0 and share 2 is 100, so rate 2 (10 %) gives 110. In the second case no
// share is 100, so rate 1 (13 %) gives 113. When shares 3 and 4 are both 100, the earlier one's 5
// % gives 105. A 7.7 % rate gives 107.7. Type 999, which the school does not have, gets 120, i.e.
// 20 %, whatever type 3 holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, OscVat,
    testing::Values(VatCase{"SecondShare",
                            "ust_satz_1 = 20, ust_teil_1 = 0, ust_satz_2 = 10, ust_teil_2 = 100", 3,
                            "110"},
                    VatCase{"NoShareOfHundredTakesTheFirstRate",
                            "ust_satz_1 = 13, ust_teil_1 = 50, ust_satz_2 = 10, ust_teil_2 = 50", 3,
                            "113"},
                    VatCase{"FirstShareOfHundredWins",
                            "ust_teil_1 = 0, ust_satz_3 = 5, ust_teil_3 = 100, ust_satz_4 = 7, "
                            "ust_teil_4 = 100",
                            3, "105"},
                    VatCase{"FractionalRate", "ust_satz_1 = 7.7, ust_teil_1 = 100", 3, "107.7"},
                    VatCase{"UnknownCourseType", "ust_satz_1 = 10", 999, "120"}),
    test::CaseName());

struct LunchCase {
    const char* name;
    const char* setup;  // one statement or empty
    std::vector<std::string> barcodes;
    std::int32_t lunchType;  // of SO77-1, 0 when there is no lunch row
};

class OscLunch : public OscImportTest, public testing::WithParamInterface<LunchCase> {};

// Order 77 has a type 1 course with lunch and a type 3 course. The cases change which course type
// the lunch row takes, or whether a lunch row is written at all.
TEST_P(OscLunch, TheLunchCourseType) {
    const LunchCase& c = GetParam();
    // An empty setup means the demo data as it stands.
    if (*c.setup != '\0') {
        exec(c.setup);
    }
    shop.addOrder(77, Product(1, 1, "Lena Gruber", "<lunch_price_net>8</lunch_price_net><lunch/>") +
                          Product(2, 3, "Paul Gruber"));
    const TaskReport r = CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(r.state, TaskReport::State::Ran) << r.outcome;
    EXPECT_EQ(barcodes(), c.barcodes);
    // Row 1 is SO77-1, the lunch row when there is one. Without a lunch row SO77-1 is the
    // snowboard course, and only the barcodes are checked.
    if (c.lunchType > 0) {
        EXPECT_EQ(rows()[1].kurstyp, c.lunchType);
    }
    EXPECT_EQ(shop.statusRequests(), (std::vector<std::string>{"77"}));
}

// With no setup the lunch row takes type 4. A KT_ID_LUNCH_OSC value of ' 2 ' is read despite its
// spaces and chosen, while '0' is not positive and falls back to type 4. With type 4 inactive or
// not per day there is no lunch row, the snowboard course moves up to SO77-1, and the order is
// still confirmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, OscLunch,
    testing::Values(
        LunchCase{"FirstActivePerDayLunchType", "", {"SO77-0", "SO77-1", "SO77-2"}, 4},
        LunchCase{"ValueListNamesIt",
                  "INSERT INTO valuelist (name, val) VALUES ('KT_ID_LUNCH_OSC', ' 2 ')",
                  {"SO77-0", "SO77-1", "SO77-2"},
                  2},
        LunchCase{"ValueListNotPositive",
                  "INSERT INTO valuelist (name, val) VALUES ('KT_ID_LUNCH_OSC', '0')",
                  {"SO77-0", "SO77-1", "SO77-2"},
                  4},
        LunchCase{
            "NoneActive", "UPDATE kurstyp SET aktiv = 0 WHERE kt_id = 4", {"SO77-0", "SO77-1"}, 0},
        LunchCase{
            "NotPerDay", "UPDATE kurstyp SET protag = 0 WHERE kt_id = 4", {"SO77-0", "SO77-1"}, 0}),
    test::CaseName());

// The middle line of order 80 names course type 999, which the school does not have. The whole
// order is taken back, not just that row, and it is not confirmed, so the shop offers it again.
// Order 81 is not affected.
TEST_F(OscImportTest, AFailingRowTakesItsOrderBackAndLeavesItUnconfirmed) {
    shop.addOrder(80, Product(1, 1, "Lena Gruber") + Product(2, 999, "Paul Gruber") +
                          Product(3, 2, "Eva Gruber"));
    shop.addOrder(81, Product(4, 2, "Max Huber"));
    const TaskReport r = CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(r.outcome, "1 line(s) not stored") << "no failure of the import itself";
    EXPECT_EQ(r.counts.at("orderLines"), 4);
    EXPECT_EQ(r.counts.at("ordersStored"), 1);
    // The count is 1 although order 80 has three lines: only the line that failed is counted.
    EXPECT_EQ(r.counts.at("linesFailed"), 1);
    EXPECT_EQ(barcodes(), (std::vector<std::string>{"SO81-0"}))
        << "none of order 80: confirmed with a row missing, its booking would be lost";
    ASSERT_EQ(sink.messages().size(), 1u);
    // The warning names the failing row by its barcode and gives the participant as last name,
    // then first name.
    EXPECT_EQ(sink.messages()[0].text.rfind(
                  "Buchung \"SO80-1 (Gruber Paul)\" konnte nicht gespeichert werden!\r\n", 0),
              0u)
        << sink.messages()[0].text;
    EXPECT_EQ(sink.messages()[0].type, DlgType::Warning);
    EXPECT_EQ(sink.messages()[0].closeMs, 5000);
    EXPECT_EQ(shop.statusRequests(), (std::vector<std::string>{"81"}));
    EXPECT_NE(log("log_status.txt").find("[TOrdersOSC_Save_Exception.Message]"), std::string::npos);

    // Offered again until the school has the course type; never half written.
    CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(barcodes(), (std::vector<std::string>{"SO81-0"}));
    exec(
        "INSERT INTO kurstyp (kt_id, name, kurs, privat_kal, verleih, verkauf, package, "
        "mittagsbetreuung, protag, ignore_plarvo_token) VALUES (999, 'Neu', 1, 0, 0, 0, 0, 0, 0, "
        "0)");
    const TaskReport fixed = CheckOnlineOrdersOSC(dm);
    // Order 80 alone, since order 81 was already confirmed in the first run and is no longer
    // pending.
    EXPECT_EQ(fixed.counts.at("ordersStored"), 1);
    // The three rows of order 80 come after SO81-0 because they are inserted only now.
    EXPECT_EQ(barcodes(), (std::vector<std::string>{"SO81-0", "SO80-0", "SO80-1", "SO80-2"}));
    EXPECT_EQ(shop.statusRequests(), (std::vector<std::string>{"81", "80"}));
}

// An empty id and the non-numeric "abc" each fail their line, and the warning shows the empty one
// as SO0-0. Only order 82 is stored and confirmed.
TEST_F(OscImportTest, AnOrderWithoutUsableIdIsNeitherWrittenNorConfirmed) {
    shop.addOrder("", Product(1, 1, "Lena Gruber"));
    shop.addOrder("abc", Product(2, 1, "Paul Gruber"));
    shop.addOrder(82, Product(3, 2, "Max Huber"));
    const TaskReport r = CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(r.counts.at("ordersStored"), 1);
    EXPECT_EQ(r.counts.at("linesFailed"), 2);
    EXPECT_EQ(barcodes(), (std::vector<std::string>{"SO82-0"}));
    EXPECT_EQ(shop.statusRequests(), (std::vector<std::string>{"82"}));
    ASSERT_EQ(sink.messages().size(), 2u);
    EXPECT_EQ(sink.messages()[0].text.rfind("Buchung \"SO0-0 (Gruber Lena)\"", 0), 0u)
        << sink.messages()[0].text;
}

// The rows are plain inserts: an order whose status request was lost comes again and is
// written again, for the school to see and sort out.
TEST_F(OscImportTest, ALostStatusRequestMeansTheOrderIsWrittenAgain) {
    // saveFiles is on so the test can see that the copy survives the failed confirmation. The fake
    // shop answers the status request for order 90 with a 500, which shows up in the message.
    dm.saveFiles = true;
    shop.failStatusFor("90");
    shop.addOrder(90, Product(1, 1, "Lena Gruber"));
    shop.addOrder(91, Product(2, 2, "Max Huber"));
    const TaskReport r = CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(r.state, TaskReport::State::Failed);
    EXPECT_EQ(r.counts.at("ordersConfirmed"), 0);
    // Both orders are committed, but no status request follows the failed one for 90, so order 91
    // is still pending as well.
    EXPECT_EQ(barcodes(), (std::vector<std::string>{"SO90-0", "SO91-0"})) << "committed";
    EXPECT_EQ(shop.statusRequests(), (std::vector<std::string>{"90"}))
        << "the remaining orders wait for the next cycle";
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text.rfind("Fehler bei der Übernahme der Buchungen!\r\n", 0), 0u);
    EXPECT_NE(sink.messages()[0].text.find("500"), std::string::npos) << sink.messages()[0].text;
    EXPECT_EQ(copies().size(), 1u) << "the copy is kept also when a status request failed";
    EXPECT_FALSE(dm.ib_db.connected());

    // Clears the failure for order 90. The next run then writes both orders a second time, as
    // duplicate rows, and confirms them in order.
    shop.failStatusFor("90", 0);
    const TaskReport again = CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(again.state, TaskReport::State::Ran) << again.outcome;
    EXPECT_EQ(barcodes(), (std::vector<std::string>{"SO90-0", "SO91-0", "SO90-0", "SO91-0"}));
    EXPECT_EQ(shop.statusRequests(), (std::vector<std::string>{"90", "90", "91"}));
}

// The order element is never closed, so the document cannot be parsed. Nothing is written or
// confirmed, no copy is kept, and the connection is closed again.
TEST_F(OscImportTest, ADocumentThatIsNotWellFormedWritesNothing) {
    dm.saveFiles = true;
    shop.setDocument("<orders><order id=\"1\">" + Product(1, 1, "Lena Gruber") + "</orders>");
    const TaskReport r = CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(r.state, TaskReport::State::Failed);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text.rfind(
                  "Fehler bei der Übernahme der Buchungen!\r\nOSC order document is not "
                  "well-formed XML (line 1)",
                  0),
              0u)
        << sink.messages()[0].text;
    EXPECT_EQ(count("reservierung"), 0);
    EXPECT_TRUE(shop.statusRequests().empty());
    EXPECT_TRUE(copies().empty());
    EXPECT_FALSE(dm.ib_db.connected());
    EXPECT_NE(log("log_status.txt").find("[checkOnlineOrdersOSC_Exception.Message]"),
              std::string::npos);
}

// The cases run one after another on one fixture, and each arrange undoes the previous case's
// change: NoShop restores the 200 status, and NoDatabase restores the URL. Order 77 stays pending
// through all three cases.
TEST_F(OscImportTest, ShopAndDatabaseFailuresAreWarnings) {
    shop.addOrder(77, Product(1, 1, "Lena Gruber"));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    };
    // Saved before the loop so NoDatabase can restore the URL and derive a database file name that
    // does not exist.
    const std::string url = dm.OSCshopURL;
    const std::string dbFile = dm.dbFile;
    const std::vector<Case> cases = {
        {"ErrorStatus", [&] { shop.setPendingStatus(500); },
         "Fehler bei der Übernahme der Buchungen!\r\nHTTP/1.1 500"},
        {"NoShop",
         [&] {
             shop.setPendingStatus(200);
             // The URL points at a local port that closedLocalPort provides, on the same path as
             // the shop's.
             dm.OSCshopURL =
                 "https://127.0.0.1:" + std::to_string(test::closedLocalPort()) + "/shop/";
         },
         "Fehler bei der Übernahme der Buchungen!\r\n"},
        {"NoDatabase",
         [&] {
             dm.OSCshopURL = url;
             dm.dbFile = dbFile + ".missing";
         },
         "Keine Verbindung zum Datenbank - Server möglich!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        c.arrange();
        const TaskReport r = CheckOnlineOrdersOSC(dm);
        EXPECT_EQ(r.state, TaskReport::State::Failed);
        ASSERT_EQ(sink.messages().size(), 1u);
        // Only the start of each message is fixed; the rest is left unchecked.
        EXPECT_EQ(sink.messages()[0].text.rfind(c.message, 0), 0u) << sink.messages()[0].text;
        EXPECT_EQ(sink.messages()[0].type, DlgType::Warning);
    }
    EXPECT_EQ(count("reservierung"), 0);
    EXPECT_TRUE(shop.statusRequests().empty());
    EXPECT_EQ(shop.pending(), (std::vector<std::string>{"77"}));
}

// Run 1 has saveFiles off: order 77 is stored but no copy is kept. In run 2, order 78 names type
// 999 and fails, so nothing is saved, no copy is kept, and 78 stays pending. In run 3 the document
// holds 78 and 79, 79 is stored, and one copy is kept.
TEST_F(OscImportTest, TheCopyIsKeptWhenSaveFilesIsOnAndAnOrderWasSaved) {
    shop.addOrder(77, Product(1, 1, "Lena Gruber"));
    CheckOnlineOrdersOSC(dm);
    EXPECT_TRUE(copies().empty()) << "saveFiles off";

    dm.saveFiles = true;
    shop.addOrder(78, Product(2, 999, "Paul Gruber"));
    CheckOnlineOrdersOSC(dm);
    EXPECT_TRUE(copies().empty()) << "nothing saved";

    shop.addOrder(79, Product(3, 2, "Max Huber"));
    // The document the shop serves for the third run, captured so the copy's content can be
    // compared with its start.
    const std::string third = shop.document();
    const TaskReport r = CheckOnlineOrdersOSC(dm);
    const auto files = copies();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(r.files, std::vector<std::string>{files[0].string()});
    const std::string name = files[0].filename().string();
    // The name begins with ob_ and carries the date and time of the fixed clock.
    EXPECT_EQ(name.rfind("ob_", 0), 0u) << name;
    EXPECT_NE(name.find("_20261217_100509.xml"), std::string::npos) << name;
    EXPECT_EQ(test::readFile(files[0]).rfind(third, 0), 0u);
}

// A customer with a firma element but no address. The organisation is looked up or created by
// name, and this path adds no teilnehmer row.
TEST_F(OscImportTest, OrganisationsNamedByCustomersAreLookedUp) {
    shop.addOrder(77,
                  "<customer><name>Maria Gruber</name><firma>Alpin Reisen GmbH</firma>"
                  "</customer>" +
                      Product(1, 1, "Lena Gruber"));
    const std::int64_t participants = count("teilnehmer");
    CheckOnlineOrdersOSC(dm);
    EXPECT_EQ(count("firma", "name = 'Alpin Reisen GmbH'"), 1);
    EXPECT_EQ(count("teilnehmer"), participants) << "this path stores no participants";
    EXPECT_EQ(barcodes(), (std::vector<std::string>{"SO77-0"}));
}

// GetNumDays gives the day count of a course type: 5 for type 1, 0 for a type the school does not
// have. DebugOutput runs after the disconnect and lists a line as order id / product id: last
// first -> course type (article name), so order 77, product 5, model 1 prints as shown.
TEST_F(OscImportTest, NumberOfDaysAndTheDebugListing) {
    ASSERT_TRUE(dm.ConnectDB("ski"));
    EXPECT_EQ(GetNumDays(dm, 1), 5);
    EXPECT_EQ(GetNumDays(dm, 999), 0);
    TOrdersOSC batch;
    ParseXML(dm, batch, "<o><order id=\"77\">" + Product(5, 1, "Lena Gruber") + "</order></o>");
    dm.DisconnectDB();
    DebugOutput(dm, batch);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, "77 / 5: Gruber Lena -> 1 (Artikel 1)\r\n");
    EXPECT_EQ(sink.messages()[0].type, DlgType::Information);
}

}  // namespace
}  // namespace ov
