/*
 * Shared helpers for the crash tests. CrashSite builds the data folder, INI and database, switches
 * the database to asynchronous writes, starts agent cycles as child processes with their output in
 * per-run files, and checks the file with gfix. WriteCalls reads the syscw counter from /proc; the
 * two wait helpers poll it to pick the moment of a kill. ReadStoredBookings tallies what the
 * database holds. HeldConfirmations records confirmations under a mutex and condition variable it
 * shares with subclasses, and can hold the first answer until release.
 */
#include "crash_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "core/db/query.h"
#include "support/agent_fixture.h"

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

fs::path Gfix() {
    return OV_GFIX;
}

}  // namespace

CrashSite::CrashSite(const std::string& ini) {
    fs::create_directories(data);
    std::ofstream(data / "ov_import.ini") << ini;
    // Runs before gfix and before any child, because the engine holds the file while a child runs.
    WriteAgentIni(db, data);
    // Every commit synced to the disk would make one import take many seconds. A killed
    // process loses nothing the engine has written to the file, synced or not; a power
    // failure is not what these tests play.
    const auto r = RunToEnd(Gfix(), {"-write", "async", "-user", "SYSDBA", db.file().string()},
                            dir.path(), kCrashLongest);
    // A site whose database cannot be switched fails in its constructor.
    if (r.status != 0) {
        throw std::runtime_error("gfix -write async failed: " + r.output);
    }
}

std::unique_ptr<ChildProcess> CrashSite::startCycle() {
    // Counted before naming, so the first run writes run1.out and run1.err, matching output(1).
    ++runs;
    const std::string n = std::to_string(runs);
    return std::make_unique<ChildProcess>(
        fs::path(OV_IMPORT_EXE), std::vector<std::string>{"check", "--data", data.string()}, data,
        dir.path() / ("run" + n + ".out"), dir.path() / ("run" + n + ".err"));
}

std::string CrashSite::output(int run) const {
    const std::string n = std::to_string(run);
    // Standard output first, then standard error.
    return readFile(dir.path() / ("run" + n + ".out")) +
           readFile(dir.path() / ("run" + n + ".err"));
}

void CrashSite::runCycleToEnd() {
    auto child = startCycle();
    const auto status = child->wait(kCrashLongest);
    // These ASSERTs return only from this helper; the calling test goes on after a failure.
    ASSERT_TRUE(status.has_value()) << "the cycle did not end";
    ASSERT_EQ(*status, 0) << output(runs);
}

// Warnings (pages a killed process had allocated and not yet used) are expected after a
// crash; errors are damage.
void CrashSite::expectUndamaged() {
    // -no_update checks without repairing, so the state the kill left is what gets judged.
    const auto r = RunToEnd(
        Gfix(), {"-validate", "-full", "-no_update", "-user", "SYSDBA", db.file().string()},
        dir.path(), kCrashLongest);
    EXPECT_EQ(r.status, 0) << r.output;
    // "Number of record level errors : 2" and the like; the summary's heading also says
    // "errors".
    EXPECT_FALSE(std::regex_search(r.output, std::regex("errors\\s*:"))) << r.output;
}

std::optional<std::uint64_t> WriteCalls(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    // Reads "key: value" pairs until syscw:. It yields nullopt when the file cannot be read, for
    // example once the process is gone, or when the key is absent.
    while (in >> key >> value) {
        if (key == "syscw:") {
            return value;
        }
    }
    return std::nullopt;
}

