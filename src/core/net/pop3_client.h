#pragma once

// The school's mailbox over POP3 (libcurl). One client per task and thread.
//
//     ov::net::Pop3Client pop(settings);
//     pop.connect();                        // logs in
//     for (int n = 1, count = pop.messageCount(); n <= count; ++n) {
//         const std::string raw = pop.retrieve(n);
//         ...
//         pop.deleteMessage(n);             // only marked here
//     }
//     pop.quit();                           // now the marked messages are deleted
//
// Deletions are deferred on purpose. libcurl ends a POP3 session after any command the server
// answers with -ERR, and it ends it with QUIT, which makes the server delete every message
// that a DELE of this session marked. A DELE sent at once would therefore take effect as soon
// as any later command of the session failed. This client sends no DELE before quit(), so a
// failing command never deletes anything:
//   - deleteMessage(n) only remembers n;
//   - quit() sends one DELE per remembered number, then QUIT, and reports whether the server
//     confirmed it;
//   - disconnect(), the destructor, and every failed command end the session without
//     deleting anything: the remembered numbers are forgotten and those messages are seen
//     again by the next session.
// Message numbers belong to one session, so a session that breaks is never resumed: when
// libcurl had to open a new connection for a command, the command fails (Kind::SessionLost).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/stop.h"

namespace ov::net {

enum class Pop3TlsMode {
    None,      // plain text all the way, password included
    StartTls,  // plain connection upgraded by STLS before the login; fails without STLS
    Implicit,  // TLS from the first byte (pop3s)
};

// The mailbox's TLS choice as the settings store it: 0 none, 1 STARTTLS, 2 implicit TLS.
// Any other value means implicit TLS, the old mail component's own default.
Pop3TlsMode pop3TlsModeFromIndex(int popSsl);

// The port as the settings store it, as text: a decimal number from 1 to 65535 (blanks
// around it allowed); anything else means 110.
int pop3PortFromText(std::string_view text);

struct Pop3Settings {
    std::string host;
    std::string port;  // text; see pop3PortFromText
    Pop3TlsMode tlsMode = Pop3TlsMode::Implicit;
    std::string user;
    std::string password;
    std::filesystem::path caFile;  // PEM of private CAs; empty: the system's trusted CAs
    std::chrono::milliseconds connectTimeout{30'000};  // TCP and TLS; <= 0: libcurl's default
    // Longest wait for an answer, and longest stall within a message; whole seconds (rounded
    // up), as libcurl measures them. <= 0: none.
    std::chrono::milliseconds readTimeout{60'000};
    // Longest one command may take in all, connecting and login included; <= 0: none.
    std::chrono::milliseconds deadline{600'000};
    // A stop requested here ends the command in progress with ov::Cancelled within a second
    // and the session without deleting anything.
    StopToken stopToken;

    int portNumber() const { return pop3PortFromText(port); }
};

// The message names the server ("host:port") and, where there is one, quotes the server's
// answer ("-ERR [AUTH] Authentication failed."). It never holds the password.
class Pop3Error : public std::runtime_error {
public:
    enum class Kind {
        Config,        // no host, or a host that cannot be part of a URL
        Resolve,       // host name unknown
        Connect,       // refused, unreachable, or no connection within the connect time-out
        Tls,           // handshake or certificate failed, or STARTTLS not offered
        Login,         // the server refused the user name or password
        Command,       // the server answered a command with -ERR
        Timeout,       // no answer within the read time-out
        SessionLost,   // the connection broke between two commands
        NotConnected,  // a command without a session (before connect, after a failure)
        Other,
    };
    Pop3Error(Kind kind, std::string server, std::string serverReply, const std::string& message)
        : std::runtime_error(message),
          kind_(kind),
          server_(std::move(server)),
          serverReply_(std::move(serverReply)) {}

    Kind kind() const noexcept { return kind_; }
    // "host:port"
    const std::string& server() const noexcept { return server_; }
    // The server's -ERR line, without the line break; empty when there was none.
    const std::string& serverReply() const noexcept { return serverReply_; }

private:
    Kind kind_;
    std::string server_;
    std::string serverReply_;
};

class Pop3Client {
public:
    explicit Pop3Client(Pop3Settings settings);
    Pop3Client(const Pop3Client&) = delete;
    Pop3Client& operator=(const Pop3Client&) = delete;
    Pop3Client(Pop3Client&&) noexcept;
    Pop3Client& operator=(Pop3Client&&) noexcept;
    // disconnect(): nothing is deleted.
    ~Pop3Client();

    const Pop3Settings& settings() const noexcept;

    // Opens a session: connects, upgrades to TLS as configured (certificates always verified,
    // TLS 1.2 or newer) and logs in. An open session is ended first, as by disconnect().
    void connect();
    // A session is open: connect() succeeded and neither quit(), disconnect() nor a failed
    // command ended it since.
    bool connected() const noexcept;

    // STAT: the number of messages in the mailbox.
    int messageCount();
    // RETR n: the message as the server holds it (header and body, CRLF line ends, without
    // the POP3 dot-stuffing and end mark). A message the connection broke in throws
    // SessionLost. `listedSize`, the size messageSizes() gave for n, saves a round trip: a
    // message of exactly that size is whole; without it, or at any other size, one more
    // command checks that the session still stands.
    std::string retrieve(int n, std::optional<std::int64_t> listedSize = std::nullopt);
    // TOP n 0: the header of message n and the blank line that ends it.
    std::string retrieveHeader(int n);
    // UIDL: the server's unique id of every message, by message number. Unlike the numbers,
    // an id names the same message in every session.
    std::map<int, std::string> uniqueIds();
    // LIST: the size in octets of every message, by message number, as the server counts it
    // (RFC 1939 asks for the exact size with CRLF line ends; some servers only estimate).
    std::map<int, std::int64_t> messageSizes();

    // Marks message n for deletion at quit(); nothing is sent yet. Marking twice is marking.
    void deleteMessage(int n);
    // The numbers marked since connect(), ascending.
    const std::set<int>& markedForDeletion() const noexcept;

    // Deletes the marked messages and ends the session. Throws when the server refused a
    // DELE or the QUIT: marked messages before the refused DELE are then deleted, the others
    // are not. Without a session: nothing.
    void quit();
    // Ends the session without deleting anything. Without a session: nothing.
    void disconnect() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov::net
