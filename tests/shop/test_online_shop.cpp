#include "shop/online_shop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/text_functions.h"
#include "net/fake_server.h"
#include "shop/ov_shop_interface.h"
#include "support/agent_fixture.h"
#include "support/school_db.h"

namespace ov {
namespace {

using nlohmann::json;
using test::FakeServer;

constexpr const char* kOrders = test::kOvOrdersPath;
constexpr const char* kConfirm = test::kOvConfirmPath;
constexpr const char* kPassword = "Geheim-42";

json Line(std::int32_t shopId, std::int32_t courseType = 1) {
    return json{{"id", shopId},
                {"barcode", "L-" + std::to_string(shopId)},
                {"participant_surname", "Gruber"},
                {"participant_firstname", "Kind " + std::to_string(shopId)},
                {"participant_birthday", "2016-02-29"},
                {"article_external_id", courseType},
                {"article_ident", "Kinderskikurs"},
                {"quantity", 1},
                {"persons", 1},
                {"duration_days", 5},
                {"article_price_net", 50},
                {"article_vat_percent", 10},
                {"discount_percent", 0},
                {"startday", "2026-12-27"},
                {"coupon", false}};
}

json Booking(const std::string& uuid, json lines) {
    return json{{"uuid", uuid},
                {"receipt_date", "2026-12-01 10:15:00"},
                {"barcode", "SHOP-" + uuid},
                {"customer_surname", "Gruber"},
                {"customer_firstname", "Maria " + uuid},
                {"customer_email", "maria@example.org"},
                {"customer_language_id", "de"},
                {"details", std::move(lines)}};
}

// Booking U-A is whole; booking U-B has a line on a course type the school does not have.
std::string TwoBookingsOneBroken() {
    return json::array({Booking("U-A", json::array({Line(701)})),
                        Booking("U-B", json::array({Line(702), Line(703, 999)}))})
        .dump();
}

struct OnlineShopTest : testing::Test, test::AgentFixture {
    FakeServer shop;
    FakeServer support;

    std::string document = "[]";
    int orderStatus = 200;
    std::string orderContentType = "application/json";
    int confirmStatus = 200;

    OnlineShopTest() : AgentFixture(LocalDateTime{{2026, 12, 17}, {10, 5, 9, 0}}, "data") {}

    void SetUp() override {
        dm.logImport = true;
        dm.caFile = shop.caFile().string();
        dm.supportFormHost = support.url("/");
        test::WriteShopLogin(*check, shop.url("/"), "schule", kPassword);
        shop.on("POST", kOrders, [this](const httplib::Request&, httplib::Response& res) {
            res.status = orderStatus;
            res.set_content(document, orderContentType);
        });
        shop.on("POST", kConfirm, [this](const httplib::Request&, httplib::Response& res) {
            res.status = confirmStatus;
            res.set_content("ok", "text/plain");
        });
        support.reply("POST", "/dhtml/supportanfrage.php", 200, "danke");
    }

