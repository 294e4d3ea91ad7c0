// What the database layer costs on top of hand-written Firebird OO API code doing the same
// logical work: same values, same statements, same transactions, same embedded database.
//
//   ov_bench_db [--rows N] [--commit-rows N] [--fetch N] [--reps N] [--dir PATH] [--only CASE]
//
// Every measurement runs on a table of its own, created (untimed) just before and dropped
// just after, and raw and layer runs alternate so that drift of the machine hits both sides.
// The data both sides leave behind is compared; the timings are only reported, never checked.

#include <firebird/Interface.h>
#include <ibase.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/error.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/db/types.h"

#include "bench_support.h"
#include "raw_baseline.h"
#include "support/temp_dir.h"

namespace {

using namespace ov::bench;
using ov::test::TempDir;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Firebird::ThrowStatusWrapper;

struct Options {
    long rows = 200000;
    long commitRows = 20000;
    long fetchRows = 1000000;
    int reps = 3;
    fs::path parent = fs::temp_directory_path();
    std::string only;  // one case by name, for profiling
};

// Prints the flags with their defaults in brackets; keep these defaults in step with the
// initialisers of Options.
void usage(std::ostream& out) {
    out << "usage: ov_bench_db [--rows N] [--commit-rows N] [--fetch N] [--reps N] [--dir PATH]"
           " [--only CASE]\n"
           "  --rows         rows of the insert and update-or-insert cases (200000)\n"
           "  --commit-rows  rows of the commit-per-row case (20000)\n"
           "  --fetch        rows of the fetch case (1000000)\n"
           "  --reps         runs of each side per case; the median is reported (3)\n"
           "  --dir          folder for the temporary database (the system temp folder)\n"
           "  --only         run one case: insert, commit, upsert or fetch\n";
}

// Reads the flags into Options through forEachOption: the lambda returns true once it has taken a
// flag's value and false for a flag it does not know, leaving that case to forEachOption. The
// bounds are checked only after every flag is read, so their order on the command line does not
// matter.
Options parseOptions(int argc, char** argv) {
    Options o;
    forEachOption(argc, argv, usage, [&o](std::string_view a, const char* v) {
        if (a == "--rows") {
            o.rows = parseCount(a, v);
        } else if (a == "--commit-rows") {
            o.commitRows = parseCount(a, v);
        } else if (a == "--fetch") {
            o.fetchRows = parseCount(a, v);
        } else if (a == "--reps") {
            // Capping at 1000 keeps the cast to int in range; for example, --reps 5000 runs each
            // side 1000 times.
            o.reps = static_cast<int>(std::min(parseCount(a, v), 1000L));
        } else if (a == "--dir") {
            o.parent = v;
        } else if (a == "--only") {
            o.only = v;
            // Only the four names that run() passes to wanted() are accepted, so a misspelt case
            // stops here instead of silently running nothing.
            if (o.only != "insert" && o.only != "commit" && o.only != "upsert" &&
                o.only != "fetch") {
                throw std::invalid_argument("unknown case '" + o.only + "'");
            }
        } else {
            return false;
        }
        return true;
    });
    // The checksums of the written tables sum BIGINTs, which must not overflow; ids are
    // INTEGER.
    if (o.rows > 4000000 || o.commitRows > 4000000) {
        throw std::invalid_argument("at most 4000000 rows for --rows and --commit-rows");
    }
    if (o.fetchRows > 100000000) {
        throw std::invalid_argument("at most 100000000 rows for --fetch");
    }
    return o;
}

// The tail is appended as given, so it needs its own leading blank, as in " WHERE ID <= 5000 ORDER
// BY ID"; with no tail, every row is read in whatever order the engine returns.
std::string selectSql(const std::string& table, const std::string& tail = {}) {
    return "SELECT " + columnList() + " FROM " + table + tail;
}

// What a fetch read: cheap enough not to weigh on the timing, strict enough to notice a
// side that skipped or garbled columns.
struct Sink {
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
    // An order-sensitive fold of the last byte of each value: taking "ab" and then "" from zero
    // gives 98, then 98 * 31 + 0 = 3038. Unsigned wrap-around is well defined, so long fetches
    // only cycle the value.
    std::uint64_t mix = 0;
    void take(const std::string& s) {
        bytes += s.size();
        mix = mix * 31 + (s.empty() ? 0u : static_cast<unsigned char>(s.back()));
    }
    void endRow() { ++rows; }
    // Equality needs rows, bytes and mix all to agree, which fetchCase relies on to compare both
    // sides.
    bool operator==(const Sink&) const = default;
};

// Keeps every value, for the exact comparison of both decoders.
struct Collector {
    std::vector<std::string> values;
    void take(std::string s) { values.push_back(std::move(s)); }
    void endRow() {}
};

// Writes exactly width digits from the right, padding with zeros and dropping higher digits: 7
// with width 2 gives "07", 123 with width 2 gives "23". It returns the end of what it wrote and
// adds no terminator.
char* putDigits(char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// Always 10 characters, YYYY-MM-DD, because the year is forced to four digits.
char* putDate(char* out, ISC_DATE date, Firebird::IUtil* util) {
    unsigned y = 0, m = 0, d = 0;
    util->decodeDate(date, &y, &m, &d);
    out = putDigits(out, y, 4);
    *out++ = '-';
    out = putDigits(out, m, 2);
    *out++ = '-';
    return putDigits(out, d, 2);
}

// The fraction is in ten-thousandths of a second, written as four digits and only when it is not
// zero: 5000 gives ".5000", 0 gives nothing after the seconds.
char* putTime(char* out, ISC_TIME time, Firebird::IUtil* util) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    util->decodeTime(time, &h, &m, &s, &f);
    out = putDigits(out, h, 2);
    *out++ = ':';
    out = putDigits(out, m, 2);
    *out++ = ':';
    out = putDigits(out, s, 2);
    if (f != 0) {
        *out++ = '.';
        out = putDigits(out, f, 4);
    }
    return out;
}

// Turns a scaled integer into the text of its decimal value. A scale of zero or more appends that
// many zeros unless the value is zero (12 with scale 2 gives "1200", 0 gives "0"); a negative
// scale places the point that many digits from the right.
std::string scaledText(std::int64_t v, int scale) {
    char buf[48];
    if (scale >= 0) {
        char* end = std::to_chars(buf, buf + 24, v).ptr;
        if (v != 0) {
            std::fill_n(end, scale, '0');
            end += scale;
        }
        return std::string(buf, end);
    }
    const bool negative = v < 0;
    // Negating through unsigned arithmetic gives the magnitude even for the least int64, which
    // cannot be negated as a signed value.
    const std::uint64_t mag =
        negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    char digits[24];
    char* dEnd = std::to_chars(digits, digits + sizeof digits, mag).ptr;
    const long len = dEnd - digits;
    const long places = -scale;
    char* o = buf;
    if (negative) {
        *o++ = '-';
    }
    // A magnitude below one gets a leading "0." and zero padding: -5 with scale -4 gives
    // "-0.0005", while 123456 with scale -4 takes the other branch and gives "12.3456".
    if (len <= places) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, places - len, '0');
        o = std::copy(digits, dEnd, o);
    } else {
        o = std::copy(digits, dEnd - places, o);
        *o++ = '.';
        o = std::copy(dEnd - places, dEnd, o);
    }
    return std::string(buf, o);
}

