#include "shop/online_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/text_functions.h"
#include "net/fake_server.h"
#include "shop/online_shop.h"
#include "shop/ov_shop_interface.h"
#include "support/agent_fixture.h"
#include "support/school_db.h"

namespace ov {
namespace {

using nlohmann::json;
using test::FakeServer;

constexpr const char* kKnown = "/interface/events/get_all_events_json";
constexpr const char* kEvent = "/interface/events/add_or_edit_event";
constexpr const char* kOrders = test::kOvOrdersPath;
constexpr const char* kPassword = "Geheim-42";

// One course row; the defaults make a five-day course bookable online with one article.
struct Course {
    int id = 0;
    std::string name = "Kurs";
    std::string von = "2024-01-02";
    std::string bis = "2024-01-06";
    std::optional<int> main = std::nullopt;
    int online = 1;
    int places = 10;
    int meetingPoint = 1;
    std::string treffzeit = "09:30";
    std::string uvon1 = "09:45", ubis1 = "12:00", uvon2 = "  :  ", ubis2 = "  :  ";
    std::optional<int> instructor = std::nullopt;
    std::optional<int> level = std::nullopt;
    std::string articleList = "1";
    std::optional<std::string> shortDescription = std::nullopt;
    std::optional<std::string> additionalData = std::nullopt;
    bool articles = true;  // a course_articles row
};

struct OnlineEventsTest : testing::Test, test::AgentFixture {
    FakeServer shop;
    ShopSettings settings;  // what the shop import read before the export

    std::string known = "[]";
    int knownStatus = 200;
    int eventStatus = 200;

    // The demo courses lie in the winter 2026/27, outside this test's twelve months.
    OnlineEventsTest() : AgentFixture(LocalDateTime{{2024, 1, 1}, {8, 0, 0, 0}}, "data") {}

    void SetUp() override {
        dm.logImport = true;
        dm.caFile = shop.caFile().string();
        test::WriteShopLogin(*check, shop.url("/"), "schule", kPassword);
        loadSettings();
        shop.on("POST", kKnown, [this](const httplib::Request&, httplib::Response& res) {
            res.status = knownStatus;
            res.set_content(known, "application/json");
        });
        shop.on("POST", kEvent, [this](const httplib::Request&, httplib::Response& res) {
            res.status = eventStatus;
            res.set_content("saved", "text/plain");
        });
        exec("INSERT INTO koennen (koen_id, koen_name) VALUES (50, 'Anfänger')");
    }

