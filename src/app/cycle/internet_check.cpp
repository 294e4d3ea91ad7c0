/*
 * Checks whether the internet answers by fetching up to three configured URLs with one HTTP
 * client, stopping at the first answer. The pause between tries is injectable; without one, the
 * constructor installs a real thread sleep. IsInternetAvailable wraps ProbeInternet so that no
 * exception escapes.
 */
#include "app/cycle/internet_check.h"

#include <thread>

namespace ov {

InternetCheck::InternetCheck(Tdm_data& dm, Sleep sleep) : dm_(dm), sleep_(std::move(sleep)) {
    // An empty Sleep would throw when called between probes, so a real sleep takes its place.
    if (!sleep_) {
        sleep_ = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    }
}

std::array<std::string, 3> InternetCheck::probeUrls() const {
    // An echo of the caller's address, a search engine, and a well-known site.
    return {dm_.defaultIni->readString("INTERNET", "probeUrl1", "https://api.ipify.org/"),
            dm_.defaultIni->readString("INTERNET", "probeUrl2", "https://duckduckgo.com/"),
            dm_.defaultIni->readString("INTERNET", "probeUrl3", "https://www.wikipedia.org/")};
}

bool InternetCheck::ConnectHTTP(const std::string& url, net::HttpClient& http) {
    try {
        net::HttpRequest req;
        req.url = url;
        req.connectTimeout = std::chrono::milliseconds(10'000);
        req.readTimeout = std::chrono::milliseconds(10'000);
        // sendChecked throws on a failed connection or a rejected status, so reaching the next
        // line means the URL answered.
        const net::HttpResponse resp = http.sendChecked(req);
        dm_.LogDebugMsg("connectHTTP_idHttp.ResponseCode: ResponseText",
                        std::to_string(resp.statusCode) + ": " + resp.reasonPhrase);
        return true;
    } catch (const net::HttpProtocolError& e) {
        dm_.LogDebugMsg("connectHTTP_Exception.Message", e.what());
        dm_.LogDebugMsg("connectHTTP_Exception_idHttp.ResponseText", e.statusLine());
        return false;
    } catch (const std::exception& e) {
        dm_.LogDebugMsg("connectHTTP_Exception.Message", e.what());
        dm_.LogDebugMsg("connectHTTP_Exception_idHttp.ResponseText", "");
        return false;
    }
}

bool InternetCheck::ProbeInternet() {
    auto http = dm_.NewHttpClient();
    const auto urls = probeUrls();
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // The pause comes only between attempts: three failures cost two 2-second pauses, plus up
        // to 10 s connect and 10 s read timeout per URL.
        if (i > 0) {
            sleep_(std::chrono::milliseconds(2000));
        }
        if (ConnectHTTP(urls[i], *http)) {
            return true;
        }
    }
    return false;
}

// Also covers failures outside ConnectHTTP, such as creating the client or reading the INI.
bool InternetCheck::IsInternetAvailable() noexcept {
    try {
        return ProbeInternet();
    } catch (...) {
        return false;
    }
}

}  // namespace ov