    std::vector<test::RecordedRequest> at(const std::string& path) {
        return test::RequestsTo(shop, path);
    }
    std::string statusLog() { return test::readFile(dir.path() / "data" / "log_status.txt"); }
    bool logHas(const std::string& text) { return statusLog().find(text) != std::string::npos; }
    std::vector<std::filesystem::path> copies() {
        return test::FilesIn(dir.path() / "Attach" / "2026" / "12");
    }
    std::string confirmBody(const std::string& uuidsJson) {
        return "order_uuids_json=" + HTTPEncode(uuidsJson) + "&commit=True";
    }
};

TEST_F(OnlineShopTest, FetchesStoresAndConfirmsExactlyTheWholeBookings) {
    document = TwoBookingsOneBroken();
    const TaskReport r = CheckOnlineOrdersOV(dm);
    EXPECT_EQ(r.outcome, "1 line(s) not stored") << "no failure of the import itself";
    EXPECT_EQ(r.counts.at("orderLines"), 3);
    EXPECT_EQ(r.counts.at("bookingsStored"), 1);
    EXPECT_EQ(r.counts.at("bookingsConfirmed"), 1);
    EXPECT_EQ(r.counts.at("linesFailed"), 1);

    const auto orders = at(kOrders);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(shop.requests().front().path, kOrders) << "the order request comes first";
    EXPECT_EQ(orders[0].header("Authorization"), "Basic c2NodWxlOkdlaGVpbS00Mg==")
        << "schule:" << kPassword << ", sent without waiting for a challenge";
    EXPECT_EQ(orders[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(orders[0].body, "for_ov_skischule=true&ov_import_version=" + dm.GetApplVersion(true))
        << "the school's setting with the version put in";

    const auto confirms = at(kConfirm);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].body, confirmBody(R"(["U-A"])")) << "U-B had a failed line";
    EXPECT_EQ(confirms[0].header("Authorization"), orders[0].header("Authorization"));

    EXPECT_EQ(count("reservierung", "uuid = 'U-A'"), 1);
    EXPECT_EQ(count("reservierung", "uuid = 'U-B'"), 1) << "the good line of U-B is kept";
    EXPECT_EQ(count("reservierung"), 2);
    ASSERT_EQ(sink.messages().size(), 1u) << "only the writer's warning for the failed line";
    EXPECT_EQ(sink.messages()[0].type, DlgType::Warning);
    EXPECT_EQ(sink.messages()[0].closeMs, 5000);
    EXPECT_EQ(sink.messages()[0].text.rfind("Buchung ", 0), 0u) << sink.messages()[0].text;
    EXPECT_EQ(r.failures, std::vector<std::string>{sink.messages()[0].text});
    EXPECT_TRUE(logHas("[checkOnlineOrdersOV_idHttp.ResponseCode: ResponseText]\t 200: "));
    EXPECT_TRUE(logHas("[checkOnlineOrdersOV_aResponse.DataString]\t [{"));
    EXPECT_FALSE(dm.ib_db.connected()) << "the task disconnects";

    // The shop offers U-B again next cycle: same rows, no duplicates.
    const TaskReport again = CheckOnlineOrdersOV(dm);
    EXPECT_EQ(again.counts.at("bookingsConfirmed"), 1);
    EXPECT_EQ(count("reservierung"), 2);
}

// The persons' and the lines' failures are the task's to show: the persons' while the
// document is read, then the lines', each once, as the self-closing warning.
TEST_F(OnlineShopTest, TheTaskShowsWhatStorageCouldNotDo) {
    exec("CREATE EXCEPTION group_refused 'group refused'");
    exec(
        "CREATE TRIGGER teilnehmer_refuse_group FOR teilnehmer ACTIVE BEFORE INSERT OR UPDATE "
        "AS BEGIN IF (NEW.gruppen_id IS NOT NULL) THEN EXCEPTION group_refused; END");
    document = TwoBookingsOneBroken();
    const TaskReport r = CheckOnlineOrdersOV(dm);
    EXPECT_EQ(r.counts.at("bookingsStored"), 1) << "a group is no reason to lose a booking";
    const auto messages = sink.messages();
    ASSERT_GE(messages.size(), 2u);
    std::vector<std::string> shown;
    for (const auto& m : messages) {
        EXPECT_EQ(m.type, DlgType::Warning);
        EXPECT_EQ(m.closeMs, 5000);
        shown.push_back(m.text);
    }
    EXPECT_EQ(r.failures, shown);
    EXPECT_NE(shown.front().find("group refused"), std::string::npos) << shown.front();
    EXPECT_EQ(shown.back().rfind("Buchung ", 0), 0u) << shown.back();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string& t) { return t.rfind("Buchung ", 0) == 0; }),
              1);
}

TEST_F(OnlineShopTest, ThePasswordReachesNoFileOfTheDataFolder) {
    document = TwoBookingsOneBroken();
    dm.saveFiles = true;
    CheckOnlineOrdersOV(dm);
    orderStatus = 401;
    CheckOnlineOrdersOV(dm);
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "data" / "log_request.txt"));
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (e.is_regular_file()) {
            const std::string text = test::readFile(e.path());
            EXPECT_EQ(text.find(kPassword), std::string::npos) << e.path();
            EXPECT_EQ(text.find("c2NodWxlOkdlaGVpbS00Mg"), std::string::npos) << e.path();
        }
    }
    for (const auto& m : sink.messages()) {
        EXPECT_EQ(m.text.find(kPassword), std::string::npos);
    }
}

TEST_F(OnlineShopTest, ThePasswordKeyIsASetting) {
    dm.defaultIni->writeString("ONLINE_SHOP", "passwordKey", "WXYZ");
    shopSetting("pwdInterface", Encipher(kPassword, KeyArr{u'W', u'X', u'Y', u'Z'}));
    ASSERT_TRUE(dm.ConnectDB("ski"));
    EXPECT_EQ(ReadShopSettings(dm).password, kPassword);

    // A key that is not four printable characters would decipher to garbage: the default.
    dm.defaultIni->writeString("ONLINE_SHOP", "passwordKey", "WXY");
    shopSetting("pwdInterface", Encipher(kPassword, kDefaultShopPasswordKey));
    EXPECT_EQ(ReadShopSettings(dm).password, kPassword);
    EXPECT_TRUE(logHas("passwordKey ignored"));
    dm.DisconnectDB();
}

