// Script mails through a real Dovecot mailbox, run on the embedded school database: who may
// send them, the lines of a script, the files kept, cabinets made by gcab (good ones and
// hostile ones) and attachment names that try to leave the attachment folder.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/net/masking.h"
#include "core/net/pop3_client.h"
#include "mail/mailbox_import.h"
#include "mail/script_mail.h"
#include "net/dovecot_server.h"
#include "support/agent_fixture.h"
#include "support/child_process.h"

namespace ov::mail {
namespace {

namespace fs = std::filesystem;

// Runs script mails end to end. Each test puts raw mails into a shared Dovecot mailbox, runs one
// mailbox cycle through a POP3 client and ProcessMailbox on the agent fixture, then checks four
// things: the rows the scripts wrote to script_probe, the mails left on the server, the files in
// the attachment folder, and any shown message or to-do. The constructor clears the mailbox, sets
// the allowed senders and creates the probe table, and reset() clears that state again between the
// rows of a table-driven test. Cabinet tests make real cabinets with gcab, can rewrite the names
// stored in them, and skip when gcab is not on PATH.
const LocalDateTime kNow{{2024, 1, 10}, {9, 0, 0, 0}};
constexpr const char* kOffice = "buero@skischule.example";

// A function-local static, so one server serves every test in the process and starts on first use;
// tests clear its mailbox instead of restarting it.
test::DovecotServer& Dovecot() {
    static test::DovecotServer server;
    return server;
}

struct Attached {
    std::string name;
    std::string content;
};

// The From header takes `from` as given, even when it is empty, and the subject carries the
// script-mail marker. After a plain text part, each file becomes a base64 part whose name is set
// unchanged into both name and filename, which lets tests send names that hold paths.
std::string ScriptMailText(const std::string& from, const std::vector<Attached>& files) {
    std::string raw = "From: " + from +
                      "\r\nTo: agent@skischule.example\r\nSubject: mail_exp_ov_ski Update\r\n"
                      "Date: Mon, 15 Jan 2024 14:32:00 +0000\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n"
                      "--sep\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSkript anbei\r\n";
    for (const Attached& f : files) {
        const std::string encoded = net::base64Encode(f.content);
        raw += "--sep\r\nContent-Type: application/octet-stream; name=\"" + f.name +
               "\"\r\nContent-Disposition: attachment; filename=\"" + f.name +
               "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        // Base64 lines of at most 76 characters, each ended by CRLF.
        for (std::size_t i = 0; i < encoded.size(); i += 76) {
            raw += encoded.substr(i, 76) + "\r\n";
        }
    }
    return raw + "--sep--\r\n";
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& file, const std::string& content) {
    // The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(file, std::ios::binary) << content;
}

// Every file below `root`, relative to it.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_directory()) {
            out.insert(fs::relative(e.path(), root).string());
        }
    }
    return out;
}

// The files below `root` that are new since `before`, one per line; those in `inside` and in
// the data folder `logs` (the agent's logs) aside.
std::string AddedOutside(const fs::path& root, const std::set<std::string>& before,
                         const fs::path& inside, const fs::path& logs) {
    // The trailing slash keeps a sibling such as Attach2 from matching the prefix of Attach.
    const std::string folder = fs::relative(inside, root).string() + "/";
    const std::string logFolder = fs::relative(logs, root).string() + "/";
    std::string out;
    for (const std::string& f : Tree(root)) {
        if (!f.starts_with(folder) && !f.starts_with(logFolder) && !before.contains(f)) {
            out += f + "\n";
        }
    }
    return out;
}

// Text that does not shrink when compressed.
std::string Incompressible(std::size_t size) {
    std::string out(size, ' ');
    // A fixed seed makes the text the same on every run. Each character takes bits 16 and up of
    // the next value, mod 26, so only lower-case letters appear.
    std::uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return out;
}

