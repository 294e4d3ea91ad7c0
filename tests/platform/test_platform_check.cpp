// The platform import as the agent runs it (the cycle's step, the test item "Platform-JSON"
// and the debug item "Test Platform Authentication") against the fake platform and the
// embedded school database: what is stored, what is confirmed, what is shown and what is kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/platform_check.h"
#include "platform/platform_objects.h"
#include "support/agent_fixture.h"
#include "support/file_modes.h"
#include "support/platform_document.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using test::FakePlatform;
using Route = FakePlatform::Route;
using State = TaskReport::State;

// The warning expected when the database file cannot be opened.
constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";

// Two bookings, one sale and one reservation, two items each.
test::PlatformDocumentShape TwoBookings(const std::string& prefix = "PF",
                                        const std::string& courseType = "1",
                                        std::int32_t firstItemId = 1) {
    // prefix becomes the booking references (the "BAD" shape's warnings start "Buchung BAD-I"),
    // and courseType becomes each item's external_id ("999" names no course type, "Ski" is no
    // number). firstItemId keeps the item ids of two joined shapes apart (1 and 101).
    test::PlatformDocumentShape shape;
    shape.bookings = 2;
    shape.itemsPerBooking = 2;
    shape.referencePrefix = prefix;
    shape.externalId = courseType;
    shape.firstItemId = firstItemId;
    return shape;
}

// The confirmation the platform must receive for these bookings, as text.
std::string ConfirmationOf(const test::PlatformDocumentNumbers& numbers) {
    // ordered_json keeps the order of insertion, so receipt_numbers comes before
    // reservation_numbers, as the first test checks. A key is left out when its list is empty.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (!numbers.sales.empty()) {
        j["receipt_numbers"] = numbers.sales;
    }
    if (!numbers.reservations.empty()) {
        j["reservation_numbers"] = numbers.reservations;
    }
    return j.dump();
}

// One document holding the bookings of both.
std::string Joined(const std::string& a, const std::string& b) {
    // Appends b's reservations and sales to a's, and any other key of b is dropped. If a lacks one
    // of the arrays, push_back on the null value creates it.
    auto first = nlohmann::ordered_json::parse(a);
    const auto second = nlohmann::ordered_json::parse(b);
    for (const char* array : {"reservations", "sales"}) {
        for (const auto& booking : second[array]) {
            first[array].push_back(booking);
        }
    }
    return first.dump();
}

struct PlatformCheckTest : ::testing::Test, test::AgentFixture {
    // The clock fixes the minute that names the copy file (day, month, year, then hour and
    // minute), so every run in a test writes to the same copy.
    PlatformCheckTest() : AgentFixture(LocalDateTime{{2026, 12, 1}, {10, 7, 0, 0}}, "data") {}

    void SetUp() override {
        dm.logImport = true;
        dm.caFile = platform.caFile().string();
        shopSetting("EcommerceURL", platform.interfaceUrl());
        shopSetting("EcommerceUsername", platform.options().username);
        shopSetting("EcommercePassword", platform.options().password);
    }

    void serve(const std::string& document) { platform.setDocument(Route::Bookings, document); }

    // Counts only rows stored from the platform (platform = 1).
    std::int64_t platformRows() { return count("reservierung", "platform = 1"); }

    fs::path copyFolder() { return dm.GetAttachPath() / "Platform"; }
    // Where a run of the fixture's minute keeps its copy.
    fs::path copyFile() { return copyFolder() / "01122026-1007.json"; }
    std::vector<fs::path> copies() { return test::FilesIn(copyFolder()); }

    std::string statusLog() const {
        const auto file = dm.dataFolder() / "log_status.txt";
        return fs::exists(file) ? test::readFile(file) : std::string();
    }
    // Asserts that every message shown is a warning that closes after 5000 ms and returns the
    // texts in the order shown.
    std::vector<std::string> shown() const {
        std::vector<std::string> texts;
        for (const auto& m : sink.messages()) {
            EXPECT_EQ(m.type, DlgType::Warning) << m.text;
            EXPECT_EQ(m.closeMs, 5000) << m.text;
            texts.push_back(m.text);
        }
        return texts;
    }

    FakePlatform platform;
};

