// The shop import must survive the agent being killed at any moment: the real program
// ("ov_import check") runs as a child process against a fake shop on 127.0.0.1 and an embedded
// school database, is killed with SIGKILL at a chosen point of a large import, and then runs
// a whole cycle again. Afterwards every booking is stored exactly once, the persons are those
// of a clean run, and the shop was told only about bookings whose every line was stored.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cipher.h"
#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "crash_site.h"
#include "net/fake_server.h"
#include "shop/online_shop.h"
#include "shop/ov_shop_interface.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"
#include "support/child_process.h"
#include "support/school_db.h"
#include "support/shop_document.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kOrders = test::kOvOrdersPath;
constexpr const char* kConfirm = test::kOvConfirmPath;
constexpr const char* kUser = "schule";
constexpr const char* kPassword = "crash-test-pw";
// A document large enough that storing it takes a while, small enough for the sanitizer
// build: bookings of two to four lines.
constexpr int kBookings = 300;
constexpr milliseconds kLongest = test::kCrashLongest;

// ---- the order document ----

struct Booking {
    std::string uuid;
    std::string text;  // the booking object as the shop sends it
    std::set<std::int32_t> shopIds;
};

// Bookings of two to four lines, every one of which a re-import finds again (see the shop
// document's shape).
std::vector<Booking> MakeBookings() {
    test::ShopDocumentShape shape;
    shape.name = "Crash";
    shape.placePrefix = "Crash-";
    shape.firstShopId = 50001;
    shape.linesOf = [](long b) { return 2 + b % 3; };
    shape.everyField = false;
    std::vector<Booking> bookings;
    for (const json& doc : test::ShopBookings(kBookings, shape)) {
        Booking booking;
        booking.uuid = doc.at("uuid").get<std::string>();
        for (const json& line : doc.at("details")) {
            booking.shopIds.insert(line.at("id").get<std::int32_t>());
        }
        booking.text = doc.dump();
        bookings.push_back(std::move(booking));
    }
    return bookings;
}

const std::vector<Booking>& Bookings() {
    static const std::vector<Booking> bookings = MakeBookings();
    return bookings;
}

std::size_t TotalLines() {
    std::size_t n = 0;
    for (const auto& b : Bookings()) {
        n += b.shopIds.size();
    }
    return n;
}

// ---- the shop ----

// Offers every booking it has not been told about; records every confirmation, the first of
// which can be held.
class CrashShop : public test::HeldConfirmations {
public:
    CrashShop() {
        server_.reply("GET", "/probe", 200, "ok");
        server_.on("POST", kOrders, [this](const httplib::Request&, httplib::Response& res) {
            std::string doc = "[";
            {
                const std::lock_guard lock(mutex_);
                orderRequested_ = SteadyClock::now();
                for (const auto& b : Bookings()) {
                    if (!taken_.contains(b.uuid)) {
                        doc += (doc.size() > 1 ? "," : "") + b.text;
                    }
                }
            }
            doc += "]";
            res.set_content(doc, "application/json");
            const std::lock_guard lock(mutex_);
            orderServed_ = SteadyClock::now();
            changed_.notify_all();
        });
        server_.on("POST", kConfirm, [this](const httplib::Request& req, httplib::Response& res) {
            const json uuids = json::parse(req.get_param_value("order_uuids_json"));
            if (confirm(uuids.get<std::vector<std::string>>(),
                        [this] { confirmArrived_ = SteadyClock::now(); })) {
                waitForRelease();
            }
            res.set_content("ok", "text/plain");
        });
    }
    ~CrashShop() { release(); }

    std::string url(std::string_view path) const { return server_.url(path); }

    // Waits until the moment is known; nullopt on time-out.
    using Moment = std::optional<SteadyClock::time_point> CrashShop::*;
    std::optional<SteadyClock::time_point> waitFor(Moment moment) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kLongest, [&] { return (this->*moment).has_value(); });
        return this->*moment;
    }
    std::optional<SteadyClock::time_point> at(Moment moment) {
        const std::lock_guard lock(mutex_);
        return this->*moment;
    }
    void forgetMoments() {
        const std::lock_guard lock(mutex_);
        orderRequested_.reset();
        orderServed_.reset();
        confirmArrived_.reset();
    }

    std::size_t pending() const { return Bookings().size() - taken(); }

    std::optional<SteadyClock::time_point> orderRequested_, orderServed_, confirmArrived_;

private:
    // Last: stopped before the state its handlers use goes away.
    test::FakeServer server_{test::FakeServer::Scheme::Http};
};

