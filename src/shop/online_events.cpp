/*
 * Exports the school's online-bookable courses as events to the shop. handleEventsExport first
 * asks the shop for the events it already knows (checkOnlineContingentOV, parsed by
 * ParseContingentList), then reads the local courses of the next twelve months (GetLocalEvents),
 * clears IsNew on every local course the shop knows (MarkKnownEvent) and sends each local course
 * through Export. Export builds the JSON with BuildEventJson and posts it with PostEvent. A known
 * event carries only its id and free places, while a new one also carries its texts, articles and
 * course parts. If the shop's list cannot be read, no event is exported at all.
 */
#include "shop/online_events.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "core/clock.h"
#include "core/datamod.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/main_connection.h"
#include "core/net/http_client.h"
#include "core/net/masking.h"
#include "core/text_functions.h"

namespace ov {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr const char* kContingentFailed = "Fehler bei der Übernahme des Contingents!\r\n";
constexpr const char* kExportFailed = "Fehler beim Export der Events!\r\n";

// The free places of course `k` of vw_kurs: the places minus the persons on the valid journal
// tickets of its first day, minus every pending reservation of the event (one place for the
// booker plus its persons). Other parts of the program and the school's application count the
// same way, so the text stays exactly as it is.
constexpr const char* kContingentColumn =
    "k.max_teilnehmer - (\n"
    "    SELECT COALESCE(SUM(j.personen), 0)\n"
    "    FROM kurstickets kt\n"
    "    INNER JOIN journal j ON (kt.ticket = j.j_id)\n"
    "    WHERE kt.kurs = k.k_id AND kt.datum = k.von\n"
    "    AND j.storno = 0 AND j.storno_dat IS NULL AND j.journal_typ <= 1)\n"
    "    - (\n"
    "    SELECT COALESCE(SUM(IIF(COALESCE(personen, 0) <= 0, 0, personen) + 1), 0)\n"
    "    FROM reservierung r\n"
    "    WHERE r.event_id = CAST(k.k_id AS varchar(50)) AND r.uebernommen = 0\n"
    "    )\n"
    "    AS kontingent, \n";

// A warning box with only an Ok button, closed after 5000 ms with mrOk as its result.
void Warn(const Tdm_data& dm, const std::string& text) {
    dm.TimeMessage(text, DlgType::Warning, Buttons::Ok, 5000, mrOk);
}

// The shop's parameter texts carry one "%s" for the value; a text without one is sent as is.
std::string FormatOne(std::string pattern, std::string_view value) {
    // Only the first "%s" is replaced, so "data=%s" with "abc" gives "data=abc", and a second "%s"
    // stays as literal text.
    const auto at = pattern.find("%s");
    if (at != std::string::npos) {
        pattern.replace(at, 2, value);
    }
    return pattern;
}

net::HttpRequest ShopRequest(const ShopSettings& shop, std::string url, std::string body) {
    net::HttpRequest req;
    req.method = net::HttpMethod::Post;
    req.url = std::move(url);
    req.version = net::HttpVersion::Http11;
    req.user = shop.user;
    req.password = shop.password;
    req.readTimeout = std::chrono::milliseconds{-1};
    // A form-encoded POST, authenticated with the shop's user and password.
    req.setBody(std::move(body), kFormType);
    return req;
}

// The school's application reads its tables through a connection that opens itself when a
// query needs it; the shop import and the known-events request close the main connection
// behind them, so the export opens it again where it reads.
void EnsureMainConnection(Tdm_data& dm) {
    // Connects only when the connection is down, and throws with the last connect error appended
    // when that fails.
    if (!dm.ib_db.connected() && !dm.ConnectDB("ski")) {
        throw std::runtime_error("Keine Verbindung zum Datenbank - Server möglich! " +
                                 dm.lastConnectError());
    }
}

// A JSON text from the database, or null when the column is empty or holds no JSON.
ordered_json JsonOrNull(const db::Field& field) {
    const auto text = field.get<std::string>();
    if (!text) {
        return nullptr;
    }
    // Parsing without exceptions gives a discarded value for invalid text, which is mapped to
    // null.
    auto value = ordered_json::parse(*text, nullptr, false);
    return value.is_discarded() ? ordered_json(nullptr) : value;
}

// An item of the article list: a whole number (an int32), else 0.
std::int32_t ArticleId(std::string_view text) {
    text = Trim(text);
    std::int32_t value = 0;
    const auto* end = text.data() + text.size();
    // The whole trimmed text must be consumed: "12" gives 12, while "12a", "", "+5" or a value
    // beyond int32 each give 0.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end ? value : 0;
}

ordered_json TimeOrNull(const db::Field& field) {
    const std::string text = field.asString();
    // The text is kept only when IsValidTime accepts it; anything else is sent as JSON null.
    return IsValidTime(text, false) ? ordered_json(text) : ordered_json(nullptr);
}

ordered_json CourseParts(db::Transaction& tx, std::int32_t mainId) {
    // Reads the main course and every part of it that is bookable online, ordered by start day and
    // then id. Each row becomes one entry of "courses".
    db::Query q(tx,
                "SELECT k.k_id, k.treffpunkt, k.treffzeit, k.von, k.bis,\n"
                "  k.uvon1, k.ubis1, k.uvon2, k.ubis2,\n"
                "  TRIM(COALESCE(s.nname, '') || ' ' || COALESCE(s.vname, '')) AS instructor\n"
                "FROM vw_kurs k\n"
                "LEFT JOIN skilehrer s ON (s.sl_id = k.skilehrer)\n"
                "WHERE (k.k_id = :id OR k.id_haupt_kurs = :id) AND k.internetbuchung = 1\n"
                "ORDER BY k.von, k.k_id");
    q.set("id", mainId);
    ordered_json parts = ordered_json::array();
    for (q.open(); !q.eof(); q.next()) {
        const db::Date from = q.field("von").asDate();
        const db::Date to = q.field("bis").asDate();
        ordered_json part;
        part["external_course_id"] = q.field("k_id").asInt();
        part["instructor"] = q.field("instructor").asString();
        part["meeting_place"] = q.field("treffpunkt").asString();
        part["meeting_time"] = TimeOrNull(q.field("treffzeit"));
        part["startday"] = from.toString();
        // One is added, so a course whose from and to lie on the same day, where DaysBetween gives
        // 0, counts as 1 day.
        part["duration_days"] = DaysBetween(from, to) + 1;
        part["from1"] = TimeOrNull(q.field("uvon1"));
        part["to1"] = TimeOrNull(q.field("ubis1"));
        part["from2"] = TimeOrNull(q.field("uvon2"));
        part["to2"] = TimeOrNull(q.field("ubis2"));
        parts.push_back(std::move(part));
    }
    return parts;
}

// One export: the shop's answer and whether it was accepted.
struct ExportOutcome {
    // Empty unless the shop accepted the post.
    std::string response;
    bool sent = false;
};

ExportOutcome Export(TEvent& event, Tdm_data& dm, const ShopSettings& shop, std::int32_t courseId,
                     bool showSuccessMsg) {
    ExportOutcome outcome;
    // A non-positive id or a shop without a domain sends nothing, and the default outcome (not
    // sent) is returned.
    if (courseId <= 0 || shop.domain.empty()) {
        return outcome;
    }
    try {
        const auto json = event.BuildEventJson(dm, courseId);
        // No JSON means the course is missing or not offered online, so nothing is posted.
        if (!json) {
            return outcome;
        }
        // The JSON is HTTP-encoded and put in place of the "%s" of the export parameters.
        const std::string body = FormatOne(shop.events.paramsExportEvents, HTTPEncode(*json));
        outcome.sent = TEvent::PostEvent(dm, shop, shop.domain + shop.events.urlExportEvents, body,
                                         showSuccessMsg, outcome.response);
        if (!outcome.sent) {
            // Cleared so that ExportEvent returns an empty string for every failure.
            outcome.response.clear();
        }
    } catch (const std::exception& e) {
        // Exceptions end here: they are reported, and the outcome goes back to not sent.
        dm.HandleException(e);
        outcome = {};
    }
    return outcome;
}

}  // namespace