    // The shop import loads these before the export runs.
    void loadSettings() {
        ASSERT_TRUE(dm.ConnectDB("ski"));
        settings = ReadShopSettings(dm);
        dm.DisconnectDB();
    }
    void add(const Course& c) {
        db::Query q(*check);
        q.setSql(
            "INSERT INTO kurs (k_id, kurstyp, bezeichnung, id_haupt_kurs, von, bis, treffpunkt, "
            "treffzeit, uvon1, ubis1, uvon2, ubis2, skilehrer, koennen, max_teilnehmer, "
            "internetbuchung, artikelliste, short_description, additional_data_json) VALUES "
            "(:id, 1, :name, :main, :von, :bis, :tp, :tz, :uvon1, :ubis1, :uvon2, :ubis2, :sl, "
            ":koen, :places, :online, :list, :sd, :ad)");
        q.set("id", c.id)
            .set("name", c.name)
            .set("main", c.main)
            .set("von", db::Date::parse(c.von))
            .set("bis", db::Date::parse(c.bis))
            .set("tp", c.meetingPoint)
            .set("tz", c.treffzeit)
            .set("uvon1", c.uvon1)
            .set("ubis1", c.ubis1)
            .set("uvon2", c.uvon2)
            .set("ubis2", c.ubis2)
            .set("sl", c.instructor)
            .set("koen", c.level)
            .set("places", c.places)
            .set("online", c.online)
            .set("list", c.articleList)
            .set("sd", c.shortDescription)
            .set("ad", c.additionalData);
        q.execute();
        if (c.articles) {
            q.setSql("INSERT INTO course_articles (id_course, id_article) VALUES (:id, 1)");
            q.set("id", c.id);
            q.execute();
        }
        q.transaction().commit();
    }
    // A journal entry on `course`'s ticket of `day`.
    void ticket(int course, const std::string& day, int persons, int storno = 0,
                const char* stornoDate = nullptr, int type = 0) {
        db::Query q(*check);
        q.setSql(
            "INSERT INTO journal (kurstyp, datum, personen, storno, storno_dat, journal_typ) "
            "VALUES (1, :day, :p, :storno, :sd, :typ) RETURNING j_id");
        q.set("day", db::Date::parse(day))
            .set("p", persons)
            .set("storno", storno)
            .set("sd", stornoDate == nullptr ? std::optional<db::Date>{}
                                             : std::optional<db::Date>{db::Date::parse(stornoDate)})
            .set("typ", type);
        q.execute();
        const int j = q.field(0u).asInt();
        q.setSql("INSERT INTO kurstickets (kurs, datum, ticket) VALUES (:k, :day, :j)");
        q.set("k", course).set("day", db::Date::parse(day)).set("j", j);
        q.execute();
        q.transaction().commit();
    }
    void reservation(const std::string& eventId, std::optional<int> persons, int takenOver = 0) {
        db::Query q(*check);
        q.setSql(
            "INSERT INTO reservierung (kurstyp, datum, event_id, personen, uebernommen) "
            "VALUES (1, '2024-01-02', :e, :p, :u)");
        q.set("e", eventId).set("p", persons).set("u", takenOver);
        q.execute();
        q.transaction().commit();
    }

    std::vector<test::RecordedRequest> at(const std::string& path) {
        return test::RequestsTo(shop, path);
    }
    // The events the shop received, in order.
    std::vector<json> sentEvents() {
        std::vector<json> events;
        for (const auto& r : at(kEvent)) {
            const auto p = r.params.find("event_json");
            events.push_back(p == r.params.end() ? json() : json::parse(p->second));
        }
        return events;
    }
    std::string exportOne(int courseId, bool isNew, bool showSuccess = false) {
        TEvent event;
        event.ExternalId = courseId;
        event.IsNew = isNew;
        return event.ExportEvent(dm, settings, courseId, showSuccess, false);
    }
    std::string statusLog() { return test::readFile(dir.path() / "data" / "log_status.txt"); }
    std::string errorLog() { return test::readFile(dir.path() / "data" / "errorlog.txt"); }
    bool logHas(const std::string& text) { return statusLog().find(text) != std::string::npos; }

