// What the scheduled CSV export costs against the least a program must do to write the same
// file: the database layer's fetch of the same query, formatted by a loop that knows its
// columns in advance. Both sides run the same statement in the same kind of transaction, write
// through a buffer of the same size and sync the file at the end; their files must be equal
// byte for byte.
//
//   ov_bench_csv [--rows N] [--small N] [--reps N] [--dir PATH]
//
// Every run is a child process of its own (this program started again), so that each side's
// peak memory (VmHWM) is its own and the embedded engine, which lets one process at a time
// open the database, never sees two of them. Running two row counts shows whether memory
// grows with the rows. Timings are only reported, never checked.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/locale.h"
#include "core/log.h"
#include "core/sync/scheduled_export.h"
#include "core/text_functions.h"

#include "bench_support.h"
#include "child_runs.h"
#include "csv_baseline.h"
#include "support/temp_dir.h"

namespace {

using ov::bench::CsvOutput;
using ov::bench::paramsFor;
using ov::bench::parseCount;
using ov::bench::RowCountOptions;
using ov::test::TempDir;

namespace fs = std::filesystem;

void usage(std::ostream& out) {
    ov::bench::rowCountUsage(out, "ov_bench_csv");
}

// ---------------------------------------------------------------------------------------
// Child processes: fill the table, or export it one way or the other.

const char* kSelect = "SELECT * FROM VW_SCHEDULED_CSV_EXPORT";

// Rows are made by the engine itself: filling is not what is measured. Every seventh name
// holds a double quote, every tenth note is NULL and the notes carry blanks to be trimmed,
// so that every rule of the format is exercised.
void fill(const std::string& database, const fs::path& outFolder, long rows) {
    if (!fs::exists(database)) {
        ov::db::Connection::createDatabase(paramsFor(database));
        ov::db::Connection conn(paramsFor(database));
        ov::db::RunSql(conn,
                       "CREATE TABLE b_csv (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40),"
                       " von DATE, amount NUMERIC(18,4), note VARCHAR(40))");
        ov::db::RunSql(conn, "CREATE VIEW vw_scheduled_csv_export AS SELECT CAST('" +
                                 (outFolder / "").string() +
                                 "' AS VARCHAR(500)) AS export_path,"
                                 " CAST('bench' AS VARCHAR(20)) AS filename,"
                                 " id, name, von, amount, note FROM b_csv");
    }
    ov::db::Connection conn(paramsFor(database));
    const auto have = ov::db::SelectValue<std::int64_t>(conn, "SELECT COUNT(*) FROM b_csv", 0);
    ov::db::RunSql(conn, "EXECUTE BLOCK AS DECLARE i INTEGER = " + std::to_string(have + 1) +
                             "; BEGIN WHILE (i <= " + std::to_string(rows) +
                             ") DO BEGIN"
                             " INSERT INTO b_csv VALUES (:i,"
                             " IIF(MOD(:i, 7) = 0, 'Kurs \"' || :i || '\"', 'Teilnehmer ' || :i),"
                             " DATEADD(MOD(:i, 9000) DAY TO DATE '2000-01-01'), :i * 1.25,"
                             " IIF(MOD(:i, 10) = 0, NULL, ' Notiz ' || MOD(:i, 97) || ' '));"
                             " i = i + 1; END END");
}

void quoted(std::string& out, std::string_view v) {
    if (v.find('"') == std::string_view::npos) {
        out += '"';
        out += v;
        out += '"';
    } else {
        out += v;
    }
}

// The least work for the same file: columns by index with their types known, no per-value
// dispatch, no list of values per row.
void baseline(ov::db::Query& q, const fs::path& file) {
    CsvOutput out(file);
    std::string& b = out.buffer;
    b += "\xEF\xBB\xBF\"ID\";\"NAME\";\"VON\";\"AMOUNT\";\"NOTE\"\r\n";
    for (q.open(); !q.eof(); q.next()) {
        quoted(b, q.field(2u).asString());
        b += ';';
        quoted(b, ov::Trim(q.field(3u).asString()));
        b += ";\"";
        ov::bench::germanDate(b, q.field(4u).asDate());
        b += "\";";
        quoted(b, ov::bench::commaDecimal(q.field(5u).asCurrency()));
        b += ';';
        const auto note = q.field(6u);
        quoted(b, note.isNull() ? std::string("NULL") : std::string(ov::Trim(note.asString())));
        b += "\r\n";
        out.flushIfFull();
    }
    out.finish();
}

int child(const std::string& side, const std::string& database, const fs::path& out) {
    ov::db::Connection conn(paramsFor(database));
    ov::db::TxOptions options;
    options.isolation = ov::db::Isolation::Snapshot;
    options.readOnly = true;
    ov::db::Query q(conn, options);
    q.setSql(kSelect);
    q.prepare();
    const ov::SystemClock clock;
    const ov::FormatSettings formats;
    ov::TGlobal log(out.parent_path(), clock, formats);

    ov::bench::RunMeter meter;
    if (side == "export") {
        if (!ov::ExportDataSetToCSV(q, out, log, formats)) {
            std::cerr << "export failed; see " << (out.parent_path() / "log_ovcore_sync.txt")
                      << "\n";
            return 1;
        }
    } else {
        baseline(q, out);
    }
    meter.stop();
    meter.report();
    return 0;
}

// ---------------------------------------------------------------------------------------
// The parent: starts the children and reports.

struct SizeResult {
    long rows = 0;
    ov::bench::SideFigures base, exp;
    std::uint64_t bytes = 0;
};

SizeResult measure(const RowCountOptions& o, const fs::path& dir, const std::string& database,
                   long rows) {
    using ov::bench::runChild;
    runChild({"--child", "fill", database, (dir / "out").string(), std::to_string(rows)});
    const fs::path files[2] = {dir / "out" / "baseline.csv", dir / "out" / "export.csv"};
    const char* sides[2] = {"baseline", "export"};
    ov::bench::SideRuns runs[2] = {ov::bench::SideRuns(sides[0]), ov::bench::SideRuns(sides[1])};
    SizeResult r;
    r.rows = rows;
    runChild({"--child", "baseline", database, files[0].string()});  // warms the page cache
    for (int rep = 0; rep < o.reps; ++rep) {
        for (int k = 0; k < 2; ++k) {
            const int side = (rep + k) % 2;  // alternate which side goes first
            runs[side].add(rows, rep,
                           ov::bench::parseRun(
                               runChild({"--child", sides[side], database, files[side].string()})));
        }
        const std::uint64_t lines = ov::bench::compareFiles(files[0], files[1], "export");
        if (lines != static_cast<std::uint64_t>(rows) + 1) {
            throw std::runtime_error("expected " + std::to_string(rows + 1) + " lines, found " +
                                     std::to_string(lines));
        }
        r.bytes = fs::file_size(files[1]);
        fs::remove(files[0]);
        fs::remove(files[1]);
    }
    r.base = runs[0].figures();
    r.exp = runs[1].figures();
    return r;
}

int run(const RowCountOptions& o) {
    TempDir dir(o.parent, "ov_bench_csv_");
    fs::create_directories(dir.path() / "out");
    const std::string database = (dir.path() / "bench.fdb").string();
    std::vector<SizeResult> results;
    for (long rows : ov::bench::rowCounts(o)) {
        results.push_back(measure(o, dir.path(), database, rows));
    }

    std::printf(
        "\nScheduled CSV export (ExportDataSetToCSV) vs. a minimal loop over the same query: "
        "embedded engine, median of %d run%s per side, sides alternating, each run a process of "
        "its own\n\n",
        o.reps, o.reps == 1 ? "" : "s");
    std::printf("%9s %-9s %11s %8s %8s %14s %14s %8s\n", "rows", "side", "rows/s", "MB/s", "cpu s",
                "peak RSS kB", "work +kB", "ratio");
    for (const auto& r : results) {
        const auto rows = static_cast<double>(r.rows);
        const double mb = static_cast<double>(r.bytes) / 1e6;
        std::printf("%9ld %-9s %11.0f %8.1f %8.3f %14ld %14ld %8s\n", r.rows, "baseline",
                    rows / r.base.wall, mb / r.base.wall, r.base.cpu, r.base.hwm,
                    r.base.hwm - r.base.start, "");
        const double ratio = r.base.wall / r.exp.wall;
        std::printf("%9ld %-9s %11.0f %8.1f %8.3f %14ld %14ld %8.3f%s\n", r.rows, "export",
                    rows / r.exp.wall, mb / r.exp.wall, r.exp.cpu, r.exp.hwm,
                    r.exp.hwm - r.exp.start, ratio, ratio < 0.8 ? "  under goal" : "");
    }
    std::printf(
        "\nratio = export rows/s / baseline rows/s (goal >= 0.8). peak RSS = VmHWM of the run's "
        "process, engine included; work +kB = growth of VmHWM during the export itself, mostly "
        "the engine's page cache, which is full once the table outgrows it (the default small "
        "count is chosen so). Both files were equal byte for byte in every run.\n");
    return 0;
}

// A child: "--child fill DATABASE FOLDER ROWS" or "--child SIDE DATABASE FILE".
int childMain(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        throw std::invalid_argument("--child needs a side, a database and a path");
    }
    const std::string side = argv[2];
    if (side == "fill" && argc == 6) {
        fill(argv[3], argv[4], parseCount("rows", argv[5]));
        return 0;
    }
    if (side == "export" || side == "baseline") {
        return child(side, argv[3], argv[4]);
    }
    throw std::invalid_argument("unknown child '" + side + "'");
}

}  // namespace

int main(int argc, char** argv) {
    return ov::bench::rowCountMain(argc, argv, "ov_bench_csv", usage, childMain, run);
}