std::optional<std::string> TEvent::BuildEventJson(Tdm_data& dm, std::int32_t ACourseId) const {
    EnsureMainConnection(dm);
    auto q = dm.CreateDataSet();
    auto& tx = q->transaction();
    // A transaction left open on the dataset is committed first. The following queries and
    // CourseParts then all read within the one started here.
    if (tx.active()) {
        tx.commit();
    }
    tx.start();
    // A part of a course is offered as its main course with all parts.
    q->setSql(
        "SELECT COALESCE(id_haupt_kurs, k_id) AS id\n"
        "FROM kurs\n"
        "WHERE k_id = :id");
    q->set("id", ACourseId);
    q->open();
    // An unknown course id yields no event.
    if (q->eof()) {
        tx.commit();
        return std::nullopt;
    }
    // Either the course itself or its main course, when it is a part.
    const std::int32_t mainId = q->field("id").asInt();
    q->close();

    // The language is typed by its cast: untyped, the engine would take the width of the
    // literal 'de' and refuse a longer code such as "de-AT".
    q->setSql(std::string("SELECT k.k_id, k.bezeichnung, k.short_description,\n"
                          "  k.additional_data_json, k.artikelliste, k.koen_name,\n"
                          "  k.gruppenart, k.von, k.bis,\n") +
              kContingentColumn +
              "  COALESCE(CAST(:lng_code AS VARCHAR(50)), 'de') AS lng_code\n"
              "FROM vw_kurs k\n"
              "WHERE k.k_id = :id AND k.internetbuchung = 1\n"
              "  AND EXISTS (SELECT 1 FROM course_articles ca WHERE ca.id_course = k.k_id)");
    q->set("id", mainId);
    // An empty language is bound as null, so the COALESCE yields 'de'.
    if (dm.language.empty()) {
        q->setNull("lng_code");
    } else {
        q->set("lng_code", dm.language);
    }
    q->open();
    // The main course is missing here when it is not bookable online or has no row in
    // course_articles.
    if (q->eof()) {
        tx.commit();
        return std::nullopt;
    }
    ordered_json event;
    // The id is the main course's id, given as a string, so exporting a part sends its main
    // course's event.
    event["FExternalId"] = std::to_string(q->field("k_id").asInt());
    event["FContingent"] = q->field("kontingent").asInt();
    // Only events the shop does not know yet get their texts, articles and parts. A known event
    // sends just its id and contingent.
    if (IsNew) {
        event["ability"] = q->field("koen_name").asString();
        // Keyed by language code, for example {"de": {"bezeichnung": "..."}}.
        event["ident"] = ordered_json::object(
            {{q->field("lng_code").asString(),
              ordered_json::object({{"bezeichnung", q->field("bezeichnung").asString()}})}});
        event["short_description"] = JsonOrNull(q->field("short_description"));
        event["additional_data"] = JsonOrNull(q->field("additional_data_json"));
        ordered_json articles = ordered_json::array();
        TStrArray items;
        Explode(items, ",", q->field("artikelliste").asString());
        // Each comma-separated item is kept, even when it is not a number, so "3, 7,x" gives [3,
        // 7, 0].
        for (const auto& item : items) {
            articles.push_back(ArticleId(item));
        }
        event["external_article_ids"] = std::move(articles);
        // Closed before CourseParts opens its own query in the same transaction. For a known
        // event, the close below does this instead.
        q->close();
        event["courses"] = CourseParts(tx, mainId);
    }
    q->close();
    tx.commit();
    // Unlike PlatformSendData, non-ASCII characters stay as UTF-8 here; only invalid UTF-8 is
    // replaced.
    return event.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string TEvent::ExportEvent(Tdm_data& dm, const ShopSettings& shop, std::int32_t ACourseId,
                                bool AShowSuccessMsg, bool /*AUseThreads*/) {
    // The last argument is ignored. The result is the shop's answer, or empty on any failure.
    return Export(*this, dm, shop, ACourseId, AShowSuccessMsg).response;
}

bool TEvent::PostEvent(Tdm_data& dm, const ShopSettings& shop, const std::string& AUrl,
                       const std::string& ABody, bool AShowSuccessMsg, std::string& AResponse) {
    // Every box closes itself: the export runs inside the unattended check cycle.
    std::string lastResponseText;
    try {
        auto client = dm.NewHttpClient();
        client->setCookies(true);
        const auto response = client->send(ShopRequest(shop, AUrl, ABody));
        lastResponseText = response.statusLine();
        // Only 200 counts as success, and only then is AResponse set.
        if (response.statusCode == 200) {
            AResponse = response.body;
            if (AShowSuccessMsg) {
                dm.TimeMessage("MSG_ACTION_SUCCESS", DlgType::Information, Buttons::Ok, 5000, mrOk);
            }
            return true;
        }
        // A 401 shows the authentication warning and returns without an exception.
        if (response.statusCode == 401) {
            Warn(dm, "ERR_AUTHENTIFICATION");
            return false;
        }
        // When checkStatus returns without throwing, the status line is shown as an error and
        // false is returned.
        net::checkStatus(response);
        Warn(dm, "MSG_ACTION_ERROR\r\n" + net::safeRemoteText(lastResponseText, dm.KnownSecrets()));
    } catch (const net::HttpProtocolError& e) {
        // Protocol errors show no extra warning. Other exceptions also show the last status line,
        // which is empty if send itself threw.
        dm.HandleException(e);
    } catch (const std::exception& e) {
        dm.HandleException(e);
        Warn(dm, "MSG_ACTION_ERROR\r\n" + net::safeRemoteText(lastResponseText, dm.KnownSecrets()));
    }
    return false;
}

bool ParseContingentList(Tdm_data& dm, std::string_view AText, std::optional<TEventList>& AList) {
    // Reset first, so an unparsable answer leaves AList empty.
    AList.reset();
    const auto doc = nlohmann::json::parse(AText, nullptr, false);
    // Text that is not JSON, or JSON that is not an array, returns false with AList left as
    // nullopt.
    if (doc.is_discarded() || !doc.is_array()) {
        return false;
    }
    TEventList list;
    // An item without "external_id" or "contingent", or with a non-integer value, stops the loop.
    // The items read before it are still kept.
    try {
        for (const auto& item : doc) {
            auto event = std::make_unique<TEvent>();
            event->ExternalId = item.at("external_id").get<std::int32_t>();
            event->Contingent = item.at("contingent").get<std::int32_t>();
            event->IsNew = false;
            list.push_back(std::move(event));
        }
    } catch (const std::exception& e) {
        dm.HandleException(e);
    }
    // An empty array returns false but still sets AList to an empty list. The caller then treats
    // every local course as new.
    const bool any = !list.empty();
    AList = std::move(list);
    return any;
}

std::optional<TEventList> checkOnlineContingentOV(Tdm_data& dm, const ShopSettings& shop) {
    // Connects on every call, without checking whether a connection is already open.
    if (!dm.ConnectDB("ski")) {
        Warn(dm, "Keine Verbindung zum Datenbank - Server möglich!");
        return std::nullopt;
    }
    const MainConnection connection(dm);
    std::string lastResponseText;
    try {
        const auto logFile = dm.dataFolder() / "log_contingent.txt";
        dm.CheckFileSizeLog(logFile);
        auto client = dm.NewHttpClient();
        client->setCookies(true);
        // Traffic goes to the log file only when logImport is set, after the file's size has been
        // checked.
        client->setTrafficLog(dm.logImport ? net::fileTrafficLog(logFile) : net::TrafficLog{});
        const auto response =
            client->send(ShopRequest(shop, shop.domain + shop.events.urlImportContingent,
                                     shop.events.paramsImportContingent));
        lastResponseText = response.statusLine();
        net::checkStatus(response);
        dm.LogDebugMsg("checkOnlineContingentOV_idHttp.ResponseCode: ResponseText",
                       std::to_string(response.statusCode) + ": " + lastResponseText);
        dm.LogDebugMsg("checkOnlineContingentOV_aResponse.DataString", response.body);
        std::optional<TEventList> known;
        ParseContingentList(dm, response.body, known);
        // known is nullopt only when the answer was not a JSON array.
        if (!known) {
            // Without the shop's list every course would go out as new: better none this time.
            dm.LogDebugMsg("checkOnlineContingentOV_ParseContingentList",
                           "the answer is not a JSON array; no events are exported");
        }
        return known;
    } catch (const net::HttpProtocolError& e) {
        Warn(dm, kContingentFailed + net::safeRemoteText(e.what(), dm.KnownSecrets()));
        dm.LogDebugMsg("checkOnlineContingentOV_EIdHTTPProtocolException.Message", e.what());
        dm.LogDebugMsg("checkOnlineContingentOV_EIdHTTPProtocolException.ErrorMessage",
                       e.errorBody());
    } catch (const std::exception& e) {
        Warn(dm, kContingentFailed + net::safeRemoteText(e.what(), dm.KnownSecrets()));
        dm.LogDebugMsg("checkOnlineContingentOV_Exception.Message", e.what());
        dm.LogDebugMsg("checkOnlineContingentOV_Exception_idHttp.ResponseText", lastResponseText);
    }
    // Any failure returns nullopt, and the caller then exports nothing.
    return std::nullopt;
}

TEventList GetLocalEvents(Tdm_data& dm) {
    TEventList events;
    try {
        EnsureMainConnection(dm);
        auto q = dm.CreateDataSet();
        // A transaction left open on the dataset is committed before the query opens.
        if (q->transaction().active()) {
            q->transaction().commit();
        }
        const db::Date today = dm.clock().today();
        q->setSql(
            "SELECT k.k_id\n"
            "FROM vw_kurs k\n"
            "WHERE k.von >= :von AND k.bis <= :bis AND k.internetbuchung = 1\n"
            "ORDER BY k.k_id");
        // Courses starting today or later that also end within twelve months of today.
        q->set("von", today);
        q->set("bis", IncMonth(today, 12));
        for (q->open(); !q->eof(); q->next()) {
            auto event = std::make_unique<TEvent>();
            event->ExternalId = q->field("k_id").asInt();
            // Every course starts as new until MarkKnownEvent finds it in the shop's list.
            event->IsNew = true;
            events.push_back(std::move(event));
        }
        q->close();
        q->transaction().commit();
    } catch (const std::exception& e) {
        // On a failure, the courses read up to that point are returned.
        dm.HandleException(e);
    }
    return events;
}

bool MarkKnownEvent(const TEvent& AEvent, TEventList& ALocalEvents) {
    // Only the first local event with the same id is marked. The result tells whether one was
    // found, and ids unknown locally change nothing.
    for (auto& local : ALocalEvents) {
        if (local->ExternalId == AEvent.ExternalId) {
            local->IsNew = false;
            return true;
        }
    }
    return false;
}

TaskReport handleEventsExport(Tdm_data& dm, const ShopSettings& shop) {
    TaskReport result;
    try {
        const auto known = checkOnlineContingentOV(dm, shop);
        const MainConnection connection(dm);
        auto local = GetLocalEvents(dm);
        // The local courses are read even when the shop's list failed, but in that case none are
        // sent.
        if (!known) {
            result.fail("the shop's known events could not be read; no event exported");
            return result;
        }
        result.state = TaskReport::State::Ran;
        result.counts["eventsKnown"] = static_cast<std::int64_t>(known->size());
        result.counts["eventsLocal"] = static_cast<std::int64_t>(local.size());
        std::int64_t& sent = result.counts["eventsSent"];
        sent = 0;
        for (const auto& event : *known) {
            MarkKnownEvent(*event, local);
        }
        for (auto& event : local) {
            // Every local course is exported, known ones with their contingent only. "eventsSent"
            // counts the posts the shop accepted with 200.
            if (Export(*event, dm, shop, event->ExternalId, false).sent) {
                ++sent;
            }
        }
    } catch (const std::exception& e) {
        // The exception text is masked once and used for the warning, the log and the report.
        const std::string cause = net::safeRemoteText(e.what(), dm.KnownSecrets());
        Warn(dm, kExportFailed + cause);
        dm.LogDebugMsg("handleEventsExport_Exception.Message", cause);
        result.fail(cause);
    }
    return result;
}

}  // namespace ov