// Two bookings of two items each give 4 lines and 4 inserted rows, and both bookings are confirmed
// in one body. No copy is kept because saveFiles is off and nothing failed, and the database is
// disconnected again after the task.
TEST_F(PlatformCheckTest, StoresEveryBookingAndConfirmsExactlyThose) {
    serve(test::PlatformDocument(TwoBookings()));
    const TaskReport r = CheckPlatformBookings(dm);
    EXPECT_EQ(r.state, State::Ran) << r.outcome;
    EXPECT_EQ(r.outcome, "");
    EXPECT_EQ(r.counts.at("orderLines"), 4);
    EXPECT_EQ(r.counts.at("rowsInserted"), 4);
    EXPECT_EQ(r.counts.at("rowsUpdated"), 0);
    EXPECT_EQ(r.counts.at("linesFailed"), 0);
    EXPECT_EQ(r.counts.at("bookingsStored"), 2);
    EXPECT_EQ(r.counts.at("bookingsConfirmed"), 2);
    EXPECT_EQ(platformRows(), 4);
    EXPECT_EQ(
        platform.confirmations(),
        std::vector<std::string>{ConfirmationOf(test::PlatformReferenceNumbers(TwoBookings()))});
    EXPECT_EQ(platform.confirmations()[0].rfind(R"({"receipt_numbers":[")", 0), 0u);
    EXPECT_TRUE(sink.messages().empty()) << sink.messages()[0].text;
    EXPECT_TRUE(copies().empty()) << "saveFiles is off and nothing failed";
    EXPECT_TRUE(r.files.empty());
    EXPECT_FALSE(dm.ib_db.connected());
}

// The platform offers what it was not told of again: the same rows are updated, no booking
// doubles, and the confirmation is sent again.
TEST_F(PlatformCheckTest, RunningTwiceUpdatesTheSameRows) {
    // The second run inserts nothing and updates all 4 rows. It finds the persons again and sends
    // the same confirmation body once more.
    serve(test::PlatformDocument(TwoBookings()));
    ASSERT_EQ(CheckPlatformBookings(dm).state, State::Ran);
    const std::int64_t persons = count("teilnehmer");
    const TaskReport again = CheckPlatformBookings(dm);
    EXPECT_EQ(again.state, State::Ran) << again.outcome;
    EXPECT_EQ(again.counts.at("rowsInserted"), 0);
    EXPECT_EQ(again.counts.at("rowsUpdated"), 4);
    EXPECT_EQ(again.counts.at("bookingsConfirmed"), 2);
    EXPECT_EQ(again.outcome, "no new reservations; 4 row(s) of an earlier import updated");
    EXPECT_EQ(platformRows(), 4);
    EXPECT_EQ(count("teilnehmer"), persons) << "persons are found again, not made twice";
    ASSERT_EQ(platform.confirmations().size(), 2u);
    EXPECT_EQ(platform.confirmations()[1], platform.confirmations()[0]);
}

// A line the writer cannot store: its booking alone is left pending, the other one is
// confirmed, and the line's warning is shown exactly once, by the task.
TEST_F(PlatformCheckTest, AFailingLineIsShownOnceAndItsBookingNotConfirmed) {
    // Course type 999 does not exist: its rows are refused by the database.
    const auto good = TwoBookings("OK", "1", 1);
    // The bad shape's items start at 101 so they do not clash with the good shape's items 1 and 2.
    // Its 2 bookings of 2 items give the 4 failed lines.
    const auto bad = TwoBookings("BAD", "999", 101);
    serve(Joined(test::PlatformDocument(good), test::PlatformDocument(bad)));
    const TaskReport r = CheckPlatformBookings(dm);
    EXPECT_EQ(r.state, State::Failed);
    EXPECT_EQ(r.outcome, "4 line(s) not stored");
    EXPECT_EQ(r.counts.at("linesFailed"), 4);
    EXPECT_EQ(r.counts.at("bookingsStored"), 2);
    EXPECT_EQ(platform.confirmations(),
              std::vector<std::string>{ConfirmationOf(test::PlatformReferenceNumbers(good))});
    const auto texts = shown();
    // The report's failures must be exactly the warnings shown, in the same order.
    EXPECT_EQ(r.failures, texts);
    ASSERT_EQ(texts.size(), 4u) << "one warning per failed line";
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, unique leaves the end unchanged only if no text repeats.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "each shown once";
    for (const auto& text : texts) {
        EXPECT_EQ(text.rfind("Buchung BAD-I", 0), 0u) << text;
    }
    EXPECT_EQ(copies(), std::vector<fs::path>{}) << "a failed line is no failed run";
}

// A person's group that cannot be set is no reason to lose a booking; the storage's failure
// is shown by the task, before the lines' failures.
TEST_F(PlatformCheckTest, ThePersonsFailuresAreShownByTheTask) {
    exec("CREATE EXCEPTION group_refused 'group refused'");
    // Refuses any person row with a non-null gruppen_id. Both bookings are still confirmed, and
    // each warning carries the trigger's message.
    exec(
        "CREATE TRIGGER teilnehmer_refuse_group FOR teilnehmer ACTIVE BEFORE INSERT OR UPDATE "
        "AS BEGIN IF (NEW.gruppen_id IS NOT NULL) THEN EXCEPTION group_refused; END");
    serve(test::PlatformDocument(TwoBookings()));
    const TaskReport r = CheckPlatformBookings(dm);
    EXPECT_EQ(r.counts.at("bookingsConfirmed"), 2);
    const auto texts = shown();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(r.failures, texts);
    for (const auto& text : texts) {
        EXPECT_NE(text.find("group refused"), std::string::npos) << text;
    }
}

// The rows of the failure table that the task handles itself: a warning, the debug line, a copy
// of the document, and nothing confirmed that was not stored.
TEST_F(PlatformCheckTest, AFailureIsShownLoggedAndLeavesACopy) {
    const std::string bookings = test::PlatformDocument(TwoBookings());
    struct Case {
        const char* name;
        std::string document;
        int confirmationStatus;  // 0: the connection drops mid-answer
        const char* warningStart;
        std::int64_t rowsAfter;  // platform rows stored despite the failure
    };
    // The first three cases fail before any row is stored. The last two store all 4 rows and then
    // fail on the confirmation, either with status 500 or with a dropped connection.
    const Case cases[] = {
        {"document unreadable", "{\"sales\": [1, ", 200,
         "Fehler bei Umwandlung von Json zu Platform-Root\r\n", 0},
        {"document is no object", "[]", 200, "Fehler bei Umwandlung von Json zu Platform-Root\r\n",
         0},
        {"external_id not a number", test::PlatformDocument(TwoBookings("PF", "Ski")), 200,
         "Fehler beim Import der Buchungen\r\n", 0},
        {"confirmation refused", bookings, 500, "Fehler beim Bestätigen der Buchungen", 4},
        {"confirmation dropped", bookings, 0, "Fehler beim Bestätigen der Buchungen", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets rows, copy folder, status log and shown messages so each case starts alone; the
        // fake platform's list of confirmations is not reset.
        exec("DELETE FROM reservierung");
        fs::remove_all(copyFolder());
        fs::remove(dm.dataFolder() / "log_status.txt");
        sink.clear();
        serve(c.document);
        platform.setConfirmationStatus(c.confirmationStatus);
        // The platform's confirmations pile up across cases, so only the growth in this case is
        // checked.
        const std::size_t confirmationsBefore = platform.confirmations().size();
        const TaskReport r = CheckPlatformBookings(dm);
        EXPECT_EQ(r.state, State::Failed);
        const auto texts = shown();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].rfind(c.warningStart, 0), 0u) << texts[0];
        EXPECT_EQ(r.outcome.find('\n'), std::string::npos) << r.outcome;
        EXPECT_NE(statusLog().find("[Tf_emailHandler.CheckPlatformBookings]"), std::string::npos)
            << statusLog();
        EXPECT_EQ(platformRows(), c.rowsAfter);
        EXPECT_EQ(r.counts.at("bookingsConfirmed"), 0);
        // Only what was stored is offered for confirmation.
        EXPECT_EQ(platform.confirmations().size(), confirmationsBefore + (c.rowsAfter > 0 ? 1 : 0));
        // A failed run keeps a copy even though saveFiles is off. The copy holds the document
        // followed by a newline, readable by the owner only (file 0600, folder 0700).
        ASSERT_EQ(copies(), std::vector<fs::path>{copyFile()});
        EXPECT_EQ(test::readFile(copyFile()), c.document + "\n");
        EXPECT_EQ(r.files, std::vector<std::string>{copyFile().string()});
        EXPECT_EQ(test::ModeOf(copyFile()), 0600u);
        EXPECT_EQ(test::ModeOf(copyFolder()), 0700u);
        EXPECT_FALSE(dm.ib_db.connected());
    }
}

