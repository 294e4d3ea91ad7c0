// No secret leaves the agent through its files or its output: the real program ("ov_import
// check") runs the web-shop, OSC and mailbox tasks as a child process, and the core
// synchronisation runs in this process, against peers that echo every password and token
// back, in bodies, headers and error texts, plainly and encoded. Afterwards no file of the
// data folder, the attachment folder or the synchronisation folder, and nothing the program
// printed, holds any of them in any spelling; and no answer forged a log line or wrote a
// terminal control sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "coresync/core_sync.h"
#include "net/dovecot_server.h"
#include "net/fake_server.h"
#include "shop/ov_shop_interface.h"
#include "support/agent_fixture.h"
#include "support/child_process.h"
#include "support/school_db.h"
#include "support/secret_spellings.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::chrono::milliseconds kLongest{120'000};

// What the installation knows: the shop's login, the service's login and token.
const std::string kShopPassword = "Shop Pw+7g/4Q";
const std::string kServicePassword = "Core-Pw-5m1Z";
const std::string kServiceToken = "Core-Tok-9x2K/Z";
// What the peers send under secret names, and echo elsewhere.
const std::vector<std::string> kServed = {
    "Served-Pwd-46",     "Served-Tok-41",        "Served-Key-42",        "Served-Auth-43",
    "Served-Sig-44",     "Served-Sign-45",       "Served-Header-Key-47", "Osc-Served-Pw-48",
    "Osc-Served-Key-49", "Core-Served-Secret-50"};

// The shop password plainly, \u-escaped, percent-encoded in lower case and alone in base64,
// and the values the same answer serves under secret names: an echo as a careless peer would
// write it. (A value served in one answer and echoed in another cannot be known.)
std::string Echo(const std::vector<std::string>& served = {}) {
    std::string text = "echo " + kShopPassword + " | " + test::UnicodeEscaped(kShopPassword) +
                       " | " + test::PercentEncodedAll(kShopPassword, true) + " | " +
                       net::base64Encode(kShopPassword) + " |";
    for (const auto& s : served) {
        text += " " + s;
    }
    return text;
}

// The forged line a peer tries to put into the status log, with a screen-clearing sequence.
const std::string kForgery = "\r\n01.01.2026 00:00:00 [FORGED-LINE]\t \x1B[2J\x1B]0;owned\x07";

json OrderDocument() {
    json line{{"id", 77001},
              {"barcode", "L-77001"},
              {"er_barcode", "RXW-77001"},
              {"participant_surname", "Geheimnis"},
              {"participant_firstname", "Kind"},
              {"participant_birthday", "2014-03-04"},
              {"participant_language_id", "de"},
              {"article_external_id", 1},
              {"article_ident", "Kinderskikurs"},
              {"quantity", 1},
              {"persons", 1},
              {"duration_days", 5},
              {"article_price_net", 100},
              {"article_vat_percent", 10},
              {"discount_percent", 0},
              {"startday", "2026-12-27"},
              {"meeting_place", "Treffpunkt"},
              {"participant_ability_id", 2},
              {"coupon", false}};
    json booking{{"uuid", "SECRET-1"},
                 {"receipt_date", "2026-12-01 10:15:00"},
                 {"barcode", "SHOP-1"},
                 {"customer_surname", "Geheimnis"},
                 {"customer_firstname", "Eltern"},
                 {"customer_birthday", "1980-01-02"},
                 {"customer_address", "Pistenweg 1"},
                 {"customer_postcode", "6370"},
                 {"customer_city", "Kitzbühel"},
                 {"customer_email", "geheim@example.org"},
                 {"customer_language_id", "de"},
                 {"selected_payment_method", "invoice"},
                 {"password", kServed[0]},
                 {"token", kServed[1]},
                 {"key", kServed[2]},
                 {"auth", kServed[3]},
                 {"sig", kServed[4]},
                 {"signature", kServed[5]},
                 {"remark", Echo({kServed.begin(), kServed.begin() + 6})},
                 {"details", json::array({line})}};
    return json::array({booking});
}