// ---- the agent's installation: data folder, INI, database, shop ----

struct ShopOfSite {
    CrashShop shop;
};

std::string IniFor(const CrashShop& shop) {
    return "[DEFAULT]\nimportShopOV=1\n[POP]\npopserver=\n[INTERNET]\nprobeUrl1=" +
           shop.url("/probe") + "\nprobeUrl2=" + shop.url("/probe") +
           "\nprobeUrl3=" + shop.url("/probe") + "\n";
}

// The shop first: the site's INI names it, and it outlives the site's child.
struct Site : ShopOfSite, test::CrashSite {
    Site() : CrashSite(IniFor(shop)) {
        db::Connection conn(db.params());
        test::WriteShopLogin(conn, shop.url("/"), kUser, kPassword);
    }
};

// ---- what the database holds ----

using Stored = test::StoredBookings;

Stored ReadStored(const test::SchoolDb& db) {
    return test::ReadStoredBookings(db, "CRASH-");
}

const Booking& BookingOf(const std::string& uuid) {
    for (const auto& b : Bookings()) {
        if (b.uuid == uuid) {
            return b;
        }
    }
    throw std::out_of_range("no booking " + uuid);
}

// Every booking the shop was told about has each of its lines stored exactly once.
void ExpectConfirmedAreStored(const CrashShop& shop, const Stored& s, const std::string& when) {
    for (const auto& confirmation : shop.confirmations()) {
        for (const auto& uuid : confirmation) {
            const Booking& b = BookingOf(uuid);
            const auto it = s.linesOf.find(uuid);
            const std::multiset<std::int32_t> stored =
                it == s.linesOf.end() ? std::multiset<std::int32_t>{} : it->second;
            EXPECT_EQ(stored, std::multiset<std::int32_t>(b.shopIds.begin(), b.shopIds.end()))
                << when << ": " << uuid << " was confirmed to the shop";
        }
    }
}

// Every booking stored exactly once, line by line.
void ExpectAllStoredOnce(const Stored& s) {
    EXPECT_EQ(s.duplicateKeys, 0);
    EXPECT_EQ(s.reservations, static_cast<std::int64_t>(TotalLines()));
    EXPECT_EQ(s.linesOf.size(), Bookings().size());
    for (const auto& b : Bookings()) {
        const auto it = s.linesOf.find(b.uuid);
        ASSERT_NE(it, s.linesOf.end()) << b.uuid;
        EXPECT_EQ(it->second, std::multiset<std::int32_t>(b.shopIds.begin(), b.shopIds.end()))
            << b.uuid;
    }
}

// ---- the clean run every case is compared with ----

struct Baseline {
    Stored stored;
    milliseconds storing{0};  // from the order request to the confirmation
};

const Baseline& CleanRun() {
    static const Baseline baseline = [] {
        Baseline b;
        Site site;
        site.runCycleToEnd();
        const auto requested = site.shop.at(&CrashShop::orderRequested_);
        const auto confirmed = site.shop.at(&CrashShop::confirmArrived_);
        if (!requested || !confirmed) {
            throw std::runtime_error("the clean run did not fetch and confirm: " +
                                     site.output(site.runs));
        }
        b.storing = std::chrono::duration_cast<milliseconds>(*confirmed - *requested);
        b.stored = ReadStored(site.db);
        if (site.shop.pending() != 0) {
            throw std::runtime_error("the clean run left bookings unconfirmed");
        }
        std::cout << "[ clean  ] " << Bookings().size() << " bookings, " << TotalLines()
                  << " lines: " << b.storing.count()
                  << " ms from the order request to the confirmation\n";
        return b;
    }();
    return baseline;
}

TEST(CrashCleanRun, StoresAndConfirmsEveryBookingOnce) {
    const Baseline& clean = CleanRun();
    ExpectAllStoredOnce(clean.stored);
    EXPECT_EQ(clean.stored.barcodes, static_cast<std::int64_t>(TotalLines()));
    EXPECT_EQ(clean.stored.barcodeValues, static_cast<std::int64_t>(TotalLines()));
    EXPECT_EQ(clean.stored.orphanBarcodes, 0);
}

// ---- the kills ----

enum class KillPoint {
    DocumentServed,     // the shop has handed out the document
    IntoStoring,        // a share of the clean run's time after the order request
    WritesPause,        // the persons are stored; the reservations are being written
    WhileConfirmation,  // the shop has the confirmation and holds its answer
};

