// The booking platform's import and its cancellations must survive the agent being killed at
// any moment: "ov_import check" runs as a child process against the fake platform on
// 127.0.0.1 and an embedded school database, is killed with SIGKILL at a chosen point, and
// then runs a whole cycle again. Afterwards every booking is stored exactly once, the persons
// are those of a clean run, the platform was told only about bookings whose every line was
// stored, and every counter-booking is either whole or absent.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "core/db/query.h"
#include "crash_site.h"
#include "platform/fake_platform.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"
#include "support/platform_document.h"

namespace ov {
namespace {

using nlohmann::json;
using test::FakePlatform;
using Route = FakePlatform::Route;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kLongest = test::kCrashLongest;
constexpr const char* kPrefix = "PCRASH";
constexpr const char* kNoBookings = R"({"reservations":[],"sales":[]})";

// Sales and reservations of three items each, every item with its participant, every third
// with an additional person, every fifth customer with an organisation: many persons to store
// before each array's transaction, small enough for the sanitizer build.
test::PlatformDocumentShape Shape() {
    test::PlatformDocumentShape shape;
    shape.bookings = 100;
    shape.itemsPerBooking = 3;
    shape.referencePrefix = kPrefix;
    shape.firstItemId = 70001;
    shape.everyField = false;
    return shape;
}

// The document's bookings by reference number: the booking's text and its items' ids.
struct Booking {
    const char* array;  // "sales" or "reservations"
    json object;
    std::multiset<std::int32_t> itemIds;
};

std::map<std::string, Booking> MakeBookings() {
    std::map<std::string, Booking> bookings;
    const json document = json::parse(test::PlatformDocument(Shape()));
    for (const auto& [array, items] :
         {std::pair{"sales", "sale_items"}, std::pair{"reservations", "reservation_items"}}) {
        for (const json& object : document.at(array)) {
            Booking b{array, object, {}};
            // A reservation's lines are kept under their item id negated, apart from sales'.
            const std::int32_t sign = std::string_view(array) == "reservations" ? -1 : 1;
            for (const json& item : object.at(items)) {
                b.itemIds.insert(sign * item.at("id").get<std::int32_t>());
            }
            bookings.emplace(object.at("reference_number").get<std::string>(), std::move(b));
        }
    }
    return bookings;
}

const std::map<std::string, Booking>& Bookings() {
    static const std::map<std::string, Booking> bookings = MakeBookings();
    return bookings;
}

std::size_t TotalLines() {
    std::size_t n = 0;
    for (const auto& [number, b] : Bookings()) {
        n += b.itemIds.size();
    }
    return n;
}

// ---- the platform ----

// Serves every booking it has not been told about; records every confirmation, the first of
// which can be held.
class CrashPlatform : public test::HeldConfirmations {
public:
    CrashPlatform() {
        platform.server().reply("GET", "/probe", 200, "ok");
        platform.setDocument(Route::Cancellations, "[]");
        platform.setConfirmationHook([this](const std::string& body) { confirmation(body); });
        serveUnconfirmed();
    }
    ~CrashPlatform() { release(); }

    // The reference numbers of every confirmation received.
    std::vector<std::string> confirmedNumbers() const {
        std::vector<std::string> numbers;
        for (const auto& confirmation : confirmations()) {
            numbers.insert(numbers.end(), confirmation.begin(), confirmation.end());
        }
        return numbers;
    }
    std::size_t pending() const { return Bookings().size() - taken(); }

    FakePlatform platform;

private:
    void serveUnconfirmed() {
        json document = json::parse(kNoBookings);
        {
            const std::lock_guard lock(mutex_);
            for (const auto& [number, b] : Bookings()) {
                if (!taken_.contains(number)) {
                    document[b.array].push_back(b.object);
                }
            }
        }
        platform.setDocument(Route::Bookings, document.dump());
    }

