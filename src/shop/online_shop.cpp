#include "shop/online_shop.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "booking/order_records.h"
#include "booking/participant_storage.h"
#include "core/datamod.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/locale.h"
#include "core/main_connection.h"
#include "core/net/http_client.h"
#include "core/net/masking.h"
#include "core/text_functions.h"

namespace ov {
namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr const char* kImportFailed = "Fehler bei der Übernahme der Buchungen!\r\n";

// The shop's parameter texts carry one "%s" for the value; a text without one is sent as is.
std::string FormatOne(std::string pattern, std::string_view value) {
    const auto at = pattern.find("%s");
    if (at != std::string::npos) {
        pattern.replace(at, 2, value);
    }
    return pattern;
}

// The shop's client as both requests need it: TLS verified against the installation's CAs,
// cookies, HTTP 1.1, basic authentication sent at once.
net::HttpRequest ShopRequest(const ShopSettings& shop, const std::string& path, std::string body) {
    net::HttpRequest req;
    req.method = net::HttpMethod::Post;
    req.url = shop.domain + path;
    req.version = net::HttpVersion::Http11;
    req.user = shop.user;
    req.password = shop.password;
    req.setBody(std::move(body), kFormType);
    return req;
}

std::unique_ptr<net::HttpClient> ShopClient(const Tdm_data& dm, net::TrafficLog log) {
    auto client = dm.NewHttpClient();
    client->setCookies(true);
    client->setTrafficLog(std::move(log));
    return client;
}

std::filesystem::path CopyFileName(Tdm_data& dm) {
    const auto tmp = dm.GetTmpFileName("ob_");
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return dm.GetAttachPath() /
           (tmp.stem().string() + "_" +
            FormatDateTime("yyyymmdd_hhnnss", dm.clock().now(), dm.formatSettings) + ".json");
}

void Warn(Tdm_data& dm, const std::string& text) {
    dm.TimeMessage(text, DlgType::Warning, Buttons::Ok, 5000, mrOk);
}

}  // namespace

void ConfirmShopOrders(Tdm_data& dm, const ShopSettings& shop, std::string_view AUuidsJson) {
    auto client = ShopClient(dm, dm.StatusTrafficLog());
    auto req = ShopRequest(shop, shop.urlConfirmOrders,
                           FormatOne(shop.paramsConfirmOrders, HTTPEncode(AUuidsJson)));
    req.readTimeout = std::chrono::milliseconds{-1};
    client->sendChecked(req);
}

void ProcessShopOrders(Tdm_data& dm, const ShopSettings& shop, std::string_view AText,
                       ShopImportResult& AResult) {
    const auto copyFile = CopyFileName(dm);
    TOrdersOV batch;
    int lines = 0;
    bool parsed = false;
    {
        ParticipantStorage storage(dm);
        parsed = batch.ParseJson(dm, storage, AText, lines);
    }
    if (!parsed) {
        // A cancelled statement fails the reading too; that is no fault of the document.
        ThrowIfStopped(dm.stopToken(), "storing the shop's orders");
        // The reason always reaches the error log; the status log only with logImport on.
        AResult.error = "the shop's order document was refused (reason in " +
                        (dm.dataFolder() / "errorlog.txt").string() + ")";
        return;
    }
    AResult.lines = lines;
    if (lines == 0) {
        return;
    }
    const auto writeCopy = [&] {
        if (dm.saveFiles) {
            // A copy for diagnosis: the document as received, less any secret it carries.
            dm.global.AppendLineToFile(copyFile, net::maskRemoteText(AText, dm.KnownSecrets()));
            AResult.copyFile = copyFile.string();
        }
    };
    try {
        TOrdersOV::SaveStats stats;
        const auto uuids = batch.Save(dm, copyFile.string(), true, &stats);
        AResult.linesFailed = stats.linesFailed;
        AResult.rowsInserted = stats.linesWritten - stats.linesUpdated;
        AResult.rowsUpdated = stats.linesUpdated;
        AResult.linesTakenOver = stats.linesSkipped;
        AResult.bookings = static_cast<int>(uuids.size());
        if (!uuids.empty()) {
            ConfirmShopOrders(dm, shop, nlohmann::json(uuids).dump());
            AResult.confirmed = AResult.bookings;
        }
    } catch (...) {
        writeCopy();
        throw;
    }
    writeCopy();
}