    // A main course with an online part and a part only booked at the office.
    void courseWithParts() {
        add({.id = 101,
             .name = "Kinderskikurs",
             .ubis2 = "00:00",
             .instructor = 1,
             .level = 50,
             .articleList = " 1, 4 ,x,",
             .shortDescription = R"({"de": "Fünf Tage", "en": "Five days"})",
             .additionalData = "kein JSON"});
        add({.id = 102,
             .name = "Kinderskikurs Teil 2",
             .von = "2024-01-08",
             .bis = "2024-01-09",
             .main = 101,
             .meetingPoint = 3,
             .treffzeit = "00:00",
             .uvon1 = "10:00",
             .ubis1 = "12:30",
             .articles = false});
        add({.id = 103,
             .von = "2024-01-10",
             .bis = "2024-01-10",
             .main = 101,
             .online = 0,
             .articles = false});
    }
};

TEST_F(OnlineEventsTest, ASubCourseExportsItsMainCourseWithEveryOnlinePart) {
    courseWithParts();
    EXPECT_EQ(exportOne(102, true), "saved");

    const auto events = at(kEvent);
    ASSERT_EQ(events.size(), 1u);
    // The members in this order, the texts as the shop reads them.
    const std::string expected =
        R"({"FExternalId":"101","FContingent":10,"ability":"Anfänger",)"
        R"("ident":{"de":{"bezeichnung":"Kinderskikurs"}},)"
        R"("short_description":{"de":"Fünf Tage","en":"Five days"},"additional_data":null,)"
        R"("external_article_ids":[1,4,0,0],"courses":[)"
        R"({"external_course_id":101,"instructor":"Hofer Sepp",)"
        R"("meeting_place":"Talstation Sonnbergbahn","meeting_time":"09:30",)"
        R"("startday":"2024-01-02","duration_days":5,)"
        R"("from1":"09:45","to1":"12:00","from2":null,"to2":null},)"
        R"({"external_course_id":102,"instructor":"","meeting_place":"Bergstation Gipfellift",)"
        R"("meeting_time":null,"startday":"2024-01-08","duration_days":2,)"
        R"("from1":"10:00","to1":"12:30","from2":null,"to2":null}]})";
    const auto sent = events[0].params.find("event_json");
    ASSERT_NE(sent, events[0].params.end());
    EXPECT_EQ(sent->second, expected);
    EXPECT_EQ(events[0].body, "event_json=" + HTTPEncode(expected) + "&commit=True");
    EXPECT_EQ(events[0].header("Authorization"), "Basic c2NodWxlOkdlaGVpbS00Mg==");
    EXPECT_EQ(events[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(OnlineEventsTest, TheNameGoesUnderTheInstallationsLanguage) {
    add({.id = 101, .name = "Kinderskikurs"});
    for (const auto& [language, member] : std::vector<std::pair<std::string, std::string>>{
             {"en", "en"}, {"", "de"}, {"de-AT", "de-AT"}}) {
        SCOPED_TRACE(language);
        shop.clearRequests();
        dm.language = language;
        exportOne(101, true);
        const auto events = sentEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["ident"], (json{{member, {{"bezeichnung", "Kinderskikurs"}}}}));
    }
}

TEST_F(OnlineEventsTest, TextsThatAreNotJsonAreSentAsNull) {
    struct Case {
        std::optional<std::string> text;
        std::string sent;  // the member as compact JSON
    };
    const std::vector<Case> cases = {
        {std::nullopt, "null"},
        {"", "null"},
        {"Fünf Tage Skikurs", "null"},
        {R"({"de": "offen")", "null"},
        {R"("Fünf Tage")", R"("Fünf Tage")"},
        {R"({"z": 1, "a": [true]})", R"({"z":1,"a":[true]})"},
    };
    int id = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("NULL"));
        add({.id = ++id, .shortDescription = c.text, .additionalData = c.text});
        shop.clearRequests();
        exportOne(id, true);
        const auto events = at(kEvent);
        ASSERT_EQ(events.size(), 1u);
        const std::string body = events[0].body;
        EXPECT_NE(body.find(HTTPEncode(R"("short_description":)" + c.sent + ",")),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find(HTTPEncode(R"("additional_data":)" + c.sent + ",")), std::string::npos)
            << body;
    }
}

TEST_F(OnlineEventsTest, FreePlacesCountValidTicketsOfTheFirstDayAndPendingReservations) {
    add({.id = 110, .places = 10});
    add({.id = 111});
    ticket(110, "2024-01-02", 1);
    ticket(110, "2024-01-02", 2);
    ticket(110, "2024-01-02", 2, 1);                // cancelled
    ticket(110, "2024-01-02", 5, 0, "2023-12-30");  // cancelled by date
    ticket(110, "2024-01-02", 4, 0, nullptr, 2);    // not a sale
    ticket(110, "2024-01-03", 3);                   // second day: the same persons
    ticket(111, "2024-01-02", 6);                   // another course
    reservation("110", 0);                          // the booker alone
    reservation("110", 2);                          // the booker and two persons
    reservation("110", 5, 1);                       // already in the journal
    reservation("1100", 1);                         // another event
    reservation("11", 1);

    // A course the shop knows is sent with its id and free places only.
    exportOne(110, false);
    const auto events = at(kEvent);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(
        events[0].body,
        "event_json=" + HTTPEncode(R"({"FExternalId":"110","FContingent":3})") + "&commit=True")
        << "10 - 3 - (1 + 3)";
}

TEST_F(OnlineEventsTest, CoursesNotOfferedOnlineAreNotSent) {
    add({.id = 120, .articles = false});
    add({.id = 121, .online = 0});
    add({.id = 122});
    add({.id = 123, .main = 121});  // part of a course that is not offered online
    struct Case {
        const char* name;
        int id;
    };
    for (const auto& c : std::vector<Case>{{"without article", 120},
                                           {"offline", 121},
                                           {"unknown course", 999},
                                           {"no id", 0},
                                           {"negative id", -5},
                                           {"part of an offline course", 123}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exportOne(c.id, true), "");
    }
    EXPECT_TRUE(at(kEvent).empty());

    settings.domain.clear();
    EXPECT_EQ(exportOne(122, true), "");
    EXPECT_TRUE(at(kEvent).empty());
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(OnlineEventsTest, TheShopsAnswersToAnEventAreReportedWithSelfClosingBoxes) {
    add({.id = 130});
    struct Case {
        const char* name;
        int status;
        bool refused;
        bool showSuccess;
        std::string box;  // "" none
        DlgType type;
        bool errorLogged;
    };
    const std::vector<Case> cases = {
        {"accepted", 200, false, false, "", DlgType::Information, false},
        {"accepted, success shown", 200, false, true, "MSG_ACTION_SUCCESS", DlgType::Information,
         false},
        {"refused login", 401, false, false, "ERR_AUTHENTIFICATION", DlgType::Warning, false},
        {"redirect", 302, false, false, "MSG_ACTION_ERROR\r\nHTTP/1.1 302 Found", DlgType::Warning,
         false},
        {"server error", 500, false, false, "", DlgType::Warning, true},
        {"no shop", 200, true, false, "MSG_ACTION_ERROR\r\n", DlgType::Warning, true},
    };
    const std::string domain = settings.domain;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        std::filesystem::remove(dir.path() / "data" / "errorlog.txt");
        eventStatus = c.status;
        settings.domain = c.refused
                              ? "https://127.0.0.1:" + std::to_string(test::closedLocalPort()) + "/"
                              : domain;
        const std::string answer = exportOne(130, true, c.showSuccess);
        EXPECT_EQ(answer, c.status == 200 && !c.refused ? "saved" : "");
        const auto messages = sink.messages();
        if (c.box.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.box);
            EXPECT_EQ(messages[0].type, c.type);
            EXPECT_EQ(messages[0].closeMs, 5000) << "an unattended agent never waits";
        }
        EXPECT_EQ(!errorLog().empty(), c.errorLogged);
    }
}

TEST_F(OnlineEventsTest, ParseContingentListReadsTheShopsKnownEvents) {
    struct Case {
        const char* name;
        std::string text;
        bool result;
        std::optional<std::vector<std::pair<int, int>>> events;  // nullopt: no list
        bool errorLogged;
    };
    const std::vector<Case> cases = {
        {"two events",
         R"([{"external_id": 7, "contingent": 3}, {"contingent": 0, "external_id": 9}])", true,
         std::vector<std::pair<int, int>>{{7, 3}, {9, 0}}, false},
        {"empty list", "[]", false, std::vector<std::pair<int, int>>{}, false},
        {"not JSON", "<html>Wartung</html>", false, std::nullopt, false},
        {"empty answer", "", false, std::nullopt, false},
        {"an object", R"({"external_id": 7, "contingent": 3})", false, std::nullopt, false},
        {"a bad element ends the list",
         R"([{"external_id": 7, "contingent": 3}, {"external_id": "x"}, {"external_id": 8, "contingent": 1}])",
         true, std::vector<std::pair<int, int>>{{7, 3}}, true},
        {"bad first element", R"([17])", false, std::vector<std::pair<int, int>>{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.path() / "data" / "errorlog.txt");
        std::optional<TEventList> list;
        EXPECT_EQ(ParseContingentList(dm, c.text, list), c.result);
        ASSERT_EQ(list.has_value(), c.events.has_value());
        if (list) {
            std::vector<std::pair<int, int>> read;
            for (const auto& e : *list) {
                EXPECT_FALSE(e->IsNew);
                read.emplace_back(e->ExternalId, e->Contingent);
            }
            EXPECT_EQ(read, *c.events);
        }
        EXPECT_EQ(!errorLog().empty(), c.errorLogged);
    }
}

// Courses of the export run: 101 with its parts 102 (online) and 103 (office only), 110 known
// by the shop, 130 without an article, 140 offline, 150 ending after twelve months, 160 begun
// before today.
struct EventsExportTest : OnlineEventsTest {
    void SetUp() override {
        OnlineEventsTest::SetUp();
        courseWithParts();
        add({.id = 110, .places = 6});
        add({.id = 130, .articles = false});
        add({.id = 140, .online = 0});
        add({.id = 150, .von = "2024-12-30", .bis = "2025-01-02"});
        add({.id = 160, .von = "2023-12-30", .bis = "2024-01-03"});
        add({.id = 161, .von = "2024-12-28", .bis = "2025-01-01"});  // ends on the last day
    }
    std::vector<std::string> sentIds() {
        std::vector<std::string> ids;
        for (const auto& e : sentEvents()) {
            ids.push_back(e.value("FExternalId", "?") + (e.contains("courses") ? " full" : ""));
        }
        return ids;
    }
};

TEST_F(EventsExportTest, KnownEventsGetTheirFreePlacesAndNewOnesTheirDescription) {
    known = R"([{"external_id": 110, "contingent": 99}, {"external_id": 999, "contingent": 1}])";
    const TaskReport r = handleEventsExport(dm, settings);
    EXPECT_EQ(r.state, TaskReport::State::Ran) << r.outcome;
    EXPECT_EQ(r.counts.at("eventsKnown"), 2);
    EXPECT_EQ(r.counts.at("eventsLocal"), 5) << "101, 102, 110, 130, 161";
    EXPECT_EQ(r.counts.at("eventsSent"), 4);

    const auto requests = shop.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, kKnown) << "the shop's list comes first";
    EXPECT_EQ(requests[0].body, "only_contingent=True");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic c2NodWxlOkdlaGVpbS00Mg==");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // 102 is a part: its main course again; 130 has no article.
    EXPECT_EQ(sentIds(), (std::vector<std::string>{"101 full", "101 full", "110", "161 full"}));
    EXPECT_EQ(sentEvents()[2], (json{{"FExternalId", "110"}, {"FContingent", 6}}))
        << "the free places come from the school, not from the shop's list";

    EXPECT_TRUE(sink.messages().empty());
    EXPECT_TRUE(logHas("[checkOnlineContingentOV_idHttp.ResponseCode: ResponseText]\t 200: "));
    EXPECT_TRUE(logHas("[checkOnlineContingentOV_aResponse.DataString]\t [{\"external_id\""));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "log_contingent.txt"));
    EXPECT_EQ(test::readFile(dir.path() / "data" / "log_contingent.txt").find(kPassword),
              std::string::npos);
    EXPECT_FALSE(dm.ib_db.connected()) << "the run leaves the main connection closed";
}

