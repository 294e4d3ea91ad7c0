// The platform's countries into the language table and its advertisement opt-ins into the
// participants' flag, against the embedded school database and the fake platform.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/query.h"
#include "platform/fake_platform.h"
#include "platform/platform_exchanges.h"
#include "platform/platform_import.h"
#include "support/agent_fixture.h"
#include "support/db_cell.h"

namespace ov {
namespace {

using test::FakePlatform;
using Route = FakePlatform::Route;

// Tests the platform import functions against a fake platform that serves a set document or error
// for each route, and reads the results back through a separate check connection. SetUp points the
// shop settings and CA file at the fake platform, so a test only sets the document for its route
// before calling the function. The helpers insert participants and read back a participant's
// werbung flag or a language's code. The fixture's sink records the dialog messages, which several
// tests check by type or text.
class PlatformExchangeTest : public ::testing::Test, public test::AgentFixture {
protected:
    void SetUp() override {
        dm.caFile = platform.caFile().string();
        shopSetting("EcommerceURL", platform.interfaceUrl());
        shopSetting("EcommerceUsername", platform.options().username);
        shopSetting("EcommercePassword", platform.options().password);
    }

    // The email is pasted between single quotes without escaping, so test addresses must not
    // contain a quote.
    void participant(std::int32_t id, const std::string& email, int werbung) {
        exec("INSERT INTO teilnehmer (tn_id, nname, email, werbung) VALUES (" + std::to_string(id) +
             ", 'Test', '" + email + "', " + std::to_string(werbung) + ")");
    }
    std::string werbung(std::int32_t id) {
        return test::Cell(*check, "teilnehmer", "tn_id", id, "werbung");
    }
    // Returns "<no row>" when no language has this name, so a test can check that a row is absent.
    std::string language(const std::string& name) {
        db::Query q(*check);
        q.setSql("SELECT abk FROM sprache WHERE name = :name");
        q.set("name", name);
        q.open();
        std::string abk = q.eof() ? "<no row>" : q.field(0u).asString();
        q.close();
        // Commits the read transaction after each lookup so it is not left open between checks.
        q.transaction().commit();
        return abk;
    }

    FakePlatform platform;
};

// --- countries -------------------------------------------------------------------------------

TEST_F(PlatformExchangeTest, ALanguageOfTwoCountriesIsOneRow) {
    // Deutsch comes twice, with the codes de and then gsw, so the import must update the existing
    // row rather than insert a second one.
    platform.setDocument(Route::Countries, R"([
        {"name":"Österreich","languages":[{"name":"Deutsch","iso639_1":"de"}]},
        {"name":"Schweiz","languages":[{"name":"Deutsch","iso639_1":"gsw"},
                                       {"name":"Französisch","iso639_1":"fr"}]}])");

    EXPECT_TRUE(CheckCountries(dm));

    EXPECT_EQ(count("sprache", "name = 'Deutsch'"), 1);
    // The expected "GSW" shows that the later country wins and that the code is stored in upper
    // case.
    EXPECT_EQ(language("Deutsch"), "GSW") << "the second country's code updates the row";
    EXPECT_EQ(language("Französisch"), "FR");
}

TEST_F(PlatformExchangeTest, ALanguageThatCannotBeWrittenEndsTheTask) {
    // A 150-character name is used so that writing this language fails partway through the list.
    const std::string tooLong(150, 'x');
    platform.setDocument(Route::Countries,
                         R"([{"name":"A","languages":[{"name":"Deutsch","iso639_1":"de"},
                                                      {"name":")" +
                             tooLong + R"(","iso639_1":"xx"},
                                                      {"name":"Schwedisch","iso639_1":"sv"}]}])");
    try {
        CheckCountries(dm);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "Fehler beim Einfügen einer Sprache in Funktion: CheckCountries! (" + tooLong + ")");
    }
    // Deutsch, which comes before the failing name, stays written; Schwedisch, which comes after
    // it, is never reached.
    EXPECT_EQ(language("Deutsch"), "DE") << "written before";
    EXPECT_EQ(language("Schwedisch"), "<no row>") << "not written after";
    ASSERT_FALSE(sink.messages().empty());
    EXPECT_EQ(sink.messages().back().type, DlgType::Error);
}

// --- advertisement opt-ins -------------------------------------------------------------------

TEST_F(PlatformExchangeTest, OptInsSetTheFlagByTrimmedAddress) {
    // 9003 has an empty address and must not match the blank "   " entry once that entry is
    // trimmed.
    participant(9001, "anna@werbung.test", 0);
    participant(9002, "bert@werbung.test", 1);
    participant(9003, "", 0);
    participant(9004, "carla@werbung.test", 0);
    // 9001 is only found if the spaces around its address are trimmed; 9002 starts at 1 and is
    // cleared by not_accepts; 9004 is in neither list and keeps 0.
    platform.setDocument(Route::Advertisement,
                         R"({"accepts":["  anna@werbung.test ","   "],)"
                         R"("not_accepts":["bert@werbung.test","x' OR '1'='1"]})");

    EXPECT_TRUE(CheckKadenzosAdvertisement(dm));

    EXPECT_EQ(werbung(9001), "1");
    EXPECT_EQ(werbung(9002), "0");
    EXPECT_EQ(werbung(9003), "0") << "a blank address touches nobody";
    EXPECT_EQ(werbung(9004), "0");
}

