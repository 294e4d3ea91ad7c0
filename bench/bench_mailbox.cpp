// The mailbox step of the cycle (POP3 session, the imported-message memory, reading each
// message with GMime, the form's reservations committed per message, the deletions at QUIT)
// on form mails in a private Dovecot mailbox on loopback, against two baselines measured in
// the same run, both libcurl fetching the same messages over POP3 (RETR, DELE, one
// connection) plus one raw prepared INSERT per form, committed per form:
//   reservation  the form's row in the school's reservation table (its six indexes, its
//                generator), the values bound by type: the work the agent cannot avoid;
//   table        a row in a table of one index (raw_baseline.h, the commit case of the other
//                import benchmarks): what the reservation table's indexes cost on top.
//
//   ov_bench_mailbox [--rows N] [--small N] [--reps N] [--dir PATH]   (N: form mails)
//
// Each side runs as a child process of its own, on a fresh copy of the school database and a
// refilled mailbox, for --small and --mails messages, so that its peak memory can be compared
// between the two counts (1000 and 100 unless given). Timings are reported, never checked; the exit
// code is 1 when a side did not store a row per form or left messages in the mailbox.

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/datamod.h"
#include "core/db/database.h"
#include "core/net/pop3_client.h"
#include "mail/mailbox_import.h"

#include "bench_support.h"
#include "child_runs.h"
#include "import_baselines.h"
#include "net/dovecot_server.h"
#include "raw_curl.h"

namespace {

using ov::bench::parseCount;
using ov::bench::parseRun;
using ov::bench::Run;
using ov::bench::runChild;
using ov::bench::RunMeter;
using ov::bench::SideRuns;
namespace fs = std::filesystem;

void usage(std::ostream& out) {
    out << "usage: ov_bench_mailbox [--rows N] [--small N] [--reps N] [--dir PATH]\n"
           "  --rows   form mails in the mailbox (1000 when not given)\n"
           "  --small  form mails of the smaller run, for the memory comparison (100)\n"
           "  --reps   runs of each side per count; the median is reported (3)\n"
           "  --dir    folder for the temporary databases (the system temp folder)\n";
}

constexpr const char* kSubject = "Reservierung Webformular";
constexpr const char* kNamePrefix = "Bench";

std::string FormMail(long i) {
    const std::string n = std::to_string(i);
    return std::string(
               "From: web@skischule.example\r\nTo: buchung@skischule.example\r\nSubject: ") +
           kSubject + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <form" + n +
           "@skischule.example>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
           "Vorname: Zoë\r\nNachname: " +
           kNamePrefix + n + "\r\nAdresse: Dorfstrasse " + n +
           "\r\nPLZ: 3920\r\nOrt: Zermatt\r\nE-Mail: gast" + n +
           "@example.org\r\nTelefon: +41 27 966 00 00\r\nKurstyp: 1\r\nBeginn: 15.01.2027\r\n"
           "Gebdat: 01.02.2015\r\nPersonen: 2\r\nDauer: 5\r\n"
           "Bemerkung: Anfänger, möchte am Vormittag fahren\r\n";
}

// What a child needs to reach the mailbox.
struct Mailbox {
    std::string host, port, user, password;
};

// ---- the children ----

// The cycle's mailbox step, as its default tasks run it: connect, count, process, quit.
int OursChild(const fs::path& database, const Mailbox& box) {
    ov::bench::ImportDataModule data(database);
    ov::Tdm_data& dm = data.dm();
    dm.subject = kSubject;
    dm.saveFiles = false;
    ov::net::Pop3Settings settings;
    settings.host = box.host;
    settings.port = box.port;
    settings.tlsMode = ov::net::Pop3TlsMode::None;
    settings.user = box.user;
    settings.password = box.password;

    RunMeter meter;
    ov::net::Pop3Client pop(settings);
    pop.connect();
    const int n = pop.messageCount();
    const ov::TaskReport report = ov::mail::ProcessMailbox(dm, pop, n);
    meter.stop();
    if (!report.failures.empty()) {
        std::cerr << "ours: " << report.failures.front() << "\n";
    }
    dm.ConnectDB("ski");
    const auto stored = ov::db::SelectValue<std::int64_t>(
        dm.ib_db, "SELECT COUNT(*) FROM reservierung WHERE nname STARTING WITH 'Bench'", -1);
    dm.DisconnectDB();
    meter.report({static_cast<double>(stored)});
    return 0;
}

// libcurl over one connection, as a hand-written fetcher would use it: RETR and DELE of each
// message, deleted at the QUIT of the cleanup.
class Fetcher {
public:
    explicit Fetcher(const Mailbox& box)
        : curl_(curl_easy_init()), base_("pop3://" + box.host + ":" + box.port + "/") {
        CURL* c = curl_.get();
        curl_easy_setopt(c, CURLOPT_USERNAME, box.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, box.password.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ov::bench::appendBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &message_);
    }
    // Message n, deleted at the end of the session.
    const std::string& take(long n) {
        message_.clear();
        command(n, nullptr);
        command(n, "DELE");
        return message_;
    }

private:
    void command(long n, const char* custom) {
        CURL* c = curl_.get();
        const std::string url = base_ + std::to_string(n);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, custom);
        curl_easy_setopt(c, CURLOPT_NOBODY, custom != nullptr ? 1L : 0L);
        const CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK) {
            throw std::runtime_error(std::string("POP3: ") + curl_easy_strerror(rc));
        }
    }

    ov::bench::RawCurl curl_;
    std::string base_;
    std::string message_;
};