TEST_F(EventsExportTest, WithoutTheShopsListNothingIsExported) {
    struct Case {
        const char* name;
        int status;
        std::string answer;
        bool refused;
        std::string warning;  // start of the warning, "" none
        const char* logId;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"server error",
         500,
         "boom",
         false,
         "Fehler bei der Übernahme des Contingents!\r\nHTTP/1.1 500",
         "[checkOnlineContingentOV_EIdHTTPProtocolException.ErrorMessage]\t boom",
         {}},
        {"no shop",
         200,
         "[]",
         true,
         "Fehler bei der Übernahme des Contingents!\r\n",
         "[checkOnlineContingentOV_Exception.Message]\t ",
         {}},
        {"not JSON",
         200,
         "<html>Wartung</html>",
         false,
         "",
         "[checkOnlineContingentOV_ParseContingentList]\t ",
         {}},
        {"not a list",
         200,
         R"({"error": "maintenance"})",
         false,
         "",
         "[checkOnlineContingentOV_ParseContingentList]\t ",
         {}},
        // The shop knows nothing yet: every course goes out with its description.
        {"empty list",
         200,
         "[]",
         false,
         "",
         "[checkOnlineContingentOV_aResponse.DataString]\t []",
         {"101 full", "101 full", "110 full", "161 full"}},
    };
    const std::string domain = settings.domain;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shop.clearRequests();
        sink.clear();
        knownStatus = c.status;
        known = c.answer;
        settings.domain = c.refused
                              ? "https://127.0.0.1:" + std::to_string(test::closedLocalPort()) + "/"
                              : domain;
        const TaskReport r = handleEventsExport(dm, settings);
        EXPECT_EQ(r.state == TaskReport::State::Ran, !c.sent.empty());
        EXPECT_EQ(r.counts.contains("eventsKnown"), !c.sent.empty());
        EXPECT_EQ(sentIds(), c.sent);
        const auto messages = sink.messages();
        if (c.warning.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text.rfind(c.warning, 0), 0u) << messages[0].text;
            EXPECT_EQ(messages[0].type, DlgType::Warning);
            EXPECT_EQ(messages[0].closeMs, 5000);
        }
        EXPECT_TRUE(logHas(c.logId)) << c.logId;
        EXPECT_FALSE(dm.ib_db.connected());
    }
}

