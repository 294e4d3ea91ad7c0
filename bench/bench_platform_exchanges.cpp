// How the platform exchanges' selections grow with the school database: the partner export's
// selections (contacts, bookings, deleted participants) and the lookups of the cancellations,
// each timed on a generated database of --small and of --rows participants, journal entries,
// reservations, employees, hotels and suppliers, 90 % of them already sent (a tracking row).
// A selection that reads along an index costs about the same at both sizes; one that scans
// grows with the table. Then the advertisement opt-ins (UpdateAdvertisementFlags) for
// --addresses e-mail addresses on the larger database, against a raw prepared UPDATE that
// commits every 5000 rows on the same kind of connection.
//
//   ov_bench_platform_exchanges [--rows N] [--small N] [--addresses N] [--max-export N]
//                               [--reps N] [--dir PATH] [--keep FILE]
//
// The rows are made inside the database (one EXECUTE BLOCK per table), not sent one by one.
// Layout: of every ten rows of a kind one has no tracking row, and every second of those has
// no e-mail address (so it is never sent); about one participant id in 101 belongs to a
// deleted participant, nine in ten of them reported already.
//
// Timings are reported, never checked; the exit code is 1 when a selection found nothing to
// send, or a side of the advertisement comparison did not change every addressed row.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "platform/platform_exchanges.h"
#include "platform/platform_export.h"

#include "bench_support.h"
#include "import_baselines.h"
#include "raw_baseline.h"
#include "support/agent_fixture.h"

namespace {

using ov::bench::forEachOption;
using ov::bench::median;
using ov::bench::parseCount;
using ov::bench::secondsSince;
namespace fs = std::filesystem;

struct Options {
    long rows = 1000000;
    long small = 10000;
    long addresses = 100000;
    long maxExport = 100;
    int reps = 3;
    fs::path keep;  // where the large database is copied to; empty: nowhere
    fs::path parent = fs::temp_directory_path();
};

void usage(std::ostream& out) {
    out << "usage: ov_bench_platform_exchanges [--rows N] [--small N] [--addresses N]"
           " [--max-export N] [--reps N] [--dir PATH] [--keep FILE]\n"
           "  --rows        participants, journal entries, reservations, employees, hotels and\n"
           "                suppliers of the large database (1000000)\n"
           "  --small       the same of the small database (10000)\n"
           "  --addresses   e-mail addresses of the advertisement opt-ins (100000)\n"
           "  --max-export  ECommerceKadenzosExportJournalMaxExport (100)\n"
           "  --reps        timed runs of each selection after one unmeasured run; the median\n"
           "                is reported (3)\n"
           "  --dir         folder for the databases (the system temp folder)\n"
           "  --keep        copy the large database to FILE, for a look at the plans (none)\n";
}

Options parseOptions(int argc, char** argv) {
    Options o;
    forEachOption(argc, argv, usage, [&o](std::string_view a, const char* v) {
        if (a == "--rows") {
            o.rows = parseCount(a, v);
        } else if (a == "--small") {
            o.small = parseCount(a, v);
        } else if (a == "--addresses") {
            o.addresses = parseCount(a, v);
        } else if (a == "--max-export") {
            o.maxExport = parseCount(a, v);
        } else if (a == "--reps") {
            o.reps = static_cast<int>(std::min(parseCount(a, v), 100L));
        } else if (a == "--keep") {
            o.keep = v;
        } else if (a == "--dir") {
            o.parent = v;
        } else {
            return false;
        }
        return true;
    });
    if (o.rows > 20000000 || o.small > 20000000) {
        throw std::invalid_argument("at most 20000000 rows");
    }
    return o;
}

// ---------------------------------------------------------------------------------------
// The generated school database. Row k (0-based) of every kind: untracked when k % 10 == 0,
// and then without e-mail address when k % 20 == 10. Participant k is deleted when
// k % 101 == 100; a deleted one is reported unless k % 10 == 0.

constexpr const char* kParticipants =
    R"(EXECUTE BLOCK (n INTEGER = :n, first_id INTEGER = :first_id)
AS
DECLARE k INTEGER = 0;
BEGIN
  WHILE (k < n) DO
  BEGIN
    IF (MOD(k, 101) = 100) THEN
    BEGIN
      IF (MOD(k, 10) <> 0) THEN
        INSERT INTO kadenzos_deleted_participant (tn_id) VALUES (:first_id + :k);
    END
    ELSE
    BEGIN
      INSERT INTO teilnehmer (tn_id, nname, vname, sex, gebdat, adresse, plz, ort, staatencode,
                              unterkunft, email, werbung)
      VALUES (:first_id + :k, 'Muster ' || :k, 'Kim', IIF(MOD(:k, 2) = 0, 'M', 'W'),
              DATEADD(MOD(:k, 20000) DAY TO DATE '1950-01-01'), 'Dorfstrasse ' || MOD(:k, 200),
              '5600', 'St. Johann', 'AT', 'Hotel ' || MOD(:k, 500),
              IIF(MOD(:k, 20) = 10, NULL, 'p' || (:first_id + :k) || '@example.com'), 0);
      IF (MOD(k, 10) <> 0) THEN
        INSERT INTO kadenzos_participant (tn_id, success) VALUES (:first_id + :k, 1);
    END
    k = k + 1;
  END
END)";

