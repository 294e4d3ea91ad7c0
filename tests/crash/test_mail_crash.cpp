// Mailed reservation forms must survive the agent being killed at any moment: 200 form mails
// wait in a real Dovecot mailbox, "ov_import check" imports them as a child process, is killed
// with SIGKILL at a chosen point of its mailbox step, and then runs a whole cycle again on the
// same embedded database and mailbox. Each form names two course types, so that its two rows
// show whether it was taken whole. Afterwards every form is stored exactly once and the
// mailbox is empty; right after the kill every form is stored whole or not at all, and one
// that is not stored is still in the mailbox. The list of imported messages takes its ids 16 forms
// at a time, so a kill at "n lines in the list" often lands while the last ids are noted only in
// the database; the mail suite plays that moment exactly by removing the list.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "crash_site.h"
#include "mail/mailbox_import.h"
#include "net/dovecot_server.h"
#include "net/fake_server.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kForms = 200;
constexpr const char* kNamePrefix = "MCRASH-";
const std::multiset<std::string> kWhole{"1", "2"};  // the course types of every form

std::string FormName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d", kNamePrefix, i);
    return name;
}

std::string FormMail(int i) {
    return "From: web@skischule.example\r\nTo: buchung@skischule.example\r\n"
           "Subject: Reservierung Webformular\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "Vorname: Anna\r\nNachname: " +
           FormName(i) +
           "\r\nKurstyp: 1\r\nKurstyp1: 2\r\nBeginn: 15.01.2027\r\n"
           "Bemerkung: Formular " +
           std::to_string(i) + "\r\n";
}

// The mailbox and the probe server first: the site's INI names them, and they outlive the
// site's child.
struct ServersOfSite {
    test::DovecotServer dovecot;
    test::FakeServer probe{test::FakeServer::Scheme::Http};
};

std::string IniFor(ServersOfSite& s) {
    s.probe.reply("GET", "/probe", 200, "ok");
    const std::string probe = s.probe.url("/probe");
    return "[DEFAULT]\nimportResForm=1\nimportResFormImport=1\nsaveFiles=1\n[INTERNET]"
           "\nprobeUrl1=" +
           probe + "\nprobeUrl2=" + probe + "\nprobeUrl3=" + probe + "\n";
}

struct Site : ServersOfSite, test::CrashSite {
    Site() : CrashSite(IniFor(*this)) {
        {
            Tdm_data dm(data);
            dm.popserver = dovecot.plainHost();
            dm.port = std::to_string(dovecot.plainPort());
            dm.popSSL = 0;
            dm.account = dovecot.user();
            dm.pwd = dovecot.password();
            dm.subject = "Reservierung";
            dm.WriteIniFile();
        }
        for (int i = 0; i < kForms; ++i) {
            dovecot.addMessage(FormMail(i));
        }
    }

    // The forms whose import committed, as the agent remembers them.
    std::size_t remembered() const {
        std::ifstream in(data / mail::kImportedUidlFile);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            n += line.empty() ? 0 : 1;
        }
        return n;
    }

    // Polls until the agent remembers `n` committed forms; false on time-out or when the child
    // ended first.
    bool waitForRemembered(test::ChildProcess& child, std::size_t n) const {
        const auto longest = SteadyClock::now() + test::kCrashLongest;
        while (remembered() < n) {
            if (SteadyClock::now() > longest || !child.running()) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }

    // The course types stored for each form, by the form's name.
    std::map<std::string, std::multiset<std::string>> storedForms() const {
        db::Connection conn(db.params());
        db::Query q(conn);
        q.setSql("SELECT nname, kurstyp FROM reservierung WHERE nname STARTING WITH :prefix");
        q.set("prefix", std::string(kNamePrefix));
        std::map<std::string, std::multiset<std::string>> forms;
        for (q.open(); !q.eof(); q.next()) {
            forms[q.field(0u).asString()].insert(q.field(1u).asString());
        }
        return forms;
    }

    // The forms whose message is still in the mailbox.
    std::set<std::string> formsInMailbox() const {
        std::set<std::string> names;
        for (const std::string& message : dovecot.storedMessages()) {
            for (int i = 0; i < kForms; ++i) {
                if (message.find("Nachname: " + FormName(i) + "\r\n") != std::string::npos) {
                    names.insert(FormName(i));
                }
            }
        }
        return names;
    }
};

struct KillCase {
    const char* name;
    std::size_t committed;         // forms the agent remembers as committed
    std::uint64_t writeCalls = 0;  // then write calls to wait for (into the next forms)
};

class MailCrashTest : public testing::TestWithParam<KillCase> {};

TEST_P(MailCrashTest, TheNextCycleImportsEveryFormOnceAndEmptiesTheMailbox) {
    const KillCase& c = GetParam();
    Site site;

    bool endedBeforeKill = false;
    {
        auto child = site.startCycle();
        ASSERT_TRUE(site.waitForRemembered(*child, c.committed))
            << "the agent never got there: " << site.output(1) << site.dovecot.log();
        if (c.writeCalls > 0) {
            test::WaitForWriteCalls(*child, c.writeCalls, SteadyClock::now() + test::kCrashLongest);
        }
        endedBeforeKill = !child->running();
        child->kill();
    }

    // What the kill left: each form whole or absent, an absent one still in the mailbox.
    site.expectUndamaged();
    const auto killed = site.storedForms();
    const auto waiting = site.formsInMailbox();
    for (const auto& [name, courseTypes] : killed) {
        EXPECT_EQ(courseTypes, kWhole) << name << " after the kill";
    }
    for (int i = 0; i < kForms; ++i) {
        const std::string name = FormName(i);
        EXPECT_TRUE(killed.contains(name) || waiting.contains(name))
            << name << " is neither stored nor in the mailbox";
    }
    std::cout << "[ kill   ] " << c.name << (endedBeforeKill ? " (had already ended)" : "") << "; "
              << killed.size() << " of " << kForms << " forms stored, " << waiting.size()
              << " messages in the mailbox\n";

    site.runCycleToEnd();
    const auto after = site.storedForms();
    EXPECT_EQ(after.size(), static_cast<std::size_t>(kForms)) << site.output(site.runs);
    for (int i = 0; i < kForms; ++i) {
        const auto it = after.find(FormName(i));
        EXPECT_EQ(it == after.end() ? std::multiset<std::string>{} : it->second, kWhole)
            << FormName(i) << " stored once with both course types";
    }
    EXPECT_EQ(site.dovecot.storedMessageCount(), 0u) << "every form's message deleted";
    const fs::path errors = [&] {
        Tdm_data dm(site.data);
        return dm.GetAttachPath() / "errors";
    }();
    EXPECT_FALSE(fs::exists(errors) && !fs::is_empty(errors)) << "no form counted as failed";
    site.expectUndamaged();
}

INSTANTIATE_TEST_SUITE_P(KillPoints, MailCrashTest,
                         testing::Values(KillCase{"AfterFirstForm", 1},
                                         KillCase{"InsideAnEarlyForm", 3, 40},
                                         KillCase{"AfterHalfTheForms", kForms / 2},
                                         KillCase{"InsideALateForm", kForms - 20, 40},
                                         KillCase{"AfterTheLastFormBeforeQuit", kForms}),
                         test::CaseName{});

}  // namespace
}  // namespace ov