// The copy is the document as fetched, one line per run; runs of the same minute share a file.
TEST_F(PlatformCheckTest, SaveFilesKeepsACopyOfEverySuccessfulRun) {
    // With saveFiles on, both runs fall in the fixture's minute and append their document to one
    // file, one line each.
    const std::string document = test::PlatformDocument(TwoBookings());
    serve(document);
    dm.saveFiles = true;
    ASSERT_EQ(CheckPlatformBookings(dm).state, State::Ran);
    const TaskReport second = CheckPlatformBookings(dm);
    ASSERT_EQ(second.state, State::Ran);
    ASSERT_EQ(copies(), std::vector<fs::path>{copyFile()});
    EXPECT_EQ(test::readFile(copyFile()), document + "\n" + document + "\n");
    EXPECT_EQ(second.files, std::vector<std::string>{copyFile().string()});
}

// What ends the task quietly, and what the cycle must handle: neither leaves a copy nor
// confirms anything.
TEST_F(PlatformCheckTest, NothingToDoOrNoTokenLeavesNoTrace) {
    // saveFiles is on, so any copy written would show up in the checks below.
    dm.saveFiles = true;
    struct Case {
        const char* name;
        std::function<void(PlatformCheckTest&)> arrange;
        bool throws;
    };
    const Case cases[] = {
        {"204",
         [](PlatformCheckTest& t) {
             t.platform.setAnswer(Route::Bookings, FakePlatform::Answer::NoContent);
         },
         false},
        {"empty body", [](PlatformCheckTest& t) { t.serve(""); }, false},
        {"both arrays empty",
         [](PlatformCheckTest& t) { t.serve(R"({"reservations":[],"sales":[]})"); }, false},
        {"token refused",
         [](PlatformCheckTest& t) { t.platform.setTokenAnswer(FakePlatform::TokenAnswer::Refuse); },
         true},
        {"GET fails",
         [](PlatformCheckTest& t) {
             t.platform.setAnswer(Route::Bookings, FakePlatform::Answer::ServerError);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a token, a served document and the bookings again, because the
        // previous case's arrange changed one of them.
        platform.setTokenAnswer(FakePlatform::TokenAnswer::Token);
        platform.setAnswer(Route::Bookings, FakePlatform::Answer::Document);
        serve(test::PlatformDocument(TwoBookings()));
        c.arrange(*this);
        sink.clear();
        // A refused token or a failed GET escapes the task as an exception and shows no warning.
        // The empty cases end with "no bookings waiting".
        if (c.throws) {
            EXPECT_THROW(CheckPlatformBookings(dm), std::exception);
        } else {
            const TaskReport r = CheckPlatformBookings(dm);
            EXPECT_EQ(r.state, State::Ran) << r.outcome;
            EXPECT_EQ(r.outcome, "no bookings waiting");
            EXPECT_EQ(r.counts.at("orderLines"), 0);
        }
        EXPECT_TRUE(sink.messages().empty()) << sink.messages()[0].text;
        EXPECT_TRUE(platform.confirmations().empty());
        EXPECT_TRUE(copies().empty());
        EXPECT_EQ(platformRows(), 0);
        EXPECT_FALSE(dm.ib_db.connected());
    }
}

TEST_F(PlatformCheckTest, WithoutTheDatabaseNothingIsAsked) {
    // Points dbFile at a file that does not exist. The task fails with the warning before asking
    // the platform for a token.
    dm.dbFile = dm.dbFile + ".missing";
    serve(test::PlatformDocument(TwoBookings()));
    const TaskReport r = CheckPlatformBookings(dm);
    EXPECT_EQ(r.state, State::Failed);
    EXPECT_EQ(r.outcome.rfind("no database connection", 0), 0u) << r.outcome;
    EXPECT_EQ(shown(), std::vector<std::string>{kNoDatabase});
    EXPECT_TRUE(platform.tokenBodies().empty());
}

// "Platform-JSON": files in order, a bad one shown and passed over, nothing confirmed, no copy.
TEST_F(PlatformCheckTest, PlatformJsonImportsEachFileAndPassesOverABadOne) {
    const fs::path bad = dir.path() / "bad.json";
    const fs::path good = dir.path() / "good.json";
    const fs::path missing = dir.path() / "missing.json";
    std::ofstream(bad) << "<html>kein JSON</html>";
    std::ofstream(good) << test::PlatformDocument(TwoBookings());
    // The files are taken in order: bad, missing, good. The bad and missing ones are shown and
    // passed over, and the good one is stored. Nothing is confirmed and no copy is kept.
    const TaskReport r = ImportPlatformJsonFiles(dm, {bad, missing, good});
    EXPECT_EQ(r.state, State::Failed);
    EXPECT_EQ(r.outcome, "2 file(s) not imported");
    EXPECT_EQ(r.counts.at("files"), 3);
    EXPECT_EQ(r.counts.at("filesFailed"), 2);
    EXPECT_EQ(r.counts.at("rowsInserted"), 4);
    EXPECT_EQ(r.counts.at("bookingsStored"), 2);
    EXPECT_EQ(platformRows(), 4);
    const auto texts = shown();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("Fehler bei Umwandlung von Json zu Platform-Root\r\n", 0), 0u)
        << texts[0];
    EXPECT_NE(texts[1].find("missing.json"), std::string::npos) << texts[1];
    EXPECT_TRUE(platform.confirmations().empty());
    EXPECT_TRUE(copies().empty());
    // The bad file and the good file were read, each with its own token request; the missing file
    // was never read.
    EXPECT_EQ(platform.tokenBodies().size(), 2u) << "a token per file that could be read";
    EXPECT_FALSE(dm.ib_db.connected());
}

TEST_F(PlatformCheckTest, PlatformJsonEndsWhenNoTokenIsHad) {
    const fs::path good = dir.path() / "good.json";
    std::ofstream(good) << test::PlatformDocument(TwoBookings());
    platform.setTokenAnswer(FakePlatform::TokenAnswer::Refuse);
    // The first file's token is refused, so the task throws and the second file is not tried.
    EXPECT_THROW(ImportPlatformJsonFiles(dm, {good, good}), std::exception);
    EXPECT_EQ(platform.tokenBodies().size(), 1u) << "the second file is not tried";
    EXPECT_EQ(platformRows(), 0);
    EXPECT_FALSE(dm.ib_db.connected());
}

TEST_F(PlatformCheckTest, TestPlatformAuthenticationSaysWhatTheTokenRequestDid) {
    // The first call gets a token and shows nothing. The refused call shows one warning without
    // the password and gives a one-line outcome, which makes two token requests in all.
    EXPECT_EQ(TestPlatformAuthentication(dm).state, State::Ran);
    EXPECT_TRUE(sink.messages().empty());
    platform.setTokenAnswer(FakePlatform::TokenAnswer::Refuse);
    const TaskReport r = TestPlatformAuthentication(dm);
    EXPECT_EQ(r.state, State::Failed);
    const auto texts = shown();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].find(platform.options().password), std::string::npos) << texts[0];
    EXPECT_EQ(r.outcome.find('\n'), std::string::npos) << r.outcome;
    EXPECT_EQ(platform.tokenBodies().size(), 2u);
}

