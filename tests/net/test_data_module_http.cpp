#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/datamod.h"
#include "net/fake_server.h"
#include "support/school_db.h"

using namespace ov;
using ov::test::FakeServer;
namespace fs = std::filesystem;

namespace {

// Members initialise in declaration order, so dir must come before dm, whose constructor uses
// dir.path().
struct DataModuleHttp : testing::Test {
    FakeServer server;
    test::TempDir dir;
    Tdm_data dm{dir.path()};

    void SetUp() override { dm.caFile = server.caFile().string(); }
};

}  // namespace

TEST_F(DataModuleHttp, SupportRequestPostsTheFormAndReportsTheOutcome) {
    // Without supportFormHost the call fails and no request reaches the server.
    EXPECT_FALSE(dm.SendLogSupportRequest("shop.example", "Fehler")) << "no host configured";
    EXPECT_EQ(server.requestCount(), 0u);

    // Captured by reference, so setting it to 500 later changes the next answer without
    // registering the route again.
    int status = 200;
    server.on("POST", "/dhtml/supportanfrage.php",
              [&](const httplib::Request&, httplib::Response& res) { res.status = status; });
    dm.supportFormHost = server.url("/");
    dm.supportSenderEmail = "agent@school.example";
    EXPECT_TRUE(dm.SendLogSupportRequest("shop.example", "Fehler 400 & mehr"));
    // URL form encoding: "@" becomes %40, "&" becomes %26 and spaces become "+", so the text
    // cannot break the field boundaries.
    EXPECT_EQ(server.lastRequest().body,
              "skischule=shop.example&email=agent%40school.example&prioritaet=hoch&art=ov_import"
              "&beschreibung=Fehler+400+%26+mehr&b_ok=Abschicken");
    status = 500;
    EXPECT_FALSE(dm.SendLogSupportRequest("shop.example", "Fehler"));
}

TEST_F(DataModuleHttp, NoSecretReachesAnyFileOfTheDataFolder) {
    const std::vector<std::string> secrets = {"Pop-Secret-1", "Smtp-Secret-2",  "Proxy-Secret-3",
                                              "Db-Secret-4",  "Basic-Secret-5", "Token-Secret-6",
                                              "Form-Secret-7"};
    dm.logImport = true;
    dm.pwd = secrets[0];
    dm.smtpPwd = secrets[1];
    dm.proxyServer = "127.0.0.1";
    dm.proxyPort = "1";
    dm.proxyUsr = "proxy";
    dm.proxyPW = secrets[2];  // configured, but useProxy is off
    dm.connectUsr = "SYSDBA";
    dm.connectPwd = secrets[3];
    // A database on localhost port 1 cannot be reached, so the connection fails and its error text
    // goes through every logging path below.
    dm.dbFile = "localhost/1:" + (dir.path() / "nowhere.fdb").string();
    dm.WriteIniFile();

    // a failed connection, reported as the tasks do
    EXPECT_FALSE(dm.ConnectDB("ski"));
    dm.LogDebugMsg("ConnectDB", dm.lastConnectError());
    dm.LogException(dm.lastConnectError());
    dm.TimeMessage("Keine Verbindung zum Datenbank - Server möglich!", DlgType::Warning,
                   Buttons::Ok, 5000, mrOk);

    // HTTP traffic into the status log
    server.reply("POST", "/orders", 401, R"({"error":"denied","token":"Token-Secret-6"})",
                 "application/json");
    auto client = dm.NewHttpClient();
    client->setTrafficLog(dm.StatusTrafficLog());
    net::HttpRequest basic;
    basic.method = net::HttpMethod::Post;
    basic.url = server.url("/orders");
    basic.user = "shop";
    basic.password = secrets[4];
    basic.setForm({{"user", "shop"}, {"password", secrets[6]}});
    EXPECT_EQ(client->send(basic).statusCode, 401);
    net::HttpRequest bearer;
    // The token goes into both the query string and the bearer header; neither may show in the
    // log, while the path "/orders" must.
    bearer.url = server.url("/orders?access_token=" + secrets[5]);
    bearer.bearerToken = secrets[5];
    client->send(bearer);
    dm.global.LogCoreSync("ERR", "TOVCoreSyncSingle.SendFile", "upload refused");

    std::ifstream status(dir.path() / "log_status.txt");
    std::stringstream statusText;
    statusText << status.rdbuf();
    // These positive checks keep the scan from passing vacuously: traffic was logged, errorlog.txt
    // exists and at least four files are read.
    EXPECT_NE(statusText.str().find("/orders"), std::string::npos) << "no traffic logged";
    ASSERT_TRUE(fs::exists(dir.path() / "errorlog.txt"));
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        // Binary mode, so the search runs over the bytes as stored.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        for (const auto& secret : secrets) {
            EXPECT_EQ(text.str().find(secret), std::string::npos)
                << secret << " found in " << entry.path().filename();
        }
    }
    EXPECT_GE(files, 4);
}