// The value after "label: " in a form mail's text.
std::string FormValue(const std::string& message, std::string_view label) {
    const auto at = message.find(label);
    if (at == std::string::npos) {
        throw std::runtime_error("no " + std::string(label) + " in a message");
    }
    const auto start = at + label.size();
    return message.substr(start, message.find("\r\n", start) - start);
}

// The form's reservation as a hand-written program would store it: the values it finds in
// the text, bound by type to one prepared INSERT into the school's reservation table.
constexpr const char* kRawReservationSql =
    "INSERT INTO reservierung (vname, nname, gebdat, adresse, plz, ort, email, telefon, "
    "kurstyp, datum, bemerkung, personen, dauer, verlaengerung, uebernommen) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)";
constexpr const char* kRawReservationLabels[] = {
    "Vorname: ", "Nachname: ", "Gebdat: ", "Adresse: ",   "PLZ: ",      "Ort: ",  "E-Mail: ",
    "Telefon: ", "Kurstyp: ",  "Beginn: ", "Bemerkung: ", "Personen: ", "Dauer: "};

void EncodeReservation(const std::string& message, const std::vector<ov::bench::RawSlot>& in,
                       unsigned char* msg, Firebird::IUtil* util) {
    if (in.size() != std::size(kRawReservationLabels)) {
        throw std::runtime_error("unexpected parameter layout of the reservation statement");
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        const ov::bench::RawSlot& s = in[i];
        const std::string value = FormValue(message, kRawReservationLabels[i]);
        ov::bench::store<ISC_SHORT>(msg + s.nullOffset, 0);
        unsigned char* p = msg + s.offset;
        switch (s.type) {
            case SQL_VARYING:
                ov::bench::putVarchar(p, s.length, value);
                break;
            case SQL_LONG:
                ov::bench::store<ISC_LONG>(p, static_cast<ISC_LONG>(std::stol(value)));
                break;
            case SQL_TYPE_DATE: {
                // dd.mm.yyyy
                const ov::db::Date d{std::stoi(value.substr(6, 4)), std::stoi(value.substr(3, 2)),
                                     std::stoi(value.substr(0, 2))};
                ov::bench::store<ISC_DATE>(p, ov::bench::encodeDate(util, d));
                break;
            }
            default:
                throw std::runtime_error("unexpected parameter type of the reservation statement");
        }
    }
}

// Each form's reservation row written by one prepared INSERT in a transaction of its own.
long RawReservations(const fs::path& database, Fetcher& fetch, long mails) {
    ov::bench::RawDb db(database.string());
    ov::bench::ThrowStatusWrapper* st = db.st();
    Firebird::ITransaction* tra = db.begin();
    Firebird::IStatement* stmt = db.att()->prepare(st, tra, 0, kRawReservationSql, 3,
                                                   Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    tra->commit(st);
    Firebird::IMessageMetadata* meta = stmt->getInputMetadata(st);
    const std::vector<ov::bench::RawSlot> in = ov::bench::describe(meta, st);
    std::vector<unsigned char> msg(meta->getMessageLength(st));
    for (long i = 0; i < mails; ++i) {
        EncodeReservation(fetch.take(i + 1), in, msg.data(), db.util());
        tra = db.begin();
        stmt->execute(st, tra, meta, msg.data(), nullptr, nullptr);
        tra->commit(st);
    }
    meta->release();
    stmt->free(st);
    return db.count("reservierung");
}

// Each form's name written by one prepared INSERT into a table of one index, the commit case
// of the other import benchmarks: what storing a row costs without the school's indexes.
long RawTableRows(const fs::path& database, Fetcher& fetch, long mails) {
    ov::bench::RawDb db(database.string());
    db.run(ov::bench::createTableSql("bench_commit"));
    ov::bench::rawWrite(
        db, ov::bench::writeSql("bench_commit", false, false), mails,
        [&](long i) {
            ov::bench::Row row = ov::bench::makeRow(static_cast<int>(i + 1), 0);
            row.name1 = FormValue(fetch.take(i + 1), "Nachname: ");
            return row;
        },
        true);
    return db.count("bench_commit");
}

int BaselineChild(const fs::path& database, const Mailbox& box, long mails, bool reservations) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    RunMeter meter;
    long rows = 0;
    {
        Fetcher fetch(box);
        rows = reservations ? RawReservations(database, fetch, mails)
                            : RawTableRows(database, fetch, mails);
    }
    meter.stop();
    curl_global_cleanup();
    meter.report({static_cast<double>(rows)});
    return 0;
}

