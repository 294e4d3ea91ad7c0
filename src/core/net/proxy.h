#pragma once

// The HTTP proxy of the INI section PROXY and the rule that decides whether it is used.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ov::net {

class HttpClient;

// The seven authentication switches of the PROXY section, named as the settings dialog's
// check list names them (spelling included). Only two have a libcurl equivalent; the others
// describe behaviour of the old HTTP component that libcurl either always has or never needs:
//   "Basic Authentification"      -> basic credentials sent with the first request
//                                    (CURLAUTH_BASIC); off: whatever the proxy asks for
//                                    (CURLAUTH_ANY, after its 407 challenge)
//   "Non SSL Proxy Use Connect"   -> CONNECT tunnel for plain HTTP too (CURLOPT_HTTPPROXYTUNNEL)
//   "In Process Authentification" -> none: libcurl always answers a 401/407 challenge within
//                                    the same request
//   "Keep Orginal Protocol"       -> none: libcurl never downgrades the requested HTTP version
//   "Force Encode Parameters"     -> none: form bodies are always URL-encoded (encodeForm)
//   "No Parse  Meta HTTP"         -> none: libcurl never parses HTML meta tags
//   "Wait for unexpected Data"    -> none: libcurl reads exactly what the message framing says
struct ProxyFlags {
    bool basicAuthentification = false;
    bool inProcessAuthentification = false;
    bool keepOrginalProtocol = false;
    bool forceEncodeParameters = false;
    bool nonSslProxyUseConnect = false;
    bool noParseMetaHttp = false;
    bool waitForUnexpectedData = false;
};

struct ProxyFlagKey {
    std::string_view iniKey;  // key in section PROXY
    bool ProxyFlags::*flag;
};

// For the INI reader and the settings dialog: every switch with its key ("No Parse  Meta
// HTTP" has two blanks).
inline constexpr std::array<ProxyFlagKey, 7> kProxyFlagKeys = {{
    {"Basic Authentification", &ProxyFlags::basicAuthentification},
    {"In Process Authentification", &ProxyFlags::inProcessAuthentification},
    {"Keep Orginal Protocol", &ProxyFlags::keepOrginalProtocol},
    {"Force Encode Parameters", &ProxyFlags::forceEncodeParameters},
    {"Non SSL Proxy Use Connect", &ProxyFlags::nonSslProxyUseConnect},
    {"No Parse  Meta HTTP", &ProxyFlags::noParseMetaHttp},
    {"Wait for unexpected Data", &ProxyFlags::waitForUnexpectedData},
}};

// The PROXY section as configured: useProxy, proxyserver, proxyport, proxyusr, proxypw
// (deciphered) and the switches.
struct ProxySettings {
    bool useProxy = false;
    std::string server;
    std::string port;
    std::string user;
    std::string password;
    ProxyFlags flags;
};

// A proxy port that is not a number (1..65535).
class ProxyConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A proxy as libcurl uses it.
struct ProxyOptions {
    std::string host;  // a host name or address; a "scheme://" prefix is kept
    int port = 0;
    std::string user;
    std::string password;
    bool basicAuth = false;     // send basic credentials at once; else answer any challenge
    bool tunnelAlways = false;  // CONNECT tunnel for plain HTTP as well as for HTTPS

    // The proxy to use, or nullopt: only when useProxy is on and server, port, user and
    // password are all non-empty is a proxy used (one without credentials never is). Throws
    // ProxyConfigError when it would be used and the port is not a number.
    static std::optional<ProxyOptions> fromSettings(const ProxySettings& settings);
};

// The data module's SetProxyParams for one client: nothing happens unless the settings name
// a usable proxy (see fromSettings); otherwise the client goes through it.
void SetProxyParams(HttpClient& client, const ProxySettings& settings);

}  // namespace ov::net
