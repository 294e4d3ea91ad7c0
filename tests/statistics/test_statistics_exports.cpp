// The benchmark and Swiss Snowsports exports against a fake service over HTTPS on 127.0.0.1
// that checks the token, every route, query and body, and the embedded school database that
// answers the key-figure statements; the nightly schedule at fixed dates.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/datamod.h"
#include "core/ini_secrets.h"
#include "core/setting_cipher.h"
#include "core/settings.h"
#include "net/fake_server.h"
#include "statistics/benchmark_export.h"
#include "statistics/swiss_snowsports_export.h"
#include "support/agent_fixture.h"

namespace ov::test {
namespace {

using nlohmann::json;

// The credentials and token the fake service expects. The tests also check that the log never
// contains the password or the token.
constexpr const char* kUser = "school-7";
constexpr const char* kPassword = "Pa$$-geheim-4711";
constexpr const char* kToken = "tok-9f8e7d6c5b4a";

// Defaults to 10:00; the schedule tests pass an hour and minute.
LocalDateTime At(int y, int m, int d, int h = 10, int min = 0) {
    return LocalDateTime{{y, m, d}, {h, min, 0, 0}};
}

// Reads the whole file as bytes; returns empty if the file is missing.
std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two rows, dated by the range asked for: shows which range the export chose.
constexpr const char* kRangeSql =
    "SELECT 5 AS \"value\", CAST(:l_from AS DATE) AS \"date\" FROM rdb$database UNION ALL "
    "SELECT 7.5, CAST(:l_to AS DATE) FROM rdb$database";

// A benchmark-shaped service: one valid token, a city that exists unless `cityKnown` is false,
// an organisation 31 with another phone than the school's.
struct FakeService {
    FakeServer server;
    // The key-figure list served at /api/keyfigure/ when listBody is empty.
    json definitions = json::array();
    // Served at /api/season/.
    json seasons = json::array();
    bool cityKnown = true;
    bool orgKnown = true;
    // Any value other than 200 makes every sign-in fail with that status.
    int signInStatus = 200;
    // The status of the key-figure list response.
    int listStatus = 200;
    std::string listBody;  // instead of `definitions` when set
    // The answer to every hasSamples query.
    bool hasSamples = false;

