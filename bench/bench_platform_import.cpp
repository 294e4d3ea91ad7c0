// The booking platform's import (FillPlatformObjects, then ImportPlatformBookings with its
// participant storage, lookups and reservation writer) on a generated bookings document,
// against the two baselines of import_baselines.h (raw commit per row, one prepared upsert),
// measured in the same run on fresh copies of the same school database.
//
//   ov_bench_platform_import [--bookings N] [--small N] [--items N] [--commit-rows N]
//                            [--reps N] [--dir PATH]
//
// Every run is a child process of its own (this program started again), so that the peak
// memory (VmHWM) of an import is its own and can be compared between the --small and the
// --bookings document; the statements prepared are compared the same way: neither may grow
// with the document. Timings are reported, never checked; the exit code is 1 when an import
// did not store and confirm every booking, a baseline wrote the wrong number of rows, or the
// statements prepared grew with the document.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/database.h"
#include "platform/platform_import.h"

#include "bench_support.h"
#include "child_runs.h"
#include "import_baselines.h"
#include "support/platform_document.h"

namespace {

using ov::bench::median;
using ov::bench::parseCount;
using ov::bench::parseRun;
using ov::bench::Run;
using ov::bench::runChild;
namespace fs = std::filesystem;

// A booking's lines are the platform's items.
using Options = ov::bench::ImportOptions;

constexpr ov::bench::ImportCommandLine kCommandLine{
    "ov_bench_platform_import", "items", "items (lines) per booking", "statements and memory"};

ov::test::PlatformDocumentShape shapeOf(long bookings, long items) {
    ov::test::PlatformDocumentShape shape;
    shape.bookings = bookings;
    shape.itemsPerBooking = items;
    return shape;
}

// ---------------------------------------------------------------------------------------
// Child processes: one measurement each, one line of figures on stdout.

long reservationRows(ov::db::Connection& conn) {
    return static_cast<long>(
        ov::db::SelectValue<std::int64_t>(conn, "SELECT COUNT(*) FROM reservierung", -1));
}

// The figures after the RunMeter's: lines, rows stored, bookings confirmed, statements prepared
// on the main connection and by the writer, commits, write calls, seconds of reading.
enum Extra { kLines, kStored, kConfirmed, kPrepares, kWriterPrepares, kCommits, kWrites, kRead };
constexpr std::size_t kImportExtras = 8;

int importChild(const fs::path& file, const fs::path& documentFile) {
    // The platform's answer, as the agent holds it when the import starts.
    std::ifstream in(documentFile, std::ios::binary);
    const std::string document{std::istreambuf_iterator<char>(in), {}};
    ov::bench::ImportDataModule module(file);
    ov::Tdm_data& dm = module.dm();
    const long rowsBefore = reservationRows(dm.ib_db);
    const ov::db::ConnectionStats before = dm.ib_db.stats();
    const std::uint64_t writesBefore = ov::bench::writeCalls();

    ov::bench::RunMeter meter;
    const auto start = std::chrono::steady_clock::now();
    const ov::TPlatformRoot root = ov::FillPlatformObjects(document);
    const double readSeconds = ov::bench::secondsSince(start);
    ov::TOrdersOV::SaveStats stats;
    const nlohmann::ordered_json confirmation = ov::ImportPlatformBookings(dm, root, &stats);
    meter.stop();

    const std::uint64_t writes = ov::bench::writeCalls() - writesBefore;
    const ov::db::ConnectionStats after = dm.ib_db.stats();
    long lines = 0;
    for (const auto& r : root.Reservations) {
        lines += static_cast<long>(r.ReservationItems.size());
    }
    for (const auto& s : root.Sales) {
        lines += static_cast<long>(s.SaleItems.size());
    }
    std::size_t confirmed = 0;
    for (const auto& [name, numbers] : confirmation.items()) {
        confirmed += numbers.size();
    }
    meter.report(
        {static_cast<double>(lines), static_cast<double>(reservationRows(dm.ib_db) - rowsBefore),
         static_cast<double>(confirmed), static_cast<double>(after.prepares - before.prepares),
         static_cast<double>(stats.statementsPrepared),
         static_cast<double>(after.commits - before.commits), static_cast<double>(writes),
         readSeconds});
    return 0;
}

// "raw FILE ROWS" or "upsert FILE BOOKINGS ITEMS": wall time, rows written, write calls.
int baselineChild(const ov::bench::BaselineResult& r) {
    std::printf("%.6f 0 0 0 %ld %llu\n", r.seconds, r.rows,
                static_cast<unsigned long long>(r.writes));
    return 0;
}

int childMain(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    if (args.size() == 3 && args[0] == "import") {
        return importChild(fs::path(args[1]), fs::path(args[2]));
    }
    if (args.size() == 3 && args[0] == "raw") {
        return baselineChild(
            ov::bench::rawCommitBaseline(fs::path(args[1]), parseCount("rows", args[2])));
    }
    if (args.size() == 4 && args[0] == "upsert") {
        return baselineChild(ov::bench::upsertBaseline(
            fs::path(args[1]), parseCount("bookings", args[2]), parseCount("items", args[3])));
    }
    throw std::invalid_argument("unknown child");
}

// ---------------------------------------------------------------------------------------
// The parent: starts the children and reports.

// One document size: every run's figures.
struct ImportRuns {
    long bookings = 0;
    fs::path document;
    std::vector<Run> runs;

