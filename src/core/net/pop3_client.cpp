/*
 * Runs a POP3 session over one libcurl easy handle. connect() creates and configures the handle,
 * then each command goes through Impl::run, which sets the URL and request for that command,
 * performs it, and turns libcurl failures into Pop3Error through failure(). Reply lines go into
 * the shared Exchange through the header callback, and multi-line data goes there through the
 * write callback; run clears it first, so results hold only until the next command. deleteMessage
 * only records numbers, quit() sends them, and end() drops both the marks and the handle whenever
 * a session ends early.
 */
#include "core/net/pop3_client.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/net/curl_handles.h"
#include "core/net/masking.h"

namespace ov::net {

using detail::setOption;

namespace {

// Only spaces and tabs are stripped, from both ends: "  25\t" gives "25", while a CR stays.
std::string_view trimmedBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Drops any run of trailing CR and LF characters, so "+OK 2 320\r\n" gives "+OK 2 320".
std::string_view withoutLineEnd(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// libcurl measures these in whole seconds; rounding down could turn 500 ms into "never".
long wholeSecondsUp(std::chrono::milliseconds ms) {
    // Adding 999 before the integer division counts any partial second as a whole one: 500 ms
    // gives 1, 1000 gives 1, 1001 gives 2.
    return static_cast<long>((ms.count() + 999) / 1000);
}

// What one command brought back, filled by libcurl's callbacks. It lives as long as the easy
// handle: libcurl may still call back while it closes a connection.
struct Exchange {
    std::string body;       // multi-line answers: the data after the status line
    std::string lastReply;  // the last status or continuation line of the server
    // The last line starting with -ERR, kept apart because lastReply is overwritten by any later
    // line.
    std::string errorReply;
    // libcurl writes its error text here through CURLOPT_ERRORBUFFER, so the array must stay at
    // this address for as long as the handle exists.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void clear() {
        body.clear();
        lastReply.clear();
        errorReply.clear();
        // Resetting the first byte is enough, because failure() checks only that byte to tell
        // whether libcurl wrote a message for this command.
        errorBuffer[0] = '\0';
    }
};

// libcurl hands every line the server answers with (greeting, CAPA, status lines) to the
// header function; the data of multi-line answers goes to the write function.
std::size_t onReplyLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    // Exceptions must not pass into libcurl's C code, and returning a count other than the one
    // given makes libcurl abort the transfer with an error.
    try {
        const std::string_view line = withoutLineEnd(std::string_view(data, size * count));
        x.lastReply.assign(line);
        if (line.starts_with("-ERR")) {
            x.errorReply.assign(line);
        }
    } catch (...) {
        return 0;
    }
    return size * count;
}

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    try {
        // One answer may arrive in many pieces, so the pieces are appended; RETR, TOP, UIDL and
        // LIST all read the whole body.
        x.body.append(data, size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

// Rejects an empty host and any character that would change how the URL built from it is parsed:
// controls and space, DEL, and the path, user-info, query, fragment and escape delimiters. Colons
// pass so IPv6 literals work; "host/x" and "user@host" fail.
bool isUsableHost(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    return std::none_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' ||
               c == '%';
    });
}

// path is appended to baseUrl; singleLine becomes CURLOPT_NOBODY; lastOfSession becomes
// CURLOPT_FORBID_REUSE, so libcurl closes the connection after that command.
struct Command {
    std::string text;  // as the server sees it, for messages
    std::string path = "/";
    std::string custom;  // empty: libcurl's own command for the path (RETR n)
    bool singleLine = true;
    bool lastOfSession = false;
};

Command singleLine(std::string text) {
    Command c;
    // custom must be copied before text is moved from.
    c.custom = text;
    c.text = std::move(text);
    return c;
}

// libcurl calls it at least once a second while a command runs, also while nothing arrives.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Returning 1 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which run turns into
    // Cancelled; user points at settings.stopToken.
    return static_cast<const StopToken*>(user)->stop_requested() ? 1 : 0;
}

std::string checkedNumber(int n) {
    // Zero and negative numbers are refused before any traffic; the result is used both in the
    // command text and in the URL path.
    if (n < 1) {
        throw std::invalid_argument("POP3 message numbers start at 1, not " + std::to_string(n));
    }
    return std::to_string(n);
}

}  // namespace