    FakeService() {
        // Sign-in needs no token. A body that does not parse, or a wrong name or password, gives
        // 401, and a signInStatus other than 200 overrides it. Success returns kToken.
        server.on("POST", "/oauth/signin/",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      const json body = json::parse(req.body, nullptr, false);
                      if (signInStatus != 200 || body.is_discarded() ||
                          body.value("username", "") != kUser ||
                          body.value("password", "") != kPassword) {
                          res.status = signInStatus == 200 ? 401 : signInStatus;
                          res.set_content(R"({"error":"bad credentials"})", "application/json");
                          return;
                      }
                      res.set_content(json{{"token", kToken}}.dump(), "application/json");
                  });
        // The city lookup answers id 12, or 404 when cityKnown is false; test 900 shows the export
        // then creating the city as id 13.
        guard("GET", "/api/locations/city/find",
              [this](const httplib::Request&, httplib::Response& res) {
                  if (!cityKnown) {
                      res.status = 404;
                      return;
                  }
                  res.set_content(R"({"cityId":12})", "application/json");
              });
        guard("POST", "/api/locations/city/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"cityId":13})", "application/json");
        });
        // Organisation 31 holds the phone "old", so the export has a field to patch.
        guard("GET", "/api/organization/find",
              [this](const httplib::Request&, httplib::Response& res) {
                  if (!orgKnown) {
                      res.status = 404;
                      return;
                  }
                  res.set_content(R"({"organizationId":31,"phone":"old","address":"Dorfplatz 3"})",
                                  "application/json");
              });
        guard("PATCH", "/api/organization/31", json_ok);
        guard("GET", "/api/currency/findFirst",
              [](const httplib::Request&, httplib::Response& res) {
                  res.set_content(R"({"currencyId":978})", "application/json");
              });
        guard("POST", "/api/organization/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"organizationId":32})", "application/json");
        });
        guard("GET", "/api/keyfigure/", [this](const httplib::Request&, httplib::Response& res) {
            res.status = listStatus;
            res.set_content(listBody.empty() ? definitions.dump() : listBody, "application/json");
        });
        guard("GET", "/api/season/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(seasons.dump(), "application/json");
        });
        // Sample routes exist for key figures 1 to 7 on both organisations: 31, the one found, and
        // 32, the one created.
        for (int id : {1, 2, 3, 4, 5, 6, 7}) {
            for (int org : {31, 32}) {
                const std::string base = "/api/organization/" + std::to_string(org) +
                                         "/keyfigure/" + std::to_string(id) + "/sample/";
                guard("GET", base + "hasSamples/",
                      [this](const httplib::Request&, httplib::Response& res) {
                          res.set_content(hasSamples ? "true" : "false", "application/json");
                      });
                guard("POST", base, json_ok);
            }
        }
    }

    // Answers an empty object on routes whose content the tests read from the recorded request.
    static void json_ok(const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    }
    // Wraps a handler so that a request without the exact bearer token gets 401 and never reaches
    // it.
    void guard(const std::string& method, const std::string& path, FakeServer::Handler h) {
        server.on(method, path, [h](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != std::string("Bearer ") + kToken) {
                res.status = 401;
                return;
            }
            h(req, res);
        });
    }
    // Filters recorded requests by exact method and path; the tests read query values from params.
    std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& path) {
        std::vector<RecordedRequest> out;
        for (const auto& r : server.requests()) {
            if (r.method == method && r.path == path) {
                out.push_back(r);
            }
        }
        return out;
    }
    // Each sample POST with its path and parsed body, in arrival order; json::parse throws on a
    // body that is not JSON.
    std::vector<std::pair<std::string, json>> uploads() {
        std::vector<std::pair<std::string, json>> out;
        for (const auto& r : server.requests()) {
            if (r.method == "POST" && r.path.ends_with("/sample/")) {
                out.emplace_back(r.path, json::parse(r.body));
            }
        }
        return out;
    }
};

// One entry of the key-figure list, as the service sends it.
json Definition(int id, const std::string& sql, bool active = true) {
    return json{{"keyfigureId", id}, {"sql", sql}, {"active", active}};
}

class StatisticsExportTest : public ::testing::Test {
public:
    // service is declared before agent, so its server is already running when this body reads its
    // CA file and URL.
    explicit StatisticsExportTest(LocalDateTime now = At(2025, 11, 20)) : agent(now, "data") {
        agent.dm.caFile = service.server.caFile().string();
        agent.exec("UPDATE app_settings SET val = '4711' WHERE ident = 'ssProjectNr'");
        // The place name contains an umlaut, which the city query check later verifies.
        agent.exec("UPDATE app_settings SET val = 'Sankt Jöhann' WHERE ident = 'ssOrt'");
        // The API address is a school setting. The credentials go into the INI, with the password
        // stored as a secret.
        WriteSchoolSetting(*agent.check, "OVBENCHMARK", "apiUrl", service.server.url("/"));
        agent.dm.defaultIni->writeString("BENCHMARK", "username", kUser);
        WriteIniSecret(*agent.dm.defaultIni, *FindIniSecret("BENCHMARK", "password"), kPassword);
    }
    // The log file the exporters write in the data folder.
    std::string log() { return FileText(agent.dm.global.dataFolder() / "log_benchmark.txt"); }
    StatisticsExportResult runBenchmark() {
        TBenchmarkExport exporter(agent.dm);
        return exporter.Execute();
    }

    FakeService service;
    AgentFixture agent;
};

