// What the portal-link task costs as its status tables and their history grow, and what one
// of its runs costs against the least a program must do for the same messages.
//
//   ov_bench_plarvo [--rows N] [--small N] [--due N] [--reps N]
//
// Growth: on a school database with --small and with --rows status rows (half e-mail, half
// SMS, each with its history rows; the engine makes them itself), the task's two selections
// and its failure report are timed, each over the same live rows (a fixed number of due rows
// and of rows that failed five times), with the statements' plans. A statement bound by its
// indexes costs about the same at both sizes.
//
// Sending: one task run over --due e-mails to the loopback SMTP server of the mail tests and
// --due SMS to a fake WebSMS gateway, against libcurl sending the same messages to the same
// peers, each followed by one UPDATE of its status row. Timings are only reported, never
// checked; the run checks that both sides sent every message and marked every row.

#include <curl/curl.h>
#include <firebird/Interface.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/db/sql_parse.h"
#include "core/db/transaction.h"
#include "core/ini_secrets.h"
#include "core/setting_cipher.h"
#include "mail/smtp_server.h"
#include "messages/plarvo_token.h"
#include "net/fake_server.h"
#include "support/agent_fixture.h"

#include "bench_support.h"
#include "raw_baseline.h"
#include "raw_curl.h"

namespace {

using ov::bench::median;
using ov::messages::TPlarvoTokenCommType;
using SteadyClock = std::chrono::steady_clock;

const ov::LocalDateTime kNow{{2027, 1, 10}, {10, 0, 0, 0}};
// The live participants' and entries' ids begin above the history's and the demo's.
constexpr long kLive = 10000000;
constexpr int kLiveDue = 200;     // pending rows of courses to come, per channel
constexpr int kLiveFailing = 20;  // rows that failed five times and are not reported, per channel
constexpr const char* kPortal = "https://portal.skischule.example/t";
constexpr const char* kPassPhrase = "Bench";

struct Options {
    long rows = 1000000;
    long small = 10000;
    long due = 1000;
    int reps = 3;
    std::string only;  // "growth" or "sending"; empty: both
};

void usage(std::ostream& out) {
    out << "usage: ov_bench_plarvo [--rows N] [--small N] [--due N] [--reps N]\n"
           "  --rows   status rows of the large database (1000000)\n"
           "  --small  status rows of the small database (10000)\n"
           "  --due    e-mails and SMS of the sending run, each (1000)\n"
           "  --reps   runs of each statement and side; the median is reported (3)\n"
           "  --only   growth or sending: only that part\n";
}

double secondsOf(const std::function<void()>& f) {
    const auto start = SteadyClock::now();
    f();
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double medianOf(int reps, const std::function<void()>& prepare, const std::function<void()>& f) {
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        prepare();
        times.push_back(secondsOf(f));
    }
    return median(times);
}

// The engine's plan of `sql`, prepared on `conn`.
std::string planOf(ov::db::Connection& conn, const std::string& named) {
    const std::string sql = ov::db::parseNamedParameters(named).sql;
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::IStatus* status = master->getStatus();
    Firebird::ThrowStatusWrapper st(status);
    ov::db::Transaction tx(conn);
    std::string plan;
    try {
        Firebird::IStatement* stmt = conn.handle()->prepare(&st, tx.handle(), 0, sql.c_str(), 3, 0);
        const char* text = stmt->getPlan(&st, false);
        plan = text != nullptr ? text : "";
        stmt->free(&st);
    } catch (const Firebird::FbException& e) {
        char buf[512];
        master->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
        plan = std::string("(no plan: ") + buf + ")";
    }
    tx.rollback();
    status->dispose();
    for (auto pos = plan.find('\n'); pos != std::string::npos; pos = plan.find('\n', pos)) {
        plan.replace(pos, 1, " ");
    }
    return plan;
}

// ---------------------------------------------------------------------------------------
// The data. Participants 1 .. n/2 each have one past booking with a sent e-mail and a sent
// SMS; every 200th of them failed for good (five failures, reported), every 150th was never
// sent (a course type excluded later). The live rows are the same at every size.

void fillHistory(ov::test::AgentFixture& fx, long first, long last) {
    fx.exec("EXECUTE BLOCK AS DECLARE i INTEGER = " + std::to_string(first) +
            "; DECLARE tge INTEGER; DECLARE tgs INTEGER; "
            "DECLARE ok SMALLINT; BEGIN WHILE (i <= " +
            std::to_string(last) +
            ") DO BEGIN "
            "INSERT INTO teilnehmer (tn_id, nname, vname, email, tel_mobil, staatencode, werbung, "
            "guuid) VALUES (100000 + :i, 'N' || :i, 'V' || :i, 'p' || :i || '@school.test', "
            "'0664 ' || (1000000 + :i), 'AT', 0, GEN_UUID()); "
            "INSERT INTO journal (j_id, kurstyp, datum, storno, journal_typ, teilnehmer, von, "
            "invalid_rec) VALUES (100000 + :i, 1, DATEADD(-(MOD(:i, 2000) + 1) DAY TO DATE "
            "'2027-01-10'), 0, 0, 100000 + :i, DATEADD(-(MOD(:i, 2000) + 1) DAY TO DATE "
            "'2027-01-10'), 0); "
            "ok = IIF(MOD(:i, 200) = 0, 0, IIF(MOD(:i, 150) = 0, NULL, 1)); "
            "INSERT INTO teilnehmer_guuid_email (tn_id, id_journal, success, log_action, log_err) "
            "VALUES (100000 + :i, 100000 + :i, :ok, IIF(:ok IS NULL, 'PLACED', "
            "IIF(:ok = 0, 'FILELOG', 'SEND')), IIF(:ok = 0, 'mailbox full', NULL)) "
            "RETURNING tge_id INTO :tge; "
            "INSERT INTO teilnehmer_guuid_sms (tn_id, id_journal, success, log_action, log_err) "
            "VALUES (100000 + :i, 100000 + :i, :ok, IIF(:ok IS NULL, 'PLACED', "
            "IIF(:ok = 0, 'FILELOG', 'SEND')), IIF(:ok = 0, 'no such number', NULL)) "
            "RETURNING tgs_id INTO :tgs; "
            "IF (ok = 0) THEN BEGIN "
            "  INSERT INTO plarvo_log (comm_type, comm_id, log_action, log_err) "
            "  SELECT 0, :tge, 'SEND', 'mailbox full' FROM rdb$types ROWS 5; "
            "  INSERT INTO plarvo_log (comm_type, comm_id, log_action, log_err) "
            "  SELECT 1, :tgs, 'SEND', 'no such number' FROM rdb$types ROWS 5; "
            "END "
            "i = i + 1; END END");
}

void fillHistory(ov::test::AgentFixture& fx, long rows) {
    // In transactions of 50,000 participants, so that no undo log grows with the size.
    constexpr long kChunk = 50000;
    for (long first = 1; first <= rows / 2; first += kChunk) {
        fillHistory(fx, first, std::min(rows / 2, first + kChunk - 1));
    }
}

// Participants kLive + 1 .. kLive + `due` with a course to come and pending rows of both channels,
// and `failing` more whose rows failed five times and wait for the report.
void fillLive(ov::test::AgentFixture& fx, int due, int failing, bool withMobile) {
    fx.exec(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE id INTEGER; DECLARE k INTEGER; BEGIN "
        "WHILE (i <= " +
        std::to_string(due + failing) + ") DO BEGIN k = " + std::to_string(kLive) +
        " + i; "
        "INSERT INTO teilnehmer (tn_id, nname, vname, email, tel_mobil, staatencode, werbung, "
        "guuid) VALUES (:k, 'Nach' || :i, 'Vor' || :i, 'live' || :i || '@school.test', " +
        (withMobile ? std::string("'0664 ' || (2000000 + :i)") : std::string("NULL")) +
        ", 'AT', 0, GEN_UUID()); "
        "INSERT INTO journal (j_id, kurstyp, datum, storno, journal_typ, teilnehmer, von, "
        "invalid_rec) VALUES (:k, 1, DATE '2027-01-12', 0, 0, :k, DATE '2027-01-12', 0); "
        "IF (i <= " +
        std::to_string(due) +
        ") THEN BEGIN "
        "  INSERT INTO teilnehmer_guuid_email (tn_id, id_journal) VALUES (:k, :k); "
        "  INSERT INTO teilnehmer_guuid_sms (tn_id, id_journal) VALUES (:k, :k); "
        "END ELSE BEGIN "
        "  INSERT INTO teilnehmer_guuid_email (tn_id, id_journal, success, log_action, log_err) "
        "  VALUES (:k, :k, 0, 'SEND', 'mailbox full') RETURNING tge_id INTO :id; "
        "  INSERT INTO plarvo_log (comm_type, comm_id, log_action, log_err) "
        "  SELECT 0, :id, 'SEND', 'mailbox full' FROM rdb$types ROWS 4; "
        "  INSERT INTO teilnehmer_guuid_sms (tn_id, id_journal, success, log_action, log_err) "
        "  VALUES (:k, :k, 0, 'SEND', 'no such number') RETURNING tgs_id INTO :id; "
        "  INSERT INTO plarvo_log (comm_type, comm_id, log_action, log_err) "
        "  SELECT 1, :id, 'SEND', 'no such number' FROM rdb$types ROWS 4; "
        "END "
        "i = i + 1; END END");
}

// The portal address and an empty start: the demo's rows stay out of the measurement.
void prepareSchool(ov::test::AgentFixture& fx) {
    fx.exec("DELETE FROM teilnehmer_guuid_email");
    fx.exec("DELETE FROM teilnehmer_guuid_sms");
    fx.exec("DELETE FROM plarvo_log");
    fx.exec("DELETE FROM customer_portal");
    fx.exec(std::string("INSERT INTO customer_portal (id_company, domain) VALUES (1, '") + kPortal +
            "')");
}

// ---------------------------------------------------------------------------------------
// Growth

struct Growth {
    double dueSms = 0, dueEmail = 0, report = 0;
    std::size_t smsRows = 0, emailRows = 0;
    std::int64_t reported = 0;
    std::vector<std::string> plans;
};

Growth measureGrowth(long rows, int reps) {
    ov::test::AgentFixture fx(kNow);
    prepareSchool(fx);
    const double fill = secondsOf([&] {
        fillHistory(fx, rows);
        fillLive(fx, kLiveDue, kLiveFailing, true);
    });
    std::cerr << "  " << rows << " status rows made in " << std::fixed << std::setprecision(1)
              << fill << " s\n";
    // A school runs the index script on its filled database, where the engine measures each
    // new index; here the indexes came with the empty schema, so they are measured now.
    {
        std::vector<std::string> indexes;
        ov::db::Query q(*fx.check);
        q.setSql(
            "SELECT TRIM(rdb$index_name) FROM rdb$indices WHERE rdb$relation_name IN "
            "('JOURNAL', 'TEILNEHMER', 'TEILNEHMER_GUUID_EMAIL', 'TEILNEHMER_GUUID_SMS', "
            "'PLARVO_LOG')");
        for (q.open(); !q.eof(); q.next()) {
            indexes.push_back(q.field(0u).valueOr(""));
        }
        q.close();
        q.transaction().commit();
        for (const auto& index : indexes) {
            fx.exec("SET STATISTICS INDEX " + index);
        }
    }
    auto conn = fx.dm.CreateDefaultConnection();
    const ov::db::Date today = kNow.date;
    Growth g;
    g.dueSms = medianOf(
        reps, [] {},
        [&] {
            g.smsRows = ov::messages::SelectDue(*conn, TPlarvoTokenCommType::sms, 5, today).size();
        });
    g.dueEmail = medianOf(
        reps, [] {},
        [&] {
            g.emailRows =
                ov::messages::SelectDue(*conn, TPlarvoTokenCommType::email, 5, today).size();
        });
    // Each run reports the same rows: the marks of the run before are taken back first.
    const auto unmark = [&] {
        fx.exec(
            "DELETE FROM plarvo_log WHERE log_action = 'FILELOG' AND comm_id IN "
            "(SELECT tge_id FROM teilnehmer_guuid_email WHERE tn_id > " +
            std::to_string(kLive) + ") AND comm_type = 0");
        fx.exec(
            "DELETE FROM plarvo_log WHERE log_action = 'FILELOG' AND comm_id IN "
            "(SELECT tgs_id FROM teilnehmer_guuid_sms WHERE tn_id > " +
            std::to_string(kLive) + ") AND comm_type = 1");
        fx.exec("UPDATE teilnehmer_guuid_email SET log_action = 'SEND' WHERE tn_id > " +
                std::to_string(kLive) + " AND log_action = 'FILELOG'");
        fx.exec("UPDATE teilnehmer_guuid_sms SET log_action = 'SEND' WHERE tn_id > " +
                std::to_string(kLive) + " AND log_action = 'FILELOG'");
    };
    g.report = medianOf(reps, unmark, [&] {
        g.reported = ov::messages::LogRepeatedFailures(fx.dm, *conn, TPlarvoTokenCommType::email) +
                     ov::messages::LogRepeatedFailures(fx.dm, *conn, TPlarvoTokenCommType::sms);
    });
    for (const auto type : {TPlarvoTokenCommType::sms, TPlarvoTokenCommType::email}) {
        g.plans.push_back(planOf(*conn, ov::messages::SelectDueSql(type)));
    }
    g.plans.push_back(
        planOf(*conn, ov::messages::RepeatedFailuresSql(TPlarvoTokenCommType::email)));
    return g;
}

// ---------------------------------------------------------------------------------------
// Sending

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* source = static_cast<std::string_view*>(user);
    const std::size_t n = std::min(size * count, source->size());
    std::memcpy(buffer, source->data(), n);
    source->remove_prefix(n);
    return n;
}

