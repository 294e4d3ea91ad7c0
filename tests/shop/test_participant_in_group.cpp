// ParticipantStorage::SaveInGroup: a person and its booking group written together, and the
// step-by-step way when the group cannot be set.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "booking/participant_storage.h"
#include "core/datamod.h"
#include "core/db/database.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"
#include "support/db_cell.h"
#include "support/school_db.h"

namespace ov {
namespace {

using db::Date;

// `check` is a second attachment: it sees only committed rows.
struct SaveInGroupTest : testing::Test, test::AgentFixture {
    // Connects the main connection; if that fails, lastConnectError is shown with the failure.
    void SetUp() override { ASSERT_TRUE(dm.ConnectDB("ski")) << dm.lastConnectError(); }

    std::string tn(std::int32_t id, const std::string& column) {
        return test::Cell(*check, "teilnehmer", "tn_id", id, column);
    }
    // Counts committed participants with that last name through `check`; gives -1 if the query
    // yields no value.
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

// Passing main 0 leaves haupt_tn_id NULL. The child is stored after the main person, so it gets a
// higher id and the main person's id as haupt_tn_id.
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
    // The same name and birthday find the child's row again, which takes the new city and group.
    // There are still two rows with that last name.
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

// The trigger fires only on an UPDATE that sets gruppen_id to 424242, so the insert passes but
// setting the group fails. The joint attempt is undone, the person is stored alone without a
// group, and the cause is kept as a failure for the task to show.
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
    EXPECT_TRUE(sink.messages().empty()) << "the task shows the failure, not the storage";
    const auto failures = storage.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("group refused"), std::string::npos) << failures[0];
    EXPECT_TRUE(storage.TakeFailures().empty()) << "each failure is handed over once";
}

// ---- a matched person whose row cannot be updated ----

enum class Obstacle {
    HeldRow,        // another transaction updated the row and has not committed
    RefusedUpdate,  // a trigger of the school's database refuses the update
};

// One way the second save of a person already stored can be blocked; `logged` is the text expected
// in errorlog.txt.
struct BlockedCase {
    std::string name;
    Obstacle obstacle;
    bool inGroup;  // SaveInGroup with a new group, else without one (a plain Save)
    std::string logged;

    // Lets gtest print a case by its name.
    friend void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }
};

struct BlockedPersonTest : SaveInGroupTest, testing::WithParamInterface<BlockedCase> {};

