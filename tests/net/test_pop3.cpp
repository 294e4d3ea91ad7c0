// The POP3 client against Debian's Dovecot on loopback (tests/net/dovecot_server.*), and the
// mapping of the mailbox settings without any server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/net/pop3_client.h"
#include "net/dovecot_server.h"
#include "net/fake_server.h"

namespace {

using ov::net::Pop3Client;
using ov::net::Pop3Error;
using ov::net::Pop3Settings;
using ov::net::Pop3TlsMode;
using Kind = ov::net::Pop3Error::Kind;

// The error the call throws; a test failure when it throws none.
template <class F>
Pop3Error pop3ErrorOf(F&& call) {
    // The error is caught and returned by value; an exception of any other type is not caught here
    // and leaves the call.
    try {
        call();
    } catch (const Pop3Error& e) {
        return e;
    }
    ADD_FAILURE() << "no Pop3Error";
    return Pop3Error(Kind::Other, {}, {}, "none");
}

// Host and port stay text, so tests can pass port strings that do not parse, and the fixed user
// and password need no server.
Pop3Settings plainSettings(std::string host, std::string port) {
    Pop3Settings s;
    s.host = std::move(host);
    s.port = std::move(port);
    s.tlsMode = Pop3TlsMode::None;
    s.user = "school";
    s.password = "Geheim-123";
    return s;
}

// Points libcurl's proxy variables for POP3 somewhere for the life of the object.
class ProxyEnvironment {
public:
    // The overwrite flag 1 replaces any value already in the environment, so the proxy applies
    // even when the shell had set one.
    explicit ProxyEnvironment(const std::string& proxy) {
        for (const char* name : kNames) {
            ::setenv(name, proxy.c_str(), 1);
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
    ~ProxyEnvironment() {
        for (const char* name : kNames) {
            ::unsetenv(name);
        }
    }

private:
    // libcurl reads all_proxy in either case and the scheme-specific pop3_proxy and pop3s_proxy,
    // which covers the plain and the implicit TLS connection.
    static constexpr const char* kNames[] = {"all_proxy", "ALL_PROXY", "pop3_proxy", "pop3s_proxy"};
};

// ---- settings, no server ----

TEST(Pop3Settings, PortTextThatIsNoPortNumberMeans110) {
    // Only decimal text from 1 to 65535 keeps its value, with surrounding spaces allowed. For
    // example, " 1110 " gives 1110, while "65536" is above the range and "0" below it, and both
    // give 110. Letters, signs, a hex prefix and text too long for an int also give 110.
    const struct {
        const char* text;
        int port;
    } cases[] = {
        {"995", 995}, {" 1110 ", 1110}, {"110", 110},  {"65535", 65535},
        {"abc", 110}, {"", 110},        {"12a", 110},  {"0", 110},
        {"-5", 110},  {"65536", 110},   {"0x6E", 110}, {"99999999999", 110},
    };
    // Each text goes through the free function and through Pop3Settings::portNumber, and both must
    // agree.
    for (const auto& c : cases) {
        EXPECT_EQ(ov::net::pop3PortFromText(c.text), c.port) << '"' << c.text << '"';
        EXPECT_EQ(plainSettings("mail.example", c.text).portNumber(), c.port) << c.text;
    }
}

// Indices 0, 1 and 2 map in order. Any other value, negative or too large, falls back to Implicit,
// so an unknown stored index still ends up with TLS from the first byte.
TEST(Pop3Settings, TlsModeFromTheStoredIndex) {
    EXPECT_EQ(ov::net::pop3TlsModeFromIndex(0), Pop3TlsMode::None);
    EXPECT_EQ(ov::net::pop3TlsModeFromIndex(1), Pop3TlsMode::StartTls);
    EXPECT_EQ(ov::net::pop3TlsModeFromIndex(2), Pop3TlsMode::Implicit);
    for (const int other : {3, -1, 42}) {
        EXPECT_EQ(ov::net::pop3TlsModeFromIndex(other), Pop3TlsMode::Implicit) << other;
    }
}

// An empty host and a host containing a slash are both refused as Config errors when connect is
// called. The client tested here never got a session.
TEST(Pop3Client, UnusableSettingsAndCallsWithoutSessionFail) {
    Pop3Client noHost(plainSettings("", "110"));
    EXPECT_EQ(pop3ErrorOf([&] { noHost.connect(); }).kind(), Kind::Config);
    Pop3Client badHost(plainSettings("mail.example/x", "110"));
    EXPECT_EQ(pop3ErrorOf([&] { badHost.connect(); }).kind(), Kind::Config);

    EXPECT_FALSE(noHost.connected());
    EXPECT_EQ(pop3ErrorOf([&] { noHost.messageCount(); }).kind(), Kind::NotConnected);
    EXPECT_EQ(pop3ErrorOf([&] { noHost.retrieve(1); }).kind(), Kind::NotConnected);
    EXPECT_EQ(pop3ErrorOf([&] { noHost.deleteMessage(1); }).kind(), Kind::NotConnected);
    // The message number is checked before the session: 0 raises std::invalid_argument, while
    // retrieve(1) on the same client gave NotConnected.
    EXPECT_THROW(noHost.retrieve(0), std::invalid_argument);
    // quit and disconnect without a session are expected to do nothing and throw nothing.
    EXPECT_NO_THROW(noHost.quit());
    EXPECT_NO_THROW(noHost.disconnect());
}

// No listener is expected on this port, so the connect fails as Connect, and the message carries
// "host:port" exactly as configured.
TEST(Pop3Client, NoListenerIsAConnectErrorNamingTheServer) {
    const int port = ov::test::closedLocalPort();
    Pop3Client pop(plainSettings("127.0.0.1", std::to_string(port)));
    const Pop3Error e = pop3ErrorOf([&] { pop.connect(); });
    EXPECT_EQ(e.kind(), Kind::Connect);
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << e.what();
    EXPECT_FALSE(pop.connected());
}

// ---- against Dovecot ----

class Pop3Test : public ::testing::Test {
protected:
    // One Dovecot instance serves every test of this fixture and of Pop3ModeTest. It starts once
    // per suite, and SetUp empties the mailbox so each test begins with no messages.
    static void SetUpTestSuite() { server_ = std::make_unique<ov::test::DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { server_->clearMailbox(); }
    // The server log is printed only for a failed test, which keeps passing runs quiet.
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "Dovecot log:\n" << server_->log();
        }
    }

    static ov::test::DovecotServer& server() { return *server_; }

    // Credentials and the CA file come from the server for every mode. Plain mode uses plainHost
    // and plainPort, while both TLS modes use host() with their own port.
    static Pop3Settings settings(Pop3TlsMode mode) {
        Pop3Settings s;
        s.tlsMode = mode;
        s.user = server().user();
        s.password = server().password();
        s.caFile = server().caFile();
        switch (mode) {
            case Pop3TlsMode::None:
                s.host = server().plainHost();
                s.port = std::to_string(server().plainPort());
                break;
            case Pop3TlsMode::StartTls:
                s.host = server().host();
                s.port = std::to_string(server().startTlsPort());
                break;
            case Pop3TlsMode::Implicit:
                s.host = server().host();
                s.port = std::to_string(server().implicitTlsPort());
                break;
        }
        return s;
    }

    // This matches the server name the client puts into its errors. For example, host "mail" and
    // port "995" give "mail:995".
    static std::string serverName(const Pop3Settings& s) { return s.host + ":" + s.port; }

private:
    static std::unique_ptr<ov::test::DovecotServer> server_;
};

std::unique_ptr<ov::test::DovecotServer> Pop3Test::server_;

// The parameterised tests share the suite-wide server of Pop3Test, and each mode runs every
// TEST_P.
class Pop3ModeTest : public Pop3Test, public ::testing::WithParamInterface<Pop3TlsMode> {};

// The returned text becomes the suffix of the test name, for example
// TlsModes/Pop3ModeTest.CountsTheWaitingMessages/StartTls. "Unknown" is reached only for a value
// outside the three listed modes.
std::string modeName(const ::testing::TestParamInfo<Pop3TlsMode>& mode) {
    switch (mode.param) {
        case Pop3TlsMode::None:
            return "Plain";
        case Pop3TlsMode::StartTls:
            return "StartTls";
        case Pop3TlsMode::Implicit:
            return "ImplicitTls";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(TlsModes, Pop3ModeTest,
                         ::testing::Values(Pop3TlsMode::None, Pop3TlsMode::StartTls,
                                           Pop3TlsMode::Implicit),
                         modeName);

// The same client object is used for two sessions. quit ends the first session, and the messages
// added in between are seen by the next connect. Nothing was marked, so both messages stay on the
// server.
TEST_P(Pop3ModeTest, CountsTheWaitingMessages) {
    Pop3Client pop(settings(GetParam()));
    pop.connect();
    EXPECT_TRUE(pop.connected());
    EXPECT_EQ(pop.messageCount(), 0);
    pop.quit();
    EXPECT_FALSE(pop.connected());

    server().addMessage("Subject: one\r\n\r\nfirst\r\n");
    server().addMessage("Subject: two\r\n\r\nsecond\r\n");
    pop.connect();
    EXPECT_EQ(pop.messageCount(), 2);
    EXPECT_EQ(pop.messageCount(), 2);  // a second command on the same session
    pop.quit();
    EXPECT_EQ(server().storedMessageCount(), 2u);
}

// Dovecot's exact -ERR line is kept in serverReply and quoted in the message, together with the
// server name. The wrong password text must appear nowhere in the message.
TEST_P(Pop3ModeTest, RefusedLoginQuotesTheServerAndHidesThePassword) {
    Pop3Settings s = settings(GetParam());
    s.password = "Wrong-Secret-99";
    Pop3Client pop(s);
    const Pop3Error e = pop3ErrorOf([&] { pop.connect(); });
    const std::string message = e.what();
    EXPECT_EQ(e.kind(), Kind::Login) << message;
    EXPECT_EQ(e.serverReply(), "-ERR [AUTH] Authentication failed.");
    EXPECT_NE(message.find("-ERR [AUTH] Authentication failed."), std::string::npos) << message;
    EXPECT_NE(message.find(serverName(s)), std::string::npos) << message;
    EXPECT_EQ(message.find(s.password), std::string::npos) << message;
    EXPECT_EQ(e.server(), serverName(s));
    EXPECT_FALSE(pop.connected());
}

// Clearing caFile leaves only the system trust store, so certificate verification fails in both
// TLS modes. The failure is reported as Tls before any login.
TEST_F(Pop3Test, TlsFailuresNameTheServer) {
    // Without the test CA the server's certificate is not trusted, for both TLS modes.
    for (const Pop3TlsMode mode : {Pop3TlsMode::StartTls, Pop3TlsMode::Implicit}) {
        Pop3Settings s = settings(mode);
        s.caFile.clear();
        Pop3Client pop(s);
        const Pop3Error e = pop3ErrorOf([&] { pop.connect(); });
        const std::string message = e.what();
        EXPECT_EQ(e.kind(), Kind::Tls) << message;
        EXPECT_NE(message.find("TLS certificate of the POP3 server " + serverName(s)),
                  std::string::npos)
            << message;
        EXPECT_FALSE(pop.connected());
    }
    // STARTTLS required, but the server does not offer it: no login in plain text.
    Pop3Settings s = settings(Pop3TlsMode::None);
    // Only the mode changes: host and port stay those of the plain listener, which is expected to
    // refuse STARTTLS. The client must stop there instead of falling back to a plain-text login.
    s.tlsMode = Pop3TlsMode::StartTls;
    Pop3Client pop(s);
    const Pop3Error e = pop3ErrorOf([&] { pop.connect(); });
    EXPECT_EQ(e.kind(), Kind::Tls) << e.what();
    EXPECT_NE(std::string(e.what()).find(serverName(s) + " does not offer STARTTLS"),
              std::string::npos)
        << e.what();
}

// Every proxy variable points to a SOCKS5 address with no listener. If the client honoured them,
// connect would fail, so counting one message over plain and implicit TLS shows that they are
// ignored.
TEST_F(Pop3Test, EnvironmentProxiesNeverApply) {
    const std::string nowhere = "socks5://127.0.0.1:" + std::to_string(ov::test::closedLocalPort());
    const ProxyEnvironment env(nowhere);

    server().addMessage("Subject: one\r\n\r\nfirst\r\n");
    for (const Pop3TlsMode mode : {Pop3TlsMode::None, Pop3TlsMode::Implicit}) {
        Pop3Client pop(settings(mode));
        pop.connect();
        EXPECT_EQ(pop.messageCount(), 1);
        pop.quit();
    }
}

// The bare "." line and the lines with leading dots are dot-stuffed on the wire, and retrieve must
// return the original bytes, including the UTF-8 octets.
TEST_F(Pop3Test, RetrievesTheMessageByteForByte) {
    const std::string header =
        "From: =?UTF-8?Q?M=C3=BCller?= <anna@example.org>\r\n"
        "To: school@example.org\r\n"
        "Subject: Reservierung\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "\r\n";
    // Lines that POP3 has to dot-stuff, and a body larger than any single read.
    std::string body = "Kurstyp: Privat\r\n.\r\n..two dots\r\n.leading dot\r\nUmlaut: \xC3\xA4\r\n";
    // Numbered lines are appended until the body reaches 300000 bytes.
    for (int i = 0; body.size() < 300'000; ++i) {
        body += "line " + std::to_string(i) + " of a long form\r\n";
    }
    server().addMessage("Subject: first\r\n\r\nfirst\r\n");
    server().addMessage(header + body);

    Pop3Client pop(settings(Pop3TlsMode::Implicit));
    pop.connect();
    ASSERT_EQ(pop.messageCount(), 2);
    EXPECT_EQ(pop.retrieve(2), header + body);
    // retrieveHeader returns everything up to and including the empty line that ends the header.
    EXPECT_EQ(pop.retrieveHeader(2), header);
    EXPECT_EQ(pop.retrieve(1), "Subject: first\r\n\r\nfirst\r\n");
    // The listed sizes count what RETR delivers, so a message of its listed size is whole.
    const std::map<int, std::int64_t> sizes = pop.messageSizes();
    EXPECT_EQ(sizes, (std::map<int, std::int64_t>{
                         {1, 25}, {2, static_cast<std::int64_t>((header + body).size())}}));
    EXPECT_EQ(pop.retrieve(2, sizes.at(2)), header + body);
    EXPECT_EQ(pop.retrieve(1, sizes.at(1)), "Subject: first\r\n\r\nfirst\r\n");
    pop.quit();
    EXPECT_EQ(server().storedMessageCount(), 2u);
}

// Marking message 2 twice leaves one mark, because marks form a set. The marks stay on the client
// until quit, so the count and the stored messages are unchanged before it.
TEST_F(Pop3Test, QuitDeletesTheMarkedMessages) {
    server().addMessage("Subject: A\r\n\r\na\r\n");
    server().addMessage("Subject: B\r\n\r\nb\r\n");
    server().addMessage("Subject: C\r\n\r\nc\r\n");

    Pop3Client pop(settings(Pop3TlsMode::StartTls));
    pop.connect();
    ASSERT_EQ(pop.retrieve(2), "Subject: B\r\n\r\nb\r\n");
    pop.deleteMessage(2);
    pop.deleteMessage(2);
    pop.deleteMessage(3);
    EXPECT_EQ(pop.markedForDeletion(), (std::set<int>{2, 3}));
    // Only marked: the session still sees every message.
    EXPECT_EQ(pop.messageCount(), 3);
    EXPECT_EQ(server().storedMessageCount(), 3u);
    // At quit the marked messages are deleted and the marks are cleared, so only A remains and the
    // next session counts 1.
    pop.quit();
    EXPECT_FALSE(pop.connected());
    EXPECT_TRUE(pop.markedForDeletion().empty());
    EXPECT_EQ(server().storedMessages(), std::vector<std::string>{"Subject: A\r\n\r\na\r\n"});

    pop.connect();
    EXPECT_EQ(pop.messageCount(), 1);
    pop.quit();
}

// Marks are forgotten by every other way a session ends.
TEST_F(Pop3Test, NothingIsDeletedWithoutQuit) {
    // Three endings are tried: disconnect, reconnecting over an open session, and destroying the
    // client. A fourth ends with an -ERR reply. The server must still hold both messages after
    // each one.
    server().addMessage("Subject: A\r\n\r\na\r\n");
    server().addMessage("Subject: B\r\n\r\nb\r\n");

    {
        Pop3Client pop(settings(Pop3TlsMode::Implicit));
        pop.connect();
        pop.deleteMessage(1);
        pop.disconnect();
        EXPECT_FALSE(pop.connected());
        EXPECT_TRUE(pop.markedForDeletion().empty());
        pop.quit();  // without a session: nothing
    }
    EXPECT_EQ(server().storedMessageCount(), 2u);

    {
        Pop3Client pop(settings(Pop3TlsMode::Implicit));
        pop.connect();
        pop.deleteMessage(1);
        pop.connect();  // a new session: the old one ends without deleting
        EXPECT_TRUE(pop.markedForDeletion().empty());
        pop.deleteMessage(2);
    }  // destroyed without quit
    EXPECT_EQ(server().storedMessageCount(), 2u);

    {
        // A command answered with -ERR makes libcurl end the session with QUIT; a DELE sent
        // before it would have taken effect then.
        Pop3Client pop(settings(Pop3TlsMode::Implicit));
        pop.connect();
        pop.deleteMessage(1);
        // The refused RETR comes back as a Command error that holds Dovecot's reply and quotes the
        // command. The session is gone, the mark on message 1 is dropped, and later calls need a
        // new connect.
        const Pop3Error e = pop3ErrorOf([&] { pop.retrieve(99); });
        EXPECT_EQ(e.kind(), Kind::Command) << e.what();
        EXPECT_EQ(e.serverReply(), "-ERR There's no message 99.");
        EXPECT_NE(std::string(e.what()).find("\"RETR 99\""), std::string::npos) << e.what();
        EXPECT_FALSE(pop.connected());
        EXPECT_TRUE(pop.markedForDeletion().empty());
        EXPECT_EQ(pop3ErrorOf([&] { pop.messageCount(); }).kind(), Kind::NotConnected);
    }
    EXPECT_EQ(server().storedMessageCount(), 2u);
}

// Message 9 does not exist, so its DELE is refused at quit and raises a Command error that quotes
// "DELE 9". Message A is gone afterwards, so the DELE 1 sent before it stayed in effect.
TEST_F(Pop3Test, RefusedDeleteAtQuitKeepsTheMarksAfterIt) {
    server().addMessage("Subject: A\r\n\r\na\r\n");
    server().addMessage("Subject: B\r\n\r\nb\r\n");
    server().addMessage("Subject: C\r\n\r\nc\r\n");

    Pop3Client pop(settings(Pop3TlsMode::None));
    pop.connect();
    pop.deleteMessage(1);
    pop.deleteMessage(9);
    const Pop3Error e = pop3ErrorOf([&] { pop.quit(); });
    EXPECT_EQ(e.kind(), Kind::Command) << e.what();
    EXPECT_NE(std::string(e.what()).find("\"DELE 9\""), std::string::npos) << e.what();
    EXPECT_FALSE(pop.connected());
    EXPECT_EQ(server().storedMessages(),
              (std::vector<std::string>{"Subject: B\r\n\r\nb\r\n", "Subject: C\r\n\r\nc\r\n"}));
}

// breakSessions reports how many sessions it cut, and exactly this one is expected. The next
// command fails as SessionLost instead of reconnecting, and the marked message survives. An
// explicit connect then starts a fresh session that still finds it.
TEST_F(Pop3Test, ABrokenSessionIsNotResumed) {
    server().addMessage("Subject: A\r\n\r\na\r\n");
    Pop3Client pop(settings(Pop3TlsMode::StartTls));
    pop.connect();
    pop.deleteMessage(1);
    ASSERT_EQ(server().breakSessions(), 1);
    const Pop3Error e = pop3ErrorOf([&] { pop.messageCount(); });
    EXPECT_EQ(e.kind(), Kind::SessionLost) << e.what();
    EXPECT_FALSE(pop.connected());
    EXPECT_EQ(server().storedMessageCount(), 1u);

    pop.connect();
    EXPECT_EQ(pop.messageCount(), 1);
    pop.quit();
}

}  // namespace