TEST_F(PlatformExchangeTest, AdvertisementDocuments) {
    struct Case {
        const char* name;
        std::string document;
        bool ok;
        std::string werbung;  // of the participant afterwards
    };
    // Each case gives the document, the expected return value and dora's flag afterwards; every
    // malformed shape returns false and leaves the flag at 0.
    const std::vector<Case> cases = {
        {"only accepts", R"({"accepts":["dora@werbung.test"]})", true, "1"},
        {"only not_accepts", R"({"not_accepts":["dora@werbung.test"]})", true, "0"},
        {"both absent", "{}", true, "0"},
        {"null arrays", R"({"accepts":null,"not_accepts":null})", true, "0"},
        {"no object", R"(["dora@werbung.test"])", false, "0"},
        {"no array", R"({"accepts":"dora@werbung.test"})", false, "0"},
        {"no text", R"({"accepts":["dora@werbung.test",7]})", false, "0"},
    };
    participant(9010, "dora@werbung.test", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets dora's flag and clears the sink, so each case starts from 0 with no messages left
        // from the one before.
        exec("UPDATE teilnehmer SET werbung = 0 WHERE tn_id = 9010");
        sink.clear();
        platform.setDocument(Route::Advertisement, c.document);
        EXPECT_EQ(CheckKadenzosAdvertisement(dm), c.ok);
        EXPECT_EQ(werbung(9010), c.werbung);
        if (!c.ok) {
            ASSERT_EQ(sink.messages().size(), 1u);
            EXPECT_TRUE(sink.messages()[0].text.starts_with(
                "Tf_emailHandler.CheckKadenzosAdvertisement the advertisement document"))
                << sink.messages()[0].text;
            // The malformed-document message must close itself after 5000 ms.
            EXPECT_EQ(sink.messages()[0].closeMs, 5000);
        }
    }
}

TEST_F(PlatformExchangeTest, AFailingPlatformIsAWarning) {
    // A server error is reported as one Warning, not an Error, and the function returns false.
    platform.setAnswer(Route::Advertisement, FakePlatform::Answer::ServerError);
    EXPECT_FALSE(CheckKadenzosAdvertisement(dm));
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].type, DlgType::Warning);
}

TEST_F(PlatformExchangeTest, TwelveThousandAddressesInThreeBatches) {
    std::vector<std::string> emails;
    for (int i = 0; i < 12000; ++i) {
        emails.push_back("gast" + std::to_string(i) + "@werbung.test");
    }
    // Indexes 0, 7000 and 11999 fall in the first, second and third batch of 5000 (0–4999,
    // 5000–9999, 10000–11999). 9022 already has 1 and must keep it.
    participant(9020, emails[0], 0);
    participant(9021, emails[7000], 0);
    participant(9022, emails[11999], 1);

    // Returns the size of each batch: 12000 addresses give 5000, 5000 and 2000.
    const auto batches = UpdateAdvertisementFlags(dm, emails, 1, kAdvertisementFlagSql);

    EXPECT_EQ(batches, (std::vector<std::size_t>{5000, 5000, 2000}));
    EXPECT_EQ(werbung(9020), "1");
    EXPECT_EQ(werbung(9021), "1");
    EXPECT_EQ(werbung(9022), "1");
}

// A failure in the third batch takes back that batch only.
TEST_F(PlatformExchangeTest, AFailingBatchLeavesTheCommittedOnes) {
    std::vector<std::string> emails;
    for (int i = 0; i < 12000; ++i) {
        emails.push_back("gast" + std::to_string(i) + "@werbung.test");
    }
    participant(9020, emails[0], 0);
    // 9021 (index 10500) and 9022 (index 11000) are both in the third batch, which starts at index
    // 10000; 9020 is in the first.
    participant(9021, emails[10500], 0);
    participant(9022, emails[11000], 0);
    exec("CREATE EXCEPTION e_werbung_refused 'refused'");
    // The trigger makes any update of 9022 fail, so the third batch fails after the first two have
    // already committed.
    exec(
        "CREATE TRIGGER teilnehmer_refuse FOR teilnehmer ACTIVE BEFORE UPDATE POSITION 5 AS "
        "BEGIN IF (NEW.tn_id = 9022) THEN EXCEPTION e_werbung_refused; END");

    EXPECT_THROW(UpdateAdvertisementFlags(dm, emails, 1, kAdvertisementFlagSql), std::exception);

    EXPECT_EQ(werbung(9020), "1");
    EXPECT_EQ(werbung(9021), "0") << "same batch as the failure";
    EXPECT_EQ(werbung(9022), "0");
}

TEST_F(PlatformExchangeTest, TheScheduledRunNeedsAPartnerExport) {
    participant(9030, "emil@werbung.test", 0);
    platform.setDocument(Route::Advertisement, R"({"accepts":["emil@werbung.test"]})");

    // Without the setting EcommerceKadenzosExportParticipant the scheduled run sends no request at
    // all; once it is "True", it sends exactly one request and the flag is set.
    FetchKadenzosAdvertisement(dm);
    EXPECT_TRUE(platform.requestsTo(Route::Advertisement).empty());
    EXPECT_EQ(werbung(9030), "0");

    shopSetting("EcommerceKadenzosExportParticipant", "True");
    FetchKadenzosAdvertisement(dm);
    EXPECT_EQ(platform.requestsTo(Route::Advertisement).size(), 1u);
    EXPECT_EQ(werbung(9030), "1");
}

}  // namespace
}  // namespace ov
