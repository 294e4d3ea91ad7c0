// The web-shop import (TOrdersOV::ParseJson with its participant storage, then TOrdersOV::Save
// with the foreign codes) on a generated order document, against two baselines measured in the
// same run on the same kind of database:
//   raw commit:  hand-written Firebird OO API code inserting one row per transaction, with the
//                statement prepared once (ov_bench_db's commit case): what one commit costs
//                on this disk;
//   one upsert:  the same number of reservation rows written by one prepared UPDATE OR INSERT
//                INTO reservierung ... MATCHING (uuid, id_shop, shopordercode, uebernommen) in
//                one transaction: what the rows alone cost.
//
//   ov_bench_shop_import [--bookings N] [--small N] [--lines N] [--commit-rows N] [--reps N]
//                        [--dir PATH]
//
// The import runs for --small and --bookings bookings, so that the statements it prepares can
// be compared: they must not grow with the document. Every import runs on a fresh copy of the
// school database. Timings are reported, never checked; the exit code is 1 when an import did
// not store every line, a baseline wrote the wrong number of rows, or the number of prepared
// statements grew with the document.

#include <firebird/Interface.h>
#include <ibase.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "core/db/school_database.h"
#include "core/db/transaction.h"
#include "core/messages.h"

#include "bench_support.h"
#include "raw_baseline.h"
#include "support/shop_document.h"
#include "support/temp_dir.h"

namespace {

using ov::bench::forEachOption;
using ov::bench::median;
using ov::bench::parseCount;
using ov::test::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    long bookings = 500;
    long small = 100;
    long lines = 3;
    long commitRows = 0;  // 0: as many as the large import has lines
    int reps = 3;
    fs::path parent = fs::temp_directory_path();
};

void usage(std::ostream& out) {
    out << "usage: ov_bench_shop_import [--bookings N] [--small N] [--lines N] [--commit-rows N]"
           " [--reps N] [--dir PATH]\n"
           "  --bookings     bookings of the document (500)\n"
           "  --small        bookings of the smaller document, for the prepared statements (100)\n"
           "  --lines        lines per booking (3)\n"
           "  --commit-rows  rows of the raw commit-per-row baseline (the lines of --bookings)\n"
           "  --reps         runs of each measurement; the median is reported (3)\n"
           "  --dir          folder for the temporary databases (the system temp folder)\n";
}

Options parseOptions(int argc, char** argv) {
    Options o;
    forEachOption(argc, argv, usage, [&o](std::string_view a, const char* v) {
        if (a == "--bookings") {
            o.bookings = parseCount(a, v);
        } else if (a == "--small") {
            o.small = parseCount(a, v);
        } else if (a == "--lines") {
            o.lines = parseCount(a, v);
        } else if (a == "--commit-rows") {
            o.commitRows = parseCount(a, v);
        } else if (a == "--reps") {
            o.reps = static_cast<int>(std::min(parseCount(a, v), 100L));
        } else if (a == "--dir") {
            o.parent = v;
        } else {
            return false;
        }
        return true;
    });
    if (o.bookings > 100000 || o.small > 100000 || o.lines > 50) {
        throw std::invalid_argument("at most 100000 bookings of at most 50 lines");
    }
    if (o.commitRows == 0) {
        o.commitRows = o.bookings * o.lines;
    }
    return o;
}

// Write calls of this process so far (Linux /proc/self/io): with forced writes every page the
// engine writes is one synchronous write, so this counts what a commit costs. 0 when unknown.
std::uint64_t writeCalls() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "syscw:") {
            return value;
        }
    }
    return 0;
}

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fresh copy of the school database, made once per run from the scripts.
class Databases {
public:
    explicit Databases(const fs::path& parent) : dir_(parent, "ov_bench_shop_") {
        tmpl_ = dir_.path() / "template.fdb";
        ov::db::CreateSchoolDatabase({tmpl_.string(), "SYSDBA", "", ""}, true);
    }
    fs::path fresh() {
        const fs::path file = dir_.path() / ("db" + std::to_string(++n_) + ".fdb");
        fs::copy_file(tmpl_, file);
        return file;
    }
    const fs::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    fs::path tmpl_;
    int n_ = 0;
};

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