void WaitForWriteCalls(ChildProcess& child, std::uint64_t calls, SteadyClock::time_point longest) {
    const auto first = WriteCalls(child.pid());
    while (SteadyClock::now() < longest && child.running()) {
        const auto now = WriteCalls(child.pid());
        // Returns as well when either reading is unavailable. With a first reading of 500 and
        // calls of 100, it returns at 600 or more.
        if (!now || !first || *now - *first >= calls) {
            return;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
}

void WaitForWritesToPause(ChildProcess& child, SteadyClock::time_point longest) {
    // A pause counts only after at least 1000 writes since the start, so short gaps early in the
    // persons' storing are passed over.
    constexpr std::uint64_t kPersonsWrites = 1000;
    constexpr milliseconds kPause{20};
    const auto first = WriteCalls(child.pid());
    std::uint64_t last = first.value_or(0);
    auto lastChange = SteadyClock::now();
    while (SteadyClock::now() < longest && child.running()) {
        std::this_thread::sleep_for(milliseconds(1));
        const auto now = WriteCalls(child.pid());
        // Once the counter is unreadable the child is treated as gone.
        if (!now) {
            return;
        }
        if (*now != last) {
            last = *now;
            lastChange = SteadyClock::now();
        } else if (last - first.value_or(0) >= kPersonsWrites &&
                   SteadyClock::now() - lastChange >= kPause) {
            return;
        }
    }
}

StoredBookings ReadStoredBookings(const SchoolDb& db, const std::string& keyPrefix) {
    db::Connection conn(db.params());
    StoredBookings s;
    db::Query q(conn);
    q.setSql("SELECT uuid, id_shop FROM reservierung WHERE uuid STARTING WITH :prefix");
    q.set("prefix", keyPrefix);
    for (q.open(); !q.eof(); q.next()) {
        // A multiset per uuid, so a line stored twice shows as a repeated id_shop.
        s.linesOf[q.field(0u).asString()].insert(q.field(1u).asInt());
        ++s.reservations;
    }
    q.close();
    const auto count = [&conn](const std::string& sql) {
        // Each count falls back to -1 when no value comes back.
        return db::SelectValue<std::int64_t>(conn, sql, -1);
    };
    // Counts the groups of (uuid, id_shop, shopordercode) with several rows, not the rows
    // themselves.
    q.setSql(
        "SELECT COUNT(*) FROM (SELECT uuid FROM reservierung WHERE uuid STARTING WITH :prefix "
        "GROUP BY uuid, id_shop, shopordercode HAVING COUNT(*) > 1)");
    q.set("prefix", keyPrefix);
    q.open();
    s.duplicateKeys = q.field(0u).asInt();
    q.close();
    s.persons = count("SELECT COUNT(*) FROM teilnehmer");
    s.meetingPoints = count("SELECT COUNT(*) FROM treffpunkt");
    s.organisations = count("SELECT COUNT(*) FROM firma");
    const std::string rxw =
        "FROM code_foreign c JOIN code_type t ON t.ct_id = c.ct_id "
        "WHERE t.ct_name = 'RXW' AND c.cf_tablename = 'RESERVIERUNG'";
    s.barcodes = count("SELECT COUNT(*) " + rxw);
    s.barcodeValues = count("SELECT COUNT(DISTINCT c.cf_value) " + rxw);
    // Compared here: the text column has no index to join on.
    std::set<std::string> reservationIds;
    q.setSql("SELECT res_id FROM reservierung");
    for (q.open(); !q.eof(); q.next()) {
        reservationIds.insert(q.field(0u).asString());
    }
    q.close();
    q.setSql("SELECT c.cf_foreignid " + rxw);
    for (q.open(); !q.eof(); q.next()) {
        // A barcode is an orphan when its foreign id matches no res_id compared as text.
        s.orphanBarcodes += reservationIds.contains(q.field(0u).asString()) ? 0 : 1;
    }
    q.close();
    return s;
}

void HeldConfirmations::holdFirstConfirmation(Hold hold) {
    const std::lock_guard lock(mutex_);
    // Affects only the next confirm(), which sets the hold back to No.
    hold_ = hold;
}

void HeldConfirmations::release() {
    const std::lock_guard lock(mutex_);
    // released_ stays true, so any later waitForRelease() returns at once.
    released_ = true;
    changed_.notify_all();
}

std::vector<std::vector<std::string>> HeldConfirmations::confirmations() const {
    const std::lock_guard lock(mutex_);
    return confirmations_;
}

bool HeldConfirmations::confirmationArrived() const {
    const std::lock_guard lock(mutex_);
    return anyKeyConfirmed();
}

bool HeldConfirmations::waitForConfirmation() {
    std::unique_lock lock(mutex_);
    // Returns false when kCrashLongest passes without a confirmation that has a key.
    return changed_.wait_for(lock, kCrashLongest, [this] { return anyKeyConfirmed(); });
}

bool HeldConfirmations::anyKeyConfirmed() const {
    return std::any_of(confirmations_.begin(), confirmations_.end(),
                       [](const std::vector<std::string>& keys) { return !keys.empty(); });
}

std::size_t HeldConfirmations::taken() const {
    const std::lock_guard lock(mutex_);
    return taken_.size();
}

bool HeldConfirmations::confirm(const std::vector<std::string>& keys,
                                const std::function<void()>& alsoLocked) {
    const std::lock_guard lock(mutex_);
    confirmations_.push_back(keys);
    // The hold is taken by the first confirmation after it is set; later ones are never held.
    const Hold hold = hold_;
    hold_ = Hold::No;
    // When the partner loses it, the keys do not enter taken_, so the shop offers those bookings
    // again.
    if (hold != Hold::PartnerLosesIt) {
        taken_.insert(keys.begin(), keys.end());
    }
    if (alsoLocked) {
        // Runs under the same lock, so waiters see the record and the subclass's state change
        // together.
        alsoLocked();
    }
    changed_.notify_all();
    return hold != Hold::No;
}

void HeldConfirmations::waitForRelease() {
    std::unique_lock lock(mutex_);
    // The time-out result is ignored: after kCrashLongest the handler answers even without a
    // release.
    changed_.wait_for(lock, kCrashLongest, [this] { return released_; });
}

}  // namespace ov::test
