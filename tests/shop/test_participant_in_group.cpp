// ParticipantStorage::SaveInGroup: a person and its booking group written together, and the
// step-by-step way when the group cannot be set.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "shop/participant_storage.h"
#include "support/agent_fixture.h"
#include "support/school_db.h"

namespace ov {
namespace {

using db::Date;

// `check` is a second attachment: it sees only committed rows.
struct SaveInGroupTest : testing::Test, test::AgentFixture {
    void SetUp() override { ASSERT_TRUE(dm.ConnectDB("ski")) << dm.lastConnectError(); }

    std::string tn(std::int32_t id, const std::string& column) {
        return db::SelectValue(
            *check,
            "SELECT COALESCE(CAST(" + column +
                " AS VARCHAR(20)), '<null>') FROM teilnehmer WHERE tn_id = " + std::to_string(id),
            "<no row>");
    }
    std::int64_t named(const std::string& last) {
        return db::SelectValue<std::int64_t>(
            *check, "SELECT COUNT(*) FROM teilnehmer WHERE nname = '" + last + "'", -1);
    }
};

TCustomer Person(const std::string& last, const std::string& first, std::optional<Date> birthday,
                 const std::string& city = {}) {
    TCustomer c;
    c.Clear();
    c.SetLastName(last);
    c.SetFirstName(first);
    c.SetBirthday(birthday);
    c.SetCity(city);
    return c;
}

TEST_F(SaveInGroupTest, StoresOrUpdatesThePersonWithItsGroupCommitted) {
    ParticipantStorage storage(dm);
    const std::int32_t group = storage.NewGroupId();
    const std::int32_t main =
        storage.SaveInGroup(Person("Gruppe", "Gerda", Date{1980, 5, 1}), group, 0);
    const std::int32_t child =
        storage.SaveInGroup(Person("Gruppe", "Gustav", Date{2015, 6, 2}), group, main);
    ASSERT_GT(main, 0);
    ASSERT_GT(child, main);
    EXPECT_EQ(tn(main, "gruppen_id"), std::to_string(group));
    EXPECT_EQ(tn(main, "haupt_tn_id"), "<null>");
    EXPECT_EQ(tn(child, "gruppen_id"), std::to_string(group));
    EXPECT_EQ(tn(child, "haupt_tn_id"), std::to_string(main));

    // The next booking of the same child: the row is found again, updated and regrouped.
    const std::int32_t next = storage.NewGroupId();
    EXPECT_EQ(storage.SaveInGroup(Person("Gruppe", "Gustav", Date{2015, 6, 2}, "Lech"), next, 0),
              child);
    EXPECT_EQ(named("Gruppe"), 2);
    EXPECT_EQ(tn(child, "gruppen_id"), std::to_string(next));
    EXPECT_EQ(tn(child, "haupt_tn_id"), std::to_string(main)) << "0 keeps the main person";
    EXPECT_EQ(tn(child, "ort"), "Lech");

    // Without a group it is a plain Save.
    const std::int32_t alone =
        storage.SaveInGroup(Person("Allein", "Anna", Date{1990, 1, 1}), 0, 0);
    EXPECT_GT(alone, 0);
    EXPECT_EQ(tn(alone, "gruppen_id"), "<null>");
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(SaveInGroupTest, AGroupThatCannotBeSetCostsAWarningNotThePerson) {
    exec("CREATE EXCEPTION no_such_group 'group refused'");
    exec(
        "CREATE TRIGGER teilnehmer_refuse_group FOR teilnehmer ACTIVE BEFORE UPDATE AS "
        "BEGIN IF (NEW.gruppen_id = 424242) THEN EXCEPTION no_such_group; END");
    ParticipantStorage storage(dm);
    const std::int32_t id =
        storage.SaveInGroup(Person("Abgelehnt", "Alma", Date{1985, 3, 4}), 424242, 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(named("Abgelehnt"), 1) << "the first, joint attempt left nothing behind";
    EXPECT_EQ(tn(id, "gruppen_id"), "<null>");
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_NE(sink.messages()[0].text.find("group refused"), std::string::npos)
        << sink.messages()[0].text;
}

}  // namespace
}  // namespace ov
