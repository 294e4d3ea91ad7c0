/*
 * Fetches the web shop's open orders, stores them as reservations, confirms them to the shop and
 * concludes the step's report. CheckOnlineOrdersOV connects the database, reads the shop settings
 * and posts the import request, then hands the answer body to ProcessShopOrders. ProcessShopOrders
 * parses it with a ParticipantStorage, saves the batch, sends the returned UUIDs through
 * ConfirmShopOrders and writes a masked copy. The optional event export runs only after that has
 * returned. Conclude then merges both reports' counts and chooses the single outcome. Failures
 * thrown anywhere in that chain are caught by type in CheckOnlineOrdersOV and reported, so the
 * step itself never throws.
 */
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

// The body type ShopRequest sets for both the import and the confirmation request.
constexpr const char* kFormType = "application/x-www-form-urlencoded";
// The common first line of every warning box raised by a failed import.
constexpr const char* kImportFailed = "Fehler bei der Übernahme der Buchungen!\r\n";

// The shop's parameter texts carry one "%s" for the value; a text without one is sent as is.
std::string FormatOne(std::string pattern, std::string_view value) {
    // Only the first "%s" is replaced, so "v=%s" with value "2" gives "v=2", and a second "%s"
    // would stay literal.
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
    // The two settings are joined as they stand, with no separator inserted between them.
    req.url = shop.domain + path;
    req.version = net::HttpVersion::Http11;
    req.user = shop.user;
    req.password = shop.password;
    req.setBody(std::move(body), kFormType);
    return req;
}

// The caller chooses the traffic log: the status log for the confirmation, and the request file or
// no log for the import.
std::unique_ptr<net::HttpClient> ShopClient(const Tdm_data& dm, net::TrafficLog log) {
    auto client = dm.NewHttpClient();
    client->setCookies(true);
    client->setTrafficLog(std::move(log));
    return client;
}

std::filesystem::path CopyFileName(Tdm_data& dm) {
    // The temporary name only lends its stem; the file at that name is removed and a removal error
    // is ignored through the error_code.
    const auto tmp = dm.GetTmpFileName("ob_");
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    // The result is attach folder / <stem>_yyyymmdd_hhnnss.json, stamped with the clock of the
    // moment the name is built.
    return dm.GetAttachPath() /
           (tmp.stem().string() + "_" +
            FormatDateTime("yyyymmdd_hhnnss", dm.clock().now(), dm.formatSettings) + ".json");
}

void Warn(Tdm_data& dm, const std::string& text) {
    dm.TimeMessage(text, DlgType::Warning, Buttons::Ok, 5000, mrOk);
}

// The step's one line: the import's own failure first, then its failed lines, then the event
// export; without a failure, what the school would otherwise wonder about.
void Conclude(TaskReport& AImport, const TaskReport& AEvents) {
    // insert never overwrites, so a count of the same name already in the import report keeps the
    // import's value.
    AImport.counts.insert(AEvents.counts.begin(), AEvents.counts.end());
    // operator[] adds a missing name with 0, so a count never set reads as zero.
    const auto count = [&](const char* name) { return AImport.counts[name]; };
    // A failed import keeps its own outcome; event counts are still merged above.
    if (AImport.state == TaskReport::State::Failed) {
        return;
    }
    if (count("linesFailed") > 0) {
        AImport.fail(std::to_string(count("linesFailed")) + " line(s) not stored");
    } else if (AEvents.state == TaskReport::State::Failed) {
        AImport.fail("event export: " + AEvents.outcome);
    } else if (count("orderLines") == 0) {
        // orderLines is 0 either when the document held no lines or when it was never read.
        AImport.outcome = "no orders waiting";
    } else if (count("rowsInserted") == 0 && count("rowsUpdated") > 0) {
        // The shop offered bookings again whose rows are already here (a lost confirmation):
        // nothing new reached the school.
        AImport.outcome = "no new reservations; " + std::to_string(count("rowsUpdated")) +
                          " row(s) of an earlier import updated";
    }
}

}  // namespace

void ConfirmShopOrders(Tdm_data& dm, const ShopSettings& shop, std::string_view AUuidsJson) {
    auto client = ShopClient(dm, dm.StatusTrafficLog());
    auto req = ShopRequest(shop, shop.urlConfirmOrders,
                           FormatOne(shop.paramsConfirmOrders, HTTPEncode(AUuidsJson)));
    // Unlike the import, the confirmation does not take the read timeout from the INI setting.
    req.readTimeout = std::chrono::milliseconds{-1};
    client->sendChecked(req);
}

