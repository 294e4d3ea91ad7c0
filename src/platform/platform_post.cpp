// Posting to the booking platform: every call requests a token of its own, and the request
// is plain-ASCII JSON (every other character as \uXXXX).

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/datamod.h"
#include "core/net/http_client.h"
#include "core/net/masking.h"
#include "core/stop.h"
#include "platform/platform_exchanges.h"
#include "platform/platform_import.h"

namespace ov {
namespace {

constexpr const char* kCancellationRoute = "/api/ov_ski/bookings/cancellation/";

// "Export" + the route with every '/' as '.' + "json", in the data folder.
std::string SendDataFileName(std::string route) {
    // Every '/' becomes '.', so kCancellationRoute gives
    // "Export.api.ov_ski.bookings.cancellation.json".
    std::replace(route.begin(), route.end(), '/', '.');
    return "Export" + route + "json";
}

}  // namespace

std::string PlatformSendData(Tdm_data& dm, const nlohmann::ordered_json& AData,
                             const std::string& ARoute) {
    // Invalid UTF-8 in the data is replaced rather than making dump throw.
    const std::string request = AData.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (dm.saveData) {
        // The saved copy has known secrets masked and is written only when saveData is set.
        dm.global.AppendLineToFile(dm.dataFolder() / SendDataFileName(ARoute),
                                   net::maskKnownSecrets(request, dm.KnownSecrets()));
    }
    // Built outside the try, so a failure to get the token reaches the caller without the failure
    // prefix.
    const TPlatformAuthentication authentication(dm);
    const std::string failure = "TPlatformExport.SendData " + ARoute + " ";
    net::HttpResponse response;
    try {
        net::HttpRequest req;
        req.method = net::HttpMethod::Post;
        req.url = authentication.Url() + ARoute;
        req.setHeader("x-authentication-token", authentication.Token());
        req.setJson(request);
        req.setHeader("Accept", "*/*");
        response = dm.NewDirectHttpClient()->send(req);
        dm.LogDebugMsg("PlatformExportSendData_idHttp.ResponseCode " + ARoute + ": ResponseText",
                       std::to_string(response.statusCode) + ": " + response.reasonPhrase);
        // Any status outside 200..299 becomes a protocol error, which the handler below logs with
        // its body and rethrows with the failure prefix.
        if (response.statusCode < 200 || response.statusCode >= 300) {
            throw net::HttpProtocolError(response.statusCode, response.statusLine(), response.body);
        }
        // A 2xx other than 200, such as 204, is also treated as failure and reaches the
        // std::exception handler.
        if (response.statusCode != 200) {
            throw std::runtime_error("ResponseCode: ResponseText" +
                                     std::to_string(response.statusCode) + ": " +
                                     response.reasonPhrase);
        }
    } catch (const Cancelled&) {
        // Rethrown unchanged ahead of the std::exception handler, so a stop is not turned into a
        // send failure.
        throw;
    } catch (const net::HttpProtocolError& e) {
        dm.LogDebugMsg("PlatformExport_SendData_EIdHTTPProtocolException.Message " + ARoute,
                       e.what());
        dm.LogDebugMsg("PlatformExport_SendData_EIdHTTPProtocolException.ErrorMessage " + ARoute,
                       net::safeRemoteText(e.errorBody(), dm.KnownSecrets()));
        throw std::runtime_error(failure + e.what());
    } catch (const std::exception& e) {
        dm.LogDebugMsg("PlatformExport_SendData_Exception.Message " + ARoute, e.what());
        throw std::runtime_error(failure + e.what());
    }
    // Reached only on status 200.
    return response.body;
}

void ConfirmCancellations(Tdm_data& dm, const std::vector<std::string>& AIds) {
    if (AIds.empty()) {
        // An empty list sends no request.
        return;
    }
    nlohmann::ordered_json body;
    // The body is {"success": [ids...]}. The platform's answer is discarded, and a failure reaches
    // the caller as an exception.
    body["success"] = AIds;
    PlatformSendData(dm, body, kCancellationRoute);
}

}  // namespace ov