// Only 0 and 1 are mapped explicitly; 2, 7 and -1 all give Implicit.
Pop3TlsMode pop3TlsModeFromIndex(int popSsl) {
    switch (popSsl) {
        case 0:
            return Pop3TlsMode::None;
        case 1:
            return Pop3TlsMode::StartTls;
        default:
            return Pop3TlsMode::Implicit;
    }
}

int pop3PortFromText(std::string_view text) {
    static constexpr int kDefault = 110;
    const std::string_view digits = trimmedBlanks(text);
    int port = 0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    const auto [end, ec] = std::from_chars(first, last, port);
    // from_chars takes no sign or blank, so " 995 " gives 995, while "995x", "+995", "0", "70000"
    // and "" all give 110.
    if (digits.empty() || ec != std::errc{} || end != last || port < 1 || port > 65535) {
        return kDefault;
    }
    return port;
}

struct Pop3Client::Impl {
    // Declared first, so it outlives easy, whose progress callback points at settings.stopToken.
    Pop3Settings settings;
    std::string server;   // "host:port", for messages
    std::string baseUrl;  // "pop3://host:port"
    Exchange exchange;    // before easy: destroyed after it
    detail::CurlEasy easy;
    // Numbers passed to deleteMessage; only quit() sends them, and end() forgets them.
    std::set<int> marked;

    explicit Impl(Pop3Settings s) : settings(std::move(s)) {
        const int port = pop3PortFromText(settings.port);
        server = settings.host + ":" + std::to_string(port);
        const bool ipv6 =
            settings.host.find(':') != std::string::npos && !settings.host.starts_with('[');
        const std::string hostPart = ipv6 ? "[" + settings.host + "]" : settings.host;
        // Only Implicit uses pop3s; StartTls keeps pop3 and gets its upgrade from CURLOPT_USE_SSL
        // in configure().
        baseUrl = std::string(settings.tlsMode == Pop3TlsMode::Implicit ? "pop3s" : "pop3") +
                  "://" + hostPart + ":" + std::to_string(port);
    }

    std::string masked(std::string_view text) const {
        // Every reply and message in a Pop3Error passes through here, with the password as the
        // secret to mask.
        return maskKnownSecrets(std::string(text), {settings.password});
    }

    Pop3Error error(Pop3Error::Kind kind, const std::string& reply,
                    const std::string& message) const {
        return Pop3Error(kind, server, masked(reply), masked(message));
    }

    // noexcept because disconnect() and the failure paths in run rely on it; the marks go before
    // the handle, so no path keeps marks without a session.
    void end() noexcept {
        marked.clear();
        easy.reset();  // libcurl says QUIT; no DELE was sent outside quit(), so none applies
    }

    void requireSession() const {
        // easy is null before connect() and after every end().
        if (easy == nullptr) {
            throw error(Pop3Error::Kind::NotConnected, {},
                        "no session with the POP3 server " + server);
        }
    }

    void configure(CURL* e);
    // The exchange of the command; valid until the next command.
    Exchange& run(const Command& command, bool opensSession);
    // The "n value" lines of a listing of every message (UIDL, LIST), by message number;
    // lines that are not such pairs are left out.
    std::map<int, std::string> listing(const char* command);
    Pop3Error failure(CURLcode code, const Command& command, bool opensSession) const;
};