struct KillCase {
    const char* name;
    KillPoint point;
    double share = 0;
    CrashShop::Hold hold = CrashShop::Hold::No;
};

class CrashTest : public testing::TestWithParam<KillCase> {};

TEST_P(CrashTest, TheNextCycleStoresEveryBookingOnceAndConfirmsOnlyStoredOnes) {
    const KillCase& c = GetParam();
    const Baseline& clean = CleanRun();
    Site site;
    site.shop.holdFirstConfirmation(c.hold);

    bool endedBeforeKill = false;
    bool confirmedBeforeKill = false;
    milliseconds killedAfter{0};
    {
        auto child = site.startCycle();
        std::optional<SteadyClock::time_point> moment;
        switch (c.point) {
            case KillPoint::DocumentServed:
                moment = site.shop.waitFor(&CrashShop::orderServed_);
                break;
            case KillPoint::IntoStoring:
                moment = site.shop.waitFor(&CrashShop::orderRequested_);
                if (moment) {
                    std::this_thread::sleep_until(
                        *moment +
                        std::chrono::duration_cast<SteadyClock::duration>(clean.storing * c.share));
                }
                break;
            case KillPoint::WritesPause:
                moment = site.shop.waitFor(&CrashShop::orderServed_);
                if (moment) {
                    test::WaitForWritesToPause(*child, *moment + kLongest);
                }
                break;
            case KillPoint::WhileConfirmation:
                moment = site.shop.waitFor(&CrashShop::confirmArrived_);
                break;
        }
        ASSERT_TRUE(moment.has_value()) << "the agent never got there: " << site.output(1);
        endedBeforeKill = !child->running();
        child->kill();
        confirmedBeforeKill = site.shop.at(&CrashShop::confirmArrived_).has_value();
        const auto requested = site.shop.at(&CrashShop::orderRequested_);
        if (requested) {
            killedAfter = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - *requested);
        }
    }
    site.shop.release();

    // The state the kill left: readable, undamaged, and nothing confirmed that is not stored.
    site.expectUndamaged();
    const Stored killed = ReadStored(site.db);
    EXPECT_EQ(killed.duplicateKeys, 0);
    ExpectConfirmedAreStored(site.shop, killed, "after the kill");
    std::cout << "[ kill   ] " << c.name << ": " << killedAfter.count()
              << " ms after the order request" << (endedBeforeKill ? " (had already ended)" : "")
              << (confirmedBeforeKill ? ", after the confirmation" : ", before any confirmation")
              << "; " << killed.persons << " of " << clean.stored.persons << " persons, "
              << killed.reservations << " of " << TotalLines() << " lines stored, "
              << Bookings().size() - site.shop.pending() << " bookings confirmed\n";

    // The next cycle gets what the shop still offers and completes the import.
    site.shop.forgetMoments();
    site.runCycleToEnd();
    const Stored after = ReadStored(site.db);
    ExpectAllStoredOnce(after);
    ExpectConfirmedAreStored(site.shop, after, "after the next cycle");
    EXPECT_EQ(site.shop.pending(), 0u) << "every booking confirmed in the end";
    EXPECT_EQ(after.persons, clean.stored.persons) << "persons of a clean run, none twice";
    EXPECT_EQ(after.meetingPoints, clean.stored.meetingPoints);
    EXPECT_EQ(after.organisations, clean.stored.organisations);
    EXPECT_EQ(after.barcodes, static_cast<std::int64_t>(TotalLines()));
    EXPECT_EQ(after.barcodeValues, static_cast<std::int64_t>(TotalLines()));
    EXPECT_EQ(after.orphanBarcodes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, CrashTest,
    testing::Values(KillCase{"DocumentServed", KillPoint::DocumentServed},
                    KillCase{"Storing10", KillPoint::IntoStoring, 0.1},
                    KillCase{"Storing40", KillPoint::IntoStoring, 0.4},
                    KillCase{"Storing70", KillPoint::IntoStoring, 0.7},
                    KillCase{"Storing90", KillPoint::IntoStoring, 0.9},
                    KillCase{"ReservationTransaction", KillPoint::WritesPause},
                    KillCase{"ConfirmationTakenByShop", KillPoint::WhileConfirmation, 0,
                             CrashShop::Hold::PartnerKeepsIt},
                    KillCase{"ConfirmationLostByShop", KillPoint::WhileConfirmation, 0,
                             CrashShop::Hold::PartnerLosesIt}),
    test::CaseName{});

}  // namespace
}  // namespace ov
