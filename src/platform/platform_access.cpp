// The booking platform's interface: its settings, the token request, the GET routes and the
// confirmation.
//
// Built directly over net::HttpClient rather than net::TokenClient: the platform's token is
// requested once and never renewed, its GET requests carry "Accept-Charset" and the
// confirmation no "Accept" of its own, and the routes are complete addresses (the token route
// and the countries route do not even share the interface address). What TokenClient would
// add, the renewal on 401 and a base address, is exactly what must not happen here.
//
// Platform requests never go through the proxy; TLS is verified as everywhere and every
// exchange is bounded by the data module's limits.

#include <cstddef>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/net/http_client.h"
#include "core/net/masking.h"
#include "core/stop.h"
#include "platform/platform_import.h"

namespace ov {
namespace {

constexpr std::string_view kInterfaces = "/interfaces";
constexpr const char* kBookingsRoute = "/api/ov_ski/bookings/";
constexpr const char* kConfirmFailed = "Fehler beim Bestätigen der Buchungen\r\n";
// How much of a refusing answer a token error quotes: enough for a service's error object,
// not a whole HTML page in a message box.
constexpr std::size_t kQuotedAnswer = 300;

std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view by) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, from)) {
        out.append(text.substr(from, at - from)).append(by);
        from = at + what.size();
    }
    out.append(text.substr(from));
    return out;
}

bool IsSuccess(int status) {
    return status >= 200 && status < 300;
}

// "200: OK", as every debug line of a response gives it.
std::string CodeAndReason(const net::HttpResponse& response) {
    return std::to_string(response.statusCode) + ": " + response.reasonPhrase;
}

std::string Quoted(Tdm_data& dm, std::string_view answer) {
    std::string text = net::safeRemoteText(answer, dm.KnownSecrets());
    if (text.empty()) {
        return {};
    }
    if (text.size() > kQuotedAnswer) {
        std::size_t cut = kQuotedAnswer;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;  // not inside a UTF-8 sequence
        }
        text.resize(cut);
        text += "...";
    }
    return ": " + text;
}

// The request body of the token route: both members as strings, in this order, compact and
// pure ASCII (every other character as \uXXXX).
std::string TokenRequestBody(const PlatformSettings& settings) {
    nlohmann::ordered_json body;
    body["username"] = settings.username;
    body["password"] = settings.password;
    return body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string RequestToken(Tdm_data& dm, const PlatformSettings& settings) {
    if (settings.url.empty()) {
        throw std::runtime_error(
            "no platform token: the platform address (school setting ONLINE_SHOP EcommerceURL) "
            "is empty");
    }
    if (net::isCleartextUrl(settings.url) && !settings.password.empty()) {
        // It keeps working (a school may run it on its own network), but the error log says
        // what to change.
        dm.LogException("the platform login goes to \"" + net::maskUrl(settings.url) +
                        "\" unencrypted: set the school setting ONLINE_SHOP EcommerceURL to an "
                        "https:// address");
    }
    net::HttpRequest req;
    req.method = net::HttpMethod::Post;
    req.url = PlatformTokenAddress(settings.url);
    req.setJson(TokenRequestBody(settings));
    req.setHeader("Accept", "application/json");
    const std::string what = "platform token request to " + net::maskUrl(req.url);

    net::HttpResponse response;
    try {
        response = dm.NewDirectHttpClient()->send(req);
    } catch (const net::HttpError& e) {
        throw std::runtime_error(what + " failed: " + e.what());
    }
    dm.LogDebugMsg("PlatformImport_getToken_idHttp.ResponseCode: ResponseText",
                   CodeAndReason(response));
    if (!IsSuccess(response.statusCode)) {
        throw std::runtime_error(what + " refused: " + response.statusLine() +
                                 Quoted(dm, response.body));
    }
    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
    if (!answer.is_object() || !answer.contains("token") || !answer["token"].is_string()) {
        throw std::runtime_error(what + ": the answer is no JSON object with a text \"token\"" +
                                 Quoted(dm, response.body));
    }
    return answer["token"].get<std::string>();
}

// How a request's failures are reported: the debug identifiers begin with `debugPrefix`; the
// error raised is `protocolText` or `otherText` followed by the failure's message.
struct FailureTexts {
    std::string debugPrefix;
    std::string protocolText;
    std::string otherText;
};

// Runs `exchange` (which sends through the response it is given) and turns every failure but
// a stop into the error `texts` describe, after its two debug lines. A status other than a
// success counts as the platform's refusal, as a redirect is never followed.
template <class Exchange>
auto Reported(Tdm_data& dm, const FailureTexts& texts, Exchange&& exchange) {
    net::HttpResponse response;
    try {
        return exchange(response);
    } catch (const Cancelled&) {
        throw;
    } catch (const net::HttpProtocolError& e) {
        dm.LogDebugMsg(texts.debugPrefix + "EIdHTTPProtocolException.Message", e.what());
        dm.LogDebugMsg(texts.debugPrefix + "EIdHTTPProtocolException.ErrorMessage", e.errorBody());
        throw std::runtime_error(texts.protocolText + e.what());
    } catch (const std::exception& e) {
        dm.LogDebugMsg(texts.debugPrefix + "Exception.Message", e.what());
        dm.LogDebugMsg(texts.debugPrefix + "Exception_idHttp.ResponseText", response.reasonPhrase);
        throw std::runtime_error(texts.otherText + e.what());
    }
}

void SendTo(Tdm_data& dm, const net::HttpRequest& request, net::HttpResponse& response) {
    response = dm.NewDirectHttpClient()->send(request);
    if (!IsSuccess(response.statusCode)) {
        throw net::HttpProtocolError(response.statusCode, response.statusLine(), response.body);
    }
}

std::string GetFromPlatform(Tdm_data& dm, const std::string& token, const std::string& ARoute,
                            std::size_t maxBodySize) {
    const FailureTexts texts{ARoute + " ", ARoute + " EIdHTTPProtocolException.Message\r\n",
                             ARoute + " Exception.Message\r\n"};
    return Reported(dm, texts, [&](net::HttpResponse& response) {
        net::HttpRequest req;
        req.url = ARoute;
        req.setHeader("x-authentication-token", token);
        req.setHeader("Accept", "application/json");
        req.setHeader("Accept-Charset", "utf-8");
        req.maxBodySize = maxBodySize;
        SendTo(dm, req, response);
        dm.LogDebugMsg("PlatformImport_getBookings_idHttp.ResponseCode: ResponseText",
                       CodeAndReason(response));
        // Any other success (204) is nothing to do.
        std::string result = response.statusCode == 200 ? response.body : std::string();
        if (dm.saveData) {
            // A copy of what arrived; a secret the platform might echo stays out of it.
            dm.global.AppendLineToFile(dm.dataFolder() / PlatformSaveDataFileName(ARoute),
                                       net::maskKnownSecrets(result, dm.KnownSecrets()));
        }
        return result;
    });
}

}  // namespace

