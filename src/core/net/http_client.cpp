/*
 * Sends HTTP requests through libcurl and, when a traffic log is set, logs the exchange with
 * secrets masked. send builds a Transfer holding one request's state and known secrets. configure
 * points a fresh easy handle's options and callbacks at that Transfer. run then drives the
 * client's multi handle while checking the deadline, the low-speed limit, read silence and stop
 * requests itself. The callbacks fill the response and write log records. error turns a libcurl
 * code into an HttpError of the right kind. The client keeps its cookie share and multi handle
 * across requests, so cookies and open connections carry over from one send to the next.
 */
#include "core/net/http_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/net/curl_handles.h"
#include "core/net/masking.h"

namespace ov::net {

using detail::setOption;
using Clock = std::chrono::steady_clock;

namespace {

// Compares ASCII case-insensitively, as HTTP header names require. The casts to unsigned char keep
// bytes above 0x7F valid arguments for std::tolower.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Leading CR and LF are kept; trailing CR and LF go, because libcurl hands over header lines with
// their CR LF ending.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Matches the name case-insensitively and returns the first match; later headers of the same name
// are ignored.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

// Standard Base64 with '=' padding. It builds the encoded "user:password" of Basic authentication
// so the log can mask that form too. Example: "ab" skips the loop, and the tail gives "YWI" plus
// '=', so "YWI=".
std::string base64(std::string_view in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Writing the test as `i + 2 < size` rather than `i < size - 2` avoids unsigned wrap-around
    // when the input has fewer than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        const auto n = (static_cast<unsigned>(static_cast<unsigned char>(in[i])) << 16) |
                       (static_cast<unsigned>(static_cast<unsigned char>(in[i + 1])) << 8) |
                       static_cast<unsigned>(static_cast<unsigned char>(in[i + 2]));
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i < in.size()) {
        auto n = static_cast<unsigned>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size()) {
            n |= static_cast<unsigned>(static_cast<unsigned char>(in[i + 1])) << 8;
        }
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Text that a person can read in a log: valid UTF-8 without control characters other than
// tab and line breaks. Anything else is logged by its size.
bool isLoggableText(std::string_view s) {
    // Bytes below 0x80 pass unless they are control characters. Lead bytes C2–DF take one
    // continuation byte, E0–EF take two and F0–F4 take three. C0, C1, F5–FF and stray continuation
    // bytes fail the check.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
                return false;
            }
            ++i;
            continue;
        }
        std::size_t extra = 0;
        if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // The sequence would run past the end. Example: size 2, i 0, extra 2 gives 2 >= 2, so the
        // text counts as binary.
        if (i + extra >= s.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

// Every line of `text` behind `prefix`, each ending in '\n'.
std::string prefixLines(std::string_view prefix, std::string_view text) {
    // Empty text gives an empty string. A final '\n' adds no empty line, because `start` then
    // equals the size. A CR before each LF is dropped. Example: prefix "> " and "a\r\nb" give ">
    // a\n> b\n".
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        out.append(prefix);
        out.append(line);
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string hostOf(const std::string& url) {
    detail::CurlUrl parsed(curl_url());
    if (parsed != nullptr &&
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                     CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const detail::CurlString owned(host);
            // The std::string return value is built from the pointer before `owned` frees it with
            // curl_free.
            return owned.get();
        }
    }
    return maskUrl(url);
}

// The address without user name and password: libcurl puts the request's credentials into
// the new address of a redirect to the same host.
std::string withoutCredentials(const std::string& url) {
    // No scheme guessing here: an address that libcurl cannot parse strictly comes back masked
    // instead.
    detail::CurlUrl parsed(curl_url());
    if (parsed == nullptr ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return maskUrl(url);
    }
    // Setting a part to nullptr removes it from the parsed address.
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    char* clean = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &clean, 0) != CURLUE_OK) {
        return maskUrl(url);
    }
    const detail::CurlString owned(clean);
    return owned.get();
}

// Header names and values containing CR or LF are refused, because such a value would add header
// lines of its own.
bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// The value of a Content-Length header; one that does not parse counts as 0 (the body is
// measured as it arrives anyway).
std::size_t declaredLength(std::string_view value) {
    // An empty value or one with a non-digit gives 0, as does "12a". A value too large for size_t
    // saturates to the maximum, so admits refuses it whenever a limit is set.
    std::size_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return 0;
        }
        const auto digit = static_cast<std::size_t>(c - '0');
        // Tests n * 10 + digit <= max without overflowing. If the test fails, the exact value
        // cannot be represented.
        if (n > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
            return std::numeric_limits<std::size_t>::max();
        }
        n = n * 10 + digit;
    }
    return n;
}

// The state of one exchange, shared with libcurl's callbacks.
struct Transfer {
    // The request's own maxBodySize wins when it is positive; otherwise the client's limit
    // applies.
    Transfer(const HttpRequest& req, const TrafficLog& trafficLog, const HttpLimits& lim,
             const StopToken& stopToken)
        : request(req),
          log(trafficLog),
          limits(lim),
          maxBody(req.maxBodySize > 0 ? req.maxBodySize : lim.maxBodySize),
          stop(stopToken) {}

