// The mailbox step: form mails delivered into a real Dovecot mailbox, imported into the
// embedded school database over the cycle's POP3 session; the copies, the to-dos, the
// messages left alone, a connection that breaks mid-message and the stored copies read back
// ("Kontakt-INF").

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/net/pop3_client.h"
#include "core/stop.h"
#include "mail/imported_uidls.h"
#include "mail/mailbox_import.h"
#include "net/dovecot_server.h"
#include "support/agent_fixture.h"
#include "support/temp_dir.h"

namespace ov::mail {
namespace {

namespace fs = std::filesystem;

// With this "now", "Beginn: morgen" becomes 2024-01-11 in the expected rows.
const LocalDateTime kNow{{2024, 1, 10}, {9, 0, 0, 0}};

// One Dovecot server per test process, started on first use as a function-local static; each test
// empties its mailbox in the fixture constructor.
test::DovecotServer& Dovecot() {
    static test::DovecotServer server;
    return server;
}

// Builds a raw CRLF message and adds a final CRLF to a body that lacks one. Its Date of 15 Jan
// 2024 14:32:00 is the "_20240115_143200" that a stored copy's name is expected to carry.
std::string Mail(const std::string& subject, const std::string& body,
                 const std::string& contentType = "text/plain; charset=utf-8") {
    return "From: web@skischule.example\r\nTo: buchung@skischule.example\r\nSubject: " + subject +
           "\r\nDate: Mon, 15 Jan 2024 14:32:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: " +
           contentType + "\r\n\r\n" + body + (body.ends_with("\r\n") ? "" : "\r\n");
}

// The same form in a plain part and an HTML part; both text parts are read, which is why this case
// expects two equal rows.
std::string Alternative(const std::string& plain, const std::string& html) {
    return Mail("Reservierung",
                "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + plain +
                    "\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html +
                    "\r\n--b--\r\n",
                "multipart/alternative; boundary=b");
}

// A form below more multipart levels than a mail program writes.
std::string NestedTooDeep() {
    // Each of the 80 levels opens the next boundary, so the form text sits 80 multipart levels
    // deep, with no closing boundaries.
    std::string body;
    for (int level = 1; level <= 80; ++level) {
        body += "--b" + std::to_string(level - 1) +
                "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(level) +
                "\r\n\r\n";
    }
    return Mail("Reservierung", body + "Kurstyp: 1\r\nBeginn: 15.01.2024\r\n",
                "multipart/mixed; boundary=b0");
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MailboxImportTest : public ::testing::Test {
protected:
    // Each test starts with an empty mailbox and with "Reservierung" as the form subject.
    MailboxImportTest() {
        Dovecot().clearMailbox();
        fx.dm.subject = "Reservierung";
    }

    net::Pop3Settings settings() const {
        return Dovecot().implicitTlsSettings<net::Pop3Settings>();
    }
    // The cycle's mailbox step.
    TaskReport cycle(net::Pop3Settings s) {
        net::Pop3Client pop(std::move(s));
        pop.connect();
        return ProcessMailbox(fx.dm, pop, pop.messageCount());
    }
    TaskReport cycle() { return cycle(settings()); }

    // "kurstyp|datum|nname|bemerkung|personen|dauer" of every reservation, in order.
    std::vector<std::string> rows() {
        // Each column is joined with "|", and NULL shows as "-". Every row is also checked to be
        // not yet taken over (uebernommen 0).
        db::Transaction tx(*fx.check);
        db::Query q(tx,
                    "SELECT kurstyp, datum, nname, bemerkung, personen, dauer, uebernommen "
                    "FROM reservierung ORDER BY res_id");
        std::vector<std::string> out;
        for (q.open(); !q.eof(); q.next()) {
            std::string row;
            for (unsigned i = 0; i < 6; ++i) {
                row += (i ? "|" : "") + q.field(i).valueOr("-");
            }
            EXPECT_EQ(q.field(6u).asString(), "0");
            out.push_back(row);
        }
        return out;
    }
    fs::path attach() const { return fx.dm.GetAttachPath(); }

    // The fixture runs at kNow and keeps its data in the "data" folder.
    test::AgentFixture fx{kNow, "data"};
};

TEST_F(MailboxImportTest, EachFormBecomesItsReservationsOrACopyInErrorsWithATodo) {
    struct Case {
        const char* name;
        std::string raw;
        std::vector<std::string> rows;  // empty: the form is refused
    };
    // Notable cases: Latin-1 bodies and encoded subjects come out as UTF-8, a long body after the
    // header is still read whole, and a form whose second course type is unknown loses its first
    // row too, since the form is refused as a whole.
    const std::vector<Case> cases{
        {"label form, two course types",
         Mail("Reservierung",
              "Vorname: Anna\r\nNachname: Huber\r\nKurstyp: 1\r\n"
              "Kurstyp1: Privatstunde\r\nBeginn: 15.01.2024\r\n"),
         {"1|2024-01-15|Huber|-|0|1", "2|2024-01-15|Huber|-|0|1"}},
        {"JSON form, name and English name, numbers",
         Mail("Neue Reservierung",
              R"({"nachname": "Gruber", "kurstyp": "Group ski course", "datum": "01/15/2024",
                  "personen": 2, "dauer": 3})"),
         {"1|2024-01-15|Gruber|-|2|3"}},
        {"multipart/alternative: each text part on its own",
         Alternative("Nachname: Huber\r\nKurstyp: 3\r\nBeginn: 15.01.2024",
                     "<p>\r\nNachname: Huber\r\nKurstyp: 3\r\nBeginn: 15.01.2024\r\n</p>"),
         {"3|2024-01-15|Huber|-|0|1", "3|2024-01-15|Huber|-|0|1"}},
        {"8-bit subject, Latin-1 body",
         Mail("Reservierung f\xC3\xBCr M\xC3\xBCller",
              "Nachname: M\xFCller\r\nKurstyp: 1\r\nBeginn: 15.01.2024\r\n",
              "text/plain; charset=iso-8859-1"),
         {"1|2024-01-15|M\xC3\xBCller|-|0|1"}},
        {"encoded words in the subject and quoted-printable",
         Mail("=?iso-8859-1?Q?Reservierung_f=FCr?= =?utf-8?B?SsO2cmc=?=",
              "Nachname: J=C3=B6rg\r\nKurstyp: 1\r\nBeginn: 15.01.2024\r\n",
              "text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable"),
         {"1|2024-01-15|J\xC3\xB6rg|-|0|1"}},
        {"Beginn: morgen is tomorrow, an invalid date too",
         Mail("Reservierung",
              "Nachname: A\r\nKurstyp: 1\r\nBeginn: morgen\r\n"
              "Gebdat: 31.02.1990\r\nKurstyp1: 2\r\n"),
         {"1|2024-01-11|A|-|0|1", "2|2024-01-11|A|-|0|1"}},
        {"a remark with apostrophes and colons",
         Mail("Reservierung",
              "Nachname: A\r\nKurstyp: 1\r\nBeginn: 15.01.2024\r\n"
              "Bemerkung: Anna's Kurs: ab 10:30\r\n"),
         {"1|2024-01-15|A|Annas Kurs ab 1030|0|1"}},
        {"a form of many lines, fetched after its header",
         Mail("Reservierung", "Nachname: A\r\nKurstyp: 1\r\nBeginn: 15.01.2024\r\n" +
                                  std::string(40'000, 'x') + "\r\n"),
         {"1|2024-01-15|A|-|0|1"}},
        {"no course type", Mail("Reservierung", "Nachname: A\r\nBeginn: 15.01.2024\r\n"), {}},
        {"no date", Mail("Reservierung", "Nachname: A\r\nKurstyp: 1\r\n"), {}},
        {"Beginn: -", Mail("Reservierung", "Nachname: A\r\nKurstyp: 1\r\nBeginn: -\r\n"), {}},
        {"JSON that is not an object", Mail("Reservierung", R"(["kurstyp", 1])"), {}},
        {"an unknown course type name",
         Mail("Reservierung", "Nachname: A\r\nKurstyp: Heliskiing\r\nBeginn: 15.01.2024\r\n"),
         {}},
        {"a second row refused takes the first back",
         Mail("Reservierung",
              "Nachname: A\r\nKurstyp: 1\r\nKurstyp1: Heliskiing\r\nBeginn: 15.01.2024\r\n"),
         {}},
        {"a multipart with no text part",
         Mail("Reservierung",
              "--b\r\nContent-Type: application/octet-stream\r\n"
              "Content-Disposition: attachment; filename=form.bin\r\n\r\nAAAA\r\n--b--\r\n",
              "multipart/mixed; boundary=b"),
         {}},
        {"MIME nested beyond reason", NestedTooDeep(), {}},
        {"an alternative with no text part",
         Mail("Reservierung", "--b\r\nContent-Type: image/png\r\n\r\nAAAA\r\n--b--\r\n",
              "multipart/alternative; boundary=b"),
         {}},
    };
    // Reservations, to-dos and the attach folder are reset per case, so each case's counts and
    // copies are its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.exec("DELETE FROM reservierung");
        fx.exec("DELETE FROM todo");
        fs::remove_all(attach());
        Dovecot().addMessage(c.raw);

        const TaskReport r = cycle();
        EXPECT_EQ(r.state, TaskReport::State::Ran) << r.outcome;
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(Dovecot().storedMessageCount(), 0u) << "handled messages are deleted";
        const auto errors = test::FilesIn(attach() / "errors");
        // A refused form leaves exactly one byte-identical copy in errors/ and one to-do that
        // names the copy's file; an imported one leaves neither. Both kinds are deleted from the
        // mailbox.
        if (c.rows.empty()) {
            EXPECT_EQ(r.counts.at("formsFailed"), 1);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(ReadFile(errors[0]), c.raw) << "the copy is the message as received";
            EXPECT_EQ(
                fx.count("todo", "beschreibung CONTAINING '" + errors[0].filename().string() + "'"),
                1);
        } else {
            EXPECT_EQ(r.counts.at("formsImported"), 1) << (r.failures.empty() ? "" : r.failures[0]);
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(fx.count("todo"), 0);
        }
    }
}

// A "[COPY]" subject and an unrelated subject are both skipped and left on the server.
TEST_F(MailboxImportTest, OtherMessagesStayInTheMailbox) {
    Dovecot().addMessage(Mail("Reservierung [COPY]", "Kurstyp: 1\r\nBeginn: 15.01.2024\r\n"));
    Dovecot().addMessage(Mail("Hallo", "Kurstyp: 1\r\nBeginn: 15.01.2024\r\n"));

    const TaskReport r = cycle();
    EXPECT_EQ(r.counts.at("messagesSkipped"), 2);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(Dovecot().storedMessageCount(), 2u);

    fx.dm.subject.clear();  // an empty form subject skips every form
    Dovecot().addMessage(Mail("Reservierung", "Kurstyp: 1\r\nBeginn: 15.01.2024\r\n"));
    // The two earlier messages are still there, so clearing the form subject gives three skipped.
    EXPECT_EQ(cycle().counts.at("messagesSkipped"), 3);
    EXPECT_TRUE(rows().empty());
}

TEST_F(MailboxImportTest, AnImportedFormIsKeptWhenAskedAndReadsBackAsKontaktInf) {
    // With saveFiles on, the imported message is also stored in the attach folder as
    // "ob_…_20240115_143200.inf".
    fx.dm.saveFiles = true;
    const std::string raw =
        Mail("Reservierung", "Nachname: Huber\r\nKurstyp: 1\r\nBeginn: 15.01.2024\r\n");
    Dovecot().addMessage(raw);

    const TaskReport r = cycle();
    ASSERT_EQ(r.files.size(), 1u);
    const fs::path copy = r.files[0];
    EXPECT_TRUE(fs::equivalent(copy.parent_path(), attach()));
    const std::string name = copy.filename().string();
    EXPECT_TRUE(name.starts_with("ob_")) << name;
    EXPECT_TRUE(name.ends_with("_20240115_143200.inf")) << name;
    EXPECT_EQ(ReadFile(copy), raw);
    EXPECT_EQ(rows().size(), 1u);

    // Read back on purpose, it is imported again; a file that fails does not stop the others.
    fs::path broken = fx.dir.path() / "broken.inf";
    std::ofstream(broken) << Mail("Reservierung", "Nachname: X\r\n");
    // The broken file has no Beginn and no Kurstyp, and no barcode, hence "( / X)". It fails
    // without stopping the copy, which is imported a second time.
    const TaskReport again = ImportKontaktInf(fx.dm, {broken, copy});
    EXPECT_EQ(again.counts.at("formsImported"), 1);
    EXPECT_EQ(again.counts.at("formsFailed"), 1);
    EXPECT_NE(again.failures.at(0).find("Es wurden ungültige Werte übergeben ( / X)!"),
              std::string::npos)
        << again.failures.at(0);
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"1|2024-01-15|Huber|-|0|1", "1|2024-01-15|Huber|-|0|1"}));
}