void Pop3Client::Impl::configure(CURL* e) {
    // Keeps libcurl from using signals for its timeouts, which matters when clients run on several
    // threads.
    setOption(e, CURLOPT_NOSIGNAL, 1L);
    setOption(e, CURLOPT_ERRORBUFFER, exchange.errorBuffer);
    setOption(e, CURLOPT_HEADERFUNCTION, onReplyLine);
    setOption(e, CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    setOption(e, CURLOPT_WRITEFUNCTION, onData);
    setOption(e, CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    // Only these two schemes may be used by this handle.
    setOption(e, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
    setOption(e, CURLOPT_PROXY, "");  // proxy variables of the environment must not apply
    setOption(e, CURLOPT_USERNAME, settings.user.c_str());
    setOption(e, CURLOPT_PASSWORD, settings.password.c_str());

    // For StartTls, CURLUSESSL_ALL makes the session fail with CURLE_USE_SSL_FAILED when STLS
    // cannot be used; implicit TLS comes from the pop3s scheme, and None stays plain.
    setOption(e, CURLOPT_USE_SSL,
              static_cast<long>(settings.tlsMode == Pop3TlsMode::StartTls ? CURLUSESSL_ALL
                                                                          : CURLUSESSL_NONE));
    // Verifies the certificate chain and that the certificate names the host (value 2), and
    // requires TLS 1.2 or newer.
    setOption(e, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(e, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!settings.caFile.empty()) {
        setOption(e, CURLOPT_CAINFO, settings.caFile.c_str());
    }

    // A non-positive value leaves libcurl's default; the overall deadline covers connecting and
    // login as well.
    if (settings.connectTimeout.count() > 0) {
        setOption(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    }
    if (settings.deadline.count() > 0) {
        setOption(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.deadline.count()));
    }
    // The transfer-info callback is never called unless progress is switched on.
    setOption(e, CURLOPT_NOPROGRESS, 0L);
    setOption(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    setOption(e, CURLOPT_XFERINFODATA, static_cast<void*>(&settings.stopToken));
    // The response timeout bounds the wait for a reply, and one byte per second over the same time
    // aborts a body that stalls; readTimeout 1500 ms gives 2 s for both.
    if (settings.readTimeout.count() > 0) {
        const long seconds = wholeSecondsUp(settings.readTimeout);
        setOption(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
        setOption(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        setOption(e, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    // A task may spend minutes between two commands (one message's import); libcurl would
    // otherwise drop a connection idle for two minutes and silently log in anew.
    setOption(e, CURLOPT_MAXAGE_CONN, 24L * 3600);
    setOption(e, CURLOPT_TCP_KEEPALIVE, 1L);
}

Exchange& Pop3Client::Impl::run(const Command& command, bool opensSession) {
    // Each call reuses the one handle, so libcurl reuses its open connection and login; only
    // connect() passes opensSession true.
    CURL* e = easy.get();
    exchange.clear();
    const std::string url = baseUrl + command.path;
    setOption(e, CURLOPT_URL, url.c_str());
    // Null resets an earlier custom request, so libcurl issues its own command for the path, such
    // as RETR for "/3".
    setOption(e, CURLOPT_CUSTOMREQUEST, command.custom.empty() ? nullptr : command.custom.c_str());
    // Without it libcurl waits for the end mark of a multi-line answer after STAT or DELE.
    setOption(e, CURLOPT_NOBODY, command.singleLine ? 1L : 0L);
    setOption(e, CURLOPT_FORBID_REUSE, command.lastOfSession ? 1L : 0L);

    // The session is ended before the exception is built, so any marked numbers are dropped with
    // it.
    const auto cancelled = [&] {
        end();
        return Cancelled("POP3 command \"" + command.text + "\" to " + server);
    };
    // Checked before performing, so a stop already requested sends nothing.
    if (settings.stopToken.stop_requested()) {
        throw cancelled();
    }
    const CURLcode code = curl_easy_perform(e);
    // An abort counts as a cancellation only while the stop is still requested; anything else goes
    // to failure().
    if (code == CURLE_ABORTED_BY_CALLBACK && settings.stopToken.stop_requested()) {
        throw cancelled();
    }
    if (code != CURLE_OK) {
        // failure() reads timings from the handle, so it must run before end() resets it.
        Pop3Error failed = failure(code, command, opensSession);
        end();
        throw failed;
    }
    long newConnections = 0;
    // Counts the connections this perform opened; any after the first command means libcurl
    // reconnected and logged in again on its own.
    curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &newConnections);
    if (!opensSession && newConnections > 0) {
        // The command ran in a session of its own, where message numbers may mean other
        // messages. RSET takes back a DELE of that session before libcurl's QUIT.
        if (command.custom.starts_with("DELE")) {
            // The result is ignored because the session is ended right after, whatever RSET
            // returns.
            setOption(e, CURLOPT_CUSTOMREQUEST, "RSET");
            curl_easy_perform(e);
        }
        end();
        throw error(Pop3Error::Kind::SessionLost, {},
                    "the connection to the POP3 server " + server + " broke before \"" +
                        command.text + "\"; the session was ended and nothing was deleted");
    }
    // A reference into Impl's single exchange, which the next run clears.
    return exchange;
}

Pop3Error Pop3Client::Impl::failure(CURLcode code, const Command& command,
                                    bool opensSession) const {
    using Kind = Pop3Error::Kind;
    const Exchange& x = exchange;
    // Prefers libcurl's specific text from the error buffer, falling back to the generic text for
    // the code.
    const std::string detail = x.errorBuffer[0] != '\0' ? x.errorBuffer : curl_easy_strerror(code);
    const std::string& reply = x.errorReply;
    switch (code) {
        case CURLE_LOGIN_DENIED:
            return error(Kind::Login, reply,
                         "login to the POP3 server " + server + " as \"" + settings.user +
                             "\" failed: " + (reply.empty() ? detail : reply));
        case CURLE_COULDNT_RESOLVE_HOST:
            return error(Kind::Resolve, {},
                         "the POP3 server's host name " + settings.host + " cannot be resolved");
        case CURLE_COULDNT_CONNECT:
            return error(Kind::Connect, {},
                         "no connection to the POP3 server " + server + ": " + detail);
        case CURLE_USE_SSL_FAILED:
            return error(Kind::Tls, reply,
                         "the POP3 server " + server + " does not offer STARTTLS" +
                             (reply.empty() ? std::string() : ": " + reply));
        case CURLE_PEER_FAILED_VERIFICATION:
            return error(
                Kind::Tls, {},
                "TLS certificate of the POP3 server " + server + " not trusted: " + detail);
        case CURLE_SSL_CACERT_BADFILE:
            return error(Kind::Tls, {},
                         "CA file " + settings.caFile.string() + " cannot be used for the POP3 " +
                             "server " + server + ": " + detail);
        // libcurl reports these times in microseconds, hence the division by 1000 to compare with
        // deadline in milliseconds.
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connectTime = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
            curl_off_t totalTime = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_TOTAL_TIME_T, &totalTime);
            // libcurl's own clock may stop a hair before the deadline it enforced; a time-out
            // that close to the deadline is the deadline's.
            constexpr curl_off_t kClockSlackMs = 100;
            // With a deadline of 600000 ms, a total of 599950000 µs gives 599950 + 100 ≥ 600000,
            // so the deadline is named.
            if (settings.deadline.count() > 0 &&
                totalTime / 1000 + kClockSlackMs >= settings.deadline.count()) {
                return error(Kind::Timeout, {},
                             "the POP3 server " + server + " did not complete \"" + command.text +
                                 "\" within " + std::to_string(settings.deadline.count()) + " ms");
            }
            // A connect time of zero during connect() means no connection was made at all, so this
            // is reported as Connect with the connect time-out.
            if (opensSession && connectTime == 0) {
                return error(Kind::Connect, {},
                             "no connection to the POP3 server " + server + " within " +
                                 std::to_string(settings.connectTimeout.count()) + " ms");
            }
            return error(Kind::Timeout, {},
                         "no answer from the POP3 server " + server + " to \"" + command.text +
                             "\" within " + std::to_string(wholeSecondsUp(settings.readTimeout)) +
                             " s");
        }
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            // A broken transfer within an existing session becomes SessionLost; during connect()
            // the code falls through to the generic handling below.
            if (!opensSession) {
                return error(Kind::SessionLost, reply,
                             "the connection to the POP3 server " + server + " broke during \"" +
                                 command.text + "\": " + detail +
                                 "; the session was ended and nothing was deleted");
            }
            break;
        default:
            if (ov::net::detail::isTlsFailure(code)) {
                return error(Kind::Tls, {},
                             "TLS connection to the POP3 server " + server + " failed: " + detail);
            }
            break;
    }
    // Any captured -ERR makes the kind Command; quit() depends on this kind to tell a refused DELE
    // from other failures.
    if (!reply.empty()) {
        if (opensSession) {
            return error(Kind::Command, reply,
                         "the POP3 server " + server + " refused the session: " + reply);
        }
        return error(
            Kind::Command, reply,
            "the POP3 server " + server + " answered \"" + command.text + "\" with: " + reply);
    }
    if (opensSession) {
        return error(Kind::Other, {}, "no POP3 session with the server " + server + ": " + detail);
    }
    return error(
        Kind::Other, {},
        "the POP3 command \"" + command.text + "\" to the server " + server + " failed: " + detail);
}

// Only stores the settings; no network traffic happens before connect().
Pop3Client::Pop3Client(Pop3Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {
    detail::ensureCurlGlobalInit();
}

// A moved-from client holds a null impl_ and must not be used again.
Pop3Client::Pop3Client(Pop3Client&&) noexcept = default;
Pop3Client& Pop3Client::operator=(Pop3Client&&) noexcept = default;
Pop3Client::~Pop3Client() = default;

const Pop3Settings& Pop3Client::settings() const noexcept {
    return impl_->settings;
}

void Pop3Client::connect() {
    Impl& c = *impl_;
    // The old session is ended before the host is checked, so a Config error also leaves no
    // session.
    c.end();
    if (!isUsableHost(c.settings.host)) {
        throw c.error(Pop3Error::Kind::Config, {},
                      c.settings.host.empty()
                          ? std::string("no POP3 server is configured")
                          : "\"" + c.settings.host + "\" is not a POP3 server's host name");
    }
    c.easy.reset(curl_easy_init());
    if (c.easy == nullptr) {
        throw std::runtime_error("libcurl could not create a POP3 session");
    }
    c.configure(c.easy.get());
    // libcurl connects, sets up TLS and logs in during this first perform; opensSession true keeps
    // this new connection from counting as SessionLost.
    c.run(singleLine("NOOP"), true);
}

bool Pop3Client::connected() const noexcept {
    return impl_->easy != nullptr;
}

int Pop3Client::messageCount() {
    Impl& c = *impl_;
    c.requireSession();
    const Command stat = singleLine("STAT");
    // x refers to the exchange, so it must be read before the next command.
    const Exchange& x = c.run(stat, false);
    // "+OK count size"
    std::string_view rest = x.lastReply;
    int count = -1;
    if (rest.starts_with("+OK ")) {
        rest = trimmedBlanks(rest.substr(4));
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
        // The count may be followed only by a blank: "+OK 3 4521" gives 3, while "+OK 3x" and a
        // bare "+OK" throw.
        if (ec != std::errc{} || (end != rest.data() + rest.size() && *end != ' ')) {
            count = -1;
        }
    }
    if (count < 0) {
        throw c.error(Pop3Error::Kind::Other, {},
                      "the POP3 server " + c.server + " answered \"STAT\" with \"" + x.lastReply +
                          "\", which holds no message count");
    }
    return count;
}

std::string Pop3Client::retrieve(int n, std::optional<std::int64_t> listedSize) {
    Impl& c = *impl_;
    // The number is checked before the session, so a bad n throws std::invalid_argument even
    // without a session.
    const std::string number = checkedNumber(n);
    c.requireSession();
    Command retr;
    retr.text = "RETR " + number;
    // With path "/n" and no custom request, libcurl sends RETR n itself.
    retr.path = "/" + number;
    retr.singleLine = false;
    std::string message = std::move(c.run(retr, false).body);
    // libcurl takes a message cut off by a closed connection for a whole one (the end mark
    // never came). Every octet the server listed shows the message whole; otherwise the
    // session answering one more command does.
    if (listedSize && static_cast<std::uint64_t>(*listedSize) == message.size()) {
        return message;
    }
    try {
        // If the connection had closed, libcurl reconnects for the NOOP and run throws
        // SessionLost, which is rethrown naming the RETR; other errors pass unchanged.
        c.run(singleLine("NOOP"), false);
    } catch (const Pop3Error& e) {
        if (e.kind() != Pop3Error::Kind::SessionLost) {
            throw;
        }
        throw c.error(Pop3Error::Kind::SessionLost, {},
                      "the connection to the POP3 server " + c.server + " broke during \"" +
                          retr.text + "\"; the session was ended and nothing was deleted");
    }
    return message;
}

std::string Pop3Client::retrieveHeader(int n) {
    Impl& c = *impl_;
    const std::string number = checkedNumber(n);
    c.requireSession();
    Command top = singleLine("TOP " + number + " 0");
    top.singleLine = false;
    return std::move(c.run(top, false).body);
}

// Lines are split at LF and stripped of CR; only lines where a positive number fills the text
// before the first blank and a non-blank value follows are kept. "1 abc\r\n2 \r\nx y" gives {1:
// "abc"}, and a repeated number overwrites the earlier one.
std::map<int, std::string> Pop3Client::Impl::listing(const char* command) {
    requireSession();
    Command list = singleLine(command);
    list.singleLine = false;
    const std::string body = std::move(run(list, false).body);
    std::map<int, std::string> listed;
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find('\n', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        std::string_view line(body.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const auto blank = line.find(' ');
        int n = 0;
        if (blank != std::string_view::npos) {
            const auto [p, ec] = std::from_chars(line.data(), line.data() + blank, n);
            const std::string_view value = trimmedBlanks(line.substr(blank + 1));
            if (ec == std::errc{} && p == line.data() + blank && n > 0 && !value.empty()) {
                listed[n] = std::string(value);
            }
        }
        start = end + 1;
    }
    return listed;
}

std::map<int, std::string> Pop3Client::uniqueIds() {
    // An id is 1 to 70 printable characters.
    return impl_->listing("UIDL");
}

std::map<int, std::int64_t> Pop3Client::messageSizes() {
    std::map<int, std::int64_t> sizes;
    for (const auto& [n, text] : impl_->listing("LIST")) {
        std::int64_t size = 0;
        // Parsing stops at the first non-digit: "4521 extra" gives 4521, while "-5" and "abc" are
        // skipped.
        const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
        // "n size", where some servers add more after a blank
        if (ec == std::errc{} && size >= 0 && (p == text.data() + text.size() || *p == ' ')) {
            sizes[n] = size;
        }
    }
    return sizes;
}

// Only validates and records; the set keeps one entry per number and sends nothing.
void Pop3Client::deleteMessage(int n) {
    Impl& c = *impl_;
    checkedNumber(n);
    c.requireSession();
    c.marked.insert(n);
}

// The set is cleared whenever the session ends.
const std::set<int>& Pop3Client::markedForDeletion() const noexcept {
    return impl_->marked;
}

void Pop3Client::quit() {
    Impl& c = *impl_;
    if (c.easy == nullptr) {
        return;
    }
    // The marks are copied because a failed run calls end(), which clears the set while it would
    // still be iterated.
    const std::vector<int> numbers(c.marked.begin(), c.marked.end());
    for (auto it = numbers.begin(); it != numbers.end(); ++it) {
        try {
            c.run(singleLine("DELE " + std::to_string(*it)), false);
        } catch (const Pop3Error& e) {
            // Only a refused DELE gets the split: with marks {2, 5, 9} and DELE 5 refused, the
            // message adds "deleted: 2; not deleted: 5, 9"; other kinds are rethrown as they are.
            if (e.kind() != Pop3Error::Kind::Command) {
                throw;
            }
            // libcurl closed the session with QUIT: the DELEs before this one took effect.
            auto list = [](auto first, auto last) {
                std::string text;
                for (; first != last; ++first) {
                    text += (text.empty() ? "" : ", ") + std::to_string(*first);
                }
                return text.empty() ? std::string("none") : text;
            };
            throw Pop3Error(e.kind(), e.server(), e.serverReply(),
                            std::string(e.what()) + "; deleted: " + list(numbers.begin(), it) +
                                "; not deleted: " + list(it, numbers.end()));
        }
    }
    Command quit = singleLine("QUIT");
    // Forbidding reuse makes libcurl close the connection after this command.
    quit.lastOfSession = true;
    c.run(quit, false);
    // If QUIT fails, run has already ended the session.
    c.end();
}

void Pop3Client::disconnect() noexcept {
    impl_->end();
}

}  // namespace ov::net