    void confirmation(const std::string& body) {
        const json numbers = json::parse(body);
        std::vector<std::string> keys;
        for (const char* member : {"receipt_numbers", "reservation_numbers"}) {
            for (const json& n : numbers.value(member, json::array())) {
                keys.push_back(n.get<std::string>());
            }
        }
        const bool held = confirm(keys);
        serveUnconfirmed();
        if (held) {
            waitForRelease();
        }
    }
};

// ---- the agent's installation ----

struct PlatformOfSite {
    CrashPlatform platform;
};

std::string IniFor(FakePlatform& platform) {
    const std::string probe = platform.server().url("/probe");
    return "[DEFAULT]\nimportPlatformOV=1\n[TLS]\ncaFile=" + platform.caFile().string() +
           "\n[POP]\npopserver=\n[INTERNET]\nprobeUrl1=" + probe + "\nprobeUrl2=" + probe +
           "\nprobeUrl3=" + probe + "\n";
}

// The platform first: the site's INI names it, and it outlives the site's child.
struct Site : PlatformOfSite, test::CrashSite {
    Site() : CrashSite(IniFor(platform.platform)) {
        db::Connection conn(db.params());
        const FakePlatform& p = platform.platform;
        test::WriteShopSetting(conn, "EcommerceURL", p.interfaceUrl());
        test::WriteShopSetting(conn, "EcommerceUsername", p.options().username);
        test::WriteShopSetting(conn, "EcommercePassword", p.options().password);
    }