void check(CURLcode rc, const char* what) {
    if (rc != CURLE_OK) {
        throw std::runtime_error(std::string(what) + ": " + curl_easy_strerror(rc));
    }
}

// One mail per session, as the task sends them: STARTTLS, login, one recipient.
void curlMail(const ov::test::SmtpTestServer& smtp, const std::string& to,
              const std::string& message) {
    const ov::bench::RawCurl handle(curl_easy_init());
    CURL* const c = handle.get();
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + to + ">").c_str());
    std::string_view body(message);
    const std::string url = "smtp://127.0.0.1:" + std::to_string(smtp.startTlsPort());
    const std::string ca = smtp.caFile().string();
    const std::string user = smtp.user(), password = smtp.password();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, "<school@skischule.test>");
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &body);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(rcpt);
    check(rc, "SMTP");
}

void curlPost(const std::string& url, const std::string& ca, const std::string& document) {
    const ov::bench::RawCurl handle(curl_easy_init());
    CURL* const c = handle.get();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, document.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ov::bench::appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    check(rc, "POST");
    if (answer.find("<Code>2000</Code>") == std::string::npos) {
        throw std::runtime_error("the gateway refused: " + answer);
    }
}

struct Sending {
    double ours = 0, baseline = 0;
};

void setting(ov::test::AgentFixture& fx, const std::string& section, const std::string& ident,
             const std::string& val) {
    ov::test::WriteSchoolSetting(*fx.check, section, ident, val);
}