TEST_F(StatisticsExportTest, BenchmarkSendsEveryRequestWithTokenQueryAndBody) {
    // Definition 2 is inactive: it is counted in definitions but never executed or uploaded.
    service.definitions = json::array({Definition(1, kRangeSql), Definition(2, kRangeSql, false)});
    const StatisticsExportResult r = runBenchmark();

    const auto signIn = service.requestsTo("POST", "/oauth/signin/");
    ASSERT_EQ(signIn.size(), 1u);
    EXPECT_EQ(json::parse(signIn[0].body), (json{{"username", kUser}, {"password", kPassword}}));
    EXPECT_EQ(signIn[0].header("Content-Type"), "application/json");
    // Every request asks for JSON, and all requests except the sign-in carry an Authorization
    // header.
    for (const auto& req : service.server.requests()) {
        SCOPED_TRACE(req.method + " " + req.target);
        EXPECT_EQ(req.header("Accept"), "application/json");
        EXPECT_NE(req.header("Authorization").empty(), req.path != "/oauth/signin/");
    }
    const auto city = service.requestsTo("GET", "/api/locations/city/find");
    ASSERT_EQ(city.size(), 1u);
    EXPECT_EQ(city[0].params.find("name")->second, "Sankt Jöhann");
    // 6384 comes from the school database, not from this test.
    EXPECT_EQ(city[0].params.find("zip")->second, "6384");
    const auto org = service.requestsTo("GET", "/api/organization/find");
    ASSERT_EQ(org.size(), 1u);
    EXPECT_EQ(org[0].params.find("projectNumber")->second, "4711");
    // Only the phone differs from the organisation the service holds.
    const auto patch = service.requestsTo("PATCH", "/api/organization/31");
    ASSERT_EQ(patch.size(), 1u);
    // Only the phone is sent, because the address already matches.
    EXPECT_EQ(json::parse(patch[0].body), (json{{"phone", "+43 5352 12345"}}));
    EXPECT_TRUE(service.requestsTo("POST", "/api/organization/").empty());

    // No samples yet at the service: the range goes back to 2000.
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].first, "/api/organization/31/keyfigure/1/sample/");
    // With no samples, the range runs from 1 January 2000 to today, 20 November 2025, as the two
    // rows' dates show.
    EXPECT_EQ(uploads[0].second, json::parse(R"([{"keyfigureId":1,"organizationId":31,"value":5,
                               "date":"2000-01-01T00:00:00.000Z"},
                              {"keyfigureId":1,"organizationId":31,"value":7.5,
                               "date":"2025-11-20T00:00:00.000Z"}])"));
    // Two rows come from the one active definition; definitions counts both entries listed.
    EXPECT_EQ(r.samples, 2);
    EXPECT_EQ(r.definitions, 2);
    EXPECT_EQ(r.errors, 0) << r.firstError;
    const std::string text = log();
    for (const char* line :
         {"TBenchmarkExport.Execute :: Got auth token", "Season Start: 01.07.2025",
          "Season End: 30.06.2026", "No Samples are present for Keyfigure 1 - sending all time",
          "SQL Execution took ", "Executed 2 keyfigures in "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // Neither secret may reach the log.
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find(kToken), std::string::npos);
}

TEST_F(StatisticsExportTest, BenchmarkRegistersCityAndOrganisationAndSendsTheSeasonOnly) {
    // With city and organisation unknown, the export creates the city (id 13), looks up the euro's
    // id (978) and creates organisation 32 with it.
    service.cityKnown = false;
    service.orgKnown = false;
    service.hasSamples = true;
    service.definitions = json::array({Definition(1, kRangeSql)});
    runBenchmark();
    const auto city = service.requestsTo("POST", "/api/locations/city/");
    ASSERT_EQ(city.size(), 1u);
    EXPECT_EQ(json::parse(city[0].body), (json{{"name", "Sankt Jöhann"}, {"zip", "6384"}}));
    const auto currency = service.requestsTo("GET", "/api/currency/findFirst");
    ASSERT_EQ(currency.size(), 1u);
    EXPECT_EQ(currency[0].params.find("abbreviation")->second, "EUR");
    const auto org = service.requestsTo("POST", "/api/organization/");
    ASSERT_EQ(org.size(), 1u);
    EXPECT_EQ(json::parse(org[0].body), (json{{"name", "Skischule Sonnberg"},
                                              {"email", "info@skischule-sonnberg.example"},
                                              {"phone", "+43 5352 12345"},
                                              {"address", "Dorfplatz 3"},
                                              {"cityId", 13},
                                              {"currencyId", 978},
                                              {"ovNo", 4711}}));
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].first, "/api/organization/32/keyfigure/1/sample/");
    // With samples present, only the current season is sent; on 20 November 2025 that season
    // starts on 1 July 2025.
    EXPECT_EQ(uploads[0].second[0]["date"], "2025-07-01T00:00:00.000Z");
    EXPECT_NE(log().find("Samples are present for Keyfigure 1 - sending current season"),
              std::string::npos);
}

