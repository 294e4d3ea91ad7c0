// Cancellations from the platform against the embedded school database and the fake platform:
// what a counter-booking writes, that it is written whole or not at all, and what is confirmed.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/platform_exchanges.h"
#include "support/agent_fixture.h"
#include "support/db_cell.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

using test::FakePlatform;
using Route = FakePlatform::Route;

class PlatformCancellationTest : public ::testing::Test, public test::AgentFixture {
protected:
    // The agent's clock is fixed at this moment, so every stamp the cancellations write (the
    // copy's datum, storno_dat and rueckgabe on the cancelled entry) is asserted against this day
    // and time.
    PlatformCancellationTest() : AgentFixture(LocalDateTime{{2026, 12, 5}, {14, 30, 0, 0}}) {}

    // Points the shop's platform settings at the fake platform and trusts its CA file. logImport
    // is switched on, and the test that reads log_status.txt through debugLog expects its entry
    // there.
    void SetUp() override {
        dm.logImport = true;
        dm.caFile = platform.caFile().string();
        shopSetting("EcommerceURL", platform.interfaceUrl());
        shopSetting("EcommerceUsername", platform.options().username);
        shopSetting("EcommercePassword", platform.options().password);
    }

    // Replaces the document the fake platform serves on the cancellations route, so the next
    // CheckCancellations run reads this JSON text.
    void cancellations(const std::string& json) {
        platform.setDocument(Route::Cancellations, json);
    }

    // An open journal entry made from the platform item `fremdId`.
    void journalEntry(std::int32_t jId, const std::string& fremdId, const std::string& price,
                      const std::string& discount, int paymentMeans) {
        // price and discount go into the statement as bare SQL literals, so they must be numeric
        // text, while fremdId is quoted. The fixed values (two persons, participant 7, the period,
        // invalid_rec 1) are the ones the first test expects the counter-booking to carry over or
        // reset.
        exec(
            "INSERT INTO journal (j_id, kurstyp, datum, personen, fremd_id, preis_o_rabatt, "
            "rabatt, zahlungsmittel, invalid_rec, teilnehmer, von, bis, anzahl) VALUES (" +
            std::to_string(jId) + ", 1, '2026-12-01', 2, '" + fremdId + "', " + price + ", " +
            discount + ", " + std::to_string(paymentMeans) +
            ", 1, 7, '2026-12-27', '2026-12-31', 1)");
    }
    // A reservation with taken left at 0 is open; the second test shows that only open
    // reservations are closed and confirmed.
    void reservation(std::int32_t resId, const std::string& barcode, int taken = 0) {
        exec(
            "INSERT INTO reservierung (res_id, kurstyp, datum, barcode, uebernommen, platform) "
            "VALUES (" +
            std::to_string(resId) + ", 1, '2026-12-27', '" + barcode + "', " +
            std::to_string(taken) + ", 1)");
    }
    // Reads one journal cell as text; the Cell helper gives "<null>" for a null value and "<no
    // row>" when no row has that j_id.
    std::string journal(std::int64_t jId, const std::string& column) {
        return test::Cell(*check, "journal", "j_id", jId, column);
    }
    // The counter-booking of `jId`: its j_id, or -1.
    std::int64_t counterBooking(std::int32_t jId) {
        // The counter-booking is found through its hauptartikel, which holds the j_id of the entry
        // it cancels; "<no row>" means none was written and maps to -1.
        const std::string id = test::Cell(*check, "journal", "hauptartikel", jId, "j_id");
        return id == "<no row>" ? -1 : std::stoll(id);
    }
    // Returns an empty text when no status log has been written yet, so a search in it simply
    // finds nothing.
    std::string debugLog() const {
        const auto file = dm.dataFolder() / "log_status.txt";
        return std::filesystem::exists(file) ? test::readFile(file) : std::string();
    }

    FakePlatform platform;
};

