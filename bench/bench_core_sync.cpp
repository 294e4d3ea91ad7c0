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

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/clock.h"
#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/locale.h"
#include "core/log.h"
#include "core/sync/core_sync.h"

#include "bench_support.h"

extern char** environ;

namespace {

using ov::bench::median;
using ov::bench::TempDir;

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

struct Options {
    long rows = 1000000;
    long small = 0;  // 0: a quarter of rows
    int reps = 3;
    fs::path parent = fs::temp_directory_path();
};

void usage(std::ostream& out) {
    out << "usage: ov_bench_core_sync [--rows N] [--small N] [--reps N] [--dir PATH]\n"
           "  --rows   rows of the large export (1000000)\n"
           "  --small  rows of the small export, for the memory comparison (rows / 4)\n"
           "  --reps   runs of each side per row count; the median is reported (3)\n"
           "  --dir    folder for the temporary database and files (the system temp folder)\n";
}

long parseCount(std::string_view flag, std::string_view s) {
    long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 1) {
        throw std::invalid_argument(std::string(flag) + " needs a positive number, not '" +
                                    std::string(s) + "'");
    }
    return v;
}

// ---------------------------------------------------------------------------------------
// Child processes: fill the table, clear the marks, or export one way or the other.

ov::db::ConnectParams paramsFor(const std::string& database) {
    return {database, "SYSDBA", "", ""};
}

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

// A file written in pieces of 64 KB and synced at the end, as the export writes its own.
class Output {
public:
    explicit Output(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), path.string());
        }
        buffer.reserve(kFlushAt + 4096);
    }
    ~Output() { ::close(fd_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    static constexpr std::size_t kFlushAt = 64 * 1024;
    std::string buffer;

    void flushIfFull() {
        if (buffer.size() >= kFlushAt) {
            flush();
        }
    }
    void finish() {
        flush();
        if (::fsync(fd_) != 0) {
            throw std::system_error(errno, std::generic_category(), "fsync");
        }
    }

private:
    void flush() {
        std::string_view rest(buffer);
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0) {
                throw std::system_error(errno, std::generic_category(), "write");
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        buffer.clear();
    }
    int fd_;
};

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

void twoDigits(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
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
        Output out(file);
        std::string& b = out.buffer;
        b += "ID,NAME,VON,AMOUNT,NOTE\r\n";
        for (q.open(); !q.eof(); q.next()) {
            quoted(b, std::to_string(q.field(0u).asInt()));
            b += ',';
            quoted(b, q.field(1u).asString());
            b += ",\"";
            const ov::db::Date d = q.field(2u).asDate();
            twoDigits(b, d.day);
            b += '.';
            twoDigits(b, d.month);
            b += '.';
            twoDigits(b, d.year / 100);
            twoDigits(b, d.year % 100);
            b += "\",";
            std::string amount = q.field(3u).asCurrency().toString();
            std::replace(amount.begin(), amount.end(), '.', ',');
            quoted(b, amount);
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

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.starts_with(prefix)) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

int child(const std::string& side, const std::string& database, const fs::path& out, long rows) {
    const long hwmBefore = statusKb("VmHWM");
    const double cpu0 = cpuSeconds();
    const auto t0 = SteadyClock::now();
    if (side == "coresync") {
        coreSync(database, out, rows);
    } else {
        baseline(database, out / "baseline.csv", rows);
    }
    const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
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
    std::printf("%.6f %.6f %ld %ld %.6f\n", wall, cpuSeconds() - cpu0, hwmBefore, statusKb("VmHWM"),
                settle);
    return 0;
}

// ---------------------------------------------------------------------------------------
// The parent: starts the children and reports.

struct Run {
    double wall = 0, cpu = 0;
    long hwmBefore = 0, hwm = 0;
    double settle = 0;
};

std::string runChild(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> all{"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::system_error(rc, std::generic_category(), "posix_spawn");
    }
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("child '" + args.front() + " " + args[1] + "' failed");
    }
    return text;
}

Run parseRun(const std::string& text) {
    Run r;
    std::istringstream in(text);
    if (!(in >> r.wall >> r.cpu >> r.hwmBefore >> r.hwm >> r.settle)) {
        throw std::runtime_error("unexpected child output: " + text);
    }
    return r;
}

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

void compareFiles(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        const auto na = fa.gcount(), nb = fb.gcount();
        if (na != nb || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) {
            throw std::runtime_error(
                "the run and the baseline wrote different files: " + a.string() + " " + b.string());
        }
        if (na == 0) {
            return;
        }
    }
}

struct SizeResult {
    long rows = 0;
    double baseWall = 0, syncWall = 0, baseCpu = 0, syncCpu = 0;
    long baseHwm = 0, syncHwm = 0, baseStart = 0, syncStart = 0;
    double settle = 0;  // the next run's check of the marks
};

