/*
 * Turns stored proxy settings into ProxyOptions and hands them to an HttpClient. fromSettings
 * returns nothing when the proxy is off or any of server, port, user or password is empty, and
 * throws ProxyConfigError for a bad port.
 */
#include "core/net/proxy.h"

#include <charconv>

#include "core/net/http_client.h"

namespace ov::net {

std::optional<ProxyOptions> ProxyOptions::fromSettings(const ProxySettings& settings) {
    if (!settings.useProxy || settings.server.empty() || settings.port.empty() ||
        settings.user.empty() || settings.password.empty()) {
        return std::nullopt;
    }
    int port = 0;
    const char* first = settings.port.data();
    const char* last = first + settings.port.size();
    const auto [end, ec] = std::from_chars(first, last, port);
    // The whole text must be the number: "8080" passes, while " 8080", "8080/" and "0" throw, with
    // no fallback port.
    if (ec != std::errc{} || end != last || port < 1 || port > 65535) {
        throw ProxyConfigError("proxy port \"" + settings.port + "\" is not a port number");
    }
    ProxyOptions options;
    options.host = settings.server;
    options.port = port;
    options.user = settings.user;
    options.password = settings.password;
    options.basicAuth = settings.flags.basicAuthentification;
    options.tunnelAlways = settings.flags.nonSslProxyUseConnect;
    return options;
}

void SetProxyParams(HttpClient& client, const ProxySettings& settings) {
    if (auto proxy = ProxyOptions::fromSettings(settings)) {
        client.setProxy(std::move(proxy));
    }
}

}  // namespace ov::net
