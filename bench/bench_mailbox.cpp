// The mailbox step of the cycle (POP3 session, the imported-message memory, reading each
// message with GMime, the form's reservations committed per message, the deletions at QUIT)
// on form mails in a private Dovecot mailbox on loopback, against a baseline measured in the
// same run: libcurl fetching the same messages over POP3 (RETR, DELE, one connection) plus
// one raw prepared INSERT per form, committed per form (raw_baseline.h, the commit case of
// the other import benchmarks).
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

struct CurlFree {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};

std::size_t Append(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// libcurl over one connection: RETR and DELE of every message (deleted at the QUIT of the
// cleanup), each form's row written by one prepared INSERT in a transaction of its own.
int BaselineChild(const fs::path& database, const Mailbox& box, long mails) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    RunMeter meter;
    long rows = 0;
    {
        std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
        CURL* c = curl.get();
        const std::string base = "pop3://" + box.host + ":" + box.port + "/";
        curl_easy_setopt(c, CURLOPT_USERNAME, box.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, box.password.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
        std::string message;
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &message);
        const auto command = [&](long n, const char* custom) {
            const std::string url = base + std::to_string(n);
            curl_easy_setopt(c, CURLOPT_URL, url.c_str());
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, custom);
            curl_easy_setopt(c, CURLOPT_NOBODY, custom != nullptr ? 1L : 0L);
            const CURLcode rc = curl_easy_perform(c);
            if (rc != CURLE_OK) {
                throw std::runtime_error(std::string("POP3: ") + curl_easy_strerror(rc));
            }
        };

        ov::bench::RawDb db(database.string());
        db.run(ov::bench::createTableSql("bench_commit"));
        ov::bench::rawWrite(
            db, ov::bench::writeSql("bench_commit", false, false), mails,
            [&](long i) {
                message.clear();
                command(i + 1, nullptr);
                command(i + 1, "DELE");
                ov::bench::Row row = ov::bench::makeRow(static_cast<int>(i + 1), 0);
                const auto name = message.find("Nachname: ");
                if (name == std::string::npos) {
                    throw std::runtime_error("no form in message " + std::to_string(i + 1));
                }
                const auto end = message.find("\r\n", name);
                row.name1 = message.substr(name + 10, end - name - 10);
                return row;
            },
            true);
        rows = db.count("bench_commit");
    }
    meter.stop();
    curl_global_cleanup();
    meter.report({static_cast<double>(rows)});
    return 0;
}

int Child(int argc, char** argv) {
    // --child ours|baseline DATABASE HOST PORT USER PASSWORD MAILS
    if (argc != 9) {
        throw std::invalid_argument("--child needs a side, a database, the mailbox and mails");
    }
    const std::string side = argv[2];
    const fs::path database = argv[3];
    const Mailbox box{argv[4], argv[5], argv[6], argv[7]};
    const long mails = parseCount("mails", argv[8]);
    return side == "ours" ? OursChild(database, box) : BaselineChild(database, box, mails);
}

// ---- the parent ----

struct Figures {
    ov::bench::SideFigures ours, baseline;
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
        SideRuns ours("ours"), baseline("baseline");
        for (int rep = 0; rep < o.reps; ++rep) {
            for (const char* side : {"ours", "baseline"}) {
                dovecot.clearMailbox();
                for (long i = 0; i < mails; ++i) {
                    dovecot.addMessage(FormMail(i));
                }
                const fs::path database = databases.fresh();
                const Run run =
                    parseRun(runChild({"--child", side, database.string(), dovecot.plainHost(),
                                       std::to_string(dovecot.plainPort()), dovecot.user(),
                                       dovecot.password(), std::to_string(mails)}),
                             1);
                fs::remove(database);
                (std::string_view(side) == "ours" ? ours : baseline).add(mails, rep, run);
                if (static_cast<long>(run.extra[0]) != mails) {
                    std::cerr << side << ": " << run.extra[0] << " rows for " << mails
                              << " forms\n";
                    ok = false;
                }
                if (dovecot.storedMessageCount() != 0) {
                    std::cerr << side << ": " << dovecot.storedMessageCount()
                              << " messages left in the mailbox\n";
                    ok = false;
                }
            }
        }
        results.push_back({mails, {ours.figures(), baseline.figures()}});
    }

    std::printf("%-8s %12s %12s %8s %12s %12s\n", "mails", "ours/s", "baseline/s", "ratio",
                "ours peak", "base peak");
    for (const auto& [mails, f] : results) {
        const double oursRate = static_cast<double>(mails) / f.ours.wall;
        const double baseRate = static_cast<double>(mails) / f.baseline.wall;
        std::printf("%-8ld %12.1f %12.1f %8.2f %9ld kB %9ld kB\n", mails, oursRate, baseRate,
                    oursRate / baseRate, f.ours.hwm, f.baseline.hwm);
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