std::set<std::string> Names(const std::vector<fs::path>& files) {
    std::set<std::string> out;
    for (const fs::path& f : files) {
        // Only the last part of each path is kept, so equal names from different folders count
        // once.
        out.insert(f.filename().string());
    }
    return out;
}

std::optional<fs::path> FindGcab() {
    // Tries each PATH entry in order and takes the first executable gcab. Without PATH only
    // /usr/bin is tried, and an empty entry yields a bare gcab checked against the working
    // directory.
    const char* path = std::getenv("PATH");
    std::string_view rest = path == nullptr ? "/usr/bin" : path;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / "gcab";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        // The last entry has no colon, so the rest becomes empty and the loop ends.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

// Declares `gcab` in the calling test body, so the test can use *gcab after it, and skips the test
// when none is found.
#define REQUIRE_GCAB()                                                                        \
    const std::optional<fs::path> gcab = FindGcab();                                          \
    if (!gcab) {                                                                              \
        GTEST_SKIP() << "gcab is not installed (scripts/setup installs it); cabinets cannot " \
                        "be made";                                                            \
    }

// A cabinet made by gcab from `files` (names without paths), MSZIP-compressed when asked.
// Each stored name is then replaced, byte for byte, by the name in `storedAs` at the same
// index (same length): gcab itself refuses to store names that leave the folder.
std::string MakeCabinet(const fs::path& gcab, const fs::path& work,
                        const std::vector<Attached>& files, bool compress,
                        const std::vector<std::string>& storedAs = {}) {
    // gcab gets the full paths of files written into `work`. `-c` creates the cabinet, `-n` stores
    // names without paths and `-z` compresses. The work folder is removed before any name is
    // patched, and a failed run leaves an empty cabinet, since ReadFile then returns an empty
    // string.
    fs::create_directories(work);
    std::vector<std::string> args{"-c", "-n"};
    if (compress) {
        args.push_back("-z");
    }
    args.push_back((work / "made.cab").string());
    for (const Attached& f : files) {
        WriteFile(work / f.name, f.content);
        args.push_back((work / f.name).string());
    }
    const test::RunResult made = test::RunToEnd(gcab, args, work, std::chrono::minutes(1));
    EXPECT_EQ(made.status, 0) << made.output;
    std::string cab = ReadFile(work / "made.cab");
    fs::remove_all(work);
    // Only the first match of the name plus its NUL is replaced, and the replacement has the same
    // length, so every offset in the cabinet stays valid: QQQQ.sql and ../x.sql both have 8 bytes.
    // More entries in storedAs than files makes at() throw.
    for (std::size_t i = 0; i < storedAs.size(); ++i) {
        const std::string& from = files.at(i).name;
        EXPECT_EQ(from.size(), storedAs[i].size()) << from;
        const std::size_t at = cab.find(from + '\0');
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            cab.replace(at, from.size(), storedAs[i]);
        }
    }
    return cab;
}

class ScriptMailTest : public ::testing::Test {
protected:
    // The allow list has blanks around its entries and mixed case, which the sender rows rely on.
    // The subject set here is the one the form mail in a later test carries.
    ScriptMailTest() {
        Dovecot().clearMailbox();
        fx.dm.subject = "Reservierung";
        fx.dm.scriptMailSenders = " chef@skischule.example , Buero@Skischule.Example";
        fx.exec("CREATE TABLE script_probe (n INTEGER)");
    }

    TaskReport cycle() {
        // Opens a fresh POP3 connection per cycle and asks it to handle every message the server
        // holds at that moment.
        net::Pop3Client pop(Dovecot().implicitTlsSettings<net::Pop3Settings>());
        pop.connect();
        return ProcessMailbox(fx.dm, pop, pop.messageCount());
    }