// The text Field::asString() gives for the same column, decoded by hand.
std::string rawText(const RawSlot& c, const unsigned char* msg, Firebird::IUtil* util) {
    // A non-zero null indicator yields an empty string, so NULL and an empty string give the same
    // text.
    if (load<ISC_SHORT>(msg + c.nullOffset) != 0) {
        return {};
    }
    const unsigned char* p = msg + c.offset;
    char buf[48];
    switch (c.type) {
        case SQL_VARYING:
            // A VARCHAR slot holds a two-byte length followed by the bytes.
            return std::string(reinterpret_cast<const char*>(p + 2), load<ISC_USHORT>(p));
        case SQL_TEXT: {
            std::string_view s(reinterpret_cast<const char*>(p), c.length);
            // CHAR values are padded with blanks; stripping them from the right turns an all-blank
            // value into an empty string.
            const auto end = s.find_last_not_of(' ');
            return std::string(s.substr(0, end == std::string_view::npos ? 0 : end + 1));
        }
        case SQL_SHORT:
            return scaledText(load<ISC_SHORT>(p), c.scale);
        case SQL_LONG:
            return scaledText(load<ISC_LONG>(p), c.scale);
        case SQL_INT64:
            return scaledText(load<ISC_INT64>(p), c.scale);
        case SQL_DOUBLE:
            // to_chars without a format gives the shortest text that reads back as the same
            // double.
            return std::string(buf, std::to_chars(buf, buf + sizeof buf, load<double>(p)).ptr);
        case SQL_TYPE_DATE:
            return std::string(buf, putDate(buf, load<ISC_DATE>(p), util));
        case SQL_TIMESTAMP: {
            const auto ts = load<ISC_TIMESTAMP>(p);
            char* o = putDate(buf, ts.timestamp_date, util);
            *o++ = ' ';
            return std::string(buf, putTime(o, ts.timestamp_time, util));
        }
        default:
            // Any column type outside this switch stops the run instead of being compared as some
            // guessed text.
            throw std::runtime_error("column type " + std::to_string(c.type) + " not handled");
    }
}