TEST_F(StatisticsExportTest, StatementsFromTheServiceCannotWriteOrRunForever) {
    // A one-second limit, so the cross join in definition 4 is cancelled quickly.
    agent.dm.defaultIni->writeInteger("BENCHMARK", "statementTimeout", 1);
    // Definitions 1 and 2 are refused before running, 3 tries to write, 4 runs too long and 5
    // returns no rows. Only 6 yields a sample.
    service.definitions = json::array({
        Definition(1,
                   "SELECT 1 AS \"value\", CURRENT_DATE AS \"date\", 0 AS LAST_UPDATE "
                   "FROM rdb$database"),
        Definition(2,
                   "SELECT GEN_ID(gen_num_sms, 1) AS \"value\", CURRENT_DATE AS \"date\" "
                   "FROM rdb$database"),
        Definition(3,
                   "INSERT INTO app_settings (section, ident, val) VALUES ('X', 'Y', 'Z') "
                   "RETURNING 1 AS \"value\", CURRENT_DATE AS \"date\""),
        Definition(4,
                   "SELECT COUNT(*) AS \"value\", CURRENT_DATE AS \"date\" FROM rdb$fields a, "
                   "rdb$fields b, rdb$fields c, rdb$fields d, rdb$fields e"),
        Definition(5,
                   "SELECT 1 AS \"value\", CURRENT_DATE AS \"date\" FROM rdb$database "
                   "WHERE 1 = 0"),
        Definition(6, "SELECT 3 AS \"value\", CURRENT_DATE AS \"date\" FROM rdb$database"),
    });
    // The counter is read before the run, to prove that definition 2 did not move it.
    const auto smsBefore = db::SelectValue<std::int64_t>(
        *agent.check, "SELECT GEN_ID(gen_num_sms, 0) FROM rdb$database", -1);
    const StatisticsExportResult r = runBenchmark();
    const std::string text = log();
    EXPECT_NE(text.find("Keyfigure with ID: 1 has potentially dangerous SQL - did not execute!"),
              std::string::npos);
    EXPECT_NE(text.find("Keyfigure with ID: 2 has potentially dangerous SQL - did not execute! "
                        "(it moves a generator (GEN_ID))"),
              std::string::npos);
    EXPECT_EQ(db::SelectValue<std::int64_t>(*agent.check,
                                            "SELECT GEN_ID(gen_num_sms, 0) FROM rdb$database", -1),
              smsBefore);
    // The INSERT in definition 3 left no row behind.
    EXPECT_EQ(agent.count("app_settings", "section = 'X'"), 0);
    EXPECT_NE(text.find("[ERR] :: TBenchmarkExport.executeKeyfigure :: "), std::string::npos);
    EXPECT_NE(text.find("Keyfigure with ID: 4 ran longer than 1 s and was cancelled"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("No samples found for keyfigure 5, skipping POST request"),
              std::string::npos);
    // The key figure after them all still went out.
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].first, "/api/organization/31/keyfigure/6/sample/");
    EXPECT_EQ(r.samples, 1);
}