TEST_F(MailboxImportTest, TheRefusalNamesTheFormAndIsShownForFifteenSeconds) {
    // The form has no Beginn and is refused. The failure text is the form as JSON with sorted
    // keys, then the message naming barcode and last name.
    Dovecot().addMessage(Mail("Reservierung", "Barcode: B-7\r\nNachname: Huber\r\nKurstyp: 1\r\n"));
    const TaskReport r = cycle();
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0],
              "{\"barcode\":\"B-7\",\"kurstyp\":\"1\",\"nachname\":\"Huber\"}\r\n"
              "Es wurden ungültige Werte übergeben (B-7 / Huber)!");
    ASSERT_FALSE(fx.sink.messages().empty());
    // The refusal's notice is shown with a close time of 15000 ms.
    EXPECT_EQ(fx.sink.messages().back().closeMs, 15000);
}

TEST_F(MailboxImportTest, RunningTwiceImportsNothingTwice) {
    Dovecot().addMessage(Mail("Reservierung", "Nachname: A\r\nKurstyp: 1\r\nBeginn: 15.01.2024"));
    // The first cycle imports and deletes the form, so the second finds nothing more to import.
    EXPECT_EQ(cycle().counts.at("formsImported"), 1);
    EXPECT_EQ(cycle().counts.at("formsImported"), 0);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(MailboxImportTest, WithoutTheDatabaseNothingIsReadOrDeleted) {
    Dovecot().addMessage(Mail("Reservierung", "Nachname: A\r\nKurstyp: 1\r\nBeginn: 15.01.2024"));
    // A database file that does not exist makes the step fail before any message is read, so the
    // form stays on the server.
    fx.dm.dbFile = (fx.dir.path() / "missing.fdb").string();
    const TaskReport r = cycle();
    EXPECT_EQ(r.state, TaskReport::State::Failed);
    EXPECT_EQ(r.outcome, "Keine Verbindung zum Datenbank - Server möglich!");
    EXPECT_EQ(Dovecot().storedMessageCount(), 1u);
}

// A data folder that takes no more notes (full, or no longer writable) must not turn a stored
// form into a failed one: its copy in errors/ would be imported again by the office.
TEST_F(MailboxImportTest, AFormStoredIsImportedAlsoWhenItsIdCannotBeNoted) {
    // A link into a folder that does not exist: the file can be neither read nor written.
    fs::create_symlink(fx.dm.dataFolder() / "gone" / kImportedUidlFile,
                       fx.dm.dataFolder() / kImportedUidlFile);
    // Both forms must be imported although the list of imported UIDLs can be neither read nor
    // written; the trouble only goes to errorlog.txt, and no copy or to-do is made.
    Dovecot().addMessage(Mail("Reservierung", "Nachname: A\r\nKurstyp: 1\r\nBeginn: 15.01.2024"));
    Dovecot().addMessage(Mail("Reservierung", "Nachname: B\r\nKurstyp: 2\r\nBeginn: 15.01.2024"));

    const TaskReport r = cycle();
    EXPECT_EQ(r.counts.at("formsImported"), 2);
    EXPECT_EQ(r.counts.at("formsFailed"), 0);
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|2024-01-15|A|-|0|1", "2|2024-01-15|B|-|0|1"}));
    EXPECT_FALSE(fs::exists(attach() / "errors"));
    EXPECT_EQ(fx.count("todo"), 0);
    EXPECT_EQ(Dovecot().storedMessageCount(), 0u);
    EXPECT_NE(ReadFile(fx.dm.dataFolder() / "errorlog.txt").find(kImportedUidlFile),
              std::string::npos);
}

// A POP3 server on loopback for the one thing Dovecot cannot be made to do on cue: break
// the connection in the middle of a message. It holds two form mails; the first session's
// RETR 2 sends half of the message and closes. Later sessions serve both whole.
class BreakingPop3Server {
public:
    // Binding to port 0 on loopback gets an ephemeral port, which getsockname reads back. The
    // serving thread starts only once the port is known.
    explicit BreakingPop3Server(std::vector<std::string> messages)
        : messages_(std::move(messages)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    BreakingPop3Server(const BreakingPop3Server&) = delete;
    BreakingPop3Server& operator=(const BreakingPop3Server&) = delete;
    // Shutting the listener down makes the accept waiting in serve fail, so serve returns and join
    // can finish.
    ~BreakingPop3Server() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    // Returns a copy under the mutex, since the serving thread appends to the list.
    std::vector<std::string> deleted() {
        std::lock_guard lock(mutex_);
        return deleted_;
    }

private:
    // Serves one session at a time; only the first session (session 0) breaks.
    void serve() {
        for (int session = 0;; ++session) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            talk(fd, session == 0);
            ::close(fd);
        }
    }
    static void send(int fd, const std::string& text) {
        (void)::write(fd, text.data(), text.size());
    }
    // Reads until a CRLF is buffered and handles one command per line. DELE marks are kept per
    // session and become deletions only at QUIT, so a broken session deletes nothing.
    void talk(int fd, bool breakAtLast) {
        send(fd, "+OK ready\r\n");
        std::string in;
        char buffer[512];
        std::vector<std::string> marked;
        for (;;) {
            const auto end = in.find("\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    return;
                }
                in.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = in.substr(0, end);
            in.erase(0, end + 2);
            if (line == "CAPA") {
                // Announces UIDL and TOP so that the client can identify messages and fetch
                // headers.
                send(fd, "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n");
            } else if (line == "STAT") {
                send(fd, "+OK " + std::to_string(messages_.size()) + " 1000\r\n");
            } else if (line == "UIDL") {
                std::string list = "+OK\r\n";
                // The UIDLs "form-1", "form-2" … stay the same in every session, so a later
                // session can recognise messages from an earlier one.
                for (std::size_t n = 1; n <= messages_.size(); ++n) {
                    list += std::to_string(n) + " form-" + std::to_string(n) + "\r\n";
                }
                send(fd, list + ".\r\n");
            } else if (line == "LIST") {
                std::string list = "+OK\r\n";
                for (std::size_t n = 1; n <= messages_.size(); ++n) {
                    // each message goes out with a line end added
                    list += std::to_string(n) + " " + std::to_string(messages_[n - 1].size() + 2) +
                            "\r\n";
                }
                send(fd, list + ".\r\n");
            } else if (line.starts_with("TOP ")) {
                const std::string& m = messages_.at(std::stoul(line.substr(4)) - 1);
                // Sends the header up to and including the blank line, whatever line count was
                // asked for.
                send(fd, "+OK\r\n" + m.substr(0, m.find("\r\n\r\n") + 4) + ".\r\n");
            } else if (line.starts_with("RETR ")) {
                const std::size_t n = std::stoul(line.substr(5));
                const std::string& m = messages_.at(n - 1);
                // In the breaking session, RETR of the last message sends "+OK" and half the
                // message, then ends with no terminator; talk returns and serve closes the socket.
                if (breakAtLast && n == messages_.size()) {
                    send(fd, "+OK\r\n" + m.substr(0, m.size() / 2));
                    return;
                }
                send(fd, "+OK\r\n" + m + "\r\n.\r\n");
            } else if (line.starts_with("DELE ")) {
                marked.push_back(line.substr(5));
                send(fd, "+OK\r\n");
            } else if (line == "RSET") {
                marked.clear();
                send(fd, "+OK\r\n");
            } else if (line == "QUIT") {
                // Only a QUIT turns the session's marks into deletions.
                std::lock_guard lock(mutex_);
                deleted_.insert(deleted_.end(), marked.begin(), marked.end());
                send(fd, "+OK\r\n");
                return;
            } else {
                // Any other command is answered "+OK", so any login passes.
                send(fd, "+OK\r\n");  // USER, PASS, NOOP
            }
        }
    }

    std::vector<std::string> messages_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> deleted_;
};

// Two forms, for a server that breaks the connection in the middle of the last.
std::vector<std::string> TwoForms() {
    return {Mail("Reservierung", "Nachname: Eins\r\nKurstyp: 1\r\nBeginn: 15.01.2024"),
            Mail("Reservierung", "Nachname: Zwei\r\nKurstyp: 2\r\nBeginn: 15.01.2024")};
}

// Plain POP3 on the breaking server; the credentials are only sent, never checked.
net::Pop3Settings PlainSettings(int port) {
    net::Pop3Settings s;
    s.host = "127.0.0.1";
    s.port = std::to_string(port);
    s.tlsMode = net::Pop3TlsMode::None;
    s.user = "school";
    s.password = "x";
    return s;
}

TEST_F(MailboxImportTest, AConnectionBrokenMidMessageLosesNothingAndImportsNothingTwice) {
    BreakingPop3Server pop(TwoForms());
    const net::Pop3Settings s = PlainSettings(pop.port());

    // The first session stores form 1 and then breaks in form 2. No copy is made and nothing is
    // deleted, because QUIT never came.
    EXPECT_THROW(cycle(s), net::Pop3Error);
    EXPECT_TRUE(test::FilesIn(attach() / "errors").empty()) << "the cut message was not read";
    EXPECT_TRUE(pop.deleted().empty()) << "the session broke before it could delete anything";
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|2024-01-15|Eins|-|0|1"}));

    // The first form is still in the mailbox, but it was imported: it is deleted, not imported.
    const TaskReport r = cycle(s);
    EXPECT_EQ(r.counts.at("alreadyImported"), 1);
    EXPECT_EQ(r.counts.at("formsImported"), 1);
    EXPECT_EQ(pop.deleted(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"1|2024-01-15|Eins|-|0|1", "2|2024-01-15|Zwei|-|0|1"}));
}