// Prepares, describes the output once, and fetches every row into one reused message buffer,
// turning each column to text before the next fetch overwrites it. The result set is closed, the
// metadata released and the statement freed before the commit.
template <class Out>
void rawFetch(RawDb& db, const std::string& sql, Out& out) {
    ThrowStatusWrapper* st = db.st();
    Firebird::ITransaction* tra = db.begin();
    // The 3 is the SQL dialect; the flag asks for the output metadata together with the prepare.
    Firebird::IStatement* stmt = db.att()->prepare(st, tra, 0, sql.c_str(), 3,
                                                   Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(st);
    const std::vector<RawSlot> cols = describe(meta, st);
    std::vector<unsigned char> msg(meta->getMessageLength(st));
    Firebird::IResultSet* rs = stmt->openCursor(st, tra, nullptr, nullptr, meta, 0);
    while (rs->fetchNext(st, msg.data()) == Firebird::IStatus::RESULT_OK) {
        for (const RawSlot& c : cols) {
            out.take(rawText(c, msg.data(), db.util()));
        }
        out.endRow();
    }
    rs->close(st);
    meta->release();
    stmt->free(st);
    tra->commit(st);
}

// ---------------------------------------------------------------------------------------
// Layer side: the same work as task code writes it.

void layerWrite(ov::db::Connection& conn, const std::string& sql, std::span<const Row> rows,
                bool commitEach) {
    ov::db::Transaction tx(conn);
    ov::db::Query q(tx);
    q.setSql(sql);
    q.prepare();
    for (const Row& r : rows) {
        q.set("id", r.id)
            .set("big", r.big)
            .set("name1", r.name1)
            .set("name2", r.name2)
            .set("name3", r.name3)
            .set("amount", ov::db::Currency::fromRaw(r.amount))
            .set("ratio", r.ratio)
            .set("start_day", r.day)
            .set("created_at", r.stamp)
            .set("flag", r.flag);
        q.execute();
        if (commitEach) {
            // With commitEach, every row is committed on its own and the loop keeps executing on
            // the same tx; the final commit then follows the last row's commit.
            tx.commit();
        }
    }
    tx.commit();
}

// The field count is read once after open; eof is tested before the first row, so an empty result
// reaches out with no values at all.
template <class Out>
void layerFetch(ov::db::Connection& conn, const std::string& sql, Out& out) {
    ov::db::Transaction tx(conn);
    ov::db::Query q(tx);
    q.setSql(sql);
    q.open();
    const unsigned n = q.fieldCount();
    while (!q.eof()) {
        for (unsigned i = 0; i < n; ++i) {
            out.take(q.field(i).asString());
        }
        out.endRow();
        q.next();
    }
    tx.commit();
}

// ---------------------------------------------------------------------------------------
// Driver

// Aggregates over every column: equal on both sides only when both wrote the same rows.
std::string tableChecksum(ov::db::Connection& conn, const std::string& table) {
    // Returns a single row joined with '|', COUNT(*) first. Taking HASH modulo a prime keeps each
    // row's term small so that the BIGINT sum stays in range up to the 4000000-row cap, and
    // COUNT(FLAG) next to SUM(FLAG) tells NULL flags from zero ones.
    ov::db::Query q(conn);
    q.setSql(
        "SELECT COUNT(*), SUM(BIG), SUM(AMOUNT), SUM(RATIO),"
        " SUM(MOD(HASH(NAME1 || '|' || NAME2 || '|' || NAME3), 1000000007)),"
        " SUM(DATEDIFF(DAY FROM DATE '2000-01-01' TO START_DAY)),"
        " SUM(DATEDIFF(MILLISECOND FROM TIMESTAMP '2000-01-01 00:00:00' TO CREATED_AT)),"
        " SUM(FLAG), COUNT(FLAG) FROM " +
        table);
    q.open();
    std::string out;
    for (unsigned i = 0; i < q.fieldCount(); ++i) {
        out += (i == 0 ? "" : "|") + q.field(i).asString();
    }
    q.transaction().commit();
    return out;
}

// Process CPU time next to wall time: the engine runs inside this process, so CPU time holds
// all the work of both the layer and the engine but none of the waiting for the disk, which
// makes it the steadier figure when page writes dominate a run.
double cpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct Sample {
    double wall = 0;
    double cpu = 0;
};

// Times exactly one call of work; anything prepared before the call, such as the rows, is not
// counted.
template <class F>
Sample measure(F&& work) {
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds() - cpu0};
}