Sending measureSending(long due, int reps) {
    ov::test::SmtpTestServer smtp;
    ov::test::FakeServer gateway;
    gateway.reply("POST", "/xml_interface/", 200,
                  "<Response><Code>2000</Code><TransferID>T1</TransferID></Response>", "text/xml");
    std::vector<double> ours, baseline;
    for (int rep = 0; rep < reps; ++rep) {
        ov::test::AgentFixture fx(kNow);
        fx.dm.caFile = smtp.caFile().string();
        prepareSchool(fx);
        setting(fx, "EMAIL", "mailServerSMTP", smtp.host());
        setting(fx, "EMAIL", "mailPortSMTP", std::to_string(smtp.startTlsPort()));
        setting(fx, "EMAIL", "mailTLS", "1");
        setting(fx, "EMAIL", "mailAuth", "1");
        setting(fx, "EMAIL", "mailUsr", smtp.user());
        setting(fx, "EMAIL", "mailPwdPlaintext", smtp.password());
        ov::WriteIniSecret(*fx.dm.defaultIni, *ov::FindIniSecret("SECURITY", "passPhrase"),
                           kPassPhrase);
        setting(fx, "SMS", "interfaceType", "1");
        setting(fx, "SMS", "BenutzerSMS", "info@school.test");
        setting(fx, "SMS", "KennwortSMS", ov::EncryptSetting("GatewayPw-9", kPassPhrase));
        setting(fx, "SMS", "urlWebSMSHttp_XML", gateway.url("/xml_interface/"));
        // Every participant gets both: the e-mail rows of the first `due`, the SMS rows of the
        // same participants.
        fillLive(fx, static_cast<int>(due), 0, true);

        const std::size_t mailsBefore = smtp.received().size();
        const std::size_t smsBefore = gateway.requestCount();
        ov::TaskReport report;
        ours.push_back(secondsOf([&] { report = ov::messages::CheckPlarvo(fx.dm); }));
        const auto sent = fx.count("teilnehmer_guuid_email", "success = 1") +
                          fx.count("teilnehmer_guuid_sms", "success = 1");
        if (smtp.received().size() - mailsBefore != static_cast<std::size_t>(due) ||
            gateway.requestCount() - smsBefore != static_cast<std::size_t>(due) ||
            sent != 2 * due) {
            throw std::runtime_error("the task did not send every message: " + report.outcome +
                                     (report.failures.empty() ? "" : " " + report.failures[0]));
        }

        // The same messages by hand, each followed by its status row's UPDATE.
        fx.exec("UPDATE teilnehmer_guuid_email SET success = NULL, log_action = 'PLACED'");
        fx.exec("UPDATE teilnehmer_guuid_sms SET success = NULL, log_action = 'PLACED'");
        const std::string mailText =
            std::string(smtp.received().back().data);  // the task's own last mail, as sent
        const std::string sms = gateway.lastRequest().body;
        ov::bench::RawDb raw(fx.db.file().string());
        const std::string ca = smtp.caFile().string();
        const std::string url = gateway.url("/xml_interface/");
        baseline.push_back(secondsOf([&] {
            for (long i = 1; i <= due; ++i) {
                curlPost(url, ca, sms);
                raw.run(
                    "UPDATE teilnehmer_guuid_sms SET success = 1, log_action = 'SEND' "
                    "WHERE tn_id = " +
                    std::to_string(kLive + i) + " AND id_journal = " + std::to_string(kLive + i));
            }
            for (long i = 1; i <= due; ++i) {
                curlMail(smtp, "live" + std::to_string(i) + "@school.test", mailText);
                raw.run(
                    "UPDATE teilnehmer_guuid_email SET success = 1, log_action = 'SEND' "
                    "WHERE tn_id = " +
                    std::to_string(kLive + i) + " AND id_journal = " + std::to_string(kLive + i));
            }
        }));
        if (raw.count("teilnehmer_guuid_email WHERE success = 1") != due ||
            raw.count("teilnehmer_guuid_sms WHERE success = 1") != due) {
            throw std::runtime_error("the baseline did not mark every row");
        }
    }
    return {median(ours), median(baseline)};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o;
        ov::bench::forEachOption(argc, argv, usage, [&o](std::string_view a, const char* v) {
            if (a == "--rows") {
                o.rows = ov::bench::parseCount(a, v);
            } else if (a == "--small") {
                o.small = ov::bench::parseCount(a, v);
            } else if (a == "--due") {
                o.due = ov::bench::parseCount(a, v);
            } else if (a == "--only" &&
                       (std::string_view(v) == "growth" || std::string_view(v) == "sending")) {
                o.only = v;
            } else if (a == "--reps") {
                o.reps = static_cast<int>(std::min(ov::bench::parseCount(a, v), 100L));
            } else {
                return false;
            }
            return true;
        });
        curl_global_init(CURL_GLOBAL_DEFAULT);

        if (o.only != "sending") {
            std::cout << "Growth of the task's statements (" << kLiveDue << " due and "
                      << kLiveFailing << " failing rows per channel at each size; median of "
                      << o.reps << ")\n";
            const Growth small = measureGrowth(o.small, o.reps);
            const Growth large = measureGrowth(o.rows, o.reps);
            if (small.smsRows != large.smsRows || small.emailRows != large.emailRows ||
                small.smsRows != static_cast<std::size_t>(kLiveDue) ||
                small.reported != large.reported || small.reported != 2 * kLiveFailing) {
                throw std::runtime_error("the two sizes selected different rows");
            }
            const auto line = [&](const char* what, double a, double b) {
                std::cout << "  " << std::left << std::setw(22) << what << std::right << std::fixed
                          << std::setprecision(4) << std::setw(10) << a << " s " << std::setw(10)
                          << b << " s   ratio " << std::setprecision(2) << b / a << "\n";
            };
            std::cout << "  statement              " << std::setw(8) << o.small << " rows "
                      << std::setw(8) << o.rows << " rows\n";
            line("due SMS", small.dueSms, large.dueSms);
            line("due e-mails", small.dueEmail, large.dueEmail);
            line("failure report", small.report, large.report);
            const char* names[] = {"due SMS", "due e-mails", "failure report (e-mail)"};
            for (std::size_t i = 0; i < large.plans.size(); ++i) {
                std::cout << "  plan of " << names[i] << ": " << large.plans[i] << "\n";
            }
        }
        if (o.only != "growth") {
            std::cout << "\nOne task run over " << o.due << " e-mails and " << o.due
                      << " SMS (median of " << o.reps << ")\n";
            const Sending s = measureSending(o.due, o.reps);
            std::cout << std::fixed << std::setprecision(3) << "  CheckPlarvo          " << s.ours
                      << " s\n  libcurl + UPDATE     " << s.baseline << " s\n  ratio baseline/ours "
                      << std::setprecision(2) << s.baseline / s.ours << "\n";
        }
        curl_global_cleanup();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_plarvo: " << e.what() << "\n";
        return 1;
    }
}