ImportResult runImport(Databases& dbs, const std::string& document) {
    const fs::path file = dbs.fresh();
    const fs::path data = dbs.folder() / ("data_" + file.stem().string());
    fs::create_directories(data);
    ov::RecordingMessageSink sink;
    ov::Tdm_data dm(data);
    dm.setMessageSink(sink);
    dm.dbFile = file.string();
    dm.connectUsr = "SYSDBA";
    dm.connectPwd.clear();
    if (!dm.ConnectDB("ski")) {
        throw std::runtime_error("cannot connect: " + dm.lastConnectError());
    }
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
    if (!sink.messages().empty()) {
        std::cerr << "import warning: " << sink.messages().front().text << "\n";
    }
    dm.DisconnectDB();
    return r;
}

// ---------------------------------------------------------------------------------------
// Baseline (a): raw OO API, one prepared insert, one transaction per row: the commit case of
// ov_bench_db, the same rows written by the same code.

struct BaselineResult {
    double seconds = 0;
    long rows = 0;
    std::uint64_t writes = 0;
};

BaselineResult rawCommitBaseline(Databases& dbs, long rows) {
    const fs::path file = dbs.fresh();
    ov::bench::RawDb db(file.string());
    db.run(ov::bench::createTableSql("bench_commit"));
    BaselineResult r;
    const std::uint64_t writesBefore = writeCalls();
    const auto start = Clock::now();
    ov::bench::rawWrite(
        db, ov::bench::writeSql("bench_commit", false, false), rows,
        [](long i) { return ov::bench::makeRow(static_cast<int>(i + 1), 0); }, true);
    r.seconds = secondsSince(start);
    r.writes = writeCalls() - writesBefore;
    r.rows = db.count("bench_commit");
    return r;
}

// Baseline (b): the reservation rows alone, one prepared upsert, one transaction.
BaselineResult upsertBaseline(Databases& dbs, long bookings, long linesPerBooking) {
    const fs::path file = dbs.fresh();
    ov::db::Connection conn({file.string(), "SYSDBA", "", "SKI"});
    BaselineResult r;
    const auto start = Clock::now();
    ov::db::Transaction tx(conn);
    ov::db::Query q(tx,
                    "UPDATE OR INSERT INTO reservierung (vname, nname, gebdat, kurstyp, datum, "
                    "preis, preis_o_rabatt, anzahl, barcode, shopordercode, uebernommen, uuid, "
                    "id_shop, payment_method)\n"
                    "VALUES (:vname, :nname, :gebdat, :kurstyp, :datum, :preis, "
                    ":preis_o_rabatt, :anzahl, :barcode, :shopordercode, 0, :uuid, :id_shop, "
                    ":payment_method)\n"
                    "MATCHING (uuid, id_shop, shopordercode, uebernommen)\nRETURNING res_id");
    q.prepare();
    long shopId = 1;
    for (long b = 0; b < bookings; ++b) {
        const std::string n = std::to_string(b);
        for (long l = 0; l < linesPerBooking; ++l, ++shopId) {
            q.set("vname", "Kind" + std::to_string(l))
                .set("nname", "Bench" + n)
                .set("gebdat", ov::db::Date{2010, static_cast<int>(l % 12 + 1), 1})
                .set("kurstyp", static_cast<int>(1 + l % 3))
                .set("datum", ov::db::Date{2026, 12, 27})
                .set("preis", ov::db::Currency::fromDouble(110.0 + static_cast<double>(l)))
                .set("preis_o_rabatt", ov::db::Currency::fromDouble(110.0))
                .set("anzahl", 1)
                .set("barcode", "L-" + std::to_string(shopId))
                .set("shopordercode", "SHOP-" + n)
                .set("uuid", "BENCH-" + n)
                .set("id_shop", static_cast<int>(shopId))
                .set("payment_method", "invoice");
            q.execute();
            q.close();
        }
    }
    tx.commit();
    r.seconds = secondsSince(start);
    r.rows = static_cast<long>(ov::db::SelectValue<std::int64_t>(
        conn, "SELECT COUNT(*) FROM reservierung WHERE uuid STARTING WITH 'BENCH-'", -1));
    return r;
}

int run(const Options& o) {
    Databases dbs(o.parent);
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
        raw = rawCommitBaseline(dbs, o.commitRows);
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
        const BaselineResult upsert = upsertBaseline(dbs, o.bookings, o.lines);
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
        return run(parseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_shop_import: " << e.what() << "\n";
        return 2;
    }
}