TEST_F(StatisticsExportTest, BenchmarkAnswersThatAreNotOk) {
    struct Case {
        const char* name;
        int signInStatus;
        int listStatus;
        const char* listBody;
        bool throws;
        std::size_t requests;  // received in all
    };
    for (const Case c : {
             // Tried again before each request, none of which goes out without a token.
             Case{"sign-in refused", 401, 200, "", false, 6},
             Case{"sign-in fails", 500, 200, "", false, 6},
             Case{"list fails", 200, 500, "", false, 5},
             Case{"list is garbage", 200, 200, "<html>", false, 5},
             Case{"list is no array", 200, 200, R"({"a":1})", true, 5},
             Case{"definition without sql", 200, 200, R"([{"keyfigureId":1,"active":true}])", true,
                  6},
         }) {
        SCOPED_TRACE(c.name);
        // The fixture and its service are shared across cases, so recorded requests and every
        // changed field are set again each round.
        service.server.clearRequests();
        service.signInStatus = c.signInStatus;
        service.listStatus = c.listStatus;
        service.listBody = c.listBody;
        // A list that is not an array, or a definition without sql, raises; other failures are
        // counted in errors.
        if (c.throws) {
            EXPECT_THROW(runBenchmark(), std::runtime_error);
        } else {
            const StatisticsExportResult r = runBenchmark();
            EXPECT_GT(r.errors, 0);
            EXPECT_EQ(r.samples, 0);
        }
        EXPECT_EQ(service.server.requestCount(), c.requests);
        // When sign-in fails, every request received is a sign-in attempt.
        if (c.signInStatus != 200) {
            EXPECT_EQ(service.requestsTo("POST", "/oauth/signin/").size(), c.requests);
        }
        EXPECT_TRUE(service.uploads().empty());
        EXPECT_EQ(log().find(kPassword), std::string::npos);
    }
}

TEST_F(StatisticsExportTest, NoAddressOnlyLogs) {
    // Without an API address, the export stops before any request and logs why.
    WriteSchoolSetting(*agent.check, "OVBENCHMARK", "apiUrl", "");
    const StatisticsExportResult r = runBenchmark();
    EXPECT_FALSE(r.configured);
    EXPECT_EQ(service.server.requestCount(), 0u);
    EXPECT_NE(log().find("No API URL found - exiting"), std::string::npos);
}

// ---- the season and the nightly schedule ----

TEST(BenchmarkSeason, StartsOnTheFirstOfJulyOnceTheThirtiethOfJuneHasBegun) {
    struct Case {
        LocalDateTime now;
        db::Date start, end;
    };
    // The season switches after the start of 30 June. At 12:00 that day it runs from 1 July 2025
    // to 30 June 2026. At 23:59 on 29 June and at 00:00 on 30 June, the season ending 30 June 2025
    // still applies.
    for (const Case& c : {Case{At(2025, 6, 30, 12), {2025, 7, 1}, {2026, 6, 30}},
                          Case{At(2025, 6, 29, 23, 59), {2024, 7, 1}, {2025, 6, 30}},
                          Case{At(2025, 6, 30, 0, 0), {2024, 7, 1}, {2025, 6, 30}},
                          Case{At(2026, 1, 15), {2025, 7, 1}, {2026, 6, 30}}}) {
        SCOPED_TRACE(c.now.toString());
        EXPECT_EQ(BenchmarkSeason(c.now), std::pair(c.start, c.end));
    }
}

// Returns the same fraction on every call, so the chosen night moment is fixed.
class FixedRandom : public RandomSource {
public:
    explicit FixedRandom(double f) : f_(f) {}
    double fraction() override { return f_; }

private:
    double f_;
};