// One contact kind: table, id column, the columns written besides id and email, their
// values (k is the row), and the tracking table.
struct ContactKind {
    const char* table;
    const char* id;
    const char* columns;
    const char* values;
    const char* tracking;
};

constexpr ContactKind kContacts[] = {
    {"skilehrer", "sl_id", "nname, vname, aktiv", "'Lehrer ' || :k, 'Sam', MOD(:k, 3)",
     "kadenzos_employee"},
    {"unterkunft", "u_id", "name, matchname", "'Hotel ' || :k, 'H' || :k", "kadenzos_hotel"},
    {"lieferant", "lief_id", "name", "'Lieferant ' || :k", "kadenzos_supplier"},
};

std::string ContactsBlock(const ContactKind& c) {
    const std::string id = c.id;
    return std::string(
               "EXECUTE BLOCK (n INTEGER = :n, first_id INTEGER = :first_id)\nAS\n"
               "DECLARE k INTEGER = 0;\nBEGIN\n  WHILE (k < n) DO\n  BEGIN\n"
               "    INSERT INTO ") +
           c.table + " (" + id + ", email, " + c.columns + ")\n    VALUES (:first_id + :k, " +
           "IIF(MOD(:k, 20) = 10, NULL, 'c' || :k || '@example.com'), " + c.values +
           ");\n    IF (MOD(k, 10) <> 0) THEN\n      INSERT INTO " + c.tracking + " (" + id +
           ", success) VALUES (:first_id + :k, 1);\n    k = k + 1;\n  END\nEND";
}

// Journal entries and reservations of participants with an address, three rows an order;
// every third order is a till receipt (no order code, a receipt number). The journal's
// fremd_id and the reservation's barcode are the platform's item barcode "P" + k.
constexpr const char* kBookings = R"(EXECUTE BLOCK (n INTEGER = :n, first_j INTEGER = :first_j,
  first_res INTEGER = :first_res, first_tn INTEGER = :first_tn, tn_count INTEGER = :tn_count,
  first_sl INTEGER = :first_sl, sl_count INTEGER = :sl_count)
AS
DECLARE k INTEGER = 0;
DECLARE kp INTEGER;
DECLARE kt INTEGER;
DECLARE code VARCHAR(50);
DECLARE bon INTEGER;
DECLARE barcode VARCHAR(20);
BEGIN
  SELECT MIN(kt_id) FROM kurstyp WHERE kurs = 1 INTO :kt;
  WHILE (k < n) DO
  BEGIN
    kp = MOD(k * 7, tn_count);
    IF (MOD(kp, 101) = 100 OR MOD(kp, 20) = 10) THEN
      kp = kp - 1;
    code = NULL;
    bon = NULL;
    IF (MOD(k / 3, 3) = 2) THEN
      bon = k / 3;
    ELSE
      code = 'B' || LPAD(k / 3, 10, '0');
    barcode = 'P' || LPAD(k, 10, '0');
    INSERT INTO journal (j_id, kurstyp, datum, teilnehmer, bestellcode, bon_nr, journal_typ,
                         invalid_rec, storno, test, von, bis, fremd_id, skilehrer,
                         preis_o_rabatt, zahlungsmittel)
    VALUES (:first_j + :k, :kt, DATEADD(MOD(:k, 700) DAY TO DATE '2025-01-01'), :first_tn + :kp,
            :code, :bon, 0, 0, 0, 0, DATEADD(MOD(:k, 700) DAY TO DATE '2025-01-01'),
            DATEADD(MOD(:k, 700) + 4 DAY TO DATE '2025-01-01'), :barcode,
            :first_sl + MOD(:k, :sl_count), 120, 1);
    IF (MOD(k, 10) <> 0) THEN
      INSERT INTO kadenzos_journal (j_id, success) VALUES (:first_j + :k, 1);
    INSERT INTO reservierung (res_id, kurstyp, datum, barcode, shopordercode, uebernommen,
                              email, id_teilnehmer, vname, nname, verlaengerung, gutschein,
                              platform, dauer)
    VALUES (:first_res + :k, :kt, DATEADD(MOD(:k, 700) DAY TO DATE '2025-01-01'), :barcode,
            'S' || (:k / 3), IIF(MOD(:k, 50) = 7, 0, 1),
            IIF(MOD(:k, 20) = 10, NULL, 'r' || :k || '@example.com'), :first_tn + :kp, 'Kim',
            'Muster', 0, 0, 1, 5);
    IF (MOD(k, 10) <> 0) THEN
      INSERT INTO kadenzos_reservation (res_id, success) VALUES (:first_res + :k, 1);
    k = k + 1;
  END