// FindCancellation compares the whole id, case-sensitively, and returns the index of the first
// match. "IB77" sits at 1 and 2 and gives 1; a prefix ("471"), another case ("ib77") or an empty
// list gives -1.
TEST(PlatformCancellationList, FindCancellationMatchesTheWholeTextFirstHitFirst) {
    std::vector<TPlatformCancellation> list(3);
    list[0].PlatformId = "4711";
    list[1].PlatformId = "IB77";
    list[2].PlatformId = "IB77";
    EXPECT_EQ(FindCancellation(list, "IB77"), 1);
    EXPECT_EQ(FindCancellation(list, "4711"), 0);
    EXPECT_EQ(FindCancellation(list, "471"), -1);
    EXPECT_EQ(FindCancellation(list, "ib77"), -1);
    EXPECT_EQ(FindCancellation({}, "IB77"), -1);
}

// Traced: price 120 with discount 20 yields a copy with preis_o_rabatt -(120 - 20) = -100 and
// rabatt 0, plus one payment of -100 in the same payment means 3. The original keeps its 120 and
// only gains the clock's day and moment. The remark joins the cancel_reason and the cancel_date,
// written day first.
TEST_F(PlatformCancellationTest, AJournalEntryIsCounterBookedWithItsRefund) {
    journalEntry(500, "IB77", "120", "20", 3);
    cancellations(
        R"([{"id":"IB77","cancel_date":"2026-12-03T09:30:00Z","cancel_reason":"Krank"}])");

    const auto result = CheckCancellations(dm);

    EXPECT_EQ(result.journalCancelled, 1u);
    const std::int64_t copy = counterBooking(500);
    ASSERT_GT(copy, 0);
    ASSERT_NE(copy, 500);
    EXPECT_EQ(journal(copy, "preis_o_rabatt"), "-100.0000");
    EXPECT_EQ(journal(copy, "rabatt"), "0.0000");
    EXPECT_EQ(journal(copy, "storno"), "1");
    EXPECT_EQ(journal(copy, "invalid_rec"), "0");
    EXPECT_EQ(journal(copy, "zahlungsmittel"), "3");
    EXPECT_EQ(journal(copy, "personen"), "2");
    EXPECT_EQ(journal(copy, "teilnehmer"), "7");
    EXPECT_EQ(journal(copy, "von"), "2026-12-27");
    EXPECT_EQ(journal(copy, "datum"), "2026-12-05");
    EXPECT_EQ(journal(copy, "bemerkung"), "Krank :: (Platform Cancellation: 03.12.2026 09:30:00)");
    EXPECT_EQ(count("zahlung",
                    "j_id = " + std::to_string(copy) + " AND betrag = -100 AND zahlungsmittel = 3"),
              1);
    EXPECT_EQ(journal(500, "storno_dat"), "2026-12-05");
    EXPECT_EQ(journal(500, "rueckgabe"), "2026-12-05 14:30:00");
    EXPECT_EQ(journal(500, "preis_o_rabatt"), "120.0000") << "the cancelled entry keeps its price";
    EXPECT_EQ(platform.cancellationConfirmations(),
              (std::vector<std::string>{R"({"success":["IB77"]})"}));
}

// Reservation 900 is open and is closed; 901 was taken over already, so it is neither counted nor
// confirmed. Only "IB80" is in the confirmation, and the journal keeps its row count.
TEST_F(PlatformCancellationTest, AnOpenReservationIsClosedAndNoJournalEntryTouched) {
    reservation(900, "IB80");
    reservation(901, "IB81", 1);  // taken over already: the operator handles it in the journal
    journalEntry(500, "IB99", "50", "0", 1);
    const auto journalRows = count("journal");
    cancellations(R"([{"id":"IB80"},{"id":"IB81"}])");

    const auto result = CheckCancellations(dm);

    EXPECT_EQ(test::Cell(*check, "reservierung", "res_id", 900, "uebernommen"), "1");
    EXPECT_EQ(result.reservationsClosed, 1u);
    EXPECT_EQ(count("journal"), journalRows);
    EXPECT_EQ(journal(500, "storno_dat"), "<null>");
    EXPECT_EQ(platform.cancellationConfirmations(),
              (std::vector<std::string>{R"({"success":["IB80"]})"}));
}

