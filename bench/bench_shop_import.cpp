// The web-shop import (TOrdersOV::ParseJson with its participant storage, then TOrdersOV::Save
// with the foreign codes) on a generated order document, against the two baselines of
// import_baselines.h (raw commit per row, one prepared upsert), measured in the same run on
// the same kind of database.
//
//   ov_bench_shop_import [--bookings N] [--small N] [--lines N] [--commit-rows N] [--reps N]
//                        [--dir PATH]
//
// The import runs for --small and --bookings bookings, so that the statements it prepares can
// be compared: they must not grow with the document. Every import runs on a fresh copy of the
// school database. Timings are reported, never checked; the exit code is 1 when an import did
// not store every line, a baseline wrote the wrong number of rows, or the number of prepared
// statements grew with the document.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "booking/order_records.h"
#include "booking/participant_storage.h"
#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/messages.h"

#include "bench_support.h"
#include "import_baselines.h"
#include "support/shop_document.h"

namespace {

using ov::bench::BaselineResult;
using ov::bench::median;
using ov::bench::peakRssKb;
using ov::bench::rawCommitBaseline;
using ov::bench::SchoolDatabases;
using ov::bench::secondsSince;
using ov::bench::upsertBaseline;
using ov::bench::writeCalls;
using Clock = std::chrono::steady_clock;

using Options = ov::bench::ImportOptions;

constexpr ov::bench::ImportCommandLine kCommandLine{"ov_bench_shop_import", "lines",
                                                    "lines per booking", "the prepared statements"};

// ---------------------------------------------------------------------------------------
// The import, as ProcessShopOrders runs it (without the HTTP around it).

struct ImportResult {
    double seconds = 0;
    double parseSeconds = 0;  // reading the document and storing the persons
    double saveSeconds = 0;   // writing the reservations
    long lines = 0;
    long stored = 0;  // reservation rows afterwards
    std::uint64_t prepares = 0;
    std::uint64_t commits = 0;
    std::uint64_t writes = 0;  // write calls, nearly all of them database pages
    long peakKb = 0;
};

ImportResult runImport(SchoolDatabases& dbs, const std::string& document) {
    ov::bench::ImportDataModule module(dbs.fresh());
    ov::Tdm_data& dm = module.dm();
    ImportResult r;
    const ov::db::ConnectionStats before = dm.ib_db.stats();
    const std::uint64_t writesBefore = writeCalls();
    const auto start = Clock::now();
    ov::TOrdersOV batch;
    int lines = 0;
    bool parsed = false;
    {
        ov::ParticipantStorage storage(dm);
        parsed = batch.ParseJson(dm, storage, document, lines);
    }
    r.parseSeconds = secondsSince(start);
    if (!parsed) {
        throw std::runtime_error("the document was refused");
    }
    const auto saveStart = Clock::now();
    ov::TOrdersOV::SaveStats stats;
    const auto uuids = batch.Save(dm, "", true, &stats);
    r.saveSeconds = secondsSince(saveStart);
    r.seconds = secondsSince(start);
    r.writes = writeCalls() - writesBefore;
    const ov::db::ConnectionStats after = dm.ib_db.stats();
    r.lines = lines;
    r.prepares = after.prepares - before.prepares;
    r.commits = after.commits - before.commits;
    r.peakKb = peakRssKb();
    r.stored = ov::db::SelectValue<std::int64_t>(
        dm.ib_db, "SELECT COUNT(*) FROM reservierung WHERE uuid STARTING WITH 'BENCH-'", -1);
    return r;
}

int run(const Options& o) {
    SchoolDatabases dbs(o.parent, "ov_bench_shop_");
    const long lines = o.bookings * o.lines;
    ov::test::ShopDocumentShape shape;
    shape.linesOf = [&o](long) { return o.lines; };
    const std::string document = ov::test::ShopDocument(o.bookings, shape);
    const std::string smallDocument = ov::test::ShopDocument(o.small, shape);
    std::printf(
        "shop import: %ld bookings x %ld lines = %ld lines (document %zu bytes), "
        "%d rep(s), database in %s\n",
        o.bookings, o.lines, lines, document.size(), o.reps, dbs.folder().c_str());
    bool ok = true;

    std::vector<double> importSec, parseSec, saveSec, rawSec, upsertSec;
    ImportResult large, small;
    BaselineResult raw;
    for (int rep = 0; rep < o.reps; ++rep) {
        raw = rawCommitBaseline(dbs.fresh(), o.commitRows);
        rawSec.push_back(raw.seconds);
        if (raw.rows != o.commitRows) {
            std::printf("raw commit baseline wrote %ld rows, not %ld\n", raw.rows, o.commitRows);
            ok = false;
        }
        large = runImport(dbs, document);
        importSec.push_back(large.seconds);
        parseSec.push_back(large.parseSeconds);
        saveSec.push_back(large.saveSeconds);
        if (large.lines != lines || large.stored != lines) {
            std::printf("import read %ld and stored %ld lines, not %ld\n", large.lines,
                        large.stored, lines);
            ok = false;
        }
        const BaselineResult upsert = upsertBaseline(dbs.fresh(), o.bookings, o.lines);
        upsertSec.push_back(upsert.seconds);
        if (upsert.rows != lines) {
            std::printf("upsert baseline wrote %ld rows, not %ld\n", upsert.rows, lines);
            ok = false;
        }
        std::printf(
            "  rep %d: raw commit %.3f s, import %.3f s (persons %.3f s, reservations "
            "%.3f s), one upsert %.3f s\n",
            rep + 1, raw.seconds, large.seconds, large.parseSeconds, large.saveSeconds,
            upsert.seconds);
    }
    small = runImport(dbs, smallDocument);
    if (small.stored != o.small * o.lines) {
        std::printf("small import stored %ld lines, not %ld\n", small.stored, o.small * o.lines);
        ok = false;
    }

    const double importRate = static_cast<double>(lines) / median(importSec);
    const double rawRate = static_cast<double>(o.commitRows) / median(rawSec);
    const double upsertRate = static_cast<double>(lines) / median(upsertSec);
    std::printf("\n%-44s %12s\n", "", "lines/s");
    std::printf("%-44s %12.0f\n", "import (ParseJson + Save)", importRate);
    std::printf("%-44s %12.0f\n", "  of it persons (ParseJson)",
                static_cast<double>(lines) / median(parseSec));
    std::printf("%-44s %12.0f\n", "  of it reservations (Save)",
                static_cast<double>(lines) / median(saveSec));
    std::printf("%-44s %12.0f\n", "(a) raw insert, commit per row", rawRate);
    std::printf("%-44s %12.0f\n", "(b) one prepared upsert, one transaction", upsertRate);
    std::printf("\nimport / (a) raw commit rate:   %.3f  (goal: at least 0.25)\n",
                importRate / rawRate);
    std::printf("import / (b) one upsert rate:   %.3f\n", importRate / upsertRate);
    std::printf("commits per line:               %.2f  (%llu commits)\n",
                static_cast<double>(large.commits) / static_cast<double>(lines),
                static_cast<unsigned long long>(large.commits));
    std::printf("write calls per line:           %.2f  (raw commit per row: %.2f per row)\n",
                static_cast<double>(large.writes) / static_cast<double>(lines),
                static_cast<double>(raw.writes) / static_cast<double>(o.commitRows));
    std::printf("statements prepared per import: %llu for %ld bookings, %llu for %ld bookings\n",
                static_cast<unsigned long long>(small.prepares), o.small,
                static_cast<unsigned long long>(large.prepares), o.bookings);
    std::printf("peak memory (process, getrusage): %ld KiB\n", peakRssKb());
    if (small.prepares != large.prepares) {
        std::printf("the statements prepared grow with the document\n");
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(kCommandLine.parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_shop_import: " << e.what() << "\n";
        return 2;
    }
}