    // What the scripts wrote, committed.
    std::vector<int> probe() {
        // Reads through fx.check in order of n; each value comes back as text and goes through
        // std::stoi.
        db::Transaction tx(*fx.check);
        db::Query q(tx, "SELECT n FROM script_probe ORDER BY n");
        std::vector<int> out;
        for (q.open(); !q.eof(); q.next()) {
            out.push_back(std::stoi(q.field(0u).asString()));
        }
        return out;
    }
    void reset() {
        // Empties every piece of state a row can leave behind, so the rows of one table-driven
        // test do not see each other's rows, files, messages or mails.
        fx.exec("DELETE FROM script_probe");
        fx.exec("DELETE FROM todo");
        fs::remove_all(fx.dir.path() / "Attach");
        fx.sink.clear();
        Dovecot().clearMailbox();
    }
    bool shown(const std::string& text) const {
        for (const auto& m : fx.sink.messages()) {
            // Only messages shown with a 5000 ms close time and exactly this text count.
            if (m.text == text && m.closeMs == 5000) {
                return true;
            }
        }
        return false;
    }
    fs::path attach() const { return fx.dm.GetAttachPath(); }

    // Built before the constructor body runs, so the constructor can already set fx.dm.
    test::AgentFixture fx{kNow, "data"};
};

// The second line fails on a missing table and the third is empty. A result of {1, 3} shows that
// each line commits on its own and that the empty line adds no row.
const std::string kScript =
    "INSERT INTO script_probe VALUES (1)\r\n"
    "INSERT INTO no_such_table VALUES (2)\r\n"
    "\r\n"
    "INSERT INTO script_probe VALUES (3)\r\n";