TEST_F(OnlineShopTest, EmptyValuesTakeTheDefaultsAndTheVersionParameterIsRepaired) {
    shopSetting("urlConfirmOrders", "");
    shopSetting("paramsImportOrders", "for_ov_skischule=True");
    ASSERT_TRUE(dm.ConnectDB("ski"));
    const ShopSettings read = ReadShopSettings(dm);
    dm.DisconnectDB();
    EXPECT_EQ(read.urlConfirmOrders, "interface/orders/confirm_export");
    EXPECT_EQ(read.paramsConfirmOrders, "order_uuids_json=%s&commit=True");
    EXPECT_EQ(read.events.urlImportContingent, "interface/events/get_all_events_json");
    EXPECT_EQ(read.events.paramsExportEvents, "event_json=%s&commit=True");
    EXPECT_EQ(read.events.paramsDeleteEvent, "external_id=%s&commit=True");
    EXPECT_EQ(read.paramsImportOrders, "for_ov_skischule=true&ov_import_version=%s");
    EXPECT_EQ(db::SelectValue<std::string>(*check,
                                           "SELECT val FROM app_settings WHERE section = "
                                           "'ONLINE_SHOP' AND ident = 'paramsImportOrders'",
                                           ""),
              "for_ov_skischule=true&ov_import_version=%s");
}

TEST_F(OnlineShopTest, TheShopPasswordIsMaskedInTheLogsOnceRead) {
    ASSERT_TRUE(dm.ConnectDB("ski"));
    ReadShopSettings(dm);
    dm.LogDebugMsg("echo", std::string("the shop said ") + kPassword);
    // A changed password replaces the one remembered before; both were once in use.
    test::WriteShopLogin(*check, shop.url("/"), "schule", "Neu-77");
    ReadShopSettings(dm);
    dm.DisconnectDB();
    dm.LogDebugMsg("echo", "the shop said Neu-77");
    dm.TimeMessage("Neu-77", DlgType::Warning, Buttons::Ok, 5000, mrOk);
    EXPECT_TRUE(logHas("[echo]\t the shop said ")) << statusLog();
    EXPECT_FALSE(logHas(kPassword)) << statusLog();
    EXPECT_FALSE(logHas("Neu-77")) << statusLog();
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text.find("Neu-77"), std::string::npos);
}

TEST_F(OnlineShopTest, ShopOrderParametersGetTheVersionPlaceholder) {
    const auto stored = [this] {
        return db::SelectValue<std::string>(*check,
                                            "SELECT val FROM app_settings WHERE section = "
                                            "'ONLINE_SHOP' AND ident = 'paramsImportOrders'",
                                            "");
    };
    shopSetting("paramsImportOrders", "a=1");
    ASSERT_TRUE(dm.ConnectDB("ski"));
    std::string kept = "a=1&ov_import_version=%s&b=2";
    CheckParamsImportOrdersShopOV(dm, kept);
    EXPECT_EQ(kept, "a=1&ov_import_version=%s&b=2");
    EXPECT_EQ(stored(), "a=1") << "a text with the placeholder is not written";

    shopSetting("paramsImportOrders", "for_ov_skischule=true");
    std::string old = "for_ov_skischule=true";
    CheckParamsImportOrdersShopOV(dm, old);
    EXPECT_EQ(old, "for_ov_skischule=true&ov_import_version=%s");
    EXPECT_EQ(stored(), "for_ov_skischule=true&ov_import_version=%s");

    // Without the main connection the caller still gets the replaced text.
    dm.DisconnectDB();
    std::string offline = "x=1";
    CheckParamsImportOrdersShopOV(dm, offline);
    EXPECT_EQ(offline, "for_ov_skischule=true&ov_import_version=%s");
}