ShopImportResult CheckOnlineOrdersOV(
    Tdm_data& dm, const std::function<void(const ShopSettings&)>& AExportEvents) {
    ShopImportResult result;
    if (!dm.ConnectDB("ski")) {
        Warn(dm, "Keine Verbindung zum Datenbank - Server möglich!");
        result.failed = true;
        result.error = "no database connection: " + dm.lastConnectError();
        return result;
    }
    const MainConnection connection(dm);
    std::string lastResponseText;
    int orderStatus = 0;
    ShopSettings shop;
    try {
        shop = ReadShopSettings(dm);
        if ((!shop.user.empty() || !shop.password.empty()) && net::isCleartextUrl(shop.domain)) {
            // Schools may run the shop on their own network; it keeps working, but once per
            // cycle the error log says what to change.
            dm.LogException(
                "the shop login (basic authentication) goes to \"" + net::maskUrl(shop.domain) +
                "\" unencrypted: set the school setting ONLINE_SHOP ShopDomain to an https:// "
                "address");
        }
        const auto logFile = dm.dataFolder() / "log_request.txt";
        dm.CheckFileSizeLog(logFile);
        auto client =
            ShopClient(dm, dm.logImport ? net::fileTrafficLog(logFile) : net::TrafficLog{});
        auto req = ShopRequest(shop, shop.urlImportOrders,
                               FormatOne(shop.paramsImportOrders, dm.GetApplVersion(true)));
        req.readTimeout = std::chrono::milliseconds{dm.readTimeout};
        req.maxBodySize = dm.maxOrderDocumentSize;
        const auto response = client->send(req);
        lastResponseText = response.statusLine();
        orderStatus = response.statusCode;
        net::checkStatus(response);
        net::checkNoRedirect(response);
        dm.LogDebugMsg("checkOnlineOrdersOV_idHttp.ResponseCode: ResponseText",
                       std::to_string(response.statusCode) + ": " + lastResponseText);
        dm.LogDebugMsg("checkOnlineOrdersOV_aResponse.DataString", response.body);
        client.reset();
        ProcessShopOrders(dm, shop, response.body, result);
        if (dm.exportEventsOV) {
            if (AExportEvents) {
                AExportEvents(shop);
            } else {
                dm.LogDebugMsg("checkOnlineOrdersOV", "event export not available in this version");
            }
        }
    } catch (const net::HttpProtocolError& e) {
        if (orderStatus == 400) {
            std::vector<std::string> paragraphs;
            IsolateTextBetweenTags(e.errorBody(), "<p>", "</p>", paragraphs);
            std::string msg = lastResponseText + "\r\n";
            for (const auto& p : paragraphs) {
                msg.append(net::maskRemoteText(p, dm.KnownSecrets())).append("\r\n");
            }
            msg.append("\r\n\r\nActual Version: ").append(dm.GetApplVersion(false));
            dm.SendLogSupportRequest(shop.domain, msg);
        }
        const std::string cause = net::safeRemoteText(e.what(), dm.KnownSecrets());
        Warn(dm, kImportFailed + cause);
        dm.LogDebugMsg("checkOnlineOrdersOV_EIdHTTPProtocolException.Message", cause);
        dm.LogDebugMsg("checkOnlineOrdersOV_EIdHTTPProtocolException.ErrorMessage", e.errorBody());
        result.failed = true;
        result.error = cause;
    } catch (const net::HttpRedirectError& e) {
        const std::string text = "the shop answered " +
                                 net::safeRemoteText(e.what(), dm.KnownSecrets()) +
                                 "; change the shop address setting (ONLINE_SHOP ShopDomain)" +
                                 (e.location().empty() ? "" : " to the new address");
        Warn(dm, kImportFailed + text);
        dm.LogDebugMsg("checkOnlineOrdersOV_Redirect", text);
        result.failed = true;
        result.error = text;
    } catch (const Cancelled& e) {
        dm.LogDebugMsg("checkOnlineOrdersOV_Cancelled", e.what());
        result.failed = true;
        result.error = e.what();
    } catch (const std::exception& e) {
        const std::string cause = net::safeRemoteText(e.what(), dm.KnownSecrets());
        Warn(dm, kImportFailed + cause);
        dm.LogDebugMsg("checkOnlineOrdersOV_Exception.Message", cause);
        dm.LogDebugMsg("checkOnlineOrdersOV_Exception_idHttp.ResponseText", lastResponseText);
        result.failed = true;
        result.error = cause;
    }
    return result;
}

}  // namespace ov