TEST(BenchmarkSchedule, ChoosesTheNightAndArmsTheCountdownOnce) {
    struct Case {
        const char* name;
        LocalDateTime now;
        const char* stored;  // INI currentExportTime before the tick
        bool countdownRunning;
        // The countdown length in ms when the tick arms one, or nullopt when it does not.
        std::optional<std::int64_t> armed;
        // The INI value after the tick.
        const char* storedAfter;
    };
    // 0.25 of the window: 00:30 + 4500 s = 01:45:00.
    for (const Case& c : {
             // From 20:00, the next 01:45 is 5 h 45 min away; from 00:45 it is 1 h away, the same
             // night. A stored moment still ahead is kept and armed. A running countdown arms
             // nothing, and neither does a passed moment inside the window. After 05:30, or with a
             // stale moment, the next night's 01:45 is stored without arming. An unreadable value
             // gets the next 01:45, armed 16 h 45 min from 09:00.
             Case{"first start in the evening", At(2025, 6, 30, 20), "", false,
                  (5 * 3600 + 45 * 60) * 1000LL, "2025-07-01T01:45:00.000Z"},
             Case{"first start before the moment", At(2025, 6, 30, 0, 45), "", false,
                  60 * 60 * 1000LL, "2025-06-30T01:45:00.000Z"},
             Case{"stored moment ahead", At(2025, 7, 1, 1, 0), "2025-07-01T02:00:00.000Z", false,
                  3600 * 1000LL, "2025-07-01T02:00:00.000Z"},
             Case{"countdown running", At(2025, 7, 1, 1, 0), "2025-07-01T02:00:00.000Z", true,
                  std::nullopt, "2025-07-01T02:00:00.000Z"},
             Case{"02:00, done at 01:00", At(2025, 7, 1, 2, 0), "2025-07-01T01:00:00.000Z", false,
                  std::nullopt, "2025-07-01T01:00:00.000Z"},
             Case{"after the window: next night", At(2025, 7, 1, 5, 31), "2025-07-01T01:00:00.000Z",
                  false, std::nullopt, "2025-07-02T01:45:00.000Z"},
             Case{"started after the window", At(2025, 7, 3, 9, 0), "2025-07-01T01:00:00.000Z",
                  false, std::nullopt, "2025-07-04T01:45:00.000Z"},
             Case{"unreadable moment", At(2025, 7, 1, 9, 0), "gestern", false,
                  (16 * 3600 + 45 * 60) * 1000LL, "2025-07-02T01:45:00.000Z"},
         }) {
        SCOPED_TRACE(c.name);
        AgentFixture agent(c.now, "data");
        agent.dm.defaultIni->writeString("BENCHMARK", "currentExportTime", c.stored);
        FixedRandom random(0.25);
        // The schedule reads and writes currentExportTime in the INI.
        BenchmarkSchedule schedule(agent.dm, random);
        EXPECT_EQ(schedule.tick(c.countdownRunning), c.armed);
        EXPECT_EQ(agent.dm.defaultIni->readString("BENCHMARK", "currentExportTime", ""),
                  c.storedAfter);
    }
}

TEST(BenchmarkSchedule, TheMomentStaysInsideTheWindow) {
    AgentFixture agent(At(2025, 7, 1, 0, 0), "data");
    // Fraction 0 gives the window's start, and even 1.0 stays before its end. At midnight the
    // delay lies between 00:30 and 05:30, with the end excluded.
    for (const double f : {0.0, 0.999999999, 1.0}) {
        FixedRandom random(f);
        const std::uint32_t ms = getExportInterval(agent.dm, random);
        EXPECT_GE(ms, 30u * 60 * 1000);
        EXPECT_LT(ms, (5u * 3600 + 30 * 60) * 1000);
    }
}

// ---- Swiss Snowsports ----