TEST_F(EventsExportTest, OneFailingEventDoesNotStopTheOthers) {
    known = R"([{"external_id": 110, "contingent": 1}])";
    // The shop refuses the first event only.
    int calls = 0;
    shop.on("POST", kEvent, [&calls](const httplib::Request&, httplib::Response& res) {
        res.status = ++calls == 1 ? 500 : 200;
        res.set_content("saved", "text/plain");
    });
    const TaskReport r = handleEventsExport(dm, settings);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(r.counts.at("eventsSent"), 3);
    EXPECT_NE(errorLog().find("500"), std::string::npos);
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(EventsExportTest, TheShopImportRunsTheExportOnlyAfterASuccessfulImport) {
    std::string orders = "[]";
    int orderStatus = 200;
    shop.on("POST", kOrders, [&](const httplib::Request&, httplib::Response& res) {
        res.status = orderStatus;
        res.set_content(orders, "application/json");
    });
    known = R"([{"external_id": 110, "contingent": 1}])";
    const auto exportEvents = [this](const ShopSettings& read) {
        return handleEventsExport(dm, read);
    };
    for (const bool on : {false, true}) {
        for (const int status : {200, 500}) {
            SCOPED_TRACE(std::to_string(on) + " " + std::to_string(status));
            shop.clearRequests();
            dm.exportEventsOV = on;
            orderStatus = status;
            CheckOnlineOrdersOV(dm, exportEvents);
            const bool ran = on && status == 200;
            EXPECT_EQ(at(kKnown).size(), ran ? 1u : 0u);
            EXPECT_EQ(at(kEvent).size(), ran ? 4u : 0u);
            if (ran) {
                EXPECT_EQ(shop.requests().front().path, kOrders);
            }
            EXPECT_FALSE(dm.ib_db.connected());
        }
    }
}

TEST_F(OnlineEventsTest, MarkKnownEventMarksTheEventWithTheSameId) {
    TEventList local;
    for (const int id : {4, 7, 9}) {
        auto e = std::make_unique<TEvent>();
        e->ExternalId = id;
        e->IsNew = true;
        local.push_back(std::move(e));
    }
    TEvent shopEvent;
    shopEvent.ExternalId = 7;
    EXPECT_TRUE(MarkKnownEvent(shopEvent, local));
    shopEvent.ExternalId = 8;
    EXPECT_FALSE(MarkKnownEvent(shopEvent, local));
    EXPECT_TRUE(local[0]->IsNew);
    EXPECT_FALSE(local[1]->IsNew);
    EXPECT_TRUE(local[2]->IsNew);
}

}  // namespace
}  // namespace ov
