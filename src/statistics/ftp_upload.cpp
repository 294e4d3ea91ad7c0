/*
 * Uploads one text file to an FTP server through libcurl and reports each failure as an FtpError,
 * with the password masked in its message. FtpUpload checks the host and the names, drops the CR
 * of each CR LF, and fills an Exchange that outlives the transfer. During curl_easy_perform,
 * onRead feeds the text, onReplyLine keeps the server's last reply line and onProgress aborts once
 * the stop token is set. Afterwards the CURLcode picks the error Kind, and a 4xx or 5xx last reply
 * is quoted instead of libcurl's own text.
 */
#include "statistics/ftp_upload.h"

#include <algorithm>
#include <cstring>

#include "core/net/curl_handles.h"
#include "core/net/masking.h"

namespace ov {

using net::detail::setOption;

namespace {

// libcurl measures these in whole seconds; rounding down could turn 500 ms into "never".
long wholeSecondsUp(std::chrono::milliseconds ms) {
    // Rounds up: 500 ms gives 1, 1000 gives 1, 1001 gives 2.
    return static_cast<long>((ms.count() + 999) / 1000);
}

// Control characters, space, DEL and URL delimiters are refused. ':' and brackets are refused too,
// so no port or IPv6 literal can ride in the host; the port always comes from ftpPort.
bool isUsableHost(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' ||
               c == '%' || c == '[' || c == ']' || c == ':';
    });
}

// Letters, digits, '.', '_' and '-': what the key-figure names are made of, and nothing that
// could leave the folder or need escaping in a URL.
bool isPlainName(std::string_view name) {
    // A lone "." or ".." is refused. Names such as "a..b" pass, since without '/' or '\\' they
    // cannot leave the folder.
    return !name.empty() && name != "." && name != ".." &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

// What one upload brought back, filled by libcurl's callbacks; lives as long as the handle.
struct Exchange {
    // A view of the converted text in FtpUpload, which must stay alive until curl_easy_perform
    // returns.
    std::string_view content;
    // Bytes already handed to libcurl; the next read starts here.
    std::size_t sent = 0;
    std::string lastReply;  // the server's last reply line
    // libcurl writes its detailed message here on failure; it stays empty otherwise.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Points at the settings' token and is read by onProgress on every progress call.
    const StopToken* stop = nullptr;
};

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    // Each call hands over as much as fits and returns 0 once everything is sent, which ends the
    // upload. For 10000 bytes with a 4096-byte buffer the calls return 4096, 4096, 1808 and then
    // 0.
    const std::size_t n = std::min(size * count, x.content.size() - x.sent);
    std::memcpy(buffer, x.content.data() + x.sent, n);
    x.sent += n;
    return n;
}

// Every reply line of the server comes here.
std::size_t onReplyLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    try {
        // Each call replaces lastReply, so after the transfer it holds only the latest reply line,
        // without its CR LF.
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        x.lastReply.assign(line);
    } catch (...) {
        // Returning a count other than size * count makes libcurl abort the transfer.
        return 0;
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& x = *static_cast<const Exchange*>(user);
    // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK, which is mapped to Cancelled below.
    return x.stop->stop_requested() ? 1 : 0;
}

}  // namespace