struct Samples {
    std::vector<double> wall, cpu;
    void add(Sample s) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
    // The leading :: skips this member and reaches the free median function made visible by the
    // using-directive for ov::bench.
    Sample median() const { return {::median(wall), ::median(cpu)}; }
};

// Per-run lines go to stderr, so stdout carries only the final table.
void report(const char* label, int rep, bool layer, Sample s) {
    std::fprintf(stderr, "  %-32s run %d %-5s %8.3f s wall %8.3f s cpu\n", label, rep,
                 layer ? "layer" : "raw", s.wall, s.cpu);
}

struct CaseResult {
    std::string label;
    long rows = 0;
    Sample raw, layer;
    bool commitPerRow = false;
};

// Both handles are opened on the same database file, so a table created through raw is visible to
// conn, and tableChecksum reads both sides' tables through conn alike.
struct Bench {
    Options opt;
    RawDb& raw;
    ov::db::Connection& conn;
};

enum class WriteKind { Insert, CommitEach, Upsert };

// In each repetition the raw side runs first and the layer side second, each on a fresh table
// named by tag, side and repetition, such as B_UPSERT_LAYER_2. Any prefill is written untimed,
// only the write itself is measured, and the table is checksummed and dropped before the other
// side starts.
CaseResult writeCase(Bench& b, WriteKind kind, std::span<const Row> rows,
                     std::span<const Row> prefill) {
    static constexpr const char* kLabels[] = {"insert, one transaction", "insert, commit per row",
                                              "update or insert, half existing"};
    static constexpr const char* kTags[] = {"INS", "COMMIT", "UPSERT"};
    // The enum's order indexes kLabels and kTags, so all three must keep the same order.
    const auto k = static_cast<int>(kind);
    const bool upsert = kind == WriteKind::Upsert;
    const bool commitEach = kind == WriteKind::CommitEach;
    const auto count = static_cast<long>(rows.size());
    Samples samples[2];
    for (int rep = 1; rep <= b.opt.reps; ++rep) {
        std::string sums[2];
        for (int side = 0; side < 2; ++side) {
            const bool layer = side == 1;
            const std::string table =
                std::string("B_") + kTags[k] + (layer ? "_LAYER_" : "_RAW_") + std::to_string(rep);
            b.raw.run(createTableSql(table));
            if (!prefill.empty()) {
                // Prefill always uses the raw side's plain insert in one transaction, so both
                // sides start from identical tables.
                rawWrite(
                    b.raw, writeSql(table, false, false), static_cast<long>(prefill.size()),
                    [&](long i) -> const Row& { return prefill[static_cast<std::size_t>(i)]; },
                    false);
            }
            const std::string sql = writeSql(table, upsert, layer);
            const Sample s = measure([&] {
                if (layer) {
                    layerWrite(b.conn, sql, rows, commitEach);
                } else {
                    rawWrite(
                        b.raw, sql, count,
                        [&](long i) -> const Row& { return rows[static_cast<std::size_t>(i)]; },
                        commitEach);
                }
            });
            samples[side].add(s);
            report(kLabels[k], rep, layer, s);
            sums[side] = tableChecksum(b.conn, table);
            b.raw.run("DROP TABLE " + table);
        }
        if (sums[0] != sums[1]) {
            throw std::runtime_error(std::string(kLabels[k]) +
                                     ": raw and layer left different data\n  raw:   " + sums[0] +
                                     "\n  layer: " + sums[1]);
        }
        // The first field is COUNT(*): with --rows 200000 it must read "200000". In the upsert
        // case the prefilled even ids are updated rather than added, so the count is still the
        // number of input rows.
        if (sums[0].substr(0, sums[0].find('|')) != std::to_string(count)) {
            throw std::runtime_error(std::string(kLabels[k]) + ": wrong row count " + sums[0]);
        }
    }
    return {kLabels[k], count, samples[0].median(), samples[1].median(), commitEach};
}

