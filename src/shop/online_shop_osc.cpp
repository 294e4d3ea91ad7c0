/*
 * Fetches an OSC shop's pending orders, stores them as reservations and confirms each stored order
 * to the shop. CheckOnlineOrdersOSC posts the request, keeps the body and passes it to
 * ProcessOrdersOSC. That connects the database, parses the XML into a TOrdersOSC batch and saves
 * it. It then sends one status request per saved order id and keeps a masked copy when an order
 * was saved. Every exception ends in CheckOnlineOrdersOSC's single catch, and failed lines fail
 * the step at the end.
 */
#include "shop/online_shop_osc.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "booking/order_records.h"
#include "core/datamod.h"
#include "core/locale.h"
#include "core/main_connection.h"
#include "core/net/http_client.h"
#include "core/net/masking.h"
#include "shop/orders_osc.h"

namespace ov {
namespace {

constexpr const char* kImportFailed = "Fehler bei der Übernahme der Buchungen!\r\n";

void Warn(Tdm_data& dm, const std::string& text) {
    dm.TimeMessage(text, DlgType::Warning, Buttons::Ok, 5000, mrOk);
}

// The OSC shop is reached directly: its add-on scripts sit on the school's own web host.
std::unique_ptr<net::HttpClient> OscClient(const Tdm_data& dm, net::TrafficLog log) {
    auto client = dm.NewHttpClient();
    client->setProxy(std::nullopt);
    client->setTrafficLog(std::move(log));
    return client;
}

net::HttpRequest OscRequest(const Tdm_data& dm, std::string url) {
    net::HttpRequest req;
    req.method = net::HttpMethod::Post;
    req.url = std::move(url);
    req.version = net::HttpVersion::Http10;
    req.setBody("", "application/x-www-form-urlencoded");
    // Both OSC requests take their read timeout from the INI setting.
    req.readTimeout = std::chrono::milliseconds{dm.readTimeout};
    return req;
}

}  // namespace

std::filesystem::path SaveXmlCopy(Tdm_data& dm, std::string_view AText) {
    const auto tmp = dm.GetTmpFileName("ob_");
    std::error_code ec;
    // The temporary name only supplies the stem; a failed removal is ignored.
    std::filesystem::remove(tmp, ec);
    const auto file =
        dm.GetAttachPath() /
        (tmp.stem().string() + "_" +
         FormatDateTime("yyyymmdd_hhnnss", dm.clock().now(), dm.formatSettings) + ".xml");
    // A copy for diagnosis: the document as received, less any secret it carries.
    dm.global.AppendLineToFile(file, net::maskRemoteText(AText, dm.KnownSecrets()));
    return file;
}

void ConfirmOrderStatusOSC(Tdm_data& dm, std::string_view AOrderId) {
    auto client = OscClient(dm, dm.StatusTrafficLog());
    client->sendChecked(OscRequest(
        dm, dm.OSCshopURL + "addons_ov/orders_status.php?order_id=" + net::formEncode(AOrderId)));
}

void ProcessOrdersOSC(Tdm_data& dm, std::string_view AText, TaskReport& AReport) {
    // Without a connection the document is not even parsed, and no copy is kept.
    if (!dm.ConnectDB("ski")) {
        Warn(dm, "Keine Verbindung zum Datenbank - Server möglich!");
        AReport.fail("no database connection: " + dm.lastConnectError());
        return;
    }
    std::vector<std::string> saved;
    // The copy is kept only when Save returned at least one order id, on both the normal and the
    // failing path.
    const auto keepCopy = [&] {
        if (dm.saveFiles && !saved.empty()) {
            AReport.files.push_back(SaveXmlCopy(dm, AText).string());
        }
    };
    {
        // On success the connection ends with this block; on error the catch below disconnects
        // explicitly before the copy is written.
        const MainConnection connection(dm);
        TOrdersOSC batch;
        // A document that cannot be read leaves nothing to keep: no copy then.
        ParseXML(dm, batch, AText);
        AReport.counts["orderLines"] = batch.OrdersCount();
        OscSaveStats stats;
        try {
            try {
                Save(dm, batch, saved, &stats);
            } catch (...) {
                ShowFailures(dm, AReport, std::move(stats.failures));
                throw;
            }
            ShowFailures(dm, AReport, std::move(stats.failures));
            AReport.counts["ordersStored"] = static_cast<std::int64_t>(saved.size());
            AReport.counts["linesFailed"] = stats.linesFailed;
            // Orders are confirmed in save order; an error stops the loop, and ordersConfirmed
            // shows how many were answered before it.
            for (const std::string& id : saved) {
                ConfirmOrderStatusOSC(dm, id);
                ++AReport.counts["ordersConfirmed"];
            }
        } catch (...) {
            dm.DisconnectDB();
            keepCopy();
            throw;
        }
    }
    keepCopy();
}

TaskReport CheckOnlineOrdersOSC(Tdm_data& dm) {
    TaskReport result;
    result.state = TaskReport::State::Ran;
    for (const char* count : {"orderLines", "ordersStored", "ordersConfirmed", "linesFailed"}) {
        result.counts[count] = 0;
    }
    // Stays empty until a response arrives, so the catch logs it only when the shop answered.
    std::string lastResponseText;
    try {
        const auto logFile = dm.dataFolder() / "log_request.txt";
        dm.CheckFileSizeLog(logFile);
        std::string body;
        {
            auto client =
                OscClient(dm, dm.logImport ? net::fileTrafficLog(logFile) : net::TrafficLog{});
            const auto response =
                client->send(OscRequest(dm, dm.OSCshopURL + "addons_ov/pending_orders.php"));
            lastResponseText = response.statusLine();
            net::checkStatus(response);
            body = response.body;
        }
        dm.LogDebugMsg("checkOnlineOrdersOSC_idHttp.ResponseCode: ResponseText", lastResponseText);
        ProcessOrdersOSC(dm, body, result);
    } catch (const std::exception& e) {
        const std::string cause = net::safeRemoteText(e.what(), dm.KnownSecrets());
        Warn(dm, kImportFailed + cause);
        dm.LogDebugMsg("checkOnlineOrdersOSC_Exception.Message", cause);
        if (!lastResponseText.empty()) {
            dm.LogDebugMsg("checkOnlineOrdersOSC_Exception_idHttp.ResponseText", lastResponseText);
        }
        result.fail(cause);
    }
    // An earlier failure keeps its own outcome; otherwise 2 failed lines give "2 line(s) not
    // stored".
    if (result.state != TaskReport::State::Failed && result.counts["linesFailed"] > 0) {
        result.fail(std::to_string(result.counts["linesFailed"]) + " line(s) not stored");
    }
    return result;
}

}  // namespace ov
