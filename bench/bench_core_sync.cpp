// What one core synchronisation export (TOVCoreSyncSingle::CreateCSV: file and marks) costs
// against the least a program must do for the same result: the database layer's fetch of the
// same rows (the same selection, in the same kind of transaction), written as CSV by a loop
// that knows its columns in advance, then one INSERT ... SELECT of the same tracking rows.
// Both files must be equal byte for byte and both sides must mark every row.
//
//   ov_bench_core_sync [--rows N] [--small N] [--reps N] [--dir PATH]
//
// Every run is a child process of its own (this program started again), so that each side's
// peak memory (VmHWM) is its own and the embedded engine, which lets one process at a time
// open the database, never sees two of them. The batch size is the row count, so one run
// exports the whole table. Timings are only reported, never checked.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/locale.h"
#include "core/log.h"
#include "coresync/core_sync.h"

#include "bench_support.h"
#include "child_runs.h"
#include "csv_baseline.h"
#include "support/temp_dir.h"

namespace {

using ov::bench::CsvOutput;
using ov::bench::median;
using ov::bench::paramsFor;
using ov::bench::parseCount;
using ov::bench::RowCountOptions;
using ov::bench::runChild;
using ov::test::TempDir;

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

void usage(std::ostream& out) {
    ov::bench::rowCountUsage(out, "ov_bench_core_sync");
}

// ---------------------------------------------------------------------------------------
// Child processes: fill the table, clear the marks, or export one way or the other.

const char* kTracking =
    "CREATE TABLE ovcore_tracking (table_name VARCHAR(63) NOT NULL, id BIGINT NOT NULL,"
    " export_timestamp TIMESTAMP NOT NULL, row_version BIGINT,"
    " CONSTRAINT pk_ovcore_tracking PRIMARY KEY (table_name, id))";
const char* kTrackingIndex =
    "CREATE INDEX ix_ovcore_tracking_time ON ovcore_tracking (table_name, export_timestamp)";
const char* kSettle =
    "CREATE TABLE ovcore_settle (table_name VARCHAR(63) NOT NULL,"
    " export_timestamp TIMESTAMP NOT NULL, key_name VARCHAR(63) NOT NULL, settle_tx BIGINT,"
    " CONSTRAINT pk_ovcore_settle PRIMARY KEY (table_name, export_timestamp))";

// Rows are made by the engine itself: filling is not what is measured. Every seventh name
// holds a double quote and every tenth note is NULL, so that every rule of the format is
// exercised.
void fill(const std::string& database, long rows) {
    if (!fs::exists(database)) {
        ov::db::Connection::createDatabase(paramsFor(database));
        ov::db::Connection conn(paramsFor(database));
        ov::db::RunSql(conn,
                       "CREATE TABLE b_sync (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40),"
                       " von DATE, amount NUMERIC(18,4), note VARCHAR(40))");
        ov::db::RunSql(conn, kTracking);
        ov::db::RunSql(conn, kTrackingIndex);
        ov::db::RunSql(conn, kSettle);
        // The run reads its service settings first; none are set, so it calls nobody.
        ov::db::RunSql(conn,
                       "CREATE TABLE app_settings (section VARCHAR(50), ident VARCHAR(100),"
                       " val BLOB SUB_TYPE TEXT, id_app_scope INTEGER DEFAULT 1)");
    }
    ov::db::Connection conn(paramsFor(database));
    const auto have = ov::db::SelectValue<std::int64_t>(conn, "SELECT COUNT(*) FROM b_sync", 0);
    ov::db::RunSql(conn, "EXECUTE BLOCK AS DECLARE i INTEGER = " + std::to_string(have + 1) +
                             "; BEGIN WHILE (i <= " + std::to_string(rows) +
                             ") DO BEGIN"
                             " INSERT INTO b_sync VALUES (:i,"
                             " IIF(MOD(:i, 7) = 0, 'Kurs \"' || :i || '\"', 'Teilnehmer ' || :i),"
                             " DATEADD(MOD(:i, 9000) DAY TO DATE '2000-01-01'), :i * 1.25,"
                             " IIF(MOD(:i, 10) = 0, NULL, 'Notiz ' || MOD(:i, 97)));"
                             " i = i + 1; END END");
}

// A new, empty tracking table: no garbage of the last run's marks to collect.
void resetMarks(const std::string& database) {
    ov::db::Connection conn(paramsFor(database));
    ov::db::RunSql(conn, "DROP TABLE ovcore_tracking");
    ov::db::RunSql(conn, kTracking);
    ov::db::RunSql(conn, kTrackingIndex);
    ov::db::RunSql(conn, "DELETE FROM ovcore_settle");
}

void quoted(std::string& out, std::string_view v) {
    out += '"';
    for (const char c : v) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

// The least work for the same result: the same selection fetched with its columns known in
// advance and written without per-value dispatch, then the marks in one statement.
void baseline(const std::string& database, const fs::path& file, long rows) {
    ov::db::Connection conn(paramsFor(database));
    ov::db::TxOptions options;
    options.isolation = ov::db::Isolation::Snapshot;
    options.readOnly = true;
    const std::string n = std::to_string(rows);
    const std::string selection =
        "FROM b_sync b\n"
        "LEFT JOIN OVCORE_TRACKING wt ON (wt.TABLE_NAME = 'b_sync' AND wt.ID = b.ID)\n"
        "WHERE wt.ID IS NULL\n"
        "ORDER BY b.ID";
    {
        ov::db::Query q(conn, options);
        q.setSql("SELECT FIRST " + n + " b.* " + selection);
        CsvOutput out(file);
        std::string& b = out.buffer;
        b += "ID,NAME,VON,AMOUNT,NOTE\r\n";
        for (q.open(); !q.eof(); q.next()) {
            quoted(b, std::to_string(q.field(0u).asInt()));
            b += ',';
            quoted(b, q.field(1u).asString());
            b += ",\"";
            ov::bench::germanDate(b, q.field(2u).asDate());
            b += "\",";
            quoted(b, ov::bench::commaDecimal(q.field(3u).asCurrency()));
            b += ',';
            quoted(b, q.field(4u).asString());
            b += "\r\n";
            out.flushIfFull();
        }
        out.finish();
        q.close();
        q.transaction().commit();
    }
    ov::db::RunSql(conn,
                   "INSERT INTO OVCORE_TRACKING (TABLE_NAME, ID, EXPORT_TIMESTAMP)\n"
                   "SELECT FIRST " +
                       n + " 'b_sync', b.ID, 'NOW' " + selection);
}

ov::CoreSyncSetup setupFor(const std::string& database, const fs::path& folder, ov::TGlobal& log,
                           const ov::Clock& clock) {
    ov::CoreSyncSetup setup;
    setup.database = paramsFor(database);
    setup.settings = paramsFor(database);
    setup.restClient = std::make_unique<ov::net::HttpClient>();
    setup.uploadClient = std::make_unique<ov::net::HttpClient>();
    setup.csvFolder = folder;
    setup.log = &log;
    setup.clock = &clock;
    return setup;
}

// The run's own export: the step as the thread runs it, without the service.
void coreSync(const std::string& database, const fs::path& folder, long rows) {
    const ov::SystemClock clock;
    ov::TGlobal log(folder.parent_path(), clock, ov::FormatSettings{});
    ov::TOVCoreSyncSingle run(setupFor(database, folder, log, clock));
    run.FBatchSize = static_cast<int>(rows);
    if (run.CreateCSV(ov::TOVCoreSyncTable("b_sync", "ID")) != rows) {
        throw std::runtime_error("the export did not write every row; see " +
                                 (folder.parent_path() / "log_ovcore_sync.txt").string());
    }
}

int child(const std::string& side, const std::string& database, const fs::path& out, long rows) {
    ov::bench::RunMeter meter;
    if (side == "coresync") {
        coreSync(database, out, rows);
    } else {
        baseline(database, out / "baseline.csv", rows);
    }
    meter.stop();
    ov::db::Connection conn(paramsFor(database));
    const auto marked =
        ov::db::SelectValue<std::int64_t>(conn, "SELECT COUNT(*) FROM OVCORE_TRACKING", 0);
    if (marked != rows) {
        throw std::runtime_error(side + " marked " + std::to_string(marked) + " rows, not " +
                                 std::to_string(rows));
    }
    // The check of the batch's marks that the next run makes first (not part of the export,
    // timed on its own): with no other transaction open it is due at once.
    double settle = 0;
    if (side == "coresync") {
        const ov::SystemClock clock;
        ov::TGlobal log(out.parent_path(), clock, ov::FormatSettings{});
        ov::TOVCoreSyncSingle next(setupFor(database, out, log, clock));
        const auto s0 = SteadyClock::now();
        if (next.SettleMarks() != 1 ||
            ov::db::SelectValue<std::int64_t>(conn, "SELECT COUNT(*) FROM OVCORE_TRACKING", 0) !=
                rows) {
            throw std::runtime_error("the next run's check did not settle the batch as it was");
        }
        settle = std::chrono::duration<double>(SteadyClock::now() - s0).count();
    }
    meter.report({settle});
    return 0;
}

// ---------------------------------------------------------------------------------------
// The parent: starts the children and reports.

// The one file a side left in its folder.
fs::path onlyFile(const fs::path& folder) {
    fs::path found;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.is_regular_file()) {
            if (!found.empty()) {
                throw std::runtime_error("more than one file in " + folder.string());
            }
            found = e.path();
        }
    }
    if (found.empty()) {
        throw std::runtime_error("no file in " + folder.string());
    }
    return found;
}

