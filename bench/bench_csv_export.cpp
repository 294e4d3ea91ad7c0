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
#include "core/locale.h"
#include "core/log.h"
#include "core/sync/scheduled_export.h"
#include "core/text_functions.h"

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
    out << "usage: ov_bench_csv [--rows N] [--small N] [--reps N] [--dir PATH]\n"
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
// Child processes: fill the table, or export it one way or the other.

const char* kSelect = "SELECT * FROM VW_SCHEDULED_CSV_EXPORT";

ov::db::ConnectParams paramsFor(const std::string& database) {
    return {database, "SYSDBA", "", ""};
}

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
    if (v.find('"') == std::string_view::npos) {
        out += '"';
        out += v;
        out += '"';
    } else {
        out += v;
    }
}

void twoDigits(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

// The least work for the same file: columns by index with their types known, no per-value
// dispatch, no list of values per row.
void baseline(ov::db::Query& q, const fs::path& file) {
    Output out(file);
    std::string& b = out.buffer;
    b += "\xEF\xBB\xBF\"ID\";\"NAME\";\"VON\";\"AMOUNT\";\"NOTE\"\r\n";
    for (q.open(); !q.eof(); q.next()) {
        quoted(b, q.field(2u).asString());
        b += ';';
        quoted(b, ov::Trim(q.field(3u).asString()));
        b += ";\"";
        const ov::db::Date d = q.field(4u).asDate();
        twoDigits(b, d.day);
        b += '.';
        twoDigits(b, d.month);
        b += '.';
        twoDigits(b, d.year / 100);
        twoDigits(b, d.year % 100);
        b += "\";";
        std::string amount = q.field(5u).asCurrency().toString();
        std::replace(amount.begin(), amount.end(), '.', ',');
        quoted(b, amount);
        b += ';';
        const auto note = q.field(6u);
        quoted(b, note.isNull() ? std::string("NULL") : std::string(ov::Trim(note.asString())));
        b += "\r\n";
        out.flushIfFull();
    }
    out.finish();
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

    const long hwmBefore = statusKb("VmHWM");
    const double cpu0 = cpuSeconds();
    const auto t0 = SteadyClock::now();
    if (side == "export") {
        if (!ov::ExportDataSetToCSV(q, out, log, formats)) {
            std::cerr << "export failed; see " << (out.parent_path() / "log_ovcore_sync.txt")
                      << "\n";
            return 1;
        }
    } else {
        baseline(q, out);
    }
    const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    std::printf("%.6f %.6f %ld %ld\n", wall, cpuSeconds() - cpu0, hwmBefore, statusKb("VmHWM"));
    return 0;
}

// ---------------------------------------------------------------------------------------
// The parent: starts the children and reports.

struct Run {
    double wall = 0, cpu = 0;
    long hwmBefore = 0, hwm = 0;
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
    if (!(in >> r.wall >> r.cpu >> r.hwmBefore >> r.hwm)) {
        throw std::runtime_error("unexpected child output: " + text);
    }
    return r;
}

// Equal files, and the line count the export must have.
std::uint64_t compareFiles(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    std::uint64_t lines = 0;
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        const auto na = fa.gcount(), nb = fb.gcount();
        if (na != nb || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) {
            throw std::runtime_error("the export and the baseline wrote different files: " +
                                     a.string() + " " + b.string());
        }
        lines += static_cast<std::uint64_t>(std::count(ba.begin(), ba.begin() + na, '\n'));
        if (na == 0) {
            return lines;
        }
    }
}

struct SizeResult {
    long rows = 0;
    double baseWall = 0, exportWall = 0, baseCpu = 0, exportCpu = 0;
    long baseHwm = 0, exportHwm = 0, baseStart = 0, exportStart = 0;
    std::uint64_t bytes = 0;
};

SizeResult measure(const Options& o, const fs::path& dir, const std::string& database, long rows) {
    runChild({"--child", "fill", database, (dir / "out").string(), std::to_string(rows)});
    const fs::path files[2] = {dir / "out" / "baseline.csv", dir / "out" / "export.csv"};
    const char* sides[2] = {"baseline", "export"};
    std::vector<double> wall[2], cpu[2];
    long hwm[2] = {0, 0}, start[2] = {0, 0};
    SizeResult r;
    r.rows = rows;
    runChild({"--child", "baseline", database, files[0].string()});  // warms the page cache
    for (int rep = 0; rep < o.reps; ++rep) {
        for (int k = 0; k < 2; ++k) {
            const int side = (rep + k) % 2;  // alternate which side goes first
            const Run run =
                parseRun(runChild({"--child", sides[side], database, files[side].string()}));
            wall[side].push_back(run.wall);
            cpu[side].push_back(run.cpu);
            hwm[side] = std::max(hwm[side], run.hwm);
            start[side] = std::max(start[side], run.hwmBefore);
            std::fprintf(stderr, "%8ld rows  run %d  %-8s %8.3f s  peak %ld kB\n", rows, rep + 1,
                         sides[side], run.wall, run.hwm);
        }
        const std::uint64_t lines = compareFiles(files[0], files[1]);
        if (lines != static_cast<std::uint64_t>(rows) + 1) {
            throw std::runtime_error("expected " + std::to_string(rows + 1) + " lines, found " +
                                     std::to_string(lines));
        }
        r.bytes = fs::file_size(files[1]);
        fs::remove(files[0]);
        fs::remove(files[1]);
    }
    r.baseWall = median(wall[0]);
    r.exportWall = median(wall[1]);
    r.baseCpu = median(cpu[0]);
    r.exportCpu = median(cpu[1]);
    r.baseHwm = hwm[0];
    r.exportHwm = hwm[1];
    r.baseStart = start[0];
    r.exportStart = start[1];
    return r;
}

int run(const Options& o) {
    TempDir dir(o.parent, "ov_bench_csv_");
    fs::create_directories(dir.path() / "out");
    const std::string database = (dir.path() / "bench.fdb").string();
    std::vector<long> counts{o.small > 0 ? o.small : std::max(1L, o.rows / 4), o.rows};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

    std::vector<SizeResult> results;
    for (long rows : counts) {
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
                    rows / r.baseWall, mb / r.baseWall, r.baseCpu, r.baseHwm,
                    r.baseHwm - r.baseStart, "");
        const double ratio = r.baseWall / r.exportWall;
        std::printf("%9ld %-9s %11.0f %8.1f %8.3f %14ld %14ld %8.3f%s\n", r.rows, "export",
                    rows / r.exportWall, mb / r.exportWall, r.exportCpu, r.exportHwm,
                    r.exportHwm - r.exportStart, ratio, ratio < 0.8 ? "  under goal" : "");
    }
    std::printf(
        "\nratio = export rows/s / baseline rows/s (goal >= 0.8). peak RSS = VmHWM of the run's "
        "process, engine included; work +kB = growth of VmHWM during the export itself, mostly "
        "the engine's page cache, which is full once the table outgrows it (the default small "
        "count is chosen so). Both files were equal byte for byte in every run.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 2 && std::string_view(argv[1]) == "--child") {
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
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_csv child: " << e.what() << "\n";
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
        std::cerr << "ov_bench_csv: " << e.what() << "\n";
        usage(std::cerr);
        return 2;
    }
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_csv: " << e.what() << "\n";
        return 1;
    }
}