// Fills B_FETCH untimed with ids 1 to count, then checks that both decoders turn the first 5000
// ids into the same text. After one raw warm-up pass it times full fetches with the raw side first
// in each repetition, checking that both sides read the same data and every row.
CaseResult fetchCase(Bench& b) {
    const std::string table = "B_FETCH";
    const long count = b.opt.fetchRows;
    b.raw.run(createTableSql(table));
    rawWrite(
        b.raw, writeSql(table, false, false), count,
        [](long i) { return makeRow(static_cast<int>(i + 1), 0); }, false);

    // Both decoders must produce exactly the same text, or the comparison is meaningless.
    const std::string head = selectSql(table, " WHERE ID <= 5000 ORDER BY ID");
    Collector rawHead, layerHead;
    rawFetch(b.raw, head, rawHead);
    layerFetch(b.conn, head, layerHead);
    // When the lists differ, the first differing pair is reported; if every common position
    // matches, only the lengths can differ.
    if (rawHead.values != layerHead.values) {
        for (std::size_t i = 0; i < std::min(rawHead.values.size(), layerHead.values.size()); ++i) {
            if (rawHead.values[i] != layerHead.values[i]) {
                throw std::runtime_error("fetch: raw text '" + rawHead.values[i] +
                                         "' but layer text '" + layerHead.values[i] + "'");
            }
        }
        throw std::runtime_error("fetch: raw and layer read a different number of values");
    }

    const std::string sql = selectSql(table);
    Sink warm;  // the first pass over fresh pages is not representative for either side
    rawFetch(b.raw, sql, warm);

    const char* label = "fetch, every column as string";
    Samples samples[2];
    for (int rep = 1; rep <= b.opt.reps; ++rep) {
        Sink sinks[2];
        for (int side = 0; side < 2; ++side) {
            const bool layer = side == 1;
            const Sample s = measure([&] {
                if (layer) {
                    layerFetch(b.conn, sql, sinks[side]);
                } else {
                    rawFetch(b.raw, sql, sinks[side]);
                }
            });
            samples[side].add(s);
            report(label, rep, layer, s);
        }
        // Two empty sinks would compare equal, so the row count is checked against the table as
        // well.
        if (!(sinks[0] == sinks[1]) || sinks[0].rows != static_cast<std::uint64_t>(count)) {
            throw std::runtime_error("fetch: raw and layer read different data");
        }
    }
    b.raw.run("DROP TABLE " + table);
    return {label, count, samples[0].median(), samples[1].median()};
}