struct SizeResult {
    long rows = 0;
    ov::bench::SideFigures base, sync;
    double settle = 0;  // the next run's check of the marks
};

SizeResult measure(const RowCountOptions& o, const fs::path& dir, const std::string& database,
                   long rows) {
    runChild({"--child", "fill", database, dir.string(), std::to_string(rows)});
    const fs::path folders[2] = {dir / "baseline", dir / "coresync"};
    const char* sides[2] = {"baseline", "coresync"};
    ov::bench::SideRuns runs[2] = {ov::bench::SideRuns(sides[0]), ov::bench::SideRuns(sides[1])};
    std::vector<double> settle;
    SizeResult r;
    r.rows = rows;
    const auto once = [&](int side) {
        fs::remove_all(folders[side]);
        fs::create_directories(folders[side]);
        runChild({"--child", "reset", database, dir.string(), std::to_string(rows)});
        return ov::bench::parseRun(runChild({"--child", sides[side], database,
                                             folders[side].string(), std::to_string(rows)}),
                                   1);
    };
    once(0);  // warms the page cache
    for (int rep = 0; rep < o.reps; ++rep) {
        for (int k = 0; k < 2; ++k) {
            const int side = (rep + k) % 2;  // alternate which side goes first
            const ov::bench::Run run = once(side);
            if (side == 1) {
                settle.push_back(run.extra[0]);
            }
            runs[side].add(rows, rep, run);
        }
        ov::bench::compareFiles(onlyFile(folders[0]), onlyFile(folders[1]), "run");
    }
    r.base = runs[0].figures();
    r.sync = runs[1].figures();
    r.settle = median(settle);
    return r;
}