// The person is stored first with Ischgl as city. Then either a separate transaction holds the row
// with an uncommitted update, or a trigger refuses any update of a row with that last name. Saving
// the person again must give 0 and leave the one row unchanged.
TEST_P(BlockedPersonTest, GivesZeroAndNeverASecondPerson) {
    const BlockedCase& c = GetParam();
    ParticipantStorage storage(dm);
    const TCustomer person = Person("Gesperrt", "Greta", Date{1975, 7, 7}, "Ischgl");
    const std::int32_t id = storage.SaveInGroup(person, storage.NewGroupId(), 0);
    ASSERT_GT(id, 0);

    // A connection of its own, so the held transaction is separate from the storage's.
    db::Connection locker(db.params());
    db::Transaction held(locker);
    if (c.obstacle == Obstacle::HeldRow) {
        db::Query hold(held, "UPDATE teilnehmer SET ort = 'Galtür' WHERE tn_id = :id");
        hold.set("id", id);
        hold.execute();
        ASSERT_EQ(hold.rowsAffected(), 1);
    } else {
        exec("CREATE EXCEPTION person_refused 'person refused by the school'");
        exec(
            "CREATE TRIGGER teilnehmer_refuse FOR teilnehmer ACTIVE BEFORE UPDATE AS "
            "BEGIN IF (OLD.nname = 'Gesperrt') THEN EXCEPTION person_refused; END");
    }

    // Group 0 makes the second save a plain Save.
    const std::int32_t group = c.inGroup ? storage.NewGroupId() : 0;
    EXPECT_EQ(storage.SaveInGroup(person, group, 0), 0);
    // Rolled back before the checks: the Galtür update is dropped and the lock is released.
    held.rollback();

    EXPECT_EQ(named("Gesperrt"), 1) << "no second person";
    EXPECT_EQ(tn(id, "ort"), "Ischgl") << "the stored person is left as it was";
    const std::string errors = test::readFile(dir.path() / "errorlog.txt");
    EXPECT_NE(errors.find(c.logged), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, BlockedPersonTest,
    testing::Values(BlockedCase{"HeldRowInGroup", Obstacle::HeldRow, true,
                                "SaveParticipant: the row is held by another transaction"},
                    BlockedCase{"HeldRowAlone", Obstacle::HeldRow, false,
                                "SaveParticipant: the row is held by another transaction"},
                    BlockedCase{"RefusedInGroup", Obstacle::RefusedUpdate, true,
                                "person refused by the school"},
                    BlockedCase{"RefusedAlone", Obstacle::RefusedUpdate, false,
                                "person refused by the school"}),
    test::CaseName{});

// The engine's own view of the update: the lock wait of the transaction it runs in.
TEST_F(SaveInGroupTest, APersonsUpdateWaitsOnlyAFewSecondsForAHeldRow) {
    // The trigger writes the lock timeout of the transaction doing the update into unterkunft, so
    // the test reads what the storage's update waited with. Both the group path and the no-group
    // path must use 1 to 5 seconds.
    exec(
        "CREATE TRIGGER teilnehmer_lock_wait FOR teilnehmer ACTIVE BEFORE UPDATE AS "
        "BEGIN NEW.unterkunft = RDB$GET_CONTEXT('SYSTEM', 'LOCK_TIMEOUT'); END");
    ParticipantStorage storage(dm);
    const TCustomer person = Person("Warte", "Wilma", Date{1990, 2, 3});
    const std::int32_t id = storage.SaveInGroup(person, storage.NewGroupId(), 0);
    ASSERT_GT(id, 0);
    for (const std::int32_t group : {storage.NewGroupId(), 0}) {
        exec("UPDATE teilnehmer SET unterkunft = NULL WHERE tn_id = " + std::to_string(id));
        // The same person is found and updated, not stored again, so the storage's own update
        // fires the trigger.
        ASSERT_EQ(storage.SaveInGroup(person, group, 0), id);
        const int wait = std::stoi(tn(id, "unterkunft"));
        EXPECT_GE(wait, 1) << "group " << group;
        EXPECT_LE(wait, 5) << "group " << group;
    }
}

// A match whose row was deleted after the lookup: the update touches no row, and the person
// is stored anew rather than lost.
TEST_F(SaveInGroupTest, AMatchDeletedSinceTheLookupIsInsertedAgain) {
    ParticipantStorage storage(dm);
    const TCustomer person = Person("Weg", "Walter", Date{1960, 9, 9});
    for (const bool inGroup : {true, false}) {
        const std::int32_t gone = storage.SaveInGroup(person, storage.NewGroupId(), 0);
        ASSERT_GT(gone, 0);
        // Deleted outside the storage through exec, after the id was handed out.
        exec("DELETE FROM teilnehmer WHERE tn_id = " + std::to_string(gone));
        const std::int32_t group = inGroup ? storage.NewGroupId() : 0;
        const std::int32_t id = storage.SaveMatch(person, gone, group, 0);
        ASSERT_GT(id, 0) << "in group: " << inGroup;
        EXPECT_NE(id, gone);
        EXPECT_EQ(named("Weg"), 1);
        EXPECT_EQ(tn(id, "gruppen_id"), inGroup ? std::to_string(group) : "<null>");
        // Removed so the next round's SaveInGroup stores the person anew instead of matching this
        // row.
        exec("DELETE FROM teilnehmer WHERE tn_id = " + std::to_string(id));
    }
    EXPECT_TRUE(sink.messages().empty());
}

}  // namespace
}  // namespace ov
