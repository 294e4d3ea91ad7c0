/*
 * Sends one BuiltMessage over SMTP with libcurl's easy interface. SendSmtpMessage checks the host,
 * port and addresses, builds an smtp or smtps URL and attaches three callbacks. onReplyLine stores
 * the server's latest refusal in an Exchange, onRead feeds the message bytes from an Upload, and
 * onProgress aborts the transfer once the stop token fires. After a failed transfer, KindOf and
 * Explanation turn the libcurl code and the stored refusal into a MailTransportError kind and
 * text, with the password masked out. The Exchange, Upload and recipient list are locals that
 * libcurl reaches through raw pointers, so they must outlive curl_easy_perform.
 */
#include "mail/smtp_client.h"

#include <algorithm>
#include <cstring>

#include "core/net/curl_handles.h"
#include "core/net/masking.h"

namespace ov::mail {

using ov::net::detail::setOption;

namespace {

// What the server said, filled by libcurl's callbacks; outlives the easy handle's transfer.
struct Exchange {
    // Each refusal overwrites the one before, so only the latest is kept. It is used both to
    // choose the error kind and as the quoted server reply.
    std::string lastRefusal;  // the last 4xx/5xx line
    // Starts zeroed, so a leading '\0' after the transfer means libcurl wrote no detail.
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// libcurl hands every reply line of the server (greeting, EHLO, status lines) to the header
// function.
std::size_t onReplyLine(char* data, std::size_t size, std::size_t count, void* user) {
    // A return value other than size * count makes libcurl abort the transfer. Catching here turns
    // an allocation failure into such an abort, so no exception crosses the C callback.
    auto& x = *static_cast<Exchange*>(user);
    try {
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        // Keeps only lines that start with '4' or '5', with CR and LF stripped. Example: "550
        // 5.1.1 User unknown\r\n" is stored as "550 5.1.1 User unknown".
        if (!line.empty() && (line.front() == '4' || line.front() == '5')) {
            x.lastRefusal.assign(line);
        }
    } catch (...) {
        return 0;
    }
    return size * count;
}

struct Upload {
    std::string_view data;
    std::size_t sent = 0;
};

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& up = *static_cast<Upload*>(user);
    // Copies at most what fits in libcurl's buffer and returns 0 once everything is sent, which
    // libcurl takes as the end of the upload. Example: for 10000 bytes and a 16384-byte buffer,
    // the first call returns 10000 and the second returns 0.
    const std::size_t n = std::min(size * count, up.data.size() - up.sent);
    std::memcpy(buffer, up.data.data() + up.sent, n);
    up.sent += n;
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which SendSmtpMessage
    // turns into Cancelled.
    return static_cast<const StopToken*>(user)->stop_requested() ? 1 : 0;
}

// Refuses empty hosts and any character that would change how the URL is read: blanks, control
// characters, path separators, '@' (user info), '?', '#' and '%' escapes. Colons are allowed
// because IPv6 literals need them.
bool isUsableHost(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' ||
               c == '%';
    });
}

// A header-injection-proof envelope address: no line breaks, no brackets of its own.
bool isUsableEnvelopeAddress(std::string_view address) {
    // An empty address passes, giving "<>". CR, LF and other control characters are rejected so no
    // extra SMTP command line can form. Angle brackets are rejected because the caller adds its
    // own.
    return std::none_of(address.begin(), address.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < ' ' || u == 0x7F || c == '<' || c == '>';
    });
}

MailTransportError::Kind KindOf(CURLcode code, const Exchange& x) {
    using Kind = MailTransportError::Kind;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return Kind::Resolve;
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
            // A broken connection after the server has refused something is classed as Rejected,
            // because the refusal explains the break better than the network error does.
            return x.lastRefusal.empty() ? Kind::Connect : Kind::Rejected;
        case CURLE_USE_SSL_FAILED:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return Kind::Tls;
        case CURLE_LOGIN_DENIED:
            return Kind::Login;
        default:
            break;
    }
    if (ov::net::detail::isTlsFailure(code)) {
        return Kind::Tls;
    }
    // Codes not listed above: a send error without a refusal counts as Connect, anything with a
    // refusal as Rejected, and the rest as Other. Example: CURLE_SEND_ERROR after "554 ..." gives
    // Rejected.
    return x.lastRefusal.empty() ? (code == CURLE_SEND_ERROR ? Kind::Connect : Kind::Other)
                                 : Kind::Rejected;
}

// Prefers libcurl's error buffer, which describes this transfer, over the generic text for the
// code.
std::string Explanation(CURLcode code, const Exchange& x) {
    switch (code) {
        case CURLE_USE_SSL_FAILED:
            return "the server does not offer STARTTLS, which the TLS setting requires";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "the server's certificate is not trusted (" +
                   std::string(x.errorBuffer[0] != '\0' ? x.errorBuffer
                                                        : curl_easy_strerror(code)) +
                   ")";
        case CURLE_LOGIN_DENIED:
            return "the server refused the login";
        default:
            return x.errorBuffer[0] != '\0' ? std::string(x.errorBuffer)
                                            : std::string(curl_easy_strerror(code));
    }
}

}  // namespace

std::optional<SmtpTlsMode> SmtpTlsModeFromIndex(int index) {
    // Any negative index also means None. An index of 3 or more gives nullopt.
    if (index <= 0) {
        return SmtpTlsMode::None;
    }
    if (index == 1) {
        return SmtpTlsMode::StartTls;
    }
    if (index == 2) {
        return SmtpTlsMode::Implicit;
    }
    return std::nullopt;
}