// The ratio is layer wall time over raw wall time, both medians: raw 2.0 s and layer 2.3 s give
// 1.150 and the "over goal" mark.
void printTable(const std::vector<CaseResult>& results, const Options& o) {
    std::printf(
        "\nDatabase layer vs. raw Firebird OO API: embedded engine, median of %d run%s "
        "per side, raw and layer alternating\n\n",
        o.reps, o.reps == 1 ? "" : "s");
    std::printf("%-32s %8s %11s %12s %15s %14s\n", "case", "rows", "raw rows/s", "layer rows/s",
                "layer/raw time", "layer/raw cpu");
    bool commitCase = false;
    for (const auto& r : results) {
        const double ratio = r.layer.wall / r.raw.wall;
        const auto rows = static_cast<double>(r.rows);
        std::printf("%-32s %8ld %11.0f %12.0f %15.3f %14.3f%s\n", r.label.c_str(), r.rows,
                    rows / r.raw.wall, rows / r.layer.wall, ratio, r.layer.cpu / r.raw.cpu,
                    ratio > 1.10 ? "  over goal" : "");
        commitCase = commitCase || r.commitPerRow;
    }
    std::printf(
        "\ngoal: layer/raw time <= 1.10 (time = wall clock; cpu = process CPU time, engine "
        "included)\n");
    // The note is printed only when the commit-per-row case ran, since it is the only result with
    // commitPerRow set.
    if (commitCase) {
        std::printf(
            "commit per row runs %ld rows (--commit-rows), not %ld: every commit waits for "
            "the disk.\n",
            o.commitRows, o.rows);
    }
}

// Generated before the clock starts, so that neither side pays for making its values.
std::vector<Row> makeRows(long first, long last, long step, int variant) {
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>((last - first) / step + 1));
    for (long i = first; i <= last; i += step) {
        rows.push_back(makeRow(static_cast<int>(i), variant));
    }
    return rows;
}

// Creates a fresh database in a temporary folder and opens it twice, raw and through the layer,
// then runs the wanted cases in the order insert, commit, upsert, fetch. Both connections are
// closed by the end of the inner block, before the table is printed.
int run(const Options& o) {
    TempDir dir(o.parent, "ov_bench_db_");
    const std::string path = (dir.path() / "bench.fdb").string();
    const ov::db::ConnectParams params{path, "SYSDBA", "", ""};
    ov::db::Connection::createDatabase(params);

    std::vector<CaseResult> results;
    {
        RawDb raw(path);
        ov::db::Connection conn(params);
        Bench b{o, raw, conn};
        std::cerr << "database " << path << "\n";
        try {
            auto wanted = [&](const char* name) { return o.only.empty() || o.only == name; };
            if (wanted("insert")) {
                results.push_back(writeCase(b, WriteKind::Insert, makeRows(1, o.rows, 1, 0), {}));
            }
            if (wanted("commit")) {
                results.push_back(
                    writeCase(b, WriteKind::CommitEach, makeRows(1, o.commitRows, 1, 0), {}));
            }
            if (wanted("upsert")) {
                // Ids 1..N with new values over a table that already holds the even ids.
                results.push_back(writeCase(b, WriteKind::Upsert, makeRows(1, o.rows, 1, 1),
                                            makeRows(2, o.rows, 2, 0)));
            }
            if (wanted("fetch")) {
                results.push_back(fetchCase(b));
            }
        } catch (const Firebird::FbException& e) {
            // Firebird's own exceptions carry their text in the status, which raw.message turns
            // into a readable message.
            throw std::runtime_error("Firebird: " + raw.message(e));
        }
    }
    printTable(results, o);
    return 0;
}

}  // namespace

// Exits with 2 and the usage text when an option is rejected, with 1 when a run throws, and
// otherwise with run's result.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << "ov_bench_db: " << e.what() << "\n";
        usage(std::cerr);
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_db: " << e.what() << "\n";
        return 1;
    }
}
