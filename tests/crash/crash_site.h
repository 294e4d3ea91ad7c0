#pragma once

// What the crash tests share: an installation of the agent (data folder, INI, embedded school
// database) whose cycle runs as a child process ("ov_import check") that a test kills at a
// moment of its choosing, the engine's own check of the file afterwards, and what the school
// database holds of a set of bookings.
//
// The embedded engine holds the database file while the child runs, so a test opens it only
// when no child is alive; what happens inside the child is watched through the fake servers
// and the child's write calls.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/school_db.h"
#include "support/temp_dir.h"

namespace ov::test {

// Nothing here should take long; a child that hangs fails the test instead of the run.
inline constexpr std::chrono::milliseconds kCrashLongest{120'000};

class CrashSite {
public:
    // `ini`: the agent's INI as the test wants it; the database's entries are added.
    explicit CrashSite(const std::string& ini);

    // One cycle of the agent as a child process; its output goes to files in the site.
    std::unique_ptr<ChildProcess> startCycle();
    // The output of run `run` (from 1).
    std::string output(int run) const;
    // A whole cycle; the test fails (with the agent's output) unless it ends cleanly.
    void runCycleToEnd();
    // The engine's own check of every page and record, without changing anything.
    void expectUndamaged();

    TempDir dir;
    SchoolDb db;
    std::filesystem::path data = dir.path() / "data";
    int runs = 0;
};

// The write calls a process has made so far (Linux /proc/PID/io), nullopt when unreadable.
std::optional<std::uint64_t> WriteCalls(pid_t pid);

// Returns once the child has made `calls` write calls more than at the start of the wait, or
// has ended.
void WaitForWriteCalls(ChildProcess& child, std::uint64_t calls,
                       std::chrono::steady_clock::time_point longest);

// Storing persons commits every row, so the child writes to the database file all the time;
// the reservations of one array are written in one transaction, whose pages stay in the
// engine's cache until the commit. The first pause of the writes after many of them is
// therefore that transaction. Returns when the pause is seen or the child has ended.
void WaitForWritesToPause(ChildProcess& child, std::chrono::steady_clock::time_point longest);

// What the database holds of the bookings whose reference ("uuid") starts with a prefix.
struct StoredBookings {
    std::map<std::string, std::multiset<std::int32_t>> linesOf;  // booking key -> id_shop
    std::int64_t duplicateKeys = 0;  // (uuid, id_shop, shopordercode) held by several rows
    std::int64_t reservations = 0;   // rows of the test's bookings
    std::int64_t persons = 0;
    std::int64_t meetingPoints = 0;
    std::int64_t organisations = 0;
    std::int64_t barcodes = 0;        // RXW codes of reservations
    std::int64_t orphanBarcodes = 0;  // codes naming no reservation
    std::int64_t barcodeValues = 0;   // distinct RXW values
};

StoredBookings ReadStoredBookings(const SchoolDb& db, const std::string& keyPrefix);

// The confirmations a fake partner (shop, platform) receives, keyed by booking: every one is
// recorded, and the first can be held (its answer waits until the test releases it), the
// partner either taking over the keys it received (the agent died waiting for the answer) or
// not. The partner's handler calls confirm() and, when that says so, waitForRelease() before
// it answers; the partner's destructor calls release() before its server stops, so that no
// handler is left waiting. mutex_ guards the partner's own state too.
class HeldConfirmations {
public:
    enum class Hold { No, PartnerKeepsIt, PartnerLosesIt };

    void holdFirstConfirmation(Hold hold);
    void release();
    // Every confirmation received, its keys as sent.
    std::vector<std::vector<std::string>> confirmations() const;
    // Whether a confirmation with a key has arrived.
    bool confirmationArrived() const;
    // Waits for one; false on time-out.
    bool waitForConfirmation();
    // The keys the partner has taken over.
    std::size_t taken() const;

protected:
    HeldConfirmations() = default;
    ~HeldConfirmations() = default;
    HeldConfirmations(const HeldConfirmations&) = delete;
    HeldConfirmations& operator=(const HeldConfirmations&) = delete;

    // Records a confirmation of `keys` and runs `alsoLocked` under the same lock; true when it
    // is the held one.
    bool confirm(const std::vector<std::string>& keys,
                 const std::function<void()>& alsoLocked = {});
    void waitForRelease();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> taken_;  // guarded by mutex_

private:
    bool anyKeyConfirmed() const;  // under mutex_

    std::vector<std::vector<std::string>> confirmations_;
    Hold hold_ = Hold::No;
    bool released_ = false;
};

}  // namespace ov::test
