#pragma once

// What the booking imports (web shop and platform) are measured against, each run on a fresh
// copy of the school database:
//   raw commit:  hand-written Firebird OO API code inserting one row per transaction, with the
//                statement prepared once (ov_bench_db's commit case): what one commit costs
//                on this disk;
//   one upsert:  the same number of reservation rows written by one prepared UPDATE OR INSERT
//                INTO reservierung ... MATCHING (uuid, id_shop, shopordercode, uebernommen) in
//                one transaction: what the rows alone cost.
// Both import benchmarks use these, so that their ratios compare.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/db/school_database.h"
#include "core/db/transaction.h"
#include "core/messages.h"

#include "bench_support.h"
#include "raw_baseline.h"
#include "support/temp_dir.h"

namespace ov::bench {

// The command line both import benchmarks take. They name a booking's lines differently and
// compare different things on the smaller document.
struct ImportOptions {
    long bookings = 500;
    long small = 100;
    long lines = 3;       // lines per booking
    long commitRows = 0;  // after parsing: as many as the large import has lines when not given
    int reps = 3;
    std::filesystem::path parent = std::filesystem::temp_directory_path();
};

struct ImportCommandLine {
    std::string_view program;    // "ov_bench_shop_import"
    std::string_view lineWord;   // what the option for ImportOptions::lines is called: "lines"
    std::string_view lineHelp;   // its help: "lines per booking"
    std::string_view smallHelp;  // what the smaller document is for: "the prepared statements"

    void usage(std::ostream& out) const {
        const std::string lineFlag = "--" + std::string(lineWord);
        out << "usage: " << program << " [--bookings N] [--small N] [" << lineFlag
            << " N] [--commit-rows N] [--reps N] [--dir PATH]\n"
            << "  --bookings     bookings of the document (500)\n"
            << "  --small        bookings of the smaller document, for " << smallHelp << " (100)\n"
            << "  " << std::left << std::setw(15) << lineFlag << lineHelp << " (3)\n"
            << "  --commit-rows  rows of the raw commit-per-row baseline (the lines of "
               "--bookings)\n"
               "  --reps         runs of each measurement; the median is reported (3)\n"
               "  --dir          folder for the temporary databases (the system temp folder)\n";
    }

    ImportOptions parse(int argc, char** argv) const {
        ImportOptions o;
        const std::string lineFlag = "--" + std::string(lineWord);
        forEachOption(
            argc, argv, [this](std::ostream& out) { usage(out); },
            [&o, &lineFlag](std::string_view a, const char* v) {
                if (a == "--bookings") {
                    o.bookings = parseCount(a, v);
                } else if (a == "--small") {
                    o.small = parseCount(a, v);
                } else if (a == lineFlag) {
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
            throw std::invalid_argument("at most 100000 bookings of at most 50 " +
                                        std::string(lineWord));
        }
        if (o.commitRows == 0) {
            o.commitRows = o.bookings * o.lines;
        }
        return o;
    }
};

// Write calls of this process so far (Linux /proc/self/io): with forced writes every page the
// engine writes is one synchronous write, so this counts what a commit costs. 0 when unknown.
inline std::uint64_t writeCalls() {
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

inline long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh copy of the school database (demo data included), made once from the scripts.
class SchoolDatabases {
public:
    SchoolDatabases(const std::filesystem::path& parent, const std::string& prefix)
        : dir_(parent, prefix) {
        tmpl_ = dir_.path() / "template.fdb";
        ov::db::CreateSchoolDatabase({tmpl_.string(), "SYSDBA", "", ""}, true);
    }
    std::filesystem::path fresh() {
        const std::filesystem::path file = dir_.path() / ("db" + std::to_string(++n_) + ".fdb");
        std::filesystem::copy_file(tmpl_, file);
        return file;
    }
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    ov::test::TempDir dir_;
    std::filesystem::path tmpl_;
    int n_ = 0;
};

// The data module an import runs with, connected to `file` as the agent connects, with its
// data folder beside it. The first message the import gave is shown on stderr at the end.
class ImportDataModule {
public:
    explicit ImportDataModule(const std::filesystem::path& file) : dm_(dataFolderOf(file)) {
        dm_.setMessageSink(sink_);
        dm_.dbFile = file.string();
        dm_.connectUsr = "SYSDBA";
        dm_.connectPwd.clear();
        if (!dm_.ConnectDB("ski")) {
            throw std::runtime_error("cannot connect: " + dm_.lastConnectError());
        }
    }
    ~ImportDataModule() {
        if (!sink_.messages().empty()) {
            std::cerr << "import warning: " << sink_.messages().front().text << "\n";
        }
        dm_.DisconnectDB();
    }
    ImportDataModule(const ImportDataModule&) = delete;
    ImportDataModule& operator=(const ImportDataModule&) = delete;

    ov::Tdm_data& dm() { return dm_; }

private:
    static std::filesystem::path dataFolderOf(const std::filesystem::path& file) {
        std::filesystem::path data = file.parent_path() / ("data_" + file.stem().string());
        std::filesystem::create_directories(data);
        return data;
    }
    ov::RecordingMessageSink sink_;
    ov::Tdm_data dm_;
};

struct BaselineResult {
    double seconds = 0;
    long rows = 0;
    std::uint64_t writes = 0;
};

// Raw OO API, one prepared insert, one transaction per row: the commit case of ov_bench_db,
// the same rows written by the same code.
inline BaselineResult rawCommitBaseline(const std::filesystem::path& file, long rows) {
    RawDb db(file.string());
    db.run(createTableSql("bench_commit"));
    BaselineResult r;
    const std::uint64_t writesBefore = writeCalls();
    const auto start = std::chrono::steady_clock::now();
    rawWrite(
        db, writeSql("bench_commit", false, false), rows,
        [](long i) { return makeRow(static_cast<int>(i + 1), 0); }, true);
    r.seconds = secondsSince(start);
    r.writes = writeCalls() - writesBefore;
    r.rows = db.count("bench_commit");
    return r;
}

// The reservation rows alone, one prepared upsert, one transaction.
inline BaselineResult upsertBaseline(const std::filesystem::path& file, long bookings,
                                     long linesPerBooking) {
    ov::db::Connection conn({file.string(), "SYSDBA", "", "SKI"});
    BaselineResult r;
    const std::uint64_t writesBefore = writeCalls();
    const auto start = std::chrono::steady_clock::now();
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
    r.writes = writeCalls() - writesBefore;
    r.rows = static_cast<long>(ov::db::SelectValue<std::int64_t>(
        conn, "SELECT COUNT(*) FROM reservierung WHERE uuid STARTING WITH 'BENCH-'", -1));
    return r;
}

}  // namespace ov::bench