TEST(SwissSeason, FirstAssociationSeasonWhoseActiveRangeHoldsToday) {
    // Season 5 belongs to organisation 31, season 7 has organizationId 0 and season 6 has none.
    // Only the active date ranges count.
    const json doc = json::parse(R"([
        {"seasonId": 5, "organizationId": 31, "dates": [
            {"active": true, "fromDate": "2025-11-01", "toDate": "2026-04-30"}]},
        {"seasonId": 6, "dates": [
            {"active": false, "fromDate": "2025-11-01", "toDate": "2026-04-30"},
            {"active": true, "fromDate": "2025-12-01", "toDate": "2026-04-30"}]},
        {"seasonId": 7, "organizationId": 0, "dates": [
            {"active": true, "fromDate": "2025-11-15", "toDate": "2026-04-30"}]}])");
    struct Case {
        db::Date today;
        std::optional<int> id;
    };
    // 1 December and 30 April (inclusive) find season 6, which is listed before 7 although 7 also
    // holds. 20 November finds 7, because 6's active range starts in December. 10 November finds
    // none, because the only active range holding that day belongs to season 5. 1 May is past
    // every range.
    for (const Case& c : {Case{{2025, 12, 1}, 6}, Case{{2026, 4, 30}, 6}, Case{{2025, 11, 20}, 7},
                          Case{{2025, 11, 10}, std::nullopt}, Case{{2026, 5, 1}, std::nullopt}}) {
        SCOPED_TRACE(c.today.toString());
        const auto s = FindCurrentSeason(doc, c.today);
        EXPECT_EQ(s ? std::optional(s->seasonId) : std::nullopt, c.id);
    }
    // A date without active, a date not in yyyy-mm-dd form, and an object instead of an array each
    // raise.
    for (const char* broken : {R"([{"seasonId":1,"dates":[{"fromDate":"2025-01-01",
                                   "toDate":"2025-02-01"}]}])",
                               R"([{"seasonId":1,"dates":[{"active":true,"fromDate":"1.1.2025",
                                   "toDate":"2025-02-01"}]}])",
                               R"({"seasons":[]})"}) {
        EXPECT_THROW(FindCurrentSeason(json::parse(broken), {2025, 1, 10}), std::runtime_error)
            << broken;
    }
}

class SwissSnowsportsTest : public StatisticsExportTest {
public:
    SwissSnowsportsTest() {
        // The credentials are stored enciphered with the passphrase from the INI, and the flag set
        // to 1 requests the export.
        agent.dm.defaultIni->writeString("SECURITY", "passPhrase", "phrase-of-the-school");
        setting("apiUrl", service.server.url("/"));
        setting("username", EncryptSetting(kUser, "phrase-of-the-school"));
        setting("password", EncryptSetting(kPassword, "phrase-of-the-school"));
        setting("exportSwissSnowsports", "1");
        // One season, 44, active from 1 November 2025 to 30 April 2026, which includes the
        // fixture's 20 November.
        service.seasons = json::parse(R"([{"seasonId": 44, "dates": [
            {"active": true, "fromDate": "2025-11-01", "toDate": "2026-04-30"}]}])");
        service.definitions = json::array({Definition(1, kRangeSql)});
    }
    void setting(const char* ident, const std::string& val) {
        WriteSchoolSetting(*agent.check, "SWISSSNOWSPORTS", ident, val);
    }
    std::string flag() {
        auto conn = agent.dm.CreateDefaultConnection();
        return VarToStr(ReadSetting(*conn, "SWISSSNOWSPORTS", "exportSwissSnowsports", ""));
    }
    StatisticsExportResult runSwiss() {
        TSwissSnowsportsExport exporter(agent.dm);
        return exporter.Execute();
    }
};

TEST_F(SwissSnowsportsTest, SendsTheSeasonAndResetsTheFlag) {
    // The unknown organisation is created with languageId 1. No hasSamples query is made, and the
    // whole season is sent.
    service.orgKnown = false;
    const StatisticsExportResult r = runSwiss();
    EXPECT_EQ(r.errors, 0) << r.firstError;
    const auto org = service.requestsTo("POST", "/api/organization/");
    ASSERT_EQ(org.size(), 1u);
    EXPECT_EQ(json::parse(org[0].body)["languageId"], 1);
    EXPECT_TRUE(
        service.requestsTo("GET", "/api/organization/32/keyfigure/1/sample/hasSamples/").empty());
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The rows carry the season's bounds as the range, and this mode adds no seasonId.
    EXPECT_EQ(uploads[0].second[0]["date"], "2025-11-01T00:00:00.000Z");
    EXPECT_EQ(uploads[0].second[1]["date"], "2026-04-30T00:00:00.000Z");
    EXPECT_FALSE(uploads[0].second[0].contains("seasonId"));
    // The request flag is cleared after the run.
    EXPECT_EQ(flag(), "0");
    const std::string text = log();
    EXPECT_NE(text.find("TSwissSnowsportsExport.getCurrentSeasonId :: Got current season with id "
                        "44"),
              std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    // The user name must not reach the log either.
    EXPECT_EQ(text.find(kUser), std::string::npos);
}

TEST_F(SwissSnowsportsTest, SeasonalModeSendsOneSumDatedTodayWithTheSeason) {
    // Seasonal mode sums the two rows, 5 + 7.5 = 12.5, into one sample dated with the database's
    // current date and tagged with season 44.
    setting("seasonalExport", "1");
    runSwiss();
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u) << log();
    ASSERT_EQ(uploads[0].second.size(), 1u);
    const json& sample = uploads[0].second[0];
    EXPECT_EQ(sample["value"], 12.5);
    EXPECT_EQ(sample["seasonId"], 44);
    const auto today = db::SelectValue<db::Date>(
        *agent.check, "SELECT CURRENT_DATE FROM rdb$database", db::Date{});
    EXPECT_EQ(sample["date"], today.toString() + "T00:00:00.000Z");
}