struct SecretSite : testing::Test {
    test::TempDir dir;
    test::SchoolDb db;
    test::FakeServer shop{test::FakeServer::Scheme::Http};
    test::FakeServer service{test::FakeServer::Scheme::Http};
    test::DovecotServer mailbox;
    fs::path data = dir.path() / "data";
    int runs = 0;
    bool shopFails = false;
    std::string output;

    void SetUp() override {
        fs::create_directories(data);
        shop.reply("GET", "/probe", 200, "ok");
        shop.on("POST", test::kOvOrdersPath,
                [this](const httplib::Request&, httplib::Response& res) {
                    res.set_header("X-Echo", kShopPassword);
                    res.set_header("X-Api-Key", kServed[6]);
                    res.set_header("X-Request-Note", kServed[6]);
                    res.set_header("WWW-Authenticate",
                                   "Basic realm=\"" + net::base64Encode(kShopPassword) + "\"");
                    if (shopFails) {
                        res.status = 400;
                        res.set_content("<html><p>password=" + net::formEncode(kShopPassword) +
                                            "</p><p>token: " + kServed[1] + "</p>" +
                                            Echo({kServed[1]}) + kForgery + "</html>",
                                        "text/html");
                        return;
                    }
                    res.set_content(OrderDocument().dump(2), "application/json");
                });
        shop.on("POST", test::kOvConfirmPath, [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                json{{"ok", true}, {"sig", kServed[4]}, {"echo", Echo({kServed[4]})}}.dump(),
                "application/json");
        });
        shop.on("POST", "/osc/addons_ov/pending_orders.php",
                [](const httplib::Request&, httplib::Response& res) {
                    res.status = 500;
                    res.set_content("<orders><password>" + kServed[7] + "</password><note key=\"" +
                                        kServed[8] + "\">" + Echo({kServed[7], kServed[8]}) +
                                        "</note></orders>" + kForgery,
                                    "text/xml");
                });

        std::ofstream(data / "ov_import.ini")
            << "[DEFAULT]\nimportShopOV=1\nimportShopOSC=1\nlogImport=1\nsaveFiles=1\n"
            << "importResForm=1\nimportResFormImport=1\n[SHOP]\nurl=" << shop.url("/osc/")
            << "\n[INTERNET]\nprobeUrl1=" << shop.url("/probe")
            << "\nprobeUrl2=" << shop.url("/probe") << "\nprobeUrl3=" << shop.url("/probe") << "\n";
        {
            Tdm_data dm(data);
            db.configure(dm);
            dm.popserver = mailbox.plainHost();
            dm.port = std::to_string(mailbox.plainPort());
            dm.popSSL = 0;
            dm.account = mailbox.user();
            dm.pwd = mailbox.password();
            dm.WriteIniFile();
        }
        db::Connection conn(db.params());
        test::WriteShopLogin(conn, shop.url("/"), "schule", kShopPassword);
    }

    void runCycle() {
        ++runs;
        const std::string n = std::to_string(runs);
        const fs::path out = dir.path() / ("run" + n + ".out");
        const fs::path err = dir.path() / ("run" + n + ".err");
        test::ChildProcess child(fs::path(OV_IMPORT_EXE), {"check", "--data", data.string()}, data,
                                 out, err);
        ASSERT_TRUE(child.wait(kLongest).has_value()) << "the cycle did not end";
        output += test::readFile(out) + test::readFile(err);
    }

    // One run of the core synchronisation whose upload the service refuses with an echo.
    void runCoreSync() {
        const auto ok = [](const std::string& body) {
            return [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/json");
            };
        };
        service.on("GET", "/internal/ovshoveler/export-settings",
                   ok(R"({"exportActive":true,"exportInterval":60000})"));
        service.on("GET", "/internal/ovshoveler/sync-tables",
                   ok(R"([{"table":"teilnehmer","pk":"tn_id"}])"));
        service.on("GET", "/internal/ovshoveler/reexport-tables", ok("[]"));
        service.on("POST", "/internal/ovshoveler/upload/",
                   [](const httplib::Request&, httplib::Response& res) {
                       res.status = 500;
                       res.set_content(json{{"detail", "refused " + kServiceToken},
                                            {"token", kServiceToken},
                                            {"client_secret", kServed[9]},
                                            {"seen", test::UnicodeEscaped(kServicePassword) + " " +
                                                         net::base64Encode(kServiceToken)}}
                                               .dump() +
                                           kForgery + kServed[9],
                                       "application/json");
                   });
        {
            db::Connection conn(db.params());
            test::WriteSchoolSetting(conn, "OVCORE", "apiURL", service.url("/"));
            test::WriteSchoolSetting(conn, "OVCORE", "apiUsername", "ovuser");
            test::WriteSchoolSetting(conn, "OVCORE", "apiPassword", kServicePassword);
            test::WriteSchoolSetting(conn, "OVCORE", "apiAuthToken", kServiceToken);
        }
        Tdm_data dm(data);
        TOVCoreSyncSingle single(MakeCoreSyncSetup(dm));
        single.Execute();
    }
};