    // These are references: a Transfer must not outlive the request, log, limits and stop token it
    // was built from. send keeps it as a local for that reason.
    const HttpRequest& request;
    const TrafficLog& log;
    const HttpLimits& limits;
    const std::size_t maxBody;  // 0: none
    const StopToken& stop;
    bool tooLarge = false;             // the answer went beyond maxBody: cut, nothing of it is used
    bool stopped = false;              // the stop token fired
    std::vector<std::string> secrets;  // masked wherever they appear
    std::vector<std::string> masked;   // values the maskers hid, added to secrets as they come
    std::string requestContentType;
    HttpResponse response;
    std::string responseHead;  // the masked head being received, for the log
    bool connected = false;
    // The last time bytes moved or the connection was made. run measures read silence from this
    // point.
    Clock::time_point lastActivity = Clock::now();
    // Progress totals as libcurl last reported them; only a change counts as activity.
    // lastUploaded also feeds the low-speed check.
    curl_off_t lastUploaded = 0;
    curl_off_t lastDownloaded = 0;
    std::size_t received = 0;  // head and body bytes, for the low-speed limit
    // libcurl writes its detailed error text here. Zero-initialising it lets error test the first
    // byte to see whether anything was written.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void touch() { lastActivity = Clock::now(); }

    // False (and the answer dropped) once the answer is known to be larger than allowed.
    bool admits(std::size_t bodySize) {
        // Also called with the declared Content-Length, so an oversized answer can be refused
        // before any of its body arrives.
        if (maxBody == 0 || bodySize <= maxBody) {
            return true;
        }
        tooLarge = true;
        response.body = std::string();  // a cut answer is of no use; give its memory back
        return false;
    }

    // Short values are left out: masking every "1" or "de" would make the log useless, and
    // the secrets the caller knows are masked whatever their length.
    void learnMasked() {
        // Example: a masked value of 8 bytes or more joins the secrets; a 4-byte value is dropped.
        // The moved-from values are discarded when `masked` is cleared.
        static constexpr std::size_t kShortest = 8;
        for (auto& value : masked) {
            if (value.size() >= kShortest) {
                secrets.push_back(std::move(value));
            }
        }
        masked.clear();
    }

    void emit(const std::string& record) {
        if (!log) {
            return;
        }
        // Values hidden in earlier records are learned first, so a token masked in a request body
        // is also masked when a later record, such as the response body, repeats it.
        learnMasked();
        try {
            log(maskKnownSecrets(record, secrets));
        } catch (...) {
            // A log that fails must not break the exchange it describes.
        }
    }