    double medianOf(double Run::*field) const {
        std::vector<double> v;
        for (const Run& r : runs) {
            v.push_back(r.*field);
        }
        return median(v);
    }
    double medianExtra(Extra e) const {
        std::vector<double> v;
        for (const Run& r : runs) {
            v.push_back(r.extra[e]);
        }
        return median(v);
    }
    long peak() const {
        long kb = 0;
        for (const Run& r : runs) {
            kb = std::max(kb, r.hwm);
        }
        return kb;
    }
    long growth() const {
        long kb = 0;
        for (const Run& r : runs) {
            kb = std::max(kb, r.hwm - r.hwmBefore);
        }
        return kb;
    }
    // The same in every run, or -1.
    long same(Extra e) const {
        for (const Run& r : runs) {
            if (r.extra[e] != runs.front().extra[e]) {
                return -1;
            }
        }
        return static_cast<long>(runs.front().extra[e]);
    }
};

bool importRun(ov::bench::SchoolDatabases& dbs, const Options& o, ImportRuns& into, int rep) {
    const Run r =
        parseRun(runChild({"--child", "import", dbs.fresh().string(), into.document.string()}),
                 kImportExtras);
    into.runs.push_back(r);
    const long lines = into.bookings * o.lines;
    std::fprintf(stderr, "%6ld bookings  run %d  import  %8.3f s  peak %ld kB\n", into.bookings,
                 rep + 1, r.wall, r.hwm);
    if (r.extra[kLines] != static_cast<double>(lines) ||
        r.extra[kStored] != static_cast<double>(lines) ||
        r.extra[kConfirmed] != static_cast<double>(into.bookings)) {
        std::printf(
            "import of %ld bookings read %.0f, stored %.0f lines and confirmed %.0f "
            "bookings\n",
            into.bookings, r.extra[kLines], r.extra[kStored], r.extra[kConfirmed]);
        return false;
    }
    return true;
}

struct BaselineRuns {
    std::vector<double> seconds;
    double writes = 0;
};

bool baselineRun(const std::vector<std::string>& args, long expected, const char* name,
                 BaselineRuns& into) {
    const Run r = parseRun(runChild(args), 2);
    into.seconds.push_back(r.wall);
    into.writes = r.extra[1];
    if (r.extra[0] != static_cast<double>(expected)) {
        std::printf("%s baseline wrote %.0f rows, not %ld\n", name, r.extra[0], expected);
        return false;
    }
    return true;
}

int run(const Options& o) {
    ov::bench::SchoolDatabases dbs(o.parent, "ov_bench_platform_");
    const long lines = o.bookings * o.lines;
    ImportRuns large{o.bookings, dbs.folder() / "large.json", {}};
    ImportRuns small{o.small, dbs.folder() / "small.json", {}};
    std::uintmax_t bytes = 0;
    for (const ImportRuns* r : {&small, &large}) {
        std::ofstream(r->document, std::ios::binary)
            << ov::test::PlatformDocument(shapeOf(r->bookings, o.lines));
        bytes = fs::file_size(r->document);
    }
    std::printf(
        "platform import: %ld bookings x %ld items = %ld lines (document %ju bytes), "
        "%d rep(s), each run a process of its own, databases in %s\n",
        o.bookings, o.lines, lines, bytes, o.reps, dbs.folder().c_str());
    bool ok = true;
    BaselineRuns raw, upsert;
    for (int rep = 0; rep < o.reps; ++rep) {
        ok = baselineRun({"--child", "raw", dbs.fresh().string(), std::to_string(o.commitRows)},
                         o.commitRows, "raw commit", raw) &&
             ok;
        ok = importRun(dbs, o, large, rep) && ok;
        ok = baselineRun({"--child", "upsert", dbs.fresh().string(), std::to_string(o.bookings),
                          std::to_string(o.lines)},
                         lines, "upsert", upsert) &&
             ok;
        ok = importRun(dbs, o, small, rep) && ok;
        std::fprintf(stderr, "  rep %d: raw commit %.3f s, import %.3f s, one upsert %.3f s\n",
                     rep + 1, raw.seconds.back(), large.runs.back().wall, upsert.seconds.back());
    }
    if (!ok) {
        return 1;
    }

    const double importRate = static_cast<double>(lines) / large.medianOf(&Run::wall);
    const double rawRate = static_cast<double>(o.commitRows) / median(raw.seconds);
    const double upsertRate = static_cast<double>(lines) / median(upsert.seconds);
    std::printf("\n%-52s %12s\n", "", "lines/s");
    std::printf("%-52s %12.0f\n", "import (FillPlatformObjects + ImportPlatformBookings)",
                importRate);
    std::printf("%-52s %12.0f\n", "  of it reading the document (FillPlatformObjects)",
                static_cast<double>(lines) / large.medianExtra(kRead));
    std::printf("%-52s %12.0f\n", "(a) raw insert, commit per row", rawRate);
    std::printf("%-52s %12.0f\n", "(b) one prepared upsert, one transaction", upsertRate);
    std::printf("\nimport / (a) raw commit rate:  %.3f  (goal: at least 0.5)\n",
                importRate / rawRate);
    std::printf("import / (b) one upsert rate:  %.3f\n", importRate / upsertRate);
    std::printf("import CPU time:               %.3f s of %.3f s\n", large.medianOf(&Run::cpu),
                large.medianOf(&Run::wall));
    std::printf("commits per line:              %.2f  (%ld commits)\n",
                static_cast<double>(large.same(kCommits)) / static_cast<double>(lines),
                large.same(kCommits));
    std::printf(
        "write calls per line:          %.2f  (raw commit per row: %.2f per row, one "
        "upsert: %.2f per row)\n",
        large.medianExtra(kWrites) / static_cast<double>(lines),
        raw.writes / static_cast<double>(o.commitRows), upsert.writes / static_cast<double>(lines));

    std::printf("\n%9s %22s %18s %14s %14s\n", "bookings", "statements prepared", "of them writer",
                "peak RSS kB", "import +kB");
    for (const ImportRuns* r : {&small, &large}) {
        std::printf("%9ld %22ld %18ld %14ld %14ld\n", r->bookings, r->same(kPrepares),
                    r->same(kWriterPrepares), r->peak(), r->growth());
    }
    std::printf(
        "\nstatements prepared = every prepare on the main connection (lookups, participant "
        "storage, writer), the same in every run; the two settings reads of each array open "
        "connections of their own. peak RSS = VmHWM of the import's process, engine and "
        "document text included; import +kB = its growth during the import.\n");
    if (small.same(kPrepares) < 0 || small.same(kPrepares) != large.same(kPrepares)) {
        std::printf("the statements prepared grow with the document\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 2 && std::string_view(argv[1]) == "--child") {
            return childMain(argc, argv);
        }
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_platform_import child: " << e.what() << "\n";
        return 1;
    }
    try {
        return run(kCommandLine.parse(argc, argv));
    } catch (const std::invalid_argument& e) {
        std::cerr << "ov_bench_platform_import: " << e.what() << "\n";
        kCommandLine.usage(std::cerr);
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_platform_import: " << e.what() << "\n";
        return 1;
    }
}