TEST_F(OnlineShopTest, AnEmptyOrderListConfirmsAndCopiesNothing) {
    dm.saveFiles = true;
    document = " [ ] ";
    const TaskReport r = CheckOnlineOrdersOV(dm);
    EXPECT_EQ(r.state, TaskReport::State::Ran);
    EXPECT_EQ(r.outcome, "no orders waiting");
    EXPECT_EQ(r.counts.at("orderLines"), 0);
    EXPECT_EQ(at(kOrders).size(), 1u);
    EXPECT_TRUE(at(kConfirm).empty());
    EXPECT_TRUE(copies().empty());
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(OnlineShopTest, TheCopyIsWrittenOnlyWhenSaveFilesIsOnAndTodosNameIt) {
    document = TwoBookingsOneBroken();
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save);
        dm.saveFiles = save;
        const TaskReport r = CheckOnlineOrdersOV(dm);
        EXPECT_EQ(count("todo", "beschreibung LIKE '%ob\\_%\\_20261217\\_100509.json' ESCAPE '\\'"),
                  save ? 2 : 1)
            << "each failed line's to-do names the copy, written or not";
        const auto files = copies();
        if (!save) {
            EXPECT_TRUE(files.empty());
            EXPECT_TRUE(r.files.empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(r.files, std::vector<std::string>{files[0].string()});
        const std::string name = files[0].filename().string();
        EXPECT_EQ(name.rfind("ob_", 0), 0u) << name;
        EXPECT_NE(name.find("_20261217_100509.json"), std::string::npos) << name;
        EXPECT_EQ(test::readFile(files[0]).rfind(document, 0), 0u);
    }
}

struct FailCase {
    const char* name;
    int status;
    std::string body;
    const char* contentType;
    bool stall;         // the shop stays silent past the read time-out
    const char* logId;  // status-log identifier of the failure
    bool warning;       // a self-closing warning is shown
    bool supportRequest;
};

TEST_F(OnlineShopTest, AFailedOrderRequestStoresAndConfirmsNothing) {
    const std::vector<FailCase> cases = {
        {"400 with paragraphs", 400,
         "<html><p>Erste Zeile</p><div>x</div><P>Zweite Zeile</P></html>", "text/html", false,
         "[checkOnlineOrdersOV_EIdHTTPProtocolException.ErrorMessage]\t <html>", true, true},
        {"401", 401, "no", "text/plain", false,
         "[checkOnlineOrdersOV_EIdHTTPProtocolException.Message]\t HTTP/1.1 401", true, false},
        {"500", 500, "boom", "text/plain", false,
         "[checkOnlineOrdersOV_EIdHTTPProtocolException.Message]\t HTTP/1.1 500", true, false},
        {"not JSON", 200, "<html>Wartung</html>", "text/html", false,
         "[checkOnlineOrdersOV_aResponse.DataString]\t <html>Wartung", false, false},
        {"JSON but no array", 200, R"({"uuid": "U-1"})", "application/json", false,
         "[checkOnlineOrdersOV_aResponse.DataString]\t {", false, false},
        {"time-out", 200, TwoBookingsOneBroken(), "application/json", true,
         "[checkOnlineOrdersOV_Exception.Message]\t ", true, false},
    };
    bool stall = false;
    // Everything the answer needs is copied before stalling: the stalled handler outlives
    // the client's time-out while the next case changes the fixture.
    shop.on("POST", kOrders, [&](const httplib::Request&, httplib::Response& res) {
        const bool silent = stall;
        const int status = orderStatus;
        const std::string body = document;
        const std::string type = orderContentType;
        if (silent) {
            shop.stall(std::chrono::seconds(20));
        }
        res.status = status;
        res.set_content(body, type);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shop.clearRequests();
        support.clearRequests();
        sink.clear();
        std::filesystem::remove(dir.path() / "data" / "log_status.txt");
        orderStatus = c.status;
        document = c.body;
        orderContentType = c.contentType;
        stall = c.stall;
        dm.readTimeout = c.stall ? 300 : -1;
        dm.saveFiles = true;
        dm.exportEventsOV = true;
        bool exported = false;

        const TaskReport r = CheckOnlineOrdersOV(dm, [&](const ShopSettings&) {
            exported = true;
            return TaskReport{};
        });
        stall = false;

        EXPECT_EQ(r.state, TaskReport::State::Failed);
        EXPECT_FALSE(r.outcome.empty());
        EXPECT_EQ(exported, !c.warning) << "no event export after a failed request";
        EXPECT_EQ(count("reservierung"), 0);
        EXPECT_EQ(count("teilnehmer", "vname LIKE 'Kind %'"), 0);
        EXPECT_TRUE(at(kConfirm).empty());
        EXPECT_TRUE(copies().empty());
        EXPECT_TRUE(logHas(c.logId)) << statusLog();
        const auto messages = sink.messages();
        if (c.warning) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].type, DlgType::Warning);
            EXPECT_EQ(messages[0].closeMs, 5000);
            EXPECT_EQ(messages[0].text.rfind("Fehler bei der Übernahme der Buchungen!\r\n", 0), 0u);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        ASSERT_EQ(support.requestCount(), c.supportRequest ? 1u : 0u);
        if (c.supportRequest) {
            const auto form = support.lastRequest().params;
            EXPECT_EQ(form.find("skischule")->second, shop.url("/"));
            const std::string text = form.find("beschreibung")->second;
            EXPECT_EQ(text,
                      "HTTP/1.1 400 Bad Request\r\nErste Zeile\r\nZweite Zeile\r\n\r\n\r\n"
                      "Actual Version: " +
                          dm.GetApplVersion(false));
        }
    }
}