void SendSmtpMessage(const SmtpAccount& account, const BuiltMessage& message) {
    using Kind = MailTransportError::Kind;
    // Built before any check, so a refusal names the host and port exactly as configured.
    const std::string server = account.host + ":" + std::to_string(account.port);
    // Ports must lie in 1..65535.
    if (!isUsableHost(account.host) || account.port < 1 || account.port > 65535) {
        throw MailTransportError(Kind::Config, {},
                                 "the SMTP server \"" + server + "\" is not a usable address");
    }
    if (message.recipients.empty()) {
        throw MailTransportError(Kind::Config, {}, "the mail names no recipient");
    }
    const auto usable = [](const std::string& a) { return isUsableEnvelopeAddress(a); };
    // All addresses are checked before any connection is made, so a bad one fails as Config
    // without network traffic.
    if (!usable(message.envelopeFrom) ||
        !std::all_of(message.recipients.begin(), message.recipients.end(), usable)) {
        throw MailTransportError(Kind::Config, {},
                                 "the mail has an address with control characters");
    }

    ov::net::detail::ensureCurlGlobalInit();
    Exchange exchange;  // before the handle: destroyed after it
    Upload upload{message.data};
    ov::net::detail::CurlSlist recipients;
    for (const auto& r : message.recipients) {
        // RCPT TO needs each recipient in angle brackets, for example "a@x" becomes "<a@x>".
        recipients.append("<" + r + ">");
    }
    const ov::net::detail::CurlEasy easy(curl_easy_init());
    if (!easy) {
        throw std::bad_alloc();
    }
    CURL* e = easy.get();
    const bool ipv6 = account.host.find(':') != std::string::npos;
    const std::string url =
        std::string(account.tlsMode == SmtpTlsMode::Implicit ? "smtps" : "smtp") + "://" +
        (ipv6 ? "[" + account.host + "]" : account.host) + ":" + std::to_string(account.port);
    const std::string mailFrom = "<" + message.envelopeFrom + ">";

    // Stops libcurl from using signals for its timeouts, which is needed when other threads are
    // running.
    setOption(e, CURLOPT_NOSIGNAL, 1L);
    setOption(e, CURLOPT_URL, url.c_str());
    // Limits the handle to SMTP, so the URL cannot switch to another protocol.
    setOption(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    setOption(e, CURLOPT_PROXY, "");  // proxy variables of the environment must not apply
    setOption(e, CURLOPT_ERRORBUFFER, exchange.errorBuffer);
    setOption(e, CURLOPT_HEADERFUNCTION, onReplyLine);
    setOption(e, CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    setOption(e, CURLOPT_MAIL_FROM, mailFrom.c_str());
    setOption(e, CURLOPT_MAIL_RCPT, recipients.get());
    setOption(e, CURLOPT_UPLOAD, 1L);
    setOption(e, CURLOPT_READFUNCTION, onRead);
    setOption(e, CURLOPT_READDATA, static_cast<void*>(&upload));
    setOption(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.data.size()));
    if (account.authenticate) {
        setOption(e, CURLOPT_USERNAME, account.user.c_str());
        setOption(e, CURLOPT_PASSWORD, account.password.c_str());
    }
    // StartTls uses CURLUSESSL_ALL, which fails with CURLE_USE_SSL_FAILED when STARTTLS is not
    // offered. Implicit TLS comes from the smtps scheme instead, so here it gets CURLUSESSL_NONE,
    // like None.
    setOption(e, CURLOPT_USE_SSL,
              static_cast<long>(account.tlsMode == SmtpTlsMode::StartTls ? CURLUSESSL_ALL
                                                                         : CURLUSESSL_NONE));
    // The peer certificate and host name are checked in every mode that uses TLS, with TLS 1.2 as
    // the lowest version.
    setOption(e, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(e, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!account.caFile.empty()) {
        setOption(e, CURLOPT_CAINFO, account.caFile.c_str());
    }
    // Zero or negative durations leave libcurl's own defaults in place.
    if (account.connectTimeout.count() > 0) {
        setOption(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(account.connectTimeout.count()));
    }
    if (account.deadline.count() > 0) {
        setOption(e, CURLOPT_TIMEOUT_MS, static_cast<long>(account.deadline.count()));
    }
    // The transfer-info callback is only called when progress reporting is turned on.
    setOption(e, CURLOPT_NOPROGRESS, 0L);
    setOption(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    setOption(e, CURLOPT_XFERINFODATA,
              const_cast<void*>(static_cast<const void*>(&account.stopToken)));

    // A stop that is already requested throws before any connection is opened.
    if (account.stopToken.stop_requested()) {
        throw Cancelled("mail to the SMTP server " + server);
    }
    const CURLcode code = curl_easy_perform(e);
    if (code == CURLE_OK) {
        return;
    }
    // An abort counts as cancellation only when the token really fired. Any other abort by a
    // callback, such as onReplyLine failing, is reported as a transport error.
    if (code == CURLE_ABORTED_BY_CALLBACK && account.stopToken.stop_requested()) {
        throw Cancelled("mail to the SMTP server " + server);
    }
    // The password is masked out of both the quoted reply and the full text, because a server may
    // echo what it received.
    const std::vector<std::string> secrets{account.password};
    const std::string reply = ov::net::maskKnownSecrets(exchange.lastRefusal, secrets);
    std::string text =
        "mail to the SMTP server " + server + " failed: " + Explanation(code, exchange);
    if (!reply.empty()) {
        text += " (server: \"" + reply + "\")";
    }
    throw MailTransportError(KindOf(code, exchange), reply,
                             ov::net::maskKnownSecrets(text, secrets));
}

}  // namespace ov::mail