END)";

std::int64_t NextId(ov::db::Connection& conn, const std::string& table, const std::string& id) {
    return ov::db::SelectValue<std::int64_t>(
               conn, "SELECT COALESCE(MAX(" + id + "), 0) FROM " + table, 0) +
           1;
}

struct Generated {
    std::int64_t firstTn = 0;
    long participantIds = 0;  // ids from firstTn on, deleted ones included
    std::int64_t firstJ = 0;
    std::int64_t firstRes = 0;
    double seconds = 0;
};

void RunBlock(ov::db::Connection& conn, const std::string& sql,
              const std::map<std::string, std::int64_t>& params) {
    ov::db::Query q(conn);
    q.setSql(sql);
    for (const auto& [name, value] : params) {
        q.set(name, value);
    }
    q.execute();
    q.transaction().commit();
}

// An attachment that only sets the database's forced writes: off while the rows are made
// (every page the cache gives up would otherwise be written synchronously), on again before
// anything is measured, as a school's database runs.
void SetForcedWrites(const fs::path& file, bool on) {
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::IStatus* status = master->getStatus();
    Firebird::ThrowStatusWrapper st(status);
    Firebird::IXpbBuilder* dpb = nullptr;
    Firebird::IProvider* provider = master->getDispatcher();
    try {
        dpb =
            master->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
        dpb->insertInt(&st, isc_dpb_force_write, on ? 1 : 0);
        Firebird::IAttachment* att = provider->attachDatabase(
            &st, file.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
        att->detach(&st);
    } catch (...) {
        if (dpb != nullptr) {
            dpb->dispose();
        }
        provider->release();
        status->dispose();
        throw;
    }
    dpb->dispose();
    provider->release();
    status->dispose();
}

Generated Generate(const fs::path& file, long rows, long maxExport) {
    Generated g;
    const auto start = std::chrono::steady_clock::now();
    SetForcedWrites(file, false);
    ov::db::Connection conn({file.string(), "SYSDBA", "", ""});
    g.firstTn = NextId(conn, "teilnehmer", "tn_id");
    g.participantIds = rows + rows / 100;
    RunBlock(conn, kParticipants, {{"n", g.participantIds}, {"first_id", g.firstTn}});
    std::map<std::string, std::int64_t> firstContact;
    for (const ContactKind& c : kContacts) {
        firstContact[c.table] = NextId(conn, c.table, c.id);
        RunBlock(conn, ContactsBlock(c), {{"n", rows}, {"first_id", firstContact[c.table]}});
    }
    g.firstJ = NextId(conn, "journal", "j_id");
    g.firstRes = NextId(conn, "reservierung", "res_id");
    RunBlock(conn, kBookings,
             {{"n", rows},
              {"first_j", g.firstJ},
              {"first_res", g.firstRes},
              {"first_tn", g.firstTn},
              {"tn_count", g.participantIds},
              {"first_sl", firstContact["skilehrer"]},
              {"sl_count", rows}});
    for (const auto& [sequence, table, id] : {std::tuple{"gen_tn_id", "teilnehmer", "tn_id"},
                                              {"gen_sl_id", "skilehrer", "sl_id"},
                                              {"gen_u_id", "unterkunft", "u_id"},
                                              {"gen_lief_id", "lieferant", "lief_id"},
                                              {"gen_j_id", "journal", "j_id"},
                                              {"gen_res_id", "reservierung", "res_id"}}) {
        ov::db::Transaction tx(conn);
        ov::db::Query(tx, "ALTER SEQUENCE " + std::string(sequence) + " RESTART WITH " +
                              std::to_string(NextId(conn, table, id) - 1))
            .execute();
        tx.commit();
    }
    // The generator ends past the last participant id, so the deleted ones count.
    {
        ov::db::Transaction tx(conn);
        ov::db::Query(tx, "ALTER SEQUENCE gen_tn_id RESTART WITH " +
                              std::to_string(g.firstTn + g.participantIds - 1))
            .execute();
        tx.commit();
    }
    ov::test::WriteShopSetting(conn, "ECommerceKadenzosExportJournalMaxExport",
                               std::to_string(maxExport));
    // The day number of 2025-01-01: every generated booking is on or after it.
    ov::test::WriteShopSetting(conn, "ECommerceKadenzosExportJournalFromDate", "45658");
    conn.detach();
    SetForcedWrites(file, true);
    g.seconds = secondsSince(start);
    return g;
}

// ---------------------------------------------------------------------------------------
// The selections.

// The lookups of the cancellations, one statement run per platform id, as the cancellation
// task runs them before it books anything.
constexpr const char* kCancellationLookups[][2] = {
    {"cancellations: open reservations",
     "SELECT res_id FROM reservierung WHERE barcode = :id AND uebernommen <> 1 ORDER BY res_id"},
    {"cancellations: open journal entries",
     "SELECT j_id, fremd_id FROM journal WHERE fremd_id = :id AND storno_dat IS NULL ORDER BY "
     "j_id"},
    {"cancellations: cancelled journal entries",
     "SELECT FIRST 1 j_id FROM journal WHERE fremd_id = :id AND storno_dat IS NOT NULL"},
};
constexpr long kCancellationIds = 100;

long CancellationLookup(ov::Tdm_data& dm, const char* sql, long rows) {
    ov::db::Transaction tx(dm.ib_db);
    ov::db::Query q(tx, sql);
    const auto id = q.param("id");
    long found = 0;
    for (long i = 0; i < kCancellationIds; ++i) {
        char code[32];
        std::snprintf(code, sizeof code, "P%010ld", i * (rows / kCancellationIds) + 7);
        q.set(id, std::string_view(code));
        for (q.open(); !q.eof(); q.next()) {
            ++found;
        }
        q.close();
    }
    tx.commit();
    return found;
}

long RowsOf(const std::optional<ov::KadenzosRows>& rows) {
    return rows ? static_cast<long>(rows->rows.size()) : 0;
}

struct Selection {
    std::string name;
    std::function<long(ov::Tdm_data&, long rows)> run;
    bool mayBeEmpty = false;
};

std::vector<Selection> Selections() {
    using ov::TPlatformExport;
    std::vector<Selection> s = {
        {"participants",
         [](ov::Tdm_data& dm, long) {
             return RowsOf(TPlatformExport::SelectParticipants(dm, false));
         }},
        {"participants (languages re-mapped)",
         [](ov::Tdm_data& dm, long) {
             return RowsOf(TPlatformExport::SelectParticipants(dm, true));
         }},
        {"employees",
         [](ov::Tdm_data& dm, long) { return RowsOf(TPlatformExport::SelectEmployees(dm)); }},
        {"hotels",
         [](ov::Tdm_data& dm, long) { return RowsOf(TPlatformExport::SelectHotels(dm)); }},
        {"suppliers",
         [](ov::Tdm_data& dm, long) { return RowsOf(TPlatformExport::SelectSuppliers(dm)); }},
        {"journal bookings",
         [](ov::Tdm_data& dm, long) { return RowsOf(TPlatformExport::SelectJournalBookings(dm)); }},
        {"reservation bookings",
         [](ov::Tdm_data& dm, long) {
             return RowsOf(TPlatformExport::SelectReservationBookings(dm));
         }},
        {"deleted participants",
         [](ov::Tdm_data& dm, long) {
             long ids = 0;
             for (const auto& chunk : TPlatformExport::SelectDeletedParticipants(dm)) {
                 ids += static_cast<long>(chunk.size());
             }
             return ids;
         }},
    };
    for (const auto& [name, sql] : kCancellationLookups) {
        s.push_back(
            {name, [sql](ov::Tdm_data& dm, long rows) { return CancellationLookup(dm, sql, rows); },
             // No entry is cancelled yet: the third lookup finds nothing.
             std::string_view(name).find("cancelled") != std::string_view::npos});
    }
    return s;
}

struct Timing {
    double seconds = 0;
    long rows = 0;
};

std::vector<Timing> MeasureSelections(const fs::path& file, long rows, int reps) {
    ov::bench::ImportDataModule module(file);
    ov::Tdm_data& dm = module.dm();
    std::vector<Timing> out;
    for (const Selection& s : Selections()) {
        // The first run fills the page cache; it is not counted.
        Timing t{0, s.run(dm, rows)};
        std::vector<double> runs;
        for (int r = 0; r < reps; ++r) {
            const auto start = std::chrono::steady_clock::now();
            t.rows = s.run(dm, rows);
            runs.push_back(secondsSince(start));
        }
        t.seconds = median(runs);
        std::fprintf(stderr, "  %-42s %8.1f ms  %ld rows\n", s.name.c_str(), t.seconds * 1000,
                     t.rows);
        out.push_back(t);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// The advertisement opt-ins against a raw prepared update loop.

constexpr std::size_t kRawBatch = 5000;

// The hand-written side: the same statement, prepared once, one parameter row per address,
// a commit after every 5000 rows, on an attachment with the role REPLICATION.
double RawAdvertisementUpdate(const fs::path& file, const std::vector<std::string>& emails,
                              int value) {
    ov::bench::RawDb db(file.string(), "REPLICATION");
    Firebird::ThrowStatusWrapper* st = db.st();
    const auto start = std::chrono::steady_clock::now();
    Firebird::ITransaction* tra = db.begin();
    Firebird::IStatement* stmt = db.att()->prepare(
        st, tra, 0,
        "update teilnehmer set werbung = ? where email = ? and werbung is distinct from ?", 3,
        Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    Firebird::IMessageMetadata* meta = stmt->getInputMetadata(st);
    const std::vector<ov::bench::RawSlot> in = ov::bench::describe(meta, st);
    if (in.size() != 3 || in[0].type != SQL_SHORT || in[1].type != SQL_VARYING ||
        in[2].type != SQL_SHORT) {
        throw std::runtime_error("unexpected parameter layout of the advertisement update");
    }
    std::vector<unsigned char> msg(meta->getMessageLength(st));
    for (const auto& slot : in) {
        ov::bench::store<ISC_SHORT>(msg.data() + slot.nullOffset, 0);
    }
    ov::bench::store<ISC_SHORT>(msg.data() + in[0].offset, static_cast<ISC_SHORT>(value));
    ov::bench::store<ISC_SHORT>(msg.data() + in[2].offset, static_cast<ISC_SHORT>(value));
    std::size_t inBatch = 0;
    for (const auto& email : emails) {
        if (tra == nullptr) {
            tra = db.begin();
        }
        ov::bench::putVarchar(msg.data() + in[1].offset, in[1].length, email);
        stmt->execute(st, tra, meta, msg.data(), nullptr, nullptr);
        if (++inBatch == kRawBatch) {
            tra->commit(st);
            tra = nullptr;
            inBatch = 0;
        }
    }
    if (tra != nullptr) {
        tra->commit(st);
    }
    const double seconds = secondsSince(start);
    meta->release();
    stmt->free(st);
    return seconds;
}

long Advertised(ov::db::Connection& conn) {
    return static_cast<long>(ov::db::SelectValue<std::int64_t>(
        conn, "SELECT COUNT(*) FROM teilnehmer WHERE werbung = 1", -1));
}

struct AdvertisementResult {
    std::vector<double> raw, ours;
    long addresses = 0;
    bool ok = true;
};

// Alternately the raw loop sets the flag of every address to 1 and UpdateAdvertisementFlags
// back to 0, so that both change every addressed row in each run.
AdvertisementResult MeasureAdvertisement(const fs::path& file, const Generated& g, long wanted,
                                         int reps) {
    std::vector<std::string> emails;
    for (long k = 0; k < g.participantIds && static_cast<long>(emails.size()) < wanted; ++k) {
        if (k % 101 != 100 && k % 20 != 10) {
            emails.push_back("p" + std::to_string(g.firstTn + k) + "@example.com");
        }
    }
    const long n = static_cast<long>(emails.size());
    AdvertisementResult r;
    r.addresses = n;
    ov::db::Connection check({file.string(), "SYSDBA", "", ""});
    const long before = Advertised(check);
    ov::bench::ImportDataModule module(file);
    for (int rep = 0; rep < reps; ++rep) {
        r.raw.push_back(RawAdvertisementUpdate(file, emails, 1));
        const long raised = Advertised(check);
        const auto start = std::chrono::steady_clock::now();
        const auto batches =
            ov::UpdateAdvertisementFlags(module.dm(), emails, 0, ov::kAdvertisementFlagSql);
        r.ours.push_back(secondsSince(start));
        const long lowered = Advertised(check);
        std::fprintf(stderr,
                     "  rep %d: raw %.3f s, UpdateAdvertisementFlags %.3f s (%zu batches)\n",
                     rep + 1, r.raw.back(), r.ours.back(), batches.size());
        if (raised != before + n || lowered != before) {
            std::printf("advertisement: %ld addresses, flags set %ld then %ld, from %ld\n", n,
                        raised - before, lowered - before, before);
            r.ok = false;
        }
    }
    return r;
}

int run(const Options& o) {
    ov::bench::SchoolDatabases dbs(o.parent, "ov_bench_exchanges_");
    const std::vector<long> sizes{std::min(o.small, o.rows), std::max(o.small, o.rows)};
    std::printf(
        "platform exchanges: databases of %ld and %ld rows per kind, 90 %% tracked; "
        "max export %ld; median of %d run(s) after one unmeasured run; databases in %s\n",
        sizes[0], sizes[1], o.maxExport, o.reps, dbs.folder().c_str());
    std::vector<std::vector<Timing>> timings;
    Generated large;
    fs::path largeFile;
    for (const long size : sizes) {
        const fs::path file = dbs.fresh();
        const Generated g = Generate(file, size, o.maxExport);
        std::fprintf(stderr, "%ld rows per kind generated in %.1f s (%s, %ju bytes)\n", size,
                     g.seconds, file.c_str(), static_cast<std::uintmax_t>(fs::file_size(file)));
        timings.push_back(MeasureSelections(file, size, o.reps));
        large = g;
        largeFile = file;
    }

    bool ok = true;
    const auto selections = Selections();
    std::printf("\n%-42s %10s %12s %10s %12s %8s\n", "selection", "rows", "ms (small)", "rows",
                "ms (large)", "ratio");
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const Timing& a = timings[0][i];
        const Timing& b = timings[1][i];
        const double ratio = b.seconds / std::max(a.seconds, 1e-9);
        std::printf("%-42s %10ld %12.2f %10ld %12.2f %8.2f%s\n", selections[i].name.c_str(), a.rows,
                    a.seconds * 1000, b.rows, b.seconds * 1000, ratio,
                    ratio > 3 ? "  (above 3: grows with the table)" : "");
        if (!selections[i].mayBeEmpty && (a.rows == 0 || b.rows == 0)) {
            std::printf("  %s found nothing to send\n", selections[i].name.c_str());
            ok = false;
        }
    }
    std::printf("goal: every ratio at most 3 (the selection reads along an index)\n");

    std::fprintf(stderr, "advertisement opt-ins on the %ld-row database\n", sizes[1]);
    const AdvertisementResult ad = MeasureAdvertisement(largeFile, large, o.addresses, o.reps);
    const double raw = median(ad.raw);
    const double ours = median(ad.ours);
    std::printf(
        "\nadvertisement opt-ins, %ld addresses: raw prepared update, commit per %zu rows "
        "%.3f s; UpdateAdvertisementFlags %.3f s\nraw time / our time: %.3f  (goal: at least "
        "0.8)\n",
        ad.addresses, kRawBatch, raw, ours, raw / ours);
    if (!o.keep.empty()) {
        fs::copy_file(largeFile, o.keep, fs::copy_options::overwrite_existing);
        std::printf("the large database is kept as %s\n", o.keep.c_str());
    }
    return ok && ad.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parseOptions(argc, argv));
    } catch (const std::invalid_argument& e) {
        std::cerr << "ov_bench_platform_exchanges: " << e.what() << "\n";
        usage(std::cerr);
        return 2;
    } catch (const Firebird::FbException& e) {
        char buf[2048];
        Firebird::fb_get_master_interface()->getUtilInterface()->formatStatus(buf, sizeof buf,
                                                                              e.getStatus());
        std::cerr << "ov_bench_platform_exchanges: " << buf << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_platform_exchanges: " << e.what() << "\n";
        return 1;
    }
}