// The demo platform's document (scripts/demo) reads, names course types of the demo school
// and is stored whole.
TEST_F(PlatformCheckTest, TheDemoPlatformsDocumentFitsTheDemoSchool) {
    // OV_DEMO_PLATFORM_BOOKINGS gives the path of the demo document. Every item's ExternalID must
    // parse as a number naming exactly one kurstyp row; stoi throws on one that is no number.
    const std::string document = test::readFile(OV_DEMO_PLATFORM_BOOKINGS);
    const TPlatformRoot root = ReadPlatformRoot(document);
    ASSERT_FALSE(root.Sales.empty());
    ASSERT_FALSE(root.Reservations.empty());
    std::vector<std::string> courseTypes;
    for (const auto& sale : root.Sales) {
        for (const auto& item : sale.SaleItems) {
            courseTypes.push_back(item.ExternalID);
        }
    }
    for (const auto& reservation : root.Reservations) {
        for (const auto& item : reservation.ReservationItems) {
            courseTypes.push_back(item.ExternalID);
        }
    }
    for (const auto& id : courseTypes) {
        EXPECT_EQ(count("kurstyp", "kt_id = " + std::to_string(std::stoi(id))), 1) << id;
    }
    serve(document);
    const TaskReport r = CheckPlatformBookings(dm);
    EXPECT_EQ(r.state, State::Ran) << r.outcome;
    // Every item becomes one line and one inserted row, and every sale and reservation is
    // confirmed.
    EXPECT_EQ(r.counts.at("orderLines"), static_cast<std::int64_t>(courseTypes.size()));
    EXPECT_EQ(r.counts.at("rowsInserted"), static_cast<std::int64_t>(courseTypes.size()));
    EXPECT_EQ(r.counts.at("bookingsConfirmed"),
              static_cast<std::int64_t>(root.Sales.size() + root.Reservations.size()));
    EXPECT_TRUE(sink.messages().empty()) << sink.messages()[0].text;
}

}  // namespace
}  // namespace ov