// A refused form's copy in errors/ is the office's record of it: a session that breaks before
// its deletions must not bring a second copy and to-do for the same message.
TEST_F(MailboxImportTest, ARefusedFormIsCopiedOnceAlsoWhenTheSessionBreaksAfterIt) {
    // Form 1 is refused, since it has no Kurstyp; form 2 is cut in the first session.
    BreakingPop3Server pop(
        {Mail("Reservierung", "Nachname: Eins\r\nBeginn: 15.01.2024"), TwoForms()[1]});
    const net::Pop3Settings s = PlainSettings(pop.port());

    EXPECT_THROW(cycle(s), net::Pop3Error);
    ASSERT_EQ(test::FilesIn(attach() / "errors").size(), 1u);

    // Form 1 counts as already handled in the second session: still one copy, one to-do, and both
    // messages deleted.
    const TaskReport r = cycle(s);
    EXPECT_EQ(r.counts.at("alreadyImported"), 1);
    EXPECT_EQ(r.counts.at("formsImported"), 1);
    EXPECT_EQ(test::FilesIn(attach() / "errors").size(), 1u);
    EXPECT_EQ(fx.count("todo"), 1);
    EXPECT_EQ(pop.deleted(), (std::vector<std::string>{"1", "2"}));
}

// A stop that cancels a form's statement is no failed form: the message stays for the next
// start, without a copy in errors/ that the office would store a second time.
TEST_F(MailboxImportTest, AStopDuringAFormLeavesItInTheMailboxAndNotInErrors) {
    // The app_settings row is added here so that the held transaction below can lock it.
    Dovecot().addMessage(Mail("Reservierung", "Nachname: A\r\nKurstyp: 1\r\nBeginn: 15.01.2024"));
    // The form's transaction waits for the row that notes committed messages.
    fx.exec(
        "INSERT INTO app_settings (section, ident, id_app_scope, val) "
        "VALUES ('OV_IMPORT_MAILBOX', 'lastImportedUidl', 1, '')");
    // This open transaction keeps the row updated and uncommitted, so the form's own statement
    // waits on it until the stop arrives.
    db::Transaction holder(*fx.check);
    db::Query(holder, "UPDATE app_settings SET val = 'held' WHERE section = 'OV_IMPORT_MAILBOX'")
        .execute();
    StopSource stop;
    fx.dm.setStopToken(stop.get_token());
    // Early or late, the cancel reaches a statement of the form.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    EXPECT_THROW(cycle(), Cancelled);
    stopper.join();
    // The lock is released and the stop token removed before the follow-up checks and the next
    // cycle.
    holder.rollback();
    fx.dm.setStopToken({});

    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(fs::exists(attach() / "errors"));
    EXPECT_EQ(fx.count("todo"), 0);
    EXPECT_EQ(Dovecot().storedMessageCount(), 1u);

    // With nothing holding the row, the form left on the server is imported and deleted.
    cycle();
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|2024-01-15|A|-|0|1"}));
    EXPECT_EQ(Dovecot().storedMessageCount(), 0u);
}