void ProcessShopOrders(Tdm_data& dm, const ShopSettings& shop, std::string_view AText,
                       TaskReport& AReport) {
    // The copy's name is fixed before parsing so that Save receives the same name the copy is
    // written under.
    const auto copyFile = CopyFileName(dm);
    TOrdersOV batch;
    int lines = 0;
    bool parsed = false;
    {
        ParticipantStorage storage(dm);
        parsed = batch.ParseJson(dm, storage, AText, lines);
        ShowFailures(dm, AReport, storage.TakeFailures());
    }
    if (!parsed) {
        // A cancelled statement fails the reading too; that is no fault of the document.
        ThrowIfStopped(dm.stopToken(), "storing the shop's orders");
        // The reason always reaches the error log; the status log only with logImport on.
        AReport.fail("the shop's order document was refused (reason in " +
                     (dm.dataFolder() / "errorlog.txt").string() + ")");
        return;
    }
    // With no lines nothing is saved or confirmed and no copy is written; Conclude then reports
    // "no orders waiting".
    AReport.counts["orderLines"] = lines;
    if (lines == 0) {
        return;
    }
    // Runs on both the normal and the failing path, so the copy exists whenever lines were read
    // and saveFiles is on.
    const auto writeCopy = [&] {
        if (dm.saveFiles) {
            // A copy for diagnosis: the document as received, less any secret it carries.
            dm.global.AppendLineToFile(copyFile, net::maskRemoteText(AText, dm.KnownSecrets()));
            AReport.files.push_back(copyFile.string());
        }
    };
    // Declared outside the try blocks so that failures collected before an exception can still be
    // shown.
    TOrdersOV::SaveStats stats;
    try {
        std::vector<std::string> uuids;
        try {
            uuids = batch.Save(dm, copyFile.string(), true, &stats);
        } catch (...) {
            // The failed lines come before the error that cost the whole batch.
            ShowFailures(dm, AReport, std::move(stats.failures));
            throw;
        }
        ShowFailures(dm, AReport, std::move(stats.failures));
        AReport.counts["linesFailed"] = stats.linesFailed;
        // Written lines include updated ones: 5 written with 2 updated gives rowsInserted 3 and
        // rowsUpdated 2.
        AReport.counts["rowsInserted"] = stats.linesWritten - stats.linesUpdated;
        AReport.counts["rowsUpdated"] = stats.linesUpdated;
        if (stats.linesSkipped > 0) {
            // Set only when non-zero, unlike the counts that CheckOnlineOrdersOV presets to 0.
            AReport.counts["linesTakenOver"] = stats.linesSkipped;
        }
        AReport.counts["bookingsStored"] = static_cast<std::int64_t>(uuids.size());
        if (!uuids.empty()) {
            ConfirmShopOrders(dm, shop, nlohmann::json(uuids).dump());
            // Reached only after ConfirmShopOrders returned; if it throws, bookingsConfirmed stays
            // at its preset 0 while bookingsStored is already set.
            AReport.counts["bookingsConfirmed"] = AReport.counts["bookingsStored"];
        }
    } catch (...) {
        writeCopy();
        throw;
    }
    writeCopy();
}