    // libcurl calls this once per header line: the status line, each header, and the blank line
    // that ends a head.
    void headerLine(std::string_view raw) {
        const std::string_view line = trimmed(raw);
        // The test uses the untrimmed line, because a status line starts at the first column.
        if (raw.substr(0, 5) == "HTTP/") {
            // A new head: an interim answer (100, a redirect, a challenge) came before.
            response.headers.clear();
            // The status code is not parsed here; send reads it from libcurl. Example: "HTTP/1.1
            // 404 Not Found" gives version "HTTP/1.1" and reason "Not Found". A line without a
            // space becomes the version in full.
            const std::size_t space = line.find(' ');
            response.httpVersion = std::string(line.substr(0, space));
            response.reasonPhrase.clear();
            if (space != std::string_view::npos) {
                const std::string_view rest = line.substr(space + 1);
                const std::size_t reason = rest.find(' ');
                if (reason != std::string_view::npos) {
                    response.reasonPhrase = std::string(trimmed(rest.substr(reason + 1)));
                }
            }
            if (log) {
                // Assignment, not append, starts a new record and drops any head that ended
                // without a blank line.
                responseHead = "< " + maskHeaderLine(line, &masked) + "\n";
            }
            return;
        }
        if (line.empty()) {
            // Each head, interim ones included, becomes one record that ends in a lone "<".
            if (!responseHead.empty()) {
                emit(responseHead + "<\n");
                responseHead.clear();
            }
            return;
        }
        // A folded continuation line is joined to the previous header's value with one space. The
        // log shows it only as kMask, whatever it contains.
        if (raw.front() == ' ' || raw.front() == '\t') {
            if (!response.headers.empty()) {
                response.headers.back().value += ' ';
                response.headers.back().value += line;
            }
            if (log) {
                responseHead += "<  ";
                responseHead += kMask;
                responseHead += '\n';
            }
            return;
        }
        // A line without a colon is not stored as a header but is still logged.
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            response.headers.push_back({std::string(trimmed(line.substr(0, colon))),
                                        std::string(trimmed(line.substr(colon + 1)))});
            if (iequals(response.headers.back().name, "Content-Length") &&
                !admits(declaredLength(response.headers.back().value))) {
                // Thrown so onHeader returns 0 and libcurl aborts the transfer. Example: maxBody
                // 1000 and Content-Length 5000 set tooLarge, and error reports Kind::TooLarge.
                throw std::length_error("answer too large");
            }
        }
        if (log) {
            responseHead += "< " + maskHeaderLine(line, &masked) + "\n";
        }
    }

    // Multipart requests get one line per part. Files are named by their path, binary data by its
    // size, and text fields inline. A field whose name isSecretName accepts shows kMask instead,
    // and its value is queued for masking in later records. Plain bodies are logged by size when
    // binary, or masked by requestContentType when text.
    std::string describeRequestBody() {
        if (!request.parts.empty()) {
            std::string out;
            for (const auto& part : request.parts) {
                out += "> [part \"" + part.name + "\"";
                const bool plainField =
                    part.filename.empty() && part.filePath.empty() && isLoggableText(part.data);
                if (!part.filename.empty()) {
                    out += ", file \"" + part.filename + "\"";
                }
                if (!part.contentType.empty()) {
                    out += ", " + part.contentType;
                }
                if (!part.filePath.empty()) {
                    out += ", from " + part.filePath.string();
                } else if (!plainField) {
                    out += ", " + std::to_string(part.data.size()) + " bytes";
                }
                out += "]";
                if (plainField && isSecretName(part.name)) {
                    masked.push_back(part.data);
                    out += " ";
                    out += kMask;
                } else if (plainField) {
                    out += " " + part.data;
                }
                out += "\n";
            }
            return out;
        }
        if (request.body.empty()) {
            return {};
        }
        if (!isLoggableText(request.body)) {
            return "> [" + std::to_string(request.body.size()) + " bytes]\n";
        }
        // Example: a text body "a=1" with prefix "> " becomes "> a=1\n" once maskBody has run;
        // what maskBody hides depends on the content type.
        return prefixLines("> ", maskBody(request.body, requestContentType, &masked));
    }

    // Gets the request head exactly as libcurl sent it. The first word of the first non-empty line
    // is taken as the method. With redirects followed, each request head sent produces its own
    // record.
    void requestHead(std::string_view head) {
        std::string record;
        std::string method;
        std::size_t start = 0;
        while (start < head.size()) {
            std::size_t end = head.find('\n', start);
            if (end == std::string_view::npos) {
                end = head.size();
            }
            const std::string_view line = trimmed(head.substr(start, end - start));
            start = end + 1;
            if (line.empty()) {
                continue;
            }
            if (method.empty()) {
                method = std::string(line.substr(0, line.find(' ')));
            }
            record += "> " + maskHeaderLine(line, &masked) + "\n";
        }
        // A body is described for every other method; CONNECT is the proxy's tunnel request.
        if (method != "GET" && method != "HEAD" && method != "CONNECT") {
            const std::string body = describeRequestBody();
            if (!body.empty()) {
                record += ">\n" + body;
            }
        }
        emit(record);
    }

    // Called once, after the transfer, so masking follows the final answer's Content-Type. A
    // binary body is logged by its size and type only.
    void responseBody() {
        const auto& body = response.body;
        if (!log || body.empty()) {
            return;
        }
        const std::string type = findHeader(response.headers, "Content-Type").value_or("");
        if (!isLoggableText(body)) {
            emit("< [" + std::to_string(body.size()) + " bytes" +
                 (type.empty() ? "" : ", " + type) + "]\n");
            return;
        }
        const std::string text = prefixLines("< ", maskBody(body, type, &masked));
        emit(text);
    }
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The total is checked before appending, so the body never grows past maxBody. Returning
    // anything other than n makes libcurl abort with a write error.
    if (!t.admits(t.response.body.size() + n)) {
        return 0;  // libcurl ends the transfer with a write error
    }
    try {
        t.response.body.append(data, n);
    } catch (...) {
        // A failed allocation ends the transfer the same way but leaves tooLarge unset, so error
        // reports an ordinary failure.
        return 0;
    }
    // Body bytes count toward the low-speed check in run, as header bytes do in onHeader.
    t.received += n;
    t.touch();
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.received += size * count;
    t.touch();
    try {
        // No exception may cross back into libcurl's C code. A refused Content-Length
        // (length_error) or an allocation failure returns 0, which aborts the transfer.
        t.headerLine(std::string_view(data, size * count));
    } catch (...) {
        return 0;
    }
    return size * count;
}

// The unnamed parameters are the download and upload totals. libcurl also calls this while nothing
// moves, so only a change in the counts marks activity.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& t = *static_cast<Transfer*>(user);
    // Checked here as well as in run, so a stop also interrupts work inside curl_multi_perform.
    if (t.stop.stop_requested()) {
        t.stopped = true;
        return 1;  // CURLE_ABORTED_BY_CALLBACK
    }
    if (downloaded != t.lastDownloaded || uploaded != t.lastUploaded) {
        t.lastDownloaded = downloaded;
        t.lastUploaded = uploaded;
        t.touch();
    }
    return 0;
}