// An append cut short (here by the file size limit) is taken back whole: a part of a line left
// behind would run into the next append's first UIDL.
TEST(ImportedUidlsTest, AnAppendCutShortLeavesOnlyWholeLines) {
    const test::TempDir dir;
    const fs::path file = dir.path() / kImportedUidlFile;
    // "first\n" is 6 bytes, so with a 9-byte limit only 3 of the 7 bytes of "second\n" fit.
    ImportedUidls(file).add("first");  // 6 bytes
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Runs in a forked child so the file size limit cannot affect the test process. SIGXFSZ is
    // ignored so the write reports an error instead of killing the child.
    if (child == 0) {
        // Only file calls here: the limit is the child's alone.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{9, 9};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ImportedUidls ids(file);
        ids.addUnwritten("second");
        // Exit code 0 means flush reported the cut append with std::system_error; 1 means it did
        // not.
        try {
            ids.flush();
        } catch (const std::system_error&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut append is reported";
    // The 3 bytes written past "first\n" are taken back, so only whole lines remain.
    EXPECT_EQ(ReadFile(file), "first\n");

    // A later append goes straight after "first\n", with no partial line in between.
    ImportedUidls ids(file);
    ids.addUnwritten("third");
    ids.flush();
    EXPECT_EQ(ReadFile(file), "first\nthird\n");
}

// The list of imported messages in the data folder takes committed forms only after their
// commits, several at a time: an agent killed in between leaves committed forms that the list
// does not name, still in the mailbox.
TEST_F(MailboxImportTest, AFormCommittedJustBeforeACrashIsNotImportedAgain) {
    struct Case {
        const char* name;
        std::vector<std::string> names;  // of the forms; the last one breaks the connection
    };
    const std::vector<Case> cases{
        {"one form committed", {"Eins", "Zwei"}},
        {"several forms committed", {"Eins", "Zwei", "Drei", "Vier", "Fuenf"}},
    };
    // Each case resets the reservations, the OV_IMPORT_MAILBOX settings and the UIDL file, so
    // cases do not see each other's state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.exec("DELETE FROM reservierung");
        fx.exec("DELETE FROM app_settings WHERE section = 'OV_IMPORT_MAILBOX'");
        fs::remove(fx.dm.dataFolder() / kImportedUidlFile);
        std::vector<std::string> forms, stored, numbers;
        for (const std::string& name : c.names) {
            forms.push_back(
                Mail("Reservierung", "Nachname: " + name + "\r\nKurstyp: 1\r\nBeginn: 15.01.2024"));
            stored.push_back("1|2024-01-15|" + name + "|-|0|1");
            // Message numbers "1" to N, the deletions expected once everything is handled.
            numbers.push_back(std::to_string(numbers.size() + 1));
        }
        BreakingPop3Server pop(forms);
        const net::Pop3Settings s = PlainSettings(pop.port());

        EXPECT_THROW(cycle(s), net::Pop3Error);
        // All forms but the last are committed before the connection breaks.
        ASSERT_EQ(rows(), std::vector<std::string>(stored.begin(), stored.end() - 1));
        // Removing the list mimics a crash after the commits but before they were noted; the
        // second cycle must still recognise the N−1 committed forms.
        fs::remove(fx.dm.dataFolder() / kImportedUidlFile);

        const TaskReport r = cycle(s);
        // Cast to std::int64_t to compare with the report's counts.
        EXPECT_EQ(r.counts.at("alreadyImported"), static_cast<std::int64_t>(forms.size() - 1));
        EXPECT_EQ(r.counts.at("formsImported"), 1);
        EXPECT_EQ(pop.deleted(), numbers);
        EXPECT_EQ(rows(), stored);
    }
}

}  // namespace
}  // namespace ov::mail