TEST_F(ScriptMailTest, AnAllowedSenderRunsEveryLineOnItsOwnAndTheFilesGoAsSaveFilesSays) {
    struct Case {
        const char* name;
        std::string from;
        std::string attachment;
        bool saveFiles;
        std::set<std::string> kept;  // in the attachment folder afterwards
    };
    // A display name with non-ASCII and an upper-case address still match the allow list. A .sql
    // is kept only with saveFiles on. A .csv, whatever the case of its extension, is run but never
    // kept.
    const std::vector<Case> cases{
        {"a .sql, saveFiles off", "B\xC3\xBCro <BUERO@skischule.example>", "update.sql", false, {}},
        {"a .sql, saveFiles on", "chef@skischule.example", "update.sql", true, {"update.sql"}},
        {"a .csv, saveFiles on", kOffice, "data.CSV", true, {}},
        {"a .csv, saveFiles off", kOffice, "data.csv", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fx.dm.saveFiles = c.saveFiles;
        Dovecot().addMessage(ScriptMailText(c.from, {{c.attachment, kScript}}));

        const TaskReport r = cycle();
        EXPECT_EQ(r.counts.at("scriptMailsRun"), 1) << (r.failures.empty() ? "" : r.failures[0]);
        EXPECT_EQ(probe(), (std::vector<int>{1, 3})) << "the failing line is rolled back alone";
        EXPECT_EQ(Dovecot().storedMessageCount(), 0u);
        EXPECT_EQ(Names(test::FilesIn(attach())), c.kept);
        EXPECT_FALSE(fs::exists(attach() / "errors"));
        EXPECT_EQ(fx.count("todo"), 0);
        EXPECT_FALSE(fx.dm.ib_db.connected()) << "the main connection is closed after the step";
    }
}

TEST_F(ScriptMailTest, AScriptRunsOnceAndTheMailboxGoesOnAfterIt) {
    Dovecot().addMessage(
        ScriptMailText(kOffice, {{"a.sql", "INSERT INTO script_probe VALUES (1)"},
                                 {"b.sql", "INSERT INTO script_probe VALUES (2)"}}));
    // A form mail after the script mail shows that the same cycle goes on to other mails.
    Dovecot().addMessage(
        "From: web@skischule.example\r\nSubject: Reservierung\r\n"
        "Date: Mon, 15 Jan 2024 14:32:00 +0000\r\n\r\nNachname: A\r\nKurstyp: 1\r\n"
        "Beginn: 15.01.2024\r\n");

    const TaskReport r = cycle();
    EXPECT_EQ(r.counts.at("scriptMailsRun"), 1);
    EXPECT_EQ(r.counts.at("formsImported"), 1) << "the form after the script still reaches the "
                                                  "database";
    EXPECT_EQ(probe(), (std::vector<int>{1, 2}));
    EXPECT_EQ(Dovecot().storedMessageCount(), 0u);

    // The mailbox is empty after the first cycle, so a second cycle must add no rows.
    cycle();
    EXPECT_EQ(probe(), (std::vector<int>{1, 2}));
}

// A script's lines commit one by one, so a script mail is noted as handled before it runs: one
// that cannot be noted is not run, or every cycle would run it again.
TEST_F(ScriptMailTest, AScriptThatCannotBeNotedAsHandledIsNotRun) {
    // Where the note goes, a link into a folder that does not exist: it reads as empty and
    // takes nothing.
    const fs::path note = fx.dm.dataFolder() / kImportedUidlFile;
    // The data folder must exist before the link can be made in it.
    fs::create_directories(fx.dm.dataFolder());
    fs::create_symlink(fx.dm.dataFolder() / "missing" / kImportedUidlFile, note);
    const std::string raw =
        ScriptMailText(kOffice, {{"update.sql", "INSERT INTO script_probe VALUES (1)"}});
    Dovecot().addMessage(raw);

    // Both cycles throw, so nothing runs and the mail stays on the server.
    for (int cycles = 0; cycles < 2; ++cycles) {
        EXPECT_THROW(cycle(), std::exception);
    }
    EXPECT_TRUE(probe().empty());
    EXPECT_EQ(Dovecot().storedMessages(), std::vector<std::string>{raw});

    // Removing the link lets the note be written. The first cycle then runs the script, and the
    // second shows it is not run again.
    fs::remove_all(note);
    cycle();
    cycle();
    EXPECT_EQ(probe(), std::vector<int>{1});
    EXPECT_EQ(Dovecot().storedMessageCount(), 0u);
}

TEST_F(ScriptMailTest, AScriptMailFromAnyoneElseIsNotRunButKeptInErrorsWithATodo) {
    struct Case {
        const char* name;
        std::string allowList;
        std::string from;
        std::string named;  // in the to-do
    };
    // An empty list, or one of only blanks and commas, admits no one. An allowed address in the
    // display name, a longer address that begins with it and a second sender are all refused. The
    // to-do names the address that was not allowed, or kein Absender when there is no From header.
    const std::vector<Case> cases{
        {"a sender not on the list", kOffice, "web@skischule.example", "web@skischule.example"},
        {"an empty list", "", kOffice, kOffice},
        {"only blanks and commas", " , ", kOffice, kOffice},
        {"the allowed address as display name", kOffice,
         "\"buero@skischule.example\" <mallory@evil.example>", "mallory@evil.example"},
        {"a longer address", kOffice, "buero@skischule.example.evil.example",
         "buero@skischule.example.evil.example"},
        {"two senders", kOffice, "buero@skischule.example, mallory@evil.example",
         "mallory@evil.example"},
        {"no sender at all", kOffice, "", "kein Absender"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fx.dm.scriptMailSenders = c.allowList;
        fx.dm.saveFiles = true;
        std::string raw = ScriptMailText(c.from, {{"update.sql", kScript}});
        // ScriptMailText writes the From line first; cutting up to its CRLF removes that header
        // entirely.
        if (c.from.empty()) {
            raw = raw.substr(raw.find("\r\n") + 2);
        }
        Dovecot().addMessage(raw);

        const TaskReport r = cycle();
        EXPECT_EQ(r.counts.at("scriptMailsRefused"), 1);
        EXPECT_EQ(r.counts.at("scriptMailsRun"), 0);
        EXPECT_TRUE(probe().empty());
        EXPECT_EQ(Dovecot().storedMessageCount(), 0u) << "a refused script mail is deleted";
        EXPECT_FALSE(fs::exists(attach() / "update.sql")) << "its attachment is not even saved";
        const auto errors = test::FilesIn(attach() / "errors");
        ASSERT_EQ(errors.size(), 1u);
        // The errors folder holds the raw mail byte for byte, and one to-do names both that file
        // and the sender.
        EXPECT_EQ(ReadFile(errors[0]), raw);
        EXPECT_EQ(fx.count("todo", "beschreibung CONTAINING '" + errors[0].filename().string() +
                                       "' AND beschreibung CONTAINING '" + c.named + "'"),
                  1);
    }
}

TEST_F(ScriptMailTest, AttachmentNamesKeepOnlyTheirLastPart) {
    fx.dm.saveFiles = true;
    const std::set<std::string> before = Tree(fx.dir.path());
    // These names climb up, are absolute under the test folder, hold subfolders, or are only a
    // parent reference.
    Dovecot().addMessage(ScriptMailText(
        kOffice,
        {{"../../escape.sql", "INSERT INTO script_probe VALUES (1)"},
         {(fx.dir.path() / "absolute.sql").string(), "INSERT INTO script_probe VALUES (2)"},
         {"sub/dir/inner.sql", "INSERT INTO script_probe VALUES (3)"},
         {"..", "INSERT INTO script_probe VALUES (4)"}}));

    const TaskReport r = cycle();
    EXPECT_EQ(r.counts.at("scriptMailsRun"), 1);
    EXPECT_EQ(probe(), (std::vector<int>{1, 2, 3})) << "a name with nothing left is passed over";
    EXPECT_EQ(Names(test::FilesIn(attach())),
              (std::set<std::string>{"escape.sql", "absolute.sql", "inner.sql"}));
    // Nothing may land outside the attachment folder and the data folder, compared with the
    // snapshot taken before the mail was handled.
    EXPECT_EQ(AddedOutside(fx.dir.path(), before, attach(), fx.dm.dataFolder()), "");
}

TEST_F(ScriptMailTest, ACabinetWithOneScriptIsUnpackedAndRun) {
    REQUIRE_GCAB();
    struct Case {
        const char* name;
        std::string inside;
        bool compress;
        bool saveFiles;
        std::set<std::string> kept;
    };
    // With saveFiles on, the cabinet is kept beside its unpacked .sql. A .csv inside is run, yet
    // only the cabinet stays. With saveFiles off, nothing stays.
    const std::vector<Case> cases{
        {"stored, saveFiles off", "update.sql", false, false, {}},
        {"MSZIP, saveFiles on", "update.sql", true, true, {"update.cab", "update.sql"}},
        {"a .csv inside, saveFiles on", "data.csv", true, true, {"update.cab"}},
        {"a .csv inside, saveFiles off", "data.csv", true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fx.dm.saveFiles = c.saveFiles;
        const std::string cab =
            MakeCabinet(*gcab, fx.dir.path() / "work", {{c.inside, kScript}}, c.compress);
        Dovecot().addMessage(ScriptMailText(kOffice, {{"update.cab", cab}}));

        const TaskReport r = cycle();
        EXPECT_EQ(r.counts.at("scriptMailsRun"), 1);
        EXPECT_EQ(probe(), (std::vector<int>{1, 3}));
        EXPECT_EQ(Dovecot().storedMessageCount(), 0u);
        EXPECT_EQ(Names(test::FilesIn(attach())), c.kept);
    }
}

TEST_F(ScriptMailTest, AHostileOrBrokenCabinetIsRefusedAndWritesNothingOutsideTheFolder) {
    REQUIRE_GCAB();
    const std::string outsideName = (fx.dir.path() / "outside.sql").string();
    const std::string sql = "INSERT INTO script_probe VALUES (1)\r\n";
    struct Case {
        const char* name;
        std::vector<Attached> files;
        std::vector<std::string> storedAs;
        std::uint64_t limit;
        bool cut;  // the second half of the cabinet lost
        std::string shown;
    };
    // 5000 random letters, so compression cannot bring the entry under the 1000-byte limit of its
    // row.
    const std::string big = Incompressible(5000);
    // Each stored name has the length of its placeholder, as MakeCabinet requires: QQQQ.sql and
    // ../x.sql have 8 bytes, and QQ and .. have 2. The absolute row pads its placeholder to the
    // length of outsideName, taking 4 off for .sql.
    const std::vector<Case> cases{
        {"a parent folder", {{"QQQQ.sql", sql}}, {"../x.sql"}, 1 << 20, false, kCabinetFailed},
        {"two parent folders, backslashes",
         {{"QQQQQQQ.sql", sql}},
         {"..\\..\\x.sql"},
         1 << 20,
         false,
         kCabinetFailed},
        {"a subfolder", {{"QQQQQ.sql", sql}}, {"sub/x.sql"}, 1 << 20, false, kCabinetFailed},
        {"an absolute name",
         {{std::string(outsideName.size() - 4, 'Q') + ".sql", sql}},
         {outsideName},
         1 << 20,
         false,
         kCabinetFailed},
        {"a drive", {{"QQQQ.sql", sql}}, {"C:\\x.sql"}, 1 << 20, false, kCabinetFailed},
        {"dot dot alone", {{"QQ", sql}}, {".."}, 1 << 20, false, kCabinetFailed},
        {"the cabinet's own name",
         {{"QQQQQQ.sql", sql}},
         {"update.cab"},
         1 << 20,
         false,
         kCabinetFailed},
        {"larger than the limit", {{"big.sql", big}}, {}, 1000, false, kCabinetFailed},
        {"cut off in its data", {{"update.sql", big}}, {}, 1 << 20, true, kCabinetFailed},
        {"two files", {{"a.sql", sql}, {"b.sql", sql}}, {}, 1 << 20, false, kCabinetSeveralFiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fx.dm.maxCabinetEntrySize = c.limit;
        std::string cab = MakeCabinet(*gcab, fx.dir.path() / "work", c.files, true, c.storedAs);
        if (c.cut) {
            cab.resize(cab.size() / 2);
        }
        const std::string raw = ScriptMailText(kOffice, {{"update.cab", cab}});
        Dovecot().addMessage(raw);
        // Taken after MakeCabinet has removed its work folder and before the cycle, so only what
        // the cycle writes counts.
        const std::set<std::string> before = Tree(fx.dir.path());

        const TaskReport r = cycle();
        EXPECT_TRUE(shown(c.shown));
        // A refused cabinet counts as left, not run.
        EXPECT_EQ(r.counts.at("scriptMailsLeft"), 1);
        EXPECT_TRUE(probe().empty());
        EXPECT_EQ(Dovecot().storedMessages(), std::vector<std::string>{raw})
            << "the mail stays for the office to see";
        EXPECT_EQ(Names(test::FilesIn(attach())), std::set<std::string>{"update.cab"})
            << "nothing unpacked, no half-written file";
        EXPECT_EQ(AddedOutside(fx.dir.path(), before, attach(), fx.dm.dataFolder()), "");
    }
}

TEST_F(ScriptMailTest, AnAttachmentThatCannotBeReplacedLeavesTheMailboxStep) {
    // A folder where the attachment is to go: it can neither be deleted nor written.
    fs::create_directories(attach() / "update.sql" / "inner");
    const std::string raw = ScriptMailText(kOffice, {{"update.sql", kScript}});
    Dovecot().addMessage(raw);

    // The failure ends the whole mailbox step with an exception: the file error is shown, no line
    // runs and the mail stays on the server.
    EXPECT_THROW(cycle(), std::exception);
    EXPECT_TRUE(shown(kFileIoError));
    EXPECT_TRUE(probe().empty());
    EXPECT_EQ(Dovecot().storedMessages(), std::vector<std::string>{raw});
}

}  // namespace
}  // namespace ov::mail