// Called once the connection (and any proxy tunnel and TLS) stands: from here on the read
// time-out counts, before it only the connect time-out.
int onConnected(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.connected = true;
    t.touch();
    // Lets libcurl go on to send the request.
    return CURL_PREREQFUNC_OK;
}

int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    // Only the outgoing head is logged; every other kind of debug text is ignored, and 0 is always
    // returned.
    if (type == CURLINFO_HEADER_OUT) {
        try {
            static_cast<Transfer*>(user)->requestHead(std::string_view(data, size));
        } catch (...) {
            // Logging only.
        }
    }
    return 0;
}

long toLong(std::chrono::milliseconds ms) {
    return static_cast<long>(ms.count());
}

}  // namespace

// An out-of-range value falls back to "GET".
std::string_view toString(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Patch:
            return "PATCH";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Delete:
            return "DELETE";
    }
    return "GET";
}

// Percent-encodes byte by byte for application/x-www-form-urlencoded. Letters, digits and "-._*~"
// stay as they are, space becomes '+', and any other byte becomes '%' with two upper-case hex
// digits. Example: "a b&c" gives "a+b%26c".
std::string formEncode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '*' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        }
    }
    return out;
}

// Pairs are joined with '&' in the order FormFields iterates them; no fields give an empty body.
std::string encodeForm(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) {
            out += '&';
        }
        out += formEncode(name);
        out += '=';
        out += formEncode(value);
    }
    return out;
}