// Ids come as numbers or as texts; an id nothing matches is neither booked nor confirmed, and
// a cancellation delivered again finds nothing left to do.
TEST_F(PlatformCancellationTest, IdsAsNumbersOrTextsUnknownIdsAndTheSameCancellationTwice) {
    // fremd_id is text, yet the numeric id 4711 in the document still matches "4711". The ids
    // "unbekannt" and 99999 match nothing and are left out of the confirmation. The reservation's
    // id comes ahead of the journal ids there.
    journalEntry(500, "4711", "80", "0", 2);
    journalEntry(501, "IB77", "60", "10", 2);
    reservation(900, "4712");
    const std::string document =
        R"([{"id":4711},{"id":"IB77"},{"id":"unbekannt"},{"id":4712},{"id":99999}])";
    cancellations(document);

    CheckCancellations(dm);
    EXPECT_EQ(journal(counterBooking(500), "preis_o_rabatt"), "-80.0000");
    // 60 minus a discount of 10 gives the refund of 50, booked negative.
    EXPECT_EQ(journal(counterBooking(501), "preis_o_rabatt"), "-50.0000");
    EXPECT_EQ(platform.cancellationConfirmations(),
              (std::vector<std::string>{R"({"success":["4712","4711","IB77"]})"}));

    // Offered again (the platform did not take the confirmation in): the journal entries are
    // cancelled already, so they are only confirmed again, never booked twice.
    const auto again = CheckCancellations(dm);
    // Reservation 4712 was closed by the first run, so it is no longer confirmed; the two journal
    // ids are only confirmed again.
    EXPECT_EQ(again.confirmed, (std::vector<std::string>{"4711", "IB77"}));
    EXPECT_EQ(again.journalCancelled, 0u);
    EXPECT_EQ(platform.cancellationConfirmations().back(), R"({"success":["4711","IB77"]})");
    EXPECT_EQ(count("journal", "hauptartikel IN (500, 501)"), 2) << "no second counter-booking";
    // One payment row per counter-booking from the first run, and none from the second.
    EXPECT_EQ(count("zahlung"), 2);
}

// A counter-booking whose payment fails leaves nothing of itself: no copy, no stamp on the
// cancelled entry, no confirmation; the one committed before it is confirmed all the same.
TEST_F(PlatformCancellationTest, ACounterBookingIsWrittenWholeOrNotAtAll) {
    journalEntry(500, "A1", "40", "0", 1);
    journalEntry(501, "A2", "120", "20", 9);
    exec("CREATE EXCEPTION e_payment_refused 'payment refused'");
    // The trigger makes the payment insert fail for payment means 9, which is A2's. A1's
    // counter-booking, written before it with means 1, goes through.
    exec(
        "CREATE TRIGGER zahlung_refuse FOR zahlung ACTIVE BEFORE INSERT POSITION 5 AS BEGIN "
        "IF (NEW.zahlungsmittel = 9) THEN EXCEPTION e_payment_refused; END");
    cancellations(R"([{"id":"A1"},{"id":"A2"}])");

    // The run throws only after A1 was committed and confirmed, as the following checks show.
    EXPECT_THROW(CheckCancellations(dm), std::exception);

    EXPECT_EQ(counterBooking(501), -1) << "the copy of the failed counter-booking is gone";
    EXPECT_EQ(journal(501, "storno_dat"), "<null>");
    EXPECT_EQ(journal(501, "rueckgabe"), "<null>");
    // A2's refund would be 120 - 20 = 100; no such payment may remain.
    EXPECT_EQ(count("zahlung", "betrag = -100"), 0);
    EXPECT_GT(counterBooking(500), 0);
    EXPECT_EQ(journal(500, "storno_dat"), "2026-12-05");
    EXPECT_EQ(platform.cancellationConfirmations(),
              (std::vector<std::string>{R"({"success":["A1"]})"}));
    EXPECT_NE(debugLog().find("Cancel journal entry with id=501 failed..."), std::string::npos);

    // Once the payment goes through, the next run books it whole.
    exec("DROP TRIGGER zahlung_refuse");
    // A2 is now booked whole. The expected confirmation puts A2, booked in this run, ahead of A1,
    // which was cancelled before.
    CheckCancellations(dm);
    EXPECT_EQ(count("zahlung", "betrag = -100 AND zahlungsmittel = 9"), 1);
    EXPECT_EQ(journal(501, "storno_dat"), "2026-12-05");
    EXPECT_EQ(platform.cancellationConfirmations().back(), R"({"success":["A2","A1"]})")
        << "A1, cancelled before, is confirmed again while the platform still offers it";
}