TEST(SwissSnowsports, TheFlagIsResetOnEveryPath) {
    struct Case {
        const char* name;
        std::function<void(SwissSnowsportsTest&)> arrange;
        bool throws;
    };
    for (const Case& c : {
             Case{"no address", [](SwissSnowsportsTest& t) { t.setting("apiUrl", ""); }, false},
             Case{"credentials do not decipher",
                  [](SwissSnowsportsTest& t) { t.setting("password", "not enciphered"); }, false},
             Case{"no organisation",
                  [](SwissSnowsportsTest& t) {
                      t.service.orgKnown = false;
                      t.service.server.reply("POST", "/api/organization/", 500, "{}");
                  },
                  false},
             Case{"season lacks a member",
                  [](SwissSnowsportsTest& t) {
                      t.service.seasons = json::parse(R"([{"seasonId":1,"dates":[{}]}])");
                  },
                  true},
             Case{"definition without sql",
                  [](SwissSnowsportsTest& t) {
                      t.service.listBody = R"([{"keyfigureId":1,"active":true}])";
                  },
                  true},
         }) {
        SCOPED_TRACE(c.name);
        // A local subclass gives a fresh fixture per case; it must override TestBody because
        // gtest's Test declares it pure virtual.
        struct Fresh : SwissSnowsportsTest {
            void TestBody() override {}
        } fresh;
        // Set to 1 again, so that the check below shows the run cleared it.
        fresh.setting("exportSwissSnowsports", "1");
        c.arrange(fresh);
        const auto runSwiss = [&] { return fresh.runSwiss(); };
        const auto flag = [&] { return fresh.flag(); };
        const auto log = [&] { return fresh.log(); };
        auto& service = fresh.service;
        if (c.throws) {
            EXPECT_THROW(runSwiss(), std::runtime_error);
        } else {
            EXPECT_NO_THROW(runSwiss());
        }
        // Whatever failed, the flag ends at 0 and nothing was uploaded.
        EXPECT_EQ(flag(), "0");
        EXPECT_TRUE(service.uploads().empty());
        EXPECT_EQ(log().find(kPassword), std::string::npos);
        EXPECT_EQ(log().find(kToken), std::string::npos);
    }
}

TEST(SwissSnowsports, WriteImportIntervalOnlyWhenItDiffers) {
    struct Case {
        const char* stored;  // nullptr: no row
        const char* after;
    };
    for (const Case& c :
         {Case{nullptr, "900"}, Case{"600", "900"}, Case{"0900", "0900"}, Case{"abc", "900"}}) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        AgentFixture agent(At(2025, 11, 20), "data");
        agent.dm.interval = 900;
        // The row is removed first, so the nullptr case starts with no row.
        agent.exec("DELETE FROM app_settings WHERE ident = 'importInterval'");
        if (c.stored != nullptr) {
            WriteSchoolSetting(*agent.check, "SWISSSNOWSPORTS", "importInterval", c.stored);
        }
        TSwissSnowsportsExport::writeImportInterval(agent.dm);
        auto conn = agent.dm.CreateDefaultConnection();
        EXPECT_EQ(VarToStr(ReadSetting(*conn, "SWISSSNOWSPORTS", "importInterval", "")), c.after);
    }
}

}  // namespace
}  // namespace ov::test