// Removes every existing header of that name, compared case-insensitively, then appends the new
// one at the end, so a replaced header changes position. Returns *this so calls can be chained.
HttpRequest& HttpRequest::setHeader(std::string name, std::string value) {
    std::erase_if(headers, [&name](const HttpHeader& h) { return iequals(h.name, name); });
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

HttpRequest& HttpRequest::setForm(const FormFields& fields) {
    return setBody(encodeForm(fields), "application/x-www-form-urlencoded");
}

HttpRequest& HttpRequest::setJson(std::string json) {
    return setBody(std::move(json), "application/json");
}

// Content-Type goes through setHeader, so a later setBody, setForm or setJson replaces the earlier
// type instead of adding a second one.
HttpRequest& HttpRequest::setBody(std::string data, std::string contentType) {
    body = std::move(data);
    return setHeader("Content-Type", std::move(contentType));
}

// Example: "HTTP/1.1 404 Not Found"; without a parsed version it reads "HTTP 404".
std::string HttpResponse::statusLine() const {
    std::string line = httpVersion.empty() ? "HTTP" : httpVersion;
    line += ' ';
    line += std::to_string(statusCode);
    if (!reasonPhrase.empty()) {
        line += ' ';
        line += reasonPhrase;
    }
    return line;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    return findHeader(headers, name);
}

// Only 400 and above throw; a 3xx answer passes, and checkNoRedirect covers it.
void checkStatus(const HttpResponse& response) {
    if (response.statusCode >= 400) {
        throw HttpProtocolError(response.statusCode, response.statusLine(), response.body);
    }
}

// The message is the status line followed by " to " and the location, or by " without a new
// address" when there is none.
HttpRedirectError::HttpRedirectError(int statusCode, const std::string& statusLine,
                                     std::string location)
    : std::runtime_error(statusLine + (location.empty() ? std::string(" without a new address")
                                                        : " to " + location)),
      statusCode_(statusCode),
      location_(std::move(location)) {}

// Prefers redirectUrl, whose credentials send has stripped, over the raw Location header. Either
// is passed through maskUrl before it reaches the exception.
void checkNoRedirect(const HttpResponse& response) {
    if (response.statusCode >= 300 && response.statusCode < 400) {
        std::string location = response.redirectUrl;
        if (location.empty()) {
            location = response.header("Location").value_or("");
        }
        throw HttpRedirectError(response.statusCode, response.statusLine(),
                                location.empty() ? location : maskUrl(location));
    }
}

TrafficLog fileTrafficLog(std::filesystem::path file) {
    return [file = std::move(file)](std::string_view record) {
        // The file is opened again for each record. O_APPEND makes each write land at the current
        // end even with other appenders. A new file is created as 0600, and O_CLOEXEC keeps the
        // descriptor out of child processes. If opening fails, the record is dropped silently.
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return;
        }
        // One write per record: records of two clients appending at once stay whole.
        std::size_t done = 0;
        while (done < record.size()) {
            const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
            // A write interrupted by a signal is retried. A partial write continues from where it
            // stopped, and 0 or another error ends the attempt.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    };
}

// The settings and libcurl handles a client keeps between requests; each send reads them when
// configuring its easy handle.
struct HttpClient::Impl {
    TlsOptions tls;
    std::optional<ProxyOptions> proxy;
    TrafficLog log;
    bool cookies = true;
    std::string userAgent = "ov_import/" OV_VERSION;
    HttpLimits limits;
    StopToken stop;
    detail::CurlShare cookieJar;  // shared by the easy handle of each request
    detail::CurlMulti multi;      // keeps the connections alive between requests

    void newCookieJar();
    void configure(CURL* e, const HttpRequest& request, Transfer& t, detail::CurlSlist& headers,
                   detail::CurlMime& mime);
    HttpError error(CURLcode code, const Transfer& t, const std::string& host) const;
    CURLcode run(CURL* easy, Transfer& t, const std::string& host);
};

// Builds the new share fully before replacing the old one. Because easy handles live only within
// send, no handle still points at the discarded jar.
void HttpClient::Impl::newCookieJar() {
    detail::CurlShare jar(curl_share_init());
    if (jar == nullptr ||
        curl_share_setopt(jar.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
        throw std::runtime_error("libcurl could not create a cookie jar");
    }
    cookieJar = std::move(jar);
}

void HttpClient::Impl::configure(CURL* e, const HttpRequest& request, Transfer& t,
                                 detail::CurlSlist& headers, detail::CurlMime& mime) {
    // Both checks run before any option is set, so a bad request fails before anything is sent.
    if (!request.user.empty() && !request.bearerToken.empty()) {
        throw std::invalid_argument("an HTTP request has either basic or bearer credentials");
    }
    if (request.method == HttpMethod::Get && (!request.body.empty() || !request.parts.empty())) {
        throw std::invalid_argument("a GET request has no body");
    }

    setOption(e, CURLOPT_URL, request.url.c_str());
    // Stops libcurl from using signals, which it could otherwise use for DNS time-outs; that
    // matters in a program with several threads.
    setOption(e, CURLOPT_NOSIGNAL, 1L);
    // Covers redirects as well, so a Location header pointing to any other scheme is refused.
    setOption(e, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The buffer belongs to the Transfer, which outlives the easy handle inside send.
    setOption(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    setOption(e, CURLOPT_USERAGENT, userAgent.c_str());

    // Certificate and host name are always verified, with TLS 1.2 as the lowest version. Without a
    // caFile, libcurl's default CA store applies.
    setOption(e, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(e, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!tls.caFile.empty()) {
        setOption(e, CURLOPT_CAINFO, tls.caFile.c_str());
    }

    // Only HTTP/1.0 or 1.1 is offered; HTTP/2 is never negotiated.
    setOption(e, CURLOPT_HTTP_VERSION,
              static_cast<long>(request.version == HttpVersion::Http10 ? CURL_HTTP_VERSION_1_0
                                                                       : CURL_HTTP_VERSION_1_1));
    // A connect time-out of zero or less leaves libcurl's default in place.
    if (request.connectTimeout.count() > 0) {
        setOption(e, CURLOPT_CONNECTTIMEOUT_MS, toLong(request.connectTimeout));
    }
    if (request.followRedirects) {
        setOption(e, CURLOPT_FOLLOWLOCATION, 1L);
        setOption(e, CURLOPT_MAXREDIRS, 10L);
    }
    if (cookies) {
        setOption(e, CURLOPT_SHARE, cookieJar.get());
        setOption(e, CURLOPT_COOKIEFILE, "");  // turns the cookie engine on, reads no file
    }

    // CURLAUTH_ANY lets libcurl pick the method the proxy offers; basicAuth forces Basic.
    // tunnelAlways sends CONNECT even for plain-HTTP targets, and the CA file also verifies an
    // HTTPS proxy.
    if (proxy) {
        setOption(e, CURLOPT_PROXY, proxy->host.c_str());
        setOption(e, CURLOPT_PROXYPORT, static_cast<long>(proxy->port));
        setOption(e, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
        setOption(e, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
        setOption(e, CURLOPT_PROXYAUTH, proxy->basicAuth ? CURLAUTH_BASIC : CURLAUTH_ANY);
        setOption(e, CURLOPT_HTTPPROXYTUNNEL, proxy->tunnelAlways ? 1L : 0L);
        setOption(e, CURLOPT_NOPROXY, "");  // no_proxy of the environment must not apply
        if (!tls.caFile.empty()) {
            setOption(e, CURLOPT_PROXY_CAINFO, tls.caFile.c_str());
        }
    } else {
        setOption(e, CURLOPT_PROXY, "");  // http_proxy and friends must not apply
    }
    // The proxy's answer to CONNECT is kept away from the header callback, so headerLine and the
    // log see only the target server's heads.
    setOption(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    if (!request.user.empty()) {
        setOption(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);  // sent at once, as the shop expects
        setOption(e, CURLOPT_USERNAME, request.user.c_str());
        setOption(e, CURLOPT_PASSWORD, request.password.c_str());
    } else if (!request.bearerToken.empty()) {
        setOption(e, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        setOption(e, CURLOPT_XOAUTH2_BEARER, request.bearerToken.c_str());
    }

    // Empty names, colons in names and line breaks in either part are refused, because any of them
    // would corrupt or split the header line that libcurl builds.
    for (const auto& h : request.headers) {
        if (h.name.empty() || hasLineBreak(h.name) || hasLineBreak(h.value) ||
            h.name.find(':') != std::string::npos) {
            throw std::invalid_argument("invalid HTTP header name or value");
        }
        // "Name;" is libcurl's way to send a header with an empty value.
        headers.append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    // Servers of the old components never saw "Expect: 100-continue"; some mishandle it.
    headers.append("Expect:");
    // libcurl keeps only a pointer to the list; send's CurlSlist holds it until the transfer has
    // ended.
    setOption(e, CURLOPT_HTTPHEADER, headers.get());

    // File parts are read from disk by libcurl during the transfer; a file that cannot be opened
    // for upload fails the request before anything is sent. Data parts are copied by
    // curl_mime_data.
    if (!request.parts.empty()) {
        mime.reset(curl_mime_init(e));
        if (mime == nullptr) {
            throw std::bad_alloc();
        }
        for (const auto& part : request.parts) {
            curl_mimepart* p = curl_mime_addpart(mime.get());
            if (p == nullptr) {
                throw std::bad_alloc();
            }
            curl_mime_name(p, part.name.c_str());
            if (!part.filePath.empty()) {
                if (curl_mime_filedata(p, part.filePath.c_str()) != CURLE_OK) {
                    throw HttpError(HttpError::Kind::Other, hostOf(request.url),
                                    "file " + part.filePath.string() + " cannot be uploaded");
                }
            } else {
                curl_mime_data(p, part.data.data(), part.data.size());
            }
            if (!part.filename.empty()) {
                curl_mime_filename(p, part.filename.c_str());
            }
            if (!part.contentType.empty()) {
                curl_mime_type(p, part.contentType.c_str());
            }
        }
        // MIMEPOST makes the request a POST; PATCH and PUT change the method word further down.
        setOption(e, CURLOPT_MIMEPOST, mime.get());
    } else if (request.method != HttpMethod::Get &&
               (request.method != HttpMethod::Delete || !request.body.empty())) {
        // The size is set so libcurl does not measure the body with strlen; a binary body may
        // contain zero bytes. libcurl does not copy POSTFIELDS, so `request` must stay alive until
        // send returns.
        setOption(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        setOption(e, CURLOPT_POSTFIELDS, request.body.data());
        // libcurl adds this type to a body without one; the log masks by it.
        t.requestContentType = findHeader(request.headers, "Content-Type")
                                   .value_or("application/x-www-form-urlencoded");
    }
    if (request.method == HttpMethod::Patch || request.method == HttpMethod::Put ||
        request.method == HttpMethod::Delete) {
        // Changes only the method word and keeps the body set up above; toString's literals end in
        // a zero byte, so .data() is a valid C string.
        setOption(e, CURLOPT_CUSTOMREQUEST, toString(request.method).data());
    }

    // Every callback receives the same Transfer, which is how the callbacks and send share one
    // request's state.
    setOption(e, CURLOPT_WRITEFUNCTION, onBody);
    setOption(e, CURLOPT_WRITEDATA, static_cast<void*>(&t));
    setOption(e, CURLOPT_HEADERFUNCTION, onHeader);
    setOption(e, CURLOPT_HEADERDATA, static_cast<void*>(&t));
    // Without this, libcurl never calls the transfer-info function, and stop requests and upload
    // progress go unseen during transfers.
    setOption(e, CURLOPT_NOPROGRESS, 0L);
    setOption(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    setOption(e, CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    setOption(e, CURLOPT_PREREQFUNCTION, onConnected);
    setOption(e, CURLOPT_PREREQDATA, static_cast<void*>(&t));
    if (log) {
        // Verbose mode is what makes libcurl hand the request head to the debug function.
        setOption(e, CURLOPT_VERBOSE, 1L);
        setOption(e, CURLOPT_DEBUGFUNCTION, onDebug);
        setOption(e, CURLOPT_DEBUGDATA, static_cast<void*>(&t));
    }
}

// libcurl has no time-out for a silent peer, only one for the whole transfer; the multi
// interface lets this loop watch the silence itself, and the deadline, the speed and a stop
// request with it, each with its own message.
CURLcode HttpClient::Impl::run(CURL* easy, Transfer& t, const std::string& host) {
    using std::chrono::milliseconds;
    // The attachment removes the easy handle on every exit, exceptions included, so the multi
    // handle is ready for the next send.
    const detail::MultiAttachment attachment(multi.get(), easy);
    // Wakes the poll below at once; curl_multi_wakeup may be called from any thread.
    const std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    // A read time-out of zero turns the silence check off.
    const auto readTimeout = t.request.readTimeout;
    const auto started = Clock::now();
    // The low-speed limit is judged per window of lowSpeedTime. windowBytes holds what had moved
    // before the current window began.
    auto window = started;
    std::size_t windowBytes = 0;
    while (true) {
        if (stop.stop_requested()) {
            t.stopped = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        const auto now = Clock::now();
        // The deadline covers the whole exchange, redirects included, counted from the start of
        // run.
        if (limits.deadline.count() > 0 && now - started >= limits.deadline) {
            throw HttpError(HttpError::Kind::Timeout, host,
                            "no complete answer from " + host + " within " +
                                std::to_string(limits.deadline.count()) + " ms");
        }
        if (limits.lowSpeedBytes > 0 && limits.lowSpeedTime.count() > 0 &&
            now - window >= limits.lowSpeedTime) {
            // Bytes received plus bytes uploaded since the window began. Example: lowSpeedBytes
            // 100, a window of 10.2 s and 900 bytes moved gives 900 < 1020, so the transfer fails
            // as too slow.
            const auto moved = t.received + static_cast<std::size_t>(t.lastUploaded) - windowBytes;
            const auto seconds = std::chrono::duration<double>(now - window).count();
            if (static_cast<double>(moved) < static_cast<double>(limits.lowSpeedBytes) * seconds) {
                throw HttpError(HttpError::Kind::Timeout, host,
                                "transfer with " + host + " slower than " +
                                    std::to_string(limits.lowSpeedBytes) + " bytes/s for " +
                                    std::to_string(limits.lowSpeedTime.count()) + " ms");
            }
            window = now;
            windowBytes += moved;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            throw HttpError(
                HttpError::Kind::Other, host,
                std::string("HTTP request to ") + host + " failed: " + curl_multi_strerror(mc));
        }
        // No transfer in the multi handle is left, so the result is collected below.
        if (running == 0) {
            break;
        }
        // A wait of at most one second lets the deadline and speed checks run even when no socket
        // is active. Silence counts only after connecting; before that, the connect time-out
        // applies. Example: readTimeout 30000 ms and 29500 ms of silence give a wait of 500 ms.
        auto wait = milliseconds(1000);
        if (readTimeout.count() > 0 && t.connected) {
            const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - t.lastActivity);
            if (silent >= readTimeout) {
                // Since `connected` is set, error turns this into "no answer within readTimeout".
                return CURLE_OPERATION_TIMEDOUT;
            }
            wait = std::min(wait, readTimeout - silent);
        }
        // Returns on socket activity, at the end of the wait, or when curl_multi_wakeup is called
        // from the stop callback.
        mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        if (mc != CURLM_OK) {
            throw HttpError(
                HttpError::Kind::Other, host,
                std::string("HTTP request to ") + host + " failed: " + curl_multi_strerror(mc));
        }
    }
    int queued = 0;
    // Messages for other handles are skipped. If no DONE message for this handle arrives, the
    // receive error below is reported.
    while (const CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            return msg->data.result;
        }
    }
    return CURLE_RECV_ERROR;
}

HttpError HttpClient::Impl::error(CURLcode code, const Transfer& t, const std::string& host) const {
    using Kind = HttpError::Kind;
    // libcurl's specific text is preferred over the generic one for the code. Every message is
    // passed through maskKnownSecrets, so a secret quoted in libcurl's text stays out of it.
    const std::string detail = t.errorBuffer[0] != '\0' ? t.errorBuffer : curl_easy_strerror(code);
    const std::string proxyName =
        proxy ? proxy->host + ":" + std::to_string(proxy->port) : std::string();
    auto make = [&](Kind kind, const std::string& who, const std::string& message) {
        return HttpError(kind, who, maskKnownSecrets(message, t.secrets));
    };
    // Tested before the code, because an oversized answer surfaces only as the write error of an
    // aborted callback.
    if (t.tooLarge) {
        return make(Kind::TooLarge, host,
                    "the answer of " + host + " is larger than " + std::to_string(t.maxBody) +
                        " bytes; it was dropped");
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return make(Kind::Resolve, host, "host name " + host + " cannot be resolved");
        case CURLE_COULDNT_RESOLVE_PROXY:
            return make(Kind::Resolve, proxyName,
                        "proxy host name " + proxyName + " cannot be resolved");
        case CURLE_COULDNT_CONNECT:
            // With a proxy configured, a failed connection is blamed on the proxy and names it.
            if (proxy) {
                return make(Kind::Connect, proxyName,
                            "no connection to proxy " + proxyName + ": " + detail);
            }
            return make(Kind::Connect, host, "no connection to " + host + ": " + detail);
        case CURLE_PEER_FAILED_VERIFICATION:
            return make(Kind::Tls, host, "TLS certificate of " + host + " not trusted: " + detail);
        case CURLE_SSL_CACERT_BADFILE:
            return make(
                Kind::Tls, host,
                "CA file " + tls.caFile.string() + " cannot be used for " + host + ": " + detail);
        case CURLE_OPERATION_TIMEDOUT:
            // `connected` shows which limit ran out: libcurl's connect time-out, or the read
            // time-out run enforces.
            if (!t.connected) {
                return make(Kind::Timeout, host,
                            "no connection to " + host + " within " +
                                std::to_string(t.request.connectTimeout.count()) + " ms");
            }
            return make(Kind::Timeout, host,
                        "no answer from " + host + " within " +
                            std::to_string(t.request.readTimeout.count()) + " ms");
        default:
            if (ov::net::detail::isTlsFailure(code)) {
                return make(Kind::Tls, host, "TLS connection to " + host + " failed: " + detail);
            }
            return make(Kind::Other, host, "HTTP request to " + host + " failed: " + detail);
    }
}

// Global init comes first, because the share and multi handles need it. If a step throws, impl_
// frees what was already built.
HttpClient::HttpClient(TlsOptions tls) : impl_(std::make_unique<Impl>()) {
    detail::ensureCurlGlobalInit();
    impl_->tls = std::move(tls);
    impl_->newCookieJar();
    impl_->multi.reset(curl_multi_init());
    if (impl_->multi == nullptr) {
        throw std::runtime_error("libcurl could not create an HTTP client");
    }
}

// A moved-from client holds no Impl; only destroying it or assigning to it remains valid.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

void HttpClient::setProxy(std::optional<ProxyOptions> proxy) {
    impl_->proxy = std::move(proxy);
}

void HttpClient::setTrafficLog(TrafficLog log) {
    impl_->log = std::move(log);
}

// Switching cookies off replaces the jar, so cookies from earlier requests are not reused if they
// are switched on again. Switching them on keeps the current jar.
void HttpClient::setCookies(bool enabled) {
    if (impl_->cookies && !enabled) {
        impl_->newCookieJar();
    }
    impl_->cookies = enabled;
}

void HttpClient::setUserAgent(std::string userAgent) {
    impl_->userAgent = std::move(userAgent);
}

void HttpClient::setLimits(const HttpLimits& limits) {
    impl_->limits = limits;
}

void HttpClient::setStopToken(StopToken token) {
    impl_->stop = std::move(token);
}

HttpResponse HttpClient::send(const HttpRequest& request) {
    Impl& c = *impl_;
    // The host names the target in every message. The stop token is checked before any handle is
    // made.
    const std::string host = hostOf(request.url);
    ThrowIfStopped(c.stop, "HTTP request to " + host);
    Transfer t(request, c.log, c.limits, c.stop);
    // Password, bearer token, the Base64 form of "user:password" used in the Basic header, and the
    // proxy's equivalents are masked in every record and error message.
    t.secrets = {request.password, request.bearerToken};
    if (!request.user.empty()) {
        t.secrets.push_back(base64(request.user + ":" + request.password));
    }
    if (c.proxy) {
        t.secrets.push_back(c.proxy->password);
        t.secrets.push_back(base64(c.proxy->user + ":" + c.proxy->password));
    }

    // A fresh easy handle per request holds pointers into this call's state only; the cookie
    // jar and the open connections live in the client.
    const detail::CurlEasy easy(curl_easy_init());
    if (easy == nullptr) {
        throw std::runtime_error("libcurl could not create a request");
    }
    detail::CurlSlist headers;
    detail::CurlMime mime;
    // A request refused here leaves no record in the traffic log.
    c.configure(easy.get(), request, t, headers, mime);

    CURLcode code = CURLE_OK;
    try {
        code = c.run(easy.get(), t, host);
    } catch (const HttpError& failure) {
        t.emit(std::string("! ") + failure.what() + "\n");
        throw;
    }
    // Tested before the code, because a stop shows up as CURLE_ABORTED_BY_CALLBACK, which would
    // otherwise be reported as an ordinary failure.
    if (t.stopped) {
        const Cancelled cancelled("HTTP request to " + host);
        t.emit(std::string("! ") + cancelled.what() + "\n");
        throw cancelled;
    }
    if (code != CURLE_OK) {
        HttpError failure = c.error(code, t, host);
        t.emit(std::string("! ") + failure.what() + "\n");
        throw failure;
    }
    long status = 0;
    // The code of the last answer received, that is, after any redirects followed.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    t.response.statusCode = static_cast<int>(status);
    // A 3xx status remains only when the redirect was not followed. libcurl then tells where it
    // would have gone, stripped of credentials before callers see it.
    if (status >= 300 && status < 400) {
        char* target = nullptr;
        if (curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &target) == CURLE_OK &&
            target != nullptr) {
            t.response.redirectUrl = withoutCredentials(target);
        }
    }
    // The body is logged only after a successful exchange, with the final headers known.
    t.responseBody();
    return std::move(t.response);
}

// Throws for 4xx and 5xx only; a 3xx answer is returned as it is.
HttpResponse HttpClient::sendChecked(const HttpRequest& request) {
    HttpResponse response = send(request);
    checkStatus(response);
    return response;
}

}  // namespace ov::net