// A moved shop and an answer beyond the size limit fail with what the school must know; a
// cut or moved answer stores and confirms nothing.
TEST_F(OnlineShopTest, AMovedShopOrAnOversizedAnswerIsNamedAndStoresNothing) {
    struct Case {
        const char* name;
        test::FakeServer::Handler answer;
        std::string error;
    };
    const std::string moved = "https://neu.example.org/interface/orders/get_orders_json";
    const std::vector<Case> cases = {
        {"301",
         [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(moved, 301); },
         "the shop answered HTTP/1.1 301 Moved Permanently to " + moved +
             "; change the shop address setting (ONLINE_SHOP ShopDomain) to the new address"},
        {"302 relative",
         [](const httplib::Request&, httplib::Response& res) {
             res.set_redirect("/shop/interface/orders/get_orders_json", 302);
         },
         "the shop answered HTTP/1.1 302 Found to " +
             shop.url("/shop/interface/orders/get_orders_json") +
             "; change the shop address setting (ONLINE_SHOP ShopDomain) to the new address"},
        {"too large", shop.misbehaving(test::FakeServer::Misbehaviour::EndlessChunked),
         "the answer of 127.0.0.1 is larger than 100000 bytes; it was dropped"},
    };
    dm.maxOrderDocumentSize = 100'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shop.clearRequests();
        sink.clear();
        shop.on("POST", kOrders, c.answer);
        const TaskReport r = CheckOnlineOrdersOV(dm);
        EXPECT_EQ(r.state, TaskReport::State::Failed);
        EXPECT_EQ(r.outcome, c.error);
        EXPECT_EQ(count("reservierung"), 0);
        EXPECT_TRUE(at(kConfirm).empty());
        ASSERT_EQ(sink.messages().size(), 1u);
        EXPECT_EQ(sink.messages()[0].text, "Fehler bei der Übernahme der Buchungen!\r\n" + c.error);
    }
}

TEST_F(OnlineShopTest, NoDatabaseMeansAWarningAndNoRequest) {
    dm.dbFile = (dir.path() / "missing.fdb").string();
    const TaskReport r = CheckOnlineOrdersOV(dm);
    EXPECT_EQ(r.state, TaskReport::State::Failed);
    EXPECT_EQ(shop.requestCount(), 0u);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, "Keine Verbindung zum Datenbank - Server möglich!");
}

TEST_F(OnlineShopTest, AFailedConfirmationKeepsTheReservationsAndTheNextCycleUpdatesThem) {
    document = TwoBookingsOneBroken();
    confirmStatus = 500;
    const TaskReport r = CheckOnlineOrdersOV(dm);
    EXPECT_EQ(r.state, TaskReport::State::Failed);
    EXPECT_EQ(r.counts.at("bookingsStored"), 1);
    EXPECT_EQ(r.counts.at("bookingsConfirmed"), 0);
    EXPECT_EQ(count("reservierung"), 2);
    EXPECT_EQ(support.requestCount(), 0u) << "only a 400 on the order request asks for support";
    EXPECT_TRUE(logHas("[checkOnlineOrdersOV_EIdHTTPProtocolException.Message]\t HTTP/1.1 500"));
    ASSERT_FALSE(sink.messages().empty());
    EXPECT_EQ(sink.messages().back().text.rfind("Fehler bei der Übernahme der Buchungen!\r\n", 0),
              0u);
    const std::string firstId = db::SelectValue<std::string>(
        *check, "SELECT res_id FROM reservierung WHERE uuid = 'U-A'", "");

    confirmStatus = 200;
    const TaskReport next = CheckOnlineOrdersOV(dm);
    EXPECT_EQ(next.counts.at("bookingsConfirmed"), 1);
    EXPECT_EQ(count("reservierung"), 2) << "the upsert key keeps one row per line";
    EXPECT_EQ(db::SelectValue<std::string>(
                  *check, "SELECT res_id FROM reservierung WHERE uuid = 'U-A'", ""),
              firstId);
    EXPECT_EQ(at(kConfirm).back().body, confirmBody(R"(["U-A"])"));
}

}  // namespace
}  // namespace ov