    // Polls until the route has answered `n` requests; false on time-out or when the child
    // ended first.
    bool waitForRequests(test::ChildProcess& child, Route route, std::size_t n) {
        const auto longest = SteadyClock::now() + kLongest;
        while (platform.platform.requestsTo(route).size() < n) {
            if (SteadyClock::now() > longest || !child.running()) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }
};

// ---- what the database holds ----

using Stored = test::StoredBookings;

Stored ReadStored(const test::SchoolDb& db) {
    return test::ReadStoredBookings(db, std::string(kPrefix) + "-");
}

// Every booking the platform was told about has each of its lines stored exactly once.
void ExpectConfirmedAreStored(const CrashPlatform& platform, const Stored& s,
                              const std::string& when) {
    for (const auto& number : platform.confirmedNumbers()) {
        const auto booking = Bookings().find(number);
        ASSERT_NE(booking, Bookings().end()) << when << ": unknown number " << number;
        const auto it = s.linesOf.find(number);
        EXPECT_EQ(it == s.linesOf.end() ? std::multiset<std::int32_t>{} : it->second,
                  booking->second.itemIds)
            << when << ": " << number << " was confirmed to the platform";
    }
}

void ExpectAllStoredOnce(const Stored& s) {
    EXPECT_EQ(s.duplicateKeys, 0);
    EXPECT_EQ(s.reservations, static_cast<std::int64_t>(TotalLines()));
    EXPECT_EQ(s.linesOf.size(), Bookings().size());
    for (const auto& [number, b] : Bookings()) {
        const auto it = s.linesOf.find(number);
        ASSERT_NE(it, s.linesOf.end()) << number;
        EXPECT_EQ(it->second, b.itemIds) << number;
    }
}

// ---- the clean run every case is compared with ----

struct Baseline {
    Stored stored;
    milliseconds cycle{0};
};

const Baseline& CleanRun() {
    static const Baseline baseline = [] {
        Baseline b;
        Site site;
        const auto start = SteadyClock::now();
        site.runCycleToEnd();
        b.cycle = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
        b.stored = ReadStored(site.db);
        if (site.platform.pending() != 0) {
            throw std::runtime_error("the clean run left bookings unconfirmed: " +
                                     site.output(site.runs));
        }
        std::cout << "[ clean  ] " << Bookings().size() << " bookings, " << TotalLines()
                  << " lines, " << b.stored.persons << " persons: " << b.cycle.count()
                  << " ms for the cycle\n";
        return b;
    }();
    return baseline;
}

TEST(PlatformCrashCleanRun, StoresAndConfirmsEveryBookingOnce) {
    const Baseline& clean = CleanRun();
    ExpectAllStoredOnce(clean.stored);
    EXPECT_EQ(clean.stored.orphanBarcodes, 0);
}

// ---- the kills during the import ----

// Sales come first, then reservations; each array stores its persons (a commit each) and then
// its lines in one transaction, which shows as a pause of the child's writes.
struct KillCase {
    const char* name;
    int pauses = 0;                // pauses of the writes to wait for
    std::uint64_t writeCalls = 0;  // then write calls to wait for
    bool atConfirmation = false;   // or: when the platform has the confirmation
    CrashPlatform::Hold hold = CrashPlatform::Hold::No;
};

class PlatformCrashTest : public testing::TestWithParam<KillCase> {};

TEST_P(PlatformCrashTest, TheNextCycleStoresEveryBookingOnceAndConfirmsOnlyStoredOnes) {
    const KillCase& c = GetParam();
    const Baseline& clean = CleanRun();
    Site site;
    site.platform.holdFirstConfirmation(c.hold);

    bool endedBeforeKill = false;
    {
        auto child = site.startCycle();
        bool reached = c.atConfirmation ? site.platform.waitForConfirmation()
                                        : site.waitForRequests(*child, Route::Bookings, 1);
        const auto longest = SteadyClock::now() + kLongest;
        for (int i = 0; reached && i < c.pauses; ++i) {
            test::WaitForWritesToPause(*child, longest);
        }
        if (reached && c.writeCalls > 0) {
            test::WaitForWriteCalls(*child, c.writeCalls, longest);
        }
        ASSERT_TRUE(reached) << "the agent never got there: " << site.output(1);
        endedBeforeKill = !child->running();
        child->kill();
    }
    const bool confirmedBeforeKill = site.platform.confirmationArrived();
    site.platform.release();

    // The state the kill left: undamaged, and nothing confirmed that is not stored.
    site.expectUndamaged();
    const Stored killed = ReadStored(site.db);
    EXPECT_EQ(killed.duplicateKeys, 0);
    ExpectConfirmedAreStored(site.platform, killed, "after the kill");
    std::cout << "[ kill   ] " << c.name << (endedBeforeKill ? " (had already ended)" : "")
              << (confirmedBeforeKill ? ", after the confirmation" : ", before any confirmation")
              << "; " << killed.persons << " of " << clean.stored.persons << " persons, "
              << killed.reservations << " of " << TotalLines() << " lines stored, "
              << Bookings().size() - site.platform.pending() << " bookings confirmed\n";

    // The next cycle gets what the platform still offers and completes the import.
    site.runCycleToEnd();
    const Stored after = ReadStored(site.db);
    ExpectAllStoredOnce(after);
    ExpectConfirmedAreStored(site.platform, after, "after the next cycle");
    EXPECT_EQ(site.platform.pending(), 0u) << "every booking confirmed in the end";
    EXPECT_EQ(after.persons, clean.stored.persons) << "persons of a clean run, none twice";
    EXPECT_EQ(after.organisations, clean.stored.organisations);
    EXPECT_EQ(after.meetingPoints, clean.stored.meetingPoints);
    EXPECT_EQ(after.barcodes, clean.stored.barcodes);
    EXPECT_EQ(after.orphanBarcodes, 0);
    site.expectUndamaged();
}

INSTANTIATE_TEST_SUITE_P(KillPoints, PlatformCrashTest,
                         testing::Values(KillCase{"SalesPersons", 0, 200},
                                         KillCase{"SalesTransaction", 1},
                                         KillCase{"ReservationsPersons", 1, 200},
                                         KillCase{"ReservationsTransaction", 2},
                                         KillCase{"ConfirmationTakenByPlatform", 0, 0, true,
                                                  CrashPlatform::Hold::PartnerKeepsIt},
                                         KillCase{"ConfirmationLostByPlatform", 0, 0, true,
                                                  CrashPlatform::Hold::PartnerLosesIt}),
                         test::CaseName{});

// ---- the kills during the counter-bookings ----

constexpr int kCancellations = 1500;
constexpr std::int32_t kFirstJournalId = 100000;

std::string CancellationId(int i) {
    return "STORNO-" + std::to_string(i);
}

// The four effects of one counter-booking, as the database holds them.
struct Effects {
    int copies = 0;       // journal rows counter-booking the entry
    int validCopies = 0;  // of which made valid
    int payments = 0;     // refunds booked on the copies
    int stamped = 0;      // the cancelled entry closed
    auto operator<=>(const Effects&) const = default;
};

std::map<std::string, Effects> ReadEffects(const test::SchoolDb& db) {
    db::Connection conn(db.params());
    std::map<std::int64_t, std::string> idOf;  // j_id of a prepared entry -> cancellation id
    std::map<std::int64_t, std::int64_t> cancelledBy;  // copy -> entry
    std::map<std::string, Effects> effects;
    db::Query q(conn);
    q.setSql(
        "SELECT j_id, fremd_id, storno_dat FROM journal WHERE fremd_id STARTING WITH 'STORNO-'");
    for (q.open(); !q.eof(); q.next()) {
        idOf[q.field(0u).asInt()] = q.field(1u).asString();
        effects[q.field(1u).asString()].stamped = q.field(2u).isNull() ? 0 : 1;
    }
    q.close();
    q.setSql("SELECT j_id, hauptartikel, invalid_rec FROM journal WHERE storno = 1");
    for (q.open(); !q.eof(); q.next()) {
        const auto entry = idOf.find(q.field(1u).asInt());
        if (entry != idOf.end()) {
            cancelledBy[q.field(0u).asInt()] = entry->first;
            Effects& e = effects[entry->second];
            ++e.copies;
            e.validCopies += q.field(2u).asInt() == 0 ? 1 : 0;
        }
    }
    q.close();
    q.setSql("SELECT j_id FROM zahlung");
    for (q.open(); !q.eof(); q.next()) {
        const auto copy = cancelledBy.find(q.field(0u).asInt());
        if (copy != cancelledBy.end()) {
            ++effects[idOf.at(copy->second)].payments;
        }
    }
    q.close();
    return effects;
}

// The ids the platform was told about, over all its cancellation confirmations.
std::multiset<std::string> ConfirmedCancellations(const FakePlatform& platform) {
    std::multiset<std::string> ids;
    for (const auto& body : platform.cancellationConfirmations()) {
        for (const json& id : json::parse(body).value("success", json::array())) {
            ids.insert(id.get<std::string>());
        }
    }
    return ids;
}

struct CancellationKill {
    const char* name;
    std::uint64_t writeCalls;  // after the cancellations' request
};

class CancellationCrashTest : public testing::TestWithParam<CancellationKill> {};

TEST_P(CancellationCrashTest, EachCounterBookingIsWholeOrAbsentAndTheNextCycleCompletesIt) {
    Site site;
    FakePlatform& platform = site.platform.platform;
    platform.setDocument(Route::Bookings, kNoBookings);
    {
        db::Connection conn(site.db.params());
        test::Exec(conn, "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " +
                             std::to_string(kCancellations) +
                             ") DO BEGIN "
                             "INSERT INTO journal (j_id, kurstyp, datum, personen, fremd_id, "
                             "preis_o_rabatt, rabatt, zahlungsmittel, invalid_rec, teilnehmer, "
                             "von, bis, anzahl) VALUES (" +
                             std::to_string(kFirstJournalId) +
                             " + :i, 1, '2026-12-01', 2, 'STORNO-' || :i, 120, 20, 3, 1, 7, "
                             "'2026-12-27', '2026-12-31', 1); i = i + 1; END END");
    }
    json document = json::array();
    for (int i = 0; i < kCancellations; ++i) {
        document.push_back({{"id", CancellationId(i)}, {"reason", "Krank"}});
    }
    platform.setDocument(Route::Cancellations, document.dump());

    const Effects none{};
    const Effects whole{1, 1, 1, 1};
    bool endedBeforeKill = false;
    {
        auto child = site.startCycle();
        ASSERT_TRUE(site.waitForRequests(*child, Route::Cancellations, 1))
            << "the agent never asked for the cancellations: " << site.output(1);
        test::WaitForWriteCalls(*child, GetParam().writeCalls, SteadyClock::now() + kLongest);
        endedBeforeKill = !child->running();
        child->kill();
    }
    site.expectUndamaged();
    const auto killed = ReadEffects(site.db);
    ASSERT_EQ(killed.size(), static_cast<std::size_t>(kCancellations));
    int done = 0;
    for (const auto& [id, e] : killed) {
        EXPECT_TRUE(e == none || e == whole)
            << id << ": " << e.copies << " copies, " << e.validCopies << " valid, " << e.payments
            << " payments, stamped " << e.stamped;
        done += e == whole ? 1 : 0;
    }
    for (const auto& id : ConfirmedCancellations(platform)) {
        EXPECT_EQ(killed.at(id), whole) << id << " was confirmed to the platform";
    }
    std::cout << "[ kill   ] " << GetParam().name << (endedBeforeKill ? " (had already ended)" : "")
              << ": " << done << " of " << kCancellations << " counter-bookings written\n";

    site.runCycleToEnd();
    const auto after = ReadEffects(site.db);
    for (const auto& [id, e] : after) {
        EXPECT_EQ(e, whole) << id << ": " << e.copies << " copies, " << e.validCopies << " valid, "
                            << e.payments << " payments, stamped " << e.stamped;
    }
    // What the killed run committed but could not confirm is confirmed by the next one, like
    // everything else: exactly once (twice only when the killed run had confirmed already).
    const auto confirmed = ConfirmedCancellations(platform);
    for (int i = 0; i < kCancellations; ++i) {
        const std::string id = CancellationId(i);
        EXPECT_EQ(confirmed.count(id), endedBeforeKill ? 2u : 1u) << id;
    }
    site.expectUndamaged();
}

INSTANTIATE_TEST_SUITE_P(KillPoints, CancellationCrashTest,
                         testing::Values(CancellationKill{"Early", 100},
                                         CancellationKill{"Later", 2000}),
                         test::CaseName{});

}  // namespace
}  // namespace ov
