#pragma once

// Handing one built message to an SMTP server (libcurl): TLS as configured, certificates
// always verified, login when an account is given.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/stop.h"
#include "mail/mime_message.h"

namespace ov::mail {

enum class SmtpTlsMode {
    None,      // plain all the way, login included
    StartTls,  // plain connection upgraded by STARTTLS before anything else; fails without it
    Implicit,  // TLS from the first byte (smtps)
};

// The settings' number: 0 (or less) none, 1 STARTTLS, 2 implicit TLS; nullopt for others.
std::optional<SmtpTlsMode> SmtpTlsModeFromIndex(int index);

struct SmtpAccount {
    std::string host;
    int port = 25;
    SmtpTlsMode tlsMode = SmtpTlsMode::None;
    bool authenticate = false;  // log in with user and password
    std::string user;
    std::string password;
    std::filesystem::path caFile;  // PEM of private CAs; empty: the system's trusted CAs
    std::chrono::milliseconds connectTimeout{30'000};  // <= 0: libcurl's default
    std::chrono::milliseconds deadline{600'000};       // the whole exchange; <= 0: none
    StopToken stopToken;
};

// A failed hand-over. The message names the server ("host:port") and quotes its refusal where
// there was one; it never holds the password.
class MailTransportError : public std::runtime_error {
public:
    enum class Kind {
        Config,    // no usable host, no recipient, or a transport this system does not have
        Resolve,   // host name unknown
        Connect,   // refused, unreachable, broken off, or no answer in time
        Tls,       // handshake failed, certificate not trusted, or STARTTLS not offered
        Login,     // the server refused the user name or password
        Rejected,  // the server refused the sender, a recipient or the message
        Other,
    };
    MailTransportError(Kind kind, std::string serverReply, const std::string& message)
        : std::runtime_error(message), kind_(kind), serverReply_(std::move(serverReply)) {}

    Kind kind() const noexcept { return kind_; }
    // The server's last refusal ("535 5.7.8 Authentication credentials invalid"); may be empty.
    const std::string& serverReply() const noexcept { return serverReply_; }

private:
    Kind kind_;
    std::string serverReply_;
};

// Connects, logs in, sends `message` to its recipients and says goodbye. Throws
// MailTransportError, or ov::Cancelled when the stop token fired.
void SendSmtpMessage(const SmtpAccount& account, const BuiltMessage& message);

}  // namespace ov::mail
