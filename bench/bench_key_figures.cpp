// What running a service's key-figure statement costs the agent (executeKeyfigure: the checks,
// the read-only transaction with its watchdog, one JSON sample per row) against the same
// statement fetched through the database layer by a loop that only reads the two columns. The
// statement is a grouped count per day over the journal; the journal holds --rows rows, ten
// a day, and the statement asks for --small days and for all of them.
// Both sides must return the same rows (count and total). The memory the samples take is
// reported as the heap a copy of the sample array allocates.
//
//   ov_bench_key_figures [--rows N] [--small N] [--reps N] [--dir PATH]
//
// Both sides run in this process, one after the other on the same database, so that they see
// the same cache. Timings are only reported, never checked.

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "statistics/benchmark_export.h"

#include "bench_support.h"
#include "import_baselines.h"

namespace {

using ov::bench::median;
using ov::bench::secondsSince;
using Clock = std::chrono::steady_clock;

// The first day of the journal; far enough back that the demo bookings fall only among the
// days of the large range, never among those of the small one.
constexpr ov::db::Date kFirstDay{1800, 1, 1};
constexpr const char* kFirstDayLiteral = "DATE '1800-01-01'";

const char* kStatement =
    "SELECT j.datum AS \"date\", COUNT(*) AS \"value\" FROM journal j"
    " WHERE j.datum BETWEEN :l_from AND :l_to GROUP BY j.datum";

// Ten journal rows a day: the large range asks for every day of the journal.
constexpr long kRowsPerDay = 10;

struct Options {
    long rows = 0;
    long small = 0;  // result rows of the small range
    long large = 0;  // days of the journal, the result rows of the large range
    int reps = 0;
    std::filesystem::path parent;
};

void usage(std::ostream& out) {
    out << "usage: ov_bench_key_figures [--rows N] [--small N] [--reps N] [--dir PATH]\n"
           "  --rows   journal rows, ten a day; the large range asks for all days (1000000)\n"
           "  --small  days of the small range: its result rows (1000)\n"
           "  --reps   runs of each side per range; the median is reported (3)\n"
           "  --dir    folder for the temporary database (the system temp folder)\n";
}

Options parse(int argc, char** argv) {
    const ov::bench::RowCountOptions given = ov::bench::parseRowCountOptions(argc, argv, usage);
    Options o{given.rows, given.small > 0 ? given.small : 1000,
              std::max(1L, given.rows / kRowsPerDay), given.reps, given.parent};
    if (o.large > 1000000 || o.small > o.large) {
        throw std::invalid_argument("at most 10000000 rows, and --small at most rows / 10");
    }
    return o;
}

ov::db::Date dayAfterFirst(long days) {
    const auto ymd = std::chrono::year_month_day{
        std::chrono::sys_days{std::chrono::year{kFirstDay.year} / kFirstDay.month / kFirstDay.day} +
        std::chrono::days{days}};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// The rows are made by the engine itself: filling is not what is measured.
void fill(ov::db::Connection& conn, long rows, long days) {
    ov::db::RunSql(conn, "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " +
                             std::to_string(rows) +
                             ") DO BEGIN"
                             " INSERT INTO journal (kurstyp, datum, personen, storno) VALUES (1,"
                             " DATEADD(MOD(:i, " +
                             std::to_string(days) + ") DAY TO " + kFirstDayLiteral +
                             "), 1, 0); i = i + 1; END END");
}

struct Side {
    std::vector<double> seconds;
    long rows = 0;
    std::int64_t total = 0;   // the counts summed
    std::int64_t daySum = 0;  // what the raw side read of the dates, so it cannot skip them
};

// The key figure is measured as one of an export's later ones: a first one, for a range
// without rows, has made the attachment the export's statements share. That first one's
// time (the attachment and an empty statement) is kept apart in `firstSeconds`.
void runOurs(ov::Tdm_data& dm, const ov::db::Date& to, Side& side, std::size_t& sampleBytes,
             std::vector<double>& firstSeconds) {
    ov::TBenchmarkExport exporter(dm);
    const nlohmann::json definition{{"keyfigureId", 1}, {"sql", kStatement}, {"active", true}};
    const ov::db::Date noRows{1799, 1, 1};
    const auto first = Clock::now();
    if (exporter.executeKeyfigure(definition, noRows, noRows) != 0) {
        throw std::logic_error("the range without rows gave samples");
    }
    firstSeconds.push_back(secondsSince(first));
    const auto start = Clock::now();
    const int count = exporter.executeKeyfigure(definition, kFirstDay, to);
    side.seconds.push_back(secondsSince(start));
    side.rows = count;
    side.total = 0;
    for (const auto& sample : exporter.samples()) {
        side.total += sample.at("value").get<std::int64_t>();
    }
    const std::size_t before = mallinfo2().uordblks;
    const nlohmann::json copy = exporter.samples();
    sampleBytes = mallinfo2().uordblks - before;
    if (copy.size() != exporter.samples().size()) {
        throw std::logic_error("the copy of the samples differs");
    }
}

void runRaw(ov::db::Connection& conn, const ov::db::Date& to, Side& side) {
    const auto start = Clock::now();
    ov::db::TxOptions readOnly;
    readOnly.readOnly = true;
    ov::db::Query q(conn, readOnly);
    q.setSql(kStatement);
    q.set("l_from", kFirstDay);
    q.set("l_to", to);
    long rows = 0;
    std::int64_t total = 0;
    std::int64_t daySum = 0;
    for (q.open(); !q.eof(); q.next()) {
        daySum += q.field(0u).asTimestamp().date.day;
        total += q.field(1u).asInt64();
        ++rows;
    }
    q.close();
    q.transaction().commit();
    side.seconds.push_back(secondsSince(start));
    side.rows = rows;
    side.total = total;
    side.daySum = daySum;
}

int run(const Options& o) {
    ov::bench::SchoolDatabases dbs(o.parent, "ov_bench_key_figures_");
    ov::bench::ImportDataModule module(dbs.fresh());
    ov::Tdm_data& dm = module.dm();
    {
        const auto start = Clock::now();
        fill(dm.ib_db, o.rows, o.large);
        std::printf("key figures: %ld journal rows over %ld days, filled in %.1f s, %d rep(s)\n",
                    o.rows, o.large, secondsSince(start), o.reps);
    }
    ov::db::Connection raw({dm.dbFile, "SYSDBA", "", "SKI"});
    std::printf("(the machine may be shared: compare the two sides of one run only)\n");
    bool ok = true;
    for (const long days : {o.small, o.large}) {
        const ov::db::Date to = dayAfterFirst(days - 1);
        Side ours, rawSide;
        std::size_t sampleBytes = 0;
        std::vector<double> firstSeconds;
        for (int rep = 0; rep < o.reps; ++rep) {
            runRaw(raw, to, rawSide);
            runOurs(dm, to, ours, sampleBytes, firstSeconds);
        }
        const double ourSec = median(ours.seconds);
        const double rawSec = median(rawSide.seconds);
        std::printf(
            "%7ld result rows: executeKeyfigure %.3f s, raw fetch %.3f s, raw/ours %.3f (goal >= "
            "0.9); samples %zu bytes (%.0f per row)\n",
            days, ourSec, rawSec, ourSec > 0 ? rawSec / ourSec : 0.0, sampleBytes,
            ours.rows > 0 ? static_cast<double>(sampleBytes) / static_cast<double>(ours.rows)
                          : 0.0);
        std::printf(
            "        an export's first key figure (its attachment, a statement without rows): %.3f "
            "s\n",
            median(firstSeconds));
        if (ours.rows != days || rawSide.rows != days || ours.total != rawSide.total) {
            std::printf("the sides differ: %ld rows totalling %lld against %ld totalling %lld\n",
                        ours.rows, static_cast<long long>(ours.total), rawSide.rows,
                        static_cast<long long>(rawSide.total));
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_key_figures: " << e.what() << "\n";
        return 2;
    }
}