int Child(int argc, char** argv) {
    // --child ours|reservation|table DATABASE HOST PORT USER PASSWORD MAILS
    if (argc != 9) {
        throw std::invalid_argument("--child needs a side, a database, the mailbox and mails");
    }
    const std::string side = argv[2];
    const fs::path database = argv[3];
    const Mailbox box{argv[4], argv[5], argv[6], argv[7]};
    const long mails = parseCount("mails", argv[8]);
    if (side == "ours") {
        return OursChild(database, box);
    }
    return BaselineChild(database, box, mails, side == "reservation");
}

// ---- the parent ----

struct Figures {
    ov::bench::SideFigures ours, reservation, table;
};

int Measure(ov::bench::RowCountOptions o) {
    if (o.rows == ov::bench::RowCountOptions{}.rows) {
        o.rows = 1000;
    }
    if (o.small == 0) {
        o.small = std::min(100L, o.rows);
    }
    ov::test::DovecotServer dovecot;
    ov::bench::SchoolDatabases databases(o.parent, "ov_bench_mailbox");
    const std::vector<long> counts = ov::bench::rowCounts(o);

    bool ok = true;
    std::vector<std::pair<long, Figures>> results;
    for (const long mails : counts) {
        SideRuns ours("ours"), reservation("reservation"), table("table");
        for (int rep = 0; rep < o.reps; ++rep) {
            for (SideRuns* side : {&ours, &reservation, &table}) {
                dovecot.clearMailbox();
                for (long i = 0; i < mails; ++i) {
                    dovecot.addMessage(FormMail(i));
                }
                const fs::path database = databases.fresh();
                const Run run =
                    parseRun(runChild({"--child", side->name(), database.string(),
                                       dovecot.plainHost(), std::to_string(dovecot.plainPort()),
                                       dovecot.user(), dovecot.password(), std::to_string(mails)}),
                             1);
                fs::remove(database);
                side->add(mails, rep, run);
                if (static_cast<long>(run.extra[0]) != mails) {
                    std::cerr << side->name() << ": " << run.extra[0] << " rows for " << mails
                              << " forms\n";
                    ok = false;
                }
                if (dovecot.storedMessageCount() != 0) {
                    std::cerr << side->name() << ": " << dovecot.storedMessageCount()
                              << " messages left in the mailbox\n";
                    ok = false;
                }
            }
        }
        results.push_back({mails, {ours.figures(), reservation.figures(), table.figures()}});
    }

    // The goal is judged against the reservation row; the table of one index shows what the
    // school's indexes on it cost.
    std::printf("%-8s %10s %14s %10s %8s %10s %12s %12s\n", "mails", "ours/s", "reservation/s",
                "table/s", "ratio", "ratio tbl", "ours peak", "base peak");
    for (const auto& [mails, f] : results) {
        const auto rate = [mails](const ov::bench::SideFigures& s) {
            return static_cast<double>(mails) / s.wall;
        };
        std::printf("%-8ld %10.1f %14.1f %10.1f %8.2f %10.2f %9ld kB %9ld kB\n", mails,
                    rate(f.ours), rate(f.reservation), rate(f.table),
                    rate(f.ours) / rate(f.reservation), rate(f.ours) / rate(f.table), f.ours.hwm,
                    f.reservation.hwm);
    }
    for (const auto& [mails, f] : results) {
        const auto ms = [mails](const ov::bench::SideFigures& s) {
            return 1000.0 * s.cpu / static_cast<double>(mails);
        };
        std::printf("CPU per form, %ld mails: ours %.3f ms, reservation %.3f ms, table %.3f ms\n",
                    mails, ms(f.ours), ms(f.reservation), ms(f.table));
    }
    if (results.size() == 2) {
        std::printf("peak memory of ours, %ld -> %ld mails: %+ld kB\n", results[0].first,
                    results[1].first, results[1].second.ours.hwm - results[0].second.ours.hwm);
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return ov::bench::rowCountMain(argc, argv, "ov_bench_mailbox", usage, Child, Measure);
}