SizeResult measure(const Options& o, const fs::path& dir, const std::string& database, long rows) {
    runChild({"--child", "fill", database, dir.string(), std::to_string(rows)});
    const fs::path folders[2] = {dir / "baseline", dir / "coresync"};
    const char* sides[2] = {"baseline", "coresync"};
    std::vector<double> wall[2], cpu[2], settle;
    long hwm[2] = {0, 0}, start[2] = {0, 0};
    SizeResult r;
    r.rows = rows;
    const auto once = [&](int side) {
        fs::remove_all(folders[side]);
        fs::create_directories(folders[side]);
        runChild({"--child", "reset", database, dir.string(), std::to_string(rows)});
        return parseRun(runChild(
            {"--child", sides[side], database, folders[side].string(), std::to_string(rows)}));
    };
    once(0);  // warms the page cache
    for (int rep = 0; rep < o.reps; ++rep) {
        for (int k = 0; k < 2; ++k) {
            const int side = (rep + k) % 2;  // alternate which side goes first
            const Run run = once(side);
            wall[side].push_back(run.wall);
            cpu[side].push_back(run.cpu);
            if (side == 1) {
                settle.push_back(run.settle);
            }
            hwm[side] = std::max(hwm[side], run.hwm);
            start[side] = std::max(start[side], run.hwmBefore);
            std::fprintf(stderr, "%8ld rows  run %d  %-8s %8.3f s  peak %ld kB\n", rows, rep + 1,
                         sides[side], run.wall, run.hwm);
        }
        compareFiles(onlyFile(folders[0]), onlyFile(folders[1]));
    }
    r.baseWall = median(wall[0]);
    r.syncWall = median(wall[1]);
    r.baseCpu = median(cpu[0]);
    r.syncCpu = median(cpu[1]);
    r.baseHwm = hwm[0];
    r.syncHwm = hwm[1];
    r.baseStart = start[0];
    r.syncStart = start[1];
    r.settle = median(settle);
    return r;
}

int run(const Options& o) {
    TempDir dir(o.parent, "ov_bench_core_sync_");
    const std::string database = (dir.path() / "bench.fdb").string();
    std::vector<long> counts{o.small > 0 ? o.small : std::max(1L, o.rows / 4), o.rows};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

    std::vector<SizeResult> results;
    for (long rows : counts) {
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
                    rows / r.baseWall, r.baseCpu, r.baseHwm, r.baseHwm - r.baseStart, "");
        const double ratio = r.baseWall / r.syncWall;
        std::printf("%9ld %-9s %11.0f %8.3f %14ld %14ld %8.3f%s\n", r.rows, "coresync",
                    rows / r.syncWall, r.syncCpu, r.syncHwm, r.syncHwm - r.syncStart, ratio,
                    ratio < 0.8 ? "  under goal" : "");
    }
    std::printf("\nThe next run's check of the batch's marks (SettleMarks, not in the ratio):\n");
    for (const auto& r : results) {
        std::printf("%9ld rows %8.3f s  (%.1f %% of the export)\n", r.rows, r.settle,
                    100.0 * r.settle / r.syncWall);
    }
    std::printf(
        "\nratio = run rows/s / baseline rows/s (goal >= 0.8). peak RSS = VmHWM of the run's "
        "process, engine included; work +kB = growth of VmHWM during the export itself. Both "
        "files were equal byte for byte and both sides marked every row in every run.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 2 && std::string_view(argv[1]) == "--child") {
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
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_core_sync child: " << e.what() << "\n";
        return 1;
    }

    Options o;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string_view a(argv[i]);
            if (a == "--help" || a == "-h") {
                usage(std::cout);
                return 0;
            }
            if (i + 1 >= argc) {
                throw std::invalid_argument("missing value after " + std::string(a));
            }
            const std::string_view v(argv[++i]);
            if (a == "--rows") {
                o.rows = parseCount(a, v);
            } else if (a == "--small") {
                o.small = parseCount(a, v);
            } else if (a == "--reps") {
                o.reps = static_cast<int>(std::min(parseCount(a, v), 1000L));
            } else if (a == "--dir") {
                o.parent = std::string(v);
            } else {
                throw std::invalid_argument("unknown option " + std::string(a));
            }
        }
        if (o.rows > 100000000 || o.small > 100000000) {
            throw std::invalid_argument("at most 100000000 rows");
        }
    } catch (const std::invalid_argument& e) {
        std::cerr << "ov_bench_core_sync: " << e.what() << "\n";
        usage(std::cerr);
        return 2;
    }
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_core_sync: " << e.what() << "\n";
        return 1;
    }
}