PlatformSettings ReadPlatformSettings(Tdm_data& dm) {
    PlatformSettings settings;
    {
        const auto connection = dm.CreateDefaultConnection();
        const auto q = dm.CreateDataSet(connection.get());
        // Scope 1, the school's own, comes last and wins.
        q->setSql(
            "SELECT ident, val FROM app_settings WHERE section = 'ONLINE_SHOP'\n"
            "ORDER BY id_app_scope DESC");
        q->open();
        for (; !q->eof(); q->next()) {
            const std::string ident = q->field(0u).valueOr("");
            if (ident == "EcommerceURL") {
                settings.url = q->field(1u).valueOr("");
            } else if (ident == "EcommerceUsername") {
                settings.username = q->field(1u).valueOr("");
            } else if (ident == "EcommercePassword") {
                settings.password = q->field(1u).valueOr("");
            }
        }
        q->close();
        if (q->transaction().active()) {
            q->transaction().commit();
        }
    }
    dm.RememberSecret("ONLINE_SHOP EcommercePassword", settings.password);
    return settings;
}

std::string PlatformTokenAddress(std::string_view url) {
    return ReplaceAll(url, kInterfaces, "/auth/token/");
}

std::string PlatformBaseUrl(std::string_view url) {
    return ReplaceAll(url, kInterfaces, "");
}

std::string PlatformSaveDataFileName(std::string_view route) {
    return "Import" + ReplaceAll(route, "/", ".") + "ResponseDataString.json";
}

TPlatformAuthentication::TPlatformAuthentication(Tdm_data& dm) {
    // The settings' connection is closed before the first byte goes to the platform.
    const PlatformSettings settings = ReadPlatformSettings(dm);
    FUrl = settings.url;
    FBaseUrl = PlatformBaseUrl(settings.url);
    FAuthenticationToken = RequestToken(dm, settings);
    dm.RememberSecret("ONLINE_SHOP platform token", FAuthenticationToken);
}

TPlatformImport::TPlatformImport(Tdm_data& dm) : dm_(dm), FAuthentication(dm) {}

std::string TPlatformImport::GetDataFromPlatform(const std::string& ARoute) {
    return GetFromPlatform(dm_, FAuthentication.Token(), ARoute, 0);
}

std::string TPlatformImport::GetBookings() {
    // The pending bookings may make a document as large as a shop's order document.
    return GetFromPlatform(dm_, FAuthentication.Token(), FAuthentication.Url() + kBookingsRoute,
                           dm_.maxOrderDocumentSize);
}

std::string TPlatformImport::GetCancellations() {
    return GetDataFromPlatform(FAuthentication.Url() + "/api/ov_ski/bookings/cancellation/");
}

std::string TPlatformImport::GetCountries() {
    return GetDataFromPlatform(FAuthentication.BaseUrl() + "/config/countries/");
}

std::string TPlatformImport::GetAdvertisement() {
    return GetDataFromPlatform(FAuthentication.Url() + "/api/ov_ski/advertisement/");
}

void TPlatformImport::ConfirmBookings(const std::string& AConfirmationJSON) {
    const FailureTexts texts{"PlatformImport_confirmBookings_", kConfirmFailed, kConfirmFailed};
    Reported(dm_, texts, [&](net::HttpResponse& response) {
        net::HttpRequest req;
        req.method = net::HttpMethod::Post;
        req.url = FAuthentication.Url() + kBookingsRoute;
        req.setHeader("x-authentication-token", FAuthentication.Token());
        req.setJson(AConfirmationJSON);
        SendTo(dm_, req, response);
        dm_.LogDebugMsg("PlatformImport_confirmBookings_idHttp.ResponseCode: ResponseText",
                        CodeAndReason(response));
    });
}

}  // namespace ov