TEST_F(SecretSite, NoFileAndNoOutputHoldsASecretOrAForgedLine) {
    runCycle();  // the shop answers with the orders, the confirmation echoes
    shopFails = true;
    runCycle();  // the shop refuses with an error page that echoes
    runCoreSync();
    ASSERT_GE(shop.requests().size(), 4u) << output;
    ASSERT_FALSE(service.requests().empty());

    std::vector<std::string> secrets = kServed;
    for (const auto& s : {kShopPassword, kServicePassword, kServiceToken, mailbox.password()}) {
        secrets.push_back(s);
    }
    std::vector<std::pair<std::string, std::string>> texts = {{"the program's output", output}};
    for (const auto& folder : {data, dir.path() / "Attach", dir.path() / "coresync"}) {
        ASSERT_TRUE(fs::exists(folder)) << folder;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                texts.emplace_back(fs::relative(entry.path(), dir.path()).string(),
                                   test::readFile(entry.path()));
            }
        }
    }
    for (const auto& [name, text] : texts) {
        for (const auto& secret : secrets) {
            for (const auto& spelling : test::SecretSpellings(secret)) {
                EXPECT_EQ(text.find(spelling), std::string::npos)
                    << secret << " as \"" << spelling << "\" in " << name;
            }
        }
        EXPECT_EQ(text.find('\x1B'), std::string::npos) << "escape sequence in " << name;
        EXPECT_EQ(text.find("\n01.01.2026 00:00:00 [FORGED-LINE]"), std::string::npos)
            << "forged line in " << name;
    }
    // What was looked at: the logs of both tasks and of the synchronisation, the copy of the
    // order document, the file that could not be sent.
    const auto has = [&texts](const std::string& name) {
        for (const auto& t : texts) {
            if (t.first.find(name) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    for (const char* name : {"log_status.txt", "log_request.txt", "errorlog.txt",
                             "log_ovcore_sync.txt", ".json", "teilnehmer_"}) {
        EXPECT_TRUE(has(name)) << name;
    }
    const std::string status = test::readFile(data / "log_status.txt");
    EXPECT_NE(status.find("[checkOnlineOrdersOV_aResponse.DataString]\t ["), std::string::npos);
    EXPECT_NE(status.find("[checkOnlineOrdersOV_EIdHTTPProtocolException.ErrorMessage]\t <html>"),
              std::string::npos);
    EXPECT_NE(status.find("FORGED-LINE]\\t \\x1B[2J"), std::string::npos) << "escaped, kept";
}

// Logins over unencrypted connections still work; each cycle says once per task which setting
// to change.
TEST_F(SecretSite, CredentialsInTheClearAreNamedOncePerCycleAndTask) {
    runCycle();
    runCycle();
    runCoreSync();
    const std::string errors = test::readFile(data / "errorlog.txt");
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count(errors, "set the school setting ONLINE_SHOP ShopDomain to an https://"), 2u)
        << errors;
    EXPECT_EQ(count(errors, "in section [POP] of ov_import.ini"), 2u) << errors;
    EXPECT_EQ(count(test::readFile(data / "log_ovcore_sync.txt"),
                    "set the school setting OVCORE apiURL to an https:// address"),
              1u);
    EXPECT_GE(test::RequestsTo(shop, test::kOvConfirmPath).size(), 1u) << "the import still ran";
}

}  // namespace
}  // namespace ov