// Far more ids than an IN list may hold: each still reaches the database as a parameter.
TEST_F(PlatformCancellationTest, ThousandsOfIdsAreLookedUpAsParameters) {
    // Builds 2500 ids, X0 to X2499. One more id holding quotes brings the count to 2501.
    std::string document = "[";
    for (int i = 0; i < 2500; ++i) {
        document += (i > 0 ? "," : "") + std::string(R"({"id":"X)") + std::to_string(i) + "\"}";
    }
    // The quoted id must match no row; reservation Y1, checked at the end, stays open.
    document += R"(,{"id":"x' OR '1'='1"}])";
    reservation(900, "X2400");
    reservation(901, "Y1");
    journalEntry(500, "X1999", "30", "0", 1);
    cancellations(document);

    const auto result = CheckCancellations(dm);

    EXPECT_EQ(result.cancellations, 2501u);
    // Only the reservation X2400 and the journal entry X1999 match, with the reservation listed
    // first.
    EXPECT_EQ(result.confirmed, (std::vector<std::string>{"X2400", "X1999"}));
    EXPECT_EQ(test::Cell(*check, "reservierung", "res_id", 901, "uebernommen"), "0");
}

// Each case must still count as connected and confirm nothing, and the open entry IB77 stays
// uncancelled.
TEST_F(PlatformCancellationTest, NothingToDoWithoutCancellations) {
    journalEntry(500, "IB77", "120", "20", 3);
    struct Case {
        const char* name;
        FakePlatform::Answer answer;
        std::string document;
    };
    for (const Case& c :
         {Case{"empty list", FakePlatform::Answer::Document, "[]"},
          Case{"no content", FakePlatform::Answer::NoContent, ""},
          Case{"no ids", FakePlatform::Answer::Document, R"([{"cancel_reason":"x"}])"}}) {
        SCOPED_TRACE(c.name);
        if (c.answer == FakePlatform::Answer::Document) {
            cancellations(c.document);
        } else {
            // The no-content case sets the route's answer rather than a document.
            platform.setAnswer(Route::Cancellations, c.answer);
        }
        const auto result = CheckCancellations(dm);
        EXPECT_TRUE(result.connected);
        EXPECT_TRUE(result.confirmed.empty());
    }
    EXPECT_EQ(journal(500, "storno_dat"), "<null>");
    EXPECT_TRUE(platform.cancellationConfirmations().empty());
}

// The platform answers the confirmation with status 500. The error text names the sender and the
// cancellation path, and the counter-booking committed before stays in place.
TEST_F(PlatformCancellationTest, AFailedConfirmationIsAnError) {
    journalEntry(500, "IB77", "120", "20", 3);
    cancellations(R"([{"id":"IB77"}])");
    platform.setCancellationConfirmationStatus(500);
    try {
        CheckCancellations(dm);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "TPlatformExport.SendData /api/ov_ski/bookings/cancellation/ "))
            << e.what();
    }
    EXPECT_GT(counterBooking(500), 0) << "the booking stays; the platform sends it again";
}

// An object where a list is expected raises an error before any entry is stamped.
TEST_F(PlatformCancellationTest, ADocumentThatIsNoListIsAnErrorAndTouchesNothing) {
    journalEntry(500, "IB77", "120", "20", 3);
    cancellations(R"({"id":"IB77"})");
    EXPECT_THROW(CheckCancellations(dm), std::exception);
    EXPECT_EQ(journal(500, "storno_dat"), "<null>");
}

}  // namespace
}  // namespace ov