TaskReport CheckOnlineOrdersOV(
    Tdm_data& dm, const std::function<TaskReport(const ShopSettings&)>& AExportEvents) {
    TaskReport result;
    result.state = TaskReport::State::Ran;
    // Presetting the counts makes an early failure report zeros instead of leaving them out.
    for (const char* count : {"orderLines", "bookingsStored", "bookingsConfirmed", "rowsInserted",
                              "rowsUpdated", "linesFailed"}) {
        result.counts[count] = 0;
    }
    if (!dm.ConnectDB("ski")) {
        Warn(dm, "Keine Verbindung zum Datenbank - Server möglich!");
        result.fail("no database connection: " + dm.lastConnectError());
        // Returns before Conclude, so no event export and no count merge happen without a
        // connection.
        return result;
    }
    // Lives until the function returns, spanning the import, the confirmation and the event
    // export.
    const MainConnection connection(dm);
    std::string lastResponseText;
    // Taken from the response before the status check, so the 400 branch below can read it; it
    // stays 0 when send itself threw.
    int orderStatus = 0;
    ShopSettings shop;
    TaskReport events;
    try {
        shop = ReadShopSettings(dm);
        // Only a configured user or password triggers the note; a shop with no login is not
        // reported.
        if ((!shop.user.empty() || !shop.password.empty()) && net::isCleartextUrl(shop.domain)) {
            // Schools may run the shop on their own network; it keeps working, but once per
            // cycle the error log says what to change.
            dm.LogException(
                "the shop login (basic authentication) goes to \"" + net::maskUrl(shop.domain) +
                "\" unencrypted: set the school setting ONLINE_SHOP ShopDomain to an https:// "
                "address");
        }
        const auto logFile = dm.dataFolder() / "log_request.txt";
        // The request log's size is checked before this cycle may append to it through the file
        // traffic log.
        dm.CheckFileSizeLog(logFile);
        auto client =
            ShopClient(dm, dm.logImport ? net::fileTrafficLog(logFile) : net::TrafficLog{});
        auto req = ShopRequest(shop, shop.urlImportOrders,
                               FormatOne(shop.paramsImportOrders, dm.GetApplVersion(true)));
        req.readTimeout = std::chrono::milliseconds{dm.readTimeout};
        // Caps the size of the order document the client will accept.
        req.maxBodySize = dm.maxOrderDocumentSize;
        const auto response = client->send(req);
        lastResponseText = response.statusLine();
        orderStatus = response.statusCode;
        // An error status or a redirect ends the import here, before the body is logged or
        // processed.
        net::checkStatus(response);
        net::checkNoRedirect(response);
        dm.LogDebugMsg("checkOnlineOrdersOV_idHttp.ResponseCode: ResponseText",
                       std::to_string(response.statusCode) + ": " + lastResponseText);
        dm.LogDebugMsg("checkOnlineOrdersOV_aResponse.DataString", response.body);
        // The import's client is released before storing; the confirmation builds its own client.
        client.reset();
        ProcessShopOrders(dm, shop, response.body, result);
        // Reached only when ProcessShopOrders returned, so a failed store or confirmation skips
        // the event export.
        if (dm.exportEventsOV) {
            if (AExportEvents) {
                events = AExportEvents(shop);
            } else {
                dm.LogDebugMsg("checkOnlineOrdersOV", "event export not available in this version");
            }
        }
    } catch (const net::HttpProtocolError& e) {
        // Only a 400 answer sends a support request carrying the page's masked <p> paragraphs and
        // the application version.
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
        // Known secrets are masked in the message before it is shown, logged or put in the report.
        const std::string cause = net::safeRemoteText(e.what(), dm.KnownSecrets());
        Warn(dm, kImportFailed + cause);
        dm.LogDebugMsg("checkOnlineOrdersOV_EIdHTTPProtocolException.Message", cause);
        dm.LogDebugMsg("checkOnlineOrdersOV_EIdHTTPProtocolException.ErrorMessage", e.errorBody());
        result.fail(cause);
    } catch (const net::HttpRedirectError& e) {
        const std::string text = "the shop answered " +
                                 net::safeRemoteText(e.what(), dm.KnownSecrets()) +
                                 "; change the shop address setting (ONLINE_SHOP ShopDomain)" +
                                 (e.location().empty() ? "" : " to the new address");
        Warn(dm, kImportFailed + text);
        dm.LogDebugMsg("checkOnlineOrdersOV_Redirect", text);
        result.fail(text);
    } catch (const Cancelled& e) {
        dm.LogDebugMsg("checkOnlineOrdersOV_Cancelled", e.what());
        result.fail(e.what());
    } catch (const std::exception& e) {
        const std::string cause = net::safeRemoteText(e.what(), dm.KnownSecrets());
        Warn(dm, kImportFailed + cause);
        dm.LogDebugMsg("checkOnlineOrdersOV_Exception.Message", cause);
        dm.LogDebugMsg("checkOnlineOrdersOV_Exception_idHttp.ResponseText", lastResponseText);
        result.fail(cause);
    }
    // Runs on every path after the connection check, including failed ones.
    Conclude(result, events);
    return result;
}

}  // namespace ov