void FtpUpload(const KeyFigureSettings& s, std::string_view folder, std::string_view remoteName,
               std::string_view content) {
    using Kind = FtpError::Kind;
    const std::string server = s.ftpHost + ":" + std::to_string(s.ftpPort);
    // Each message passes through this, because user names, replies or libcurl text could echo the
    // password.
    const auto masked = [&s](std::string text) {
        return net::maskKnownSecrets(std::move(text), {s.ftpPassword});
    };
    if (!isUsableHost(s.ftpHost)) {
        throw FtpError(Kind::Config, s.ftpHost.empty()
                                         ? "no FTP server configured ([KEYFIGURES] ftpHost)"
                                         : "the FTP host \"" + s.ftpHost + "\" is not a host name");
    }
    // The folder must be "/" and one plain name, so "/a/b" is refused: '/' is not a plain-name
    // character.
    if (!folder.starts_with('/') || !isPlainName(folder.substr(1)) || !isPlainName(remoteName)) {
        throw std::invalid_argument("FTP folder and file must be plain names");
    }

    net::detail::ensureCurlGlobalInit();
    // The wire carries text as CR LF lines; libcurl makes every LF of an ASCII upload a CR LF,
    // so it is handed the lines with LF alone.
    std::string text;
    text.reserve(content.size());
    // Only a CR directly before an LF is dropped; a lone CR stays. For example, "a\r\nb\rc\n"
    // becomes "a\nb\rc\n".
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')) {
            text += content[i];
        }
    }
    Exchange x;
    x.content = text;
    x.stop = &s.stopToken;
    net::detail::CurlEasy easy(curl_easy_init());
    if (!easy) {
        // curl_easy_init returns null only when it cannot set up a handle, which is treated as an
        // allocation failure.
        throw std::bad_alloc();
    }
    CURL* e = easy.get();
    // "%2F" makes the folder absolute: with one CWD per path, libcurl sends "CWD /keyfigures"
    // and, when the server refuses it, "MKD /keyfigures" and the CWD again.
    const std::string url = std::string(s.ftpTLS == FtpTls::Implicit ? "ftps" : "ftp") + "://" +
                            s.ftpHost + ":" + std::to_string(s.ftpPort) + "/%2F" +
                            std::string(folder.substr(1)) + "/" + std::string(remoteName);
    setOption(e, CURLOPT_URL, url.c_str());
    setOption(e, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    // libcurl then uses no signals for its timeouts, which a multithreaded program needs.
    setOption(e, CURLOPT_NOSIGNAL, 1L);
    setOption(e, CURLOPT_PROXY, "");  // proxy variables of the environment must not apply
    setOption(e, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    setOption(e, CURLOPT_FTP_USE_EPSV, 0L);  // plain PASV, as IPv4 servers all know it
    setOption(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    setOption(e, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    // ASCII mode: the TYPE A transfer that turns each LF back into CR LF.
    setOption(e, CURLOPT_TRANSFERTEXT, 1L);
    setOption(e, CURLOPT_UPLOAD, 1L);
    setOption(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    setOption(e, CURLOPT_READFUNCTION, onRead);
    setOption(e, CURLOPT_READDATA, static_cast<void*>(&x));
    setOption(e, CURLOPT_HEADERFUNCTION, onReplyLine);
    setOption(e, CURLOPT_HEADERDATA, static_cast<void*>(&x));
    setOption(e, CURLOPT_ERRORBUFFER, x.errorBuffer);
    setOption(e, CURLOPT_USERNAME, s.ftpUser.c_str());
    setOption(e, CURLOPT_PASSWORD, s.ftpPassword.c_str());

    // Explicit mode requires AUTH TLS and fails if the server refuses it. Implicit mode needs no
    // request here, since the ftps scheme starts with TLS.
    setOption(e, CURLOPT_USE_SSL,
              static_cast<long>(s.ftpTLS == FtpTls::Explicit ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    setOption(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    // Peer and host name are always verified, and the lowest allowed version is TLS 1.2.
    setOption(e, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(e, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Without a CA file, libcurl's default trust store is used.
    if (!s.caFile.empty()) {
        setOption(e, CURLOPT_CAINFO, s.caFile.c_str());
    }

    // A zero or negative time leaves libcurl's own default in place.
    if (s.connectTimeout.count() > 0) {
        setOption(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
    }
    if (s.responseTimeout.count() > 0) {
        const long seconds = wholeSecondsUp(s.responseTimeout);
        // The same whole seconds bound each command reply and a stalled transfer. Below 1 byte/s
        // for that long aborts; for example, 60000 ms gives 60 s.
        setOption(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
        setOption(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        setOption(e, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    // Turns on the progress callback, without which a stop request could not break off a transfer.
    setOption(e, CURLOPT_NOPROGRESS, 0L);
    setOption(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    setOption(e, CURLOPT_XFERINFODATA, static_cast<void*>(&x));

    // A stop requested before connecting throws without opening a connection.
    ThrowIfStopped(s.stopToken, "FTP upload to " + server);
    const CURLcode code = curl_easy_perform(e);
    if (code == CURLE_OK) {
        return;
    }
    // Only an abort from the callback while a stop is requested becomes Cancelled, so callers can
    // tell cancellation from failure.
    if (code == CURLE_ABORTED_BY_CALLBACK && s.stopToken.stop_requested()) {
        throw Cancelled("FTP upload to " + server);
    }
    const std::string detail = x.errorBuffer[0] != '\0' ? x.errorBuffer : curl_easy_strerror(code);
    // The server's own words where its last reply was a refusal; a refused CWD that the MKD
    // then mended is no longer the last reply.
    const bool refused = x.lastReply.starts_with('4') || x.lastReply.starts_with('5');
    const std::string reply = refused ? x.lastReply : detail;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
            throw FtpError(Kind::Connect, masked("no connection to " + server + ": " + detail));
        case CURLE_LOGIN_DENIED:
            throw FtpError(Kind::Login, masked("login as \"" + s.ftpUser + "\" to " + server +
                                               " refused: " + reply));
        case CURLE_USE_SSL_FAILED:
            throw FtpError(Kind::Tls,
                           masked("the FTP server " + server + " does not offer TLS: " + reply));
        case CURLE_PEER_FAILED_VERIFICATION:
            throw FtpError(Kind::Tls, masked("TLS certificate of the FTP server " + server +
                                             " not trusted: " + detail));
        case CURLE_REMOTE_ACCESS_DENIED:
            throw FtpError(Kind::Folder,
                           masked("the folder " + std::string(folder) + " on " + server +
                                  " cannot be entered or created: " + reply));
        case CURLE_UPLOAD_FAILED:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            throw FtpError(Kind::Upload, masked(std::string(remoteName) + " was not stored on " +
                                                server + ": " + reply));
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT:
            throw FtpError(Kind::Timeout,
                           masked("the FTP server " + server + " did not answer: " + detail));
        default:
            // TLS failures that the switch does not name, and an unreadable CA file, are reported
            // as Tls; anything else is Other.
            if (net::detail::isTlsFailure(code) || code == CURLE_SSL_CACERT_BADFILE) {
                throw FtpError(Kind::Tls,
                               masked("TLS with the FTP server " + server + " failed: " + detail));
            }
            throw FtpError(Kind::Other, masked("upload to " + server + " failed: " + reply));
    }
}

}  // namespace ov
