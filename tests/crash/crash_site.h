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
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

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

}  // namespace ov::test
