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

constexpr const char* kSection = "ONLINE_SHOP";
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

// An installation may use another key than the default; anything but four printable ASCII
// characters would decipher to garbage, so it is ignored with a note.
KeyArr ShopPasswordKey(Tdm_data& dm) {
    KeyArr key = kDefaultShopPasswordKey;
    const std::string text = dm.defaultIni->readString(kSection, "passwordKey", "");
    if (text.empty()) {
        return key;
    }
    if (text.size() != key.size()) {
        dm.LogDebugMsg("LoadShopSettings", "INI ONLINE_SHOP passwordKey ignored: not 4 characters");
        return key;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x21 || c > 0x7e) {
            dm.LogDebugMsg("LoadShopSettings",
                           "INI ONLINE_SHOP passwordKey ignored: not printable ASCII");
            return kDefaultShopPasswordKey;
        }
        key[i] = static_cast<char16_t>(c);
    }
    return key;
}

// The shop's client as both requests need it: TLS verified against the installation's CAs,
// cookies, HTTP 1.1, basic authentication sent at once.
net::HttpRequest ShopRequest(const Tdm_data& dm, const std::string& path, std::string body) {
    net::HttpRequest req;
    req.method = net::HttpMethod::Post;
    req.url = dm.domainShopOV + path;
    req.version = net::HttpVersion::Http11;
    req.user = dm.userShopOV;
    req.password = dm.pwdShopOV;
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

void LoadShopSettings(Tdm_data& dm) {
    auto q = dm.CreateDataSet();
    if (q->transaction().active()) {
        q->transaction().commit();
    }
    q->setSql(
        "SELECT val\n"
        "FROM app_settings\n"
        "WHERE section = 'ONLINE_SHOP' AND ident = :ident");
    const auto read = [&q](const char* ident, const char* defaultValue) {
        q->set("ident", ident);
        q->open();
        std::string value = q->eof() ? "" : q->field(0u).valueOr("");
        q->close();
        return value.empty() ? std::string(defaultValue) : value;
    };
    std::string enciphered;
    try {
        dm.userShopOV = read("userInterface", "");
        enciphered = read("pwdInterface", "");
        dm.domainShopOV = read("ShopDomain", "");
        dm.urlImportOrdersShopOV = read("urlImportOrders", "interface/orders/get_orders_json");
        dm.paramsImportOrdersShopOV =
            read("paramsImportOrders", "for_ov_skischule=True&ov_import_version=%s");
        dm.urlconfirmOrdersShopOV = read("urlConfirmOrders", "interface/orders/confirm_export");
        dm.paramsConfirmOrdersShopOV =
            read("paramsConfirmOrders", "order_uuids_json=%s&commit=True");
        dm.urlImportContingentOV =
            read("urlImportContingentOV", "interface/events/get_all_events_json");
        dm.paramsImportContingentOV = read("paramsImportContingentOV", "only_contingent=True");
        dm.urlDeleteEvent = read("urlDeleteEvent", "interface/events/del_event");
        dm.paramsDeleteEvent = read("paramsDeleteEvent", "external_id=%s&commit=True");
        dm.urlExportEvents = read("urlExportEvent", "interface/events/add_or_edit_event");
        dm.paramsExportEvents = read("paramsExportEvents", "event_json=%s&commit=True");
        q->transaction().commit();
    } catch (...) {
        q->transaction().rollback();
        throw;
    }
    // After the reading transaction: the replacement is written on a transaction of its own.
    dm.CheckParamsImportOrdersShopOV(dm.paramsImportOrdersShopOV);
    try {
        dm.pwdShopOV = Decipher(enciphered, ShopPasswordKey(dm));
    } catch (const std::invalid_argument&) {
        dm.pwdShopOV.clear();
        dm.LogDebugMsg("LoadShopSettings",
                       "ONLINE_SHOP pwdInterface cannot be deciphered; sent as empty");
    }
}

void ConfirmShopOrders(Tdm_data& dm, std::string_view AUuidsJson) {
    auto client = ShopClient(dm, dm.StatusTrafficLog());
    auto req = ShopRequest(dm, dm.urlconfirmOrdersShopOV,
                           FormatOne(dm.paramsConfirmOrdersShopOV, HTTPEncode(AUuidsJson)));
    req.readTimeout = std::chrono::milliseconds{-1};
    client->sendChecked(req);
}

void ProcessShopOrders(Tdm_data& dm, std::string_view AText, ShopImportResult& AResult) {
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
            ConfirmShopOrders(dm, nlohmann::json(uuids).dump());
            AResult.confirmed = AResult.bookings;
        }
    } catch (...) {
        writeCopy();
        throw;
    }
    writeCopy();
}

ShopImportResult CheckOnlineOrdersOV(Tdm_data& dm, const std::function<void()>& AExportEvents) {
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
    try {
        LoadShopSettings(dm);
        if ((!dm.userShopOV.empty() || !dm.pwdShopOV.empty()) &&
            net::isCleartextUrl(dm.domainShopOV)) {
            // Schools may run the shop on their own network; it keeps working, but once per
            // cycle the error log says what to change.
            dm.LogException(
                "the shop login (basic authentication) goes to \"" + net::maskUrl(dm.domainShopOV) +
                "\" unencrypted: set the school setting ONLINE_SHOP ShopDomain to an https:// "
                "address");
        }
        const auto logFile = dm.dataFolder() / "log_request.txt";
        dm.CheckFileSizeLog(logFile);
        auto client =
            ShopClient(dm, dm.logImport ? net::fileTrafficLog(logFile) : net::TrafficLog{});
        auto req = ShopRequest(dm, dm.urlImportOrdersShopOV,
                               FormatOne(dm.paramsImportOrdersShopOV, dm.GetApplVersion(true)));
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
        ProcessShopOrders(dm, response.body, result);
        if (dm.exportEventsOV) {
            if (AExportEvents) {
                AExportEvents();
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
            dm.SendLogSupportRequest(dm.domainShopOV, msg);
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