int run(const RowCountOptions& o) {
    TempDir dir(o.parent, "ov_bench_core_sync_");
    const std::string database = (dir.path() / "bench.fdb").string();
    std::vector<SizeResult> results;
    for (long rows : ov::bench::rowCounts(o)) {
        results.push_back(measure(o, dir.path(), database, rows));
    }

    std::printf(
        "\nCore synchronisation export (CreateCSV: file and marks) vs. a minimal fetch loop plus "
        "INSERT ... SELECT of the marks: embedded engine, batch = rows, median of %d run%s per "
        "side, sides alternating, each run a process of its own\n\n",
        o.reps, o.reps == 1 ? "" : "s");
    std::printf("%9s %-9s %11s %8s %14s %14s %8s\n", "rows", "side", "rows/s", "cpu s",
                "peak RSS kB", "work +kB", "ratio");
    for (const auto& r : results) {
        const auto rows = static_cast<double>(r.rows);
        std::printf("%9ld %-9s %11.0f %8.3f %14ld %14ld %8s\n", r.rows, "baseline",
                    rows / r.base.wall, r.base.cpu, r.base.hwm, r.base.hwm - r.base.start, "");
        const double ratio = r.base.wall / r.sync.wall;
        std::printf("%9ld %-9s %11.0f %8.3f %14ld %14ld %8.3f%s\n", r.rows, "coresync",
                    rows / r.sync.wall, r.sync.cpu, r.sync.hwm, r.sync.hwm - r.sync.start, ratio,
                    ratio < 0.8 ? "  under goal" : "");
    }
    std::printf("\nThe next run's check of the batch's marks (SettleMarks, not in the ratio):\n");
    for (const auto& r : results) {
        std::printf("%9ld rows %8.3f s  (%.1f %% of the export)\n", r.rows, r.settle,
                    100.0 * r.settle / r.sync.wall);
    }
    std::printf(
        "\nratio = run rows/s / baseline rows/s (goal >= 0.8). peak RSS = VmHWM of the run's "
        "process, engine included; work +kB = growth of VmHWM during the export itself. Both "
        "files were equal byte for byte and both sides marked every row in every run.\n");
    return 0;
}

// A child: "--child SIDE DATABASE PATH ROWS".
int childMain(int argc, char** argv) {
    if (argc != 6) {
        throw std::invalid_argument("--child needs a side, a database, a path and rows");
    }
    const std::string side = argv[2];
    const long rows = parseCount("rows", argv[5]);
    if (side == "fill") {
        fill(argv[3], rows);
        return 0;
    }
    if (side == "reset") {
        resetMarks(argv[3]);
        return 0;
    }
    if (side == "coresync" || side == "baseline") {
        return child(side, argv[3], argv[4], rows);
    }
    throw std::invalid_argument("unknown child '" + side + "'");
}

}  // namespace

int main(int argc, char** argv) {
    return ov::bench::rowCountMain(argc, argv, "ov_bench_core_sync", usage, childMain, run);
}
