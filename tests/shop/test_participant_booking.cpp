// ParticipantStorage::Booking: every write of one booking in one transaction, committed once,
// and nothing of a booking kept when one of its writes fails or it is not finished.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "booking/participant_storage.h"
#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "support/agent_fixture.h"
#include "support/db_cell.h"

namespace ov {
namespace {

using db::Date;

// `check` is a second attachment: it sees only committed rows.
struct BookingScopeTest : testing::Test, test::AgentFixture {
    void SetUp() override { ASSERT_TRUE(dm.ConnectDB("ski")) << dm.lastConnectError(); }

    // Reads one teilnehmer cell through `check` as text; NULL comes back as "<null>".
    std::string tn(std::int32_t id, const std::string& column) {
        return test::Cell(*check, "teilnehmer", "tn_id", id, column);
    }
    // Counts participants with that last name as `check` sees them, so only committed rows.
    std::int64_t named(const std::string& last) {
        return count("teilnehmer", "nname = '" + last + "'");
    }
    // Counts meeting points by name, again only as committed.
    std::int64_t places(const std::string& name) {
        return count("treffpunkt", "name = '" + name + "'");
    }
};

// Clear() first, so nothing else is set: no address, and no birthday unless one is given.
TCustomer Person(const std::string& last, const std::string& first,
                 std::optional<Date> birthday = std::nullopt) {
    TCustomer c;
    c.Clear();
    c.SetLastName(last);
    c.SetFirstName(first);
    c.SetBirthday(birthday);
    return c;
}

// ProcessSlName splits the name: "Ida Neu" becomes first name Ida and last name Neu, as the
// skilehrer count checks.
TPlatformInstructor Instructor(const std::string& name) {
    TPlatformInstructor i;
    ProcessSlName(i, name);
    return i;
}

// Opening a Booking puts every write of the storage into one transaction until Commit. Lookups
// inside it find rows written earlier in the same booking, while `check` sees none of them until
// the commit.
TEST_F(BookingScopeTest, ABookingIsCommittedOnceAndSeesWhatItWrote) {
    ParticipantStorage storage(dm);
    const auto firms = count("firma");
    ParticipantStorage::Booking booking(storage);
    const std::int32_t group = storage.NewGroupId();
    // Without birthday or address: found again only as the person created a moment ago.
    const std::int32_t customer = storage.SaveInGroup(Person("Einmal", "Erna"), group, 0);
    ASSERT_GT(customer, 0);
    EXPECT_EQ(storage.SaveInGroup(Person("Einmal", "Erna"), group, customer), customer)
        << "the customer who is also a participant is one person";
    const std::int32_t child =
        storage.SaveInGroup(Person("Einmal", "Emil", Date{2016, 4, 5}), group, customer);
    ASSERT_GT(child, 0);
    // After the commit, fam_id is checked only for being set.
    storage.AssignFamilyId(customer);
    const std::int32_t place = storage.GetMeetingPointId("Neue Mittelstation");
    EXPECT_EQ(storage.GetMeetingPointId("Neue Mittelstation"), place);
    const std::int32_t instructor = storage.SaveInstructor(Instructor("Ida Neu"));
    EXPECT_EQ(storage.SaveInstructor(Instructor("Ida Neu")), instructor);
    TCustomer withFirm = Person("Einmal", "Emil", Date{2016, 4, 5});
    withFirm.SetCustomerOrganisationName("Neue Firma GmbH");
    const std::int32_t firm = storage.ResolveOrganisation(withFirm);
    // Two calls with the same organisation name add one firma row, as the count after the commit
    // shows.
    EXPECT_EQ(storage.ResolveOrganisation(withFirm), firm);

    EXPECT_EQ(named("Einmal"), 0) << "nothing is visible before the commit";
    EXPECT_EQ(places("Neue Mittelstation"), 0);

    // Commit takes the booking's code and returns true when every write was stored.
    ASSERT_TRUE(booking.Commit("B-1"));
    EXPECT_EQ(named("Einmal"), 2);
    EXPECT_EQ(tn(customer, "gruppen_id"), std::to_string(group));
    EXPECT_EQ(tn(child, "gruppen_id"), std::to_string(group));
    EXPECT_EQ(tn(child, "haupt_tn_id"), std::to_string(customer));
    EXPECT_NE(tn(customer, "fam_id"), "<null>");
    EXPECT_EQ(places("Neue Mittelstation"), 1);
    EXPECT_EQ(count("skilehrer", "nname = 'Neu' AND vname = 'Ida'"), 1);
    EXPECT_EQ(count("firma"), firms + 1);
    EXPECT_TRUE(storage.TakeFailures().empty());
}

struct FailureCase {
    const char* name;
    // Makes the person "Kaputt Karl" impossible to store; returns what undoes that.
    std::function<std::function<void()>(BookingScopeTest&)> prepare;
    const char* message;  // part of the kept failure
};

TEST_F(BookingScopeTest, ABookingWithAFailedWriteKeepsNothingAndSaysWhich) {
    // A second connection for the holding transaction. It is created before the cases so the
    // lambda can capture it by reference and it outlives them.
    std::unique_ptr<db::Connection> holder = dm.CreateDefaultConnection();
    const std::vector<FailureCase> cases = {
        {"a trigger refuses the participant",
         [](BookingScopeTest& t) {
             t.exec("CREATE EXCEPTION karl_refused 'participant refused'");
             t.exec(
                 "CREATE TRIGGER teilnehmer_refuse_karl FOR teilnehmer ACTIVE BEFORE INSERT AS "
                 "BEGIN IF (NEW.vname = 'Karl') THEN EXCEPTION karl_refused; END");
             return [&t] {
                 t.exec("DROP TRIGGER teilnehmer_refuse_karl");
                 t.exec("DROP EXCEPTION karl_refused");
             };
         },
         "participant refused"},
        {"another transaction holds the participant's row",
         [&holder](BookingScopeTest& t) {
             t.exec(
                 "INSERT INTO teilnehmer (nname, vname, gebdat) "
                 "VALUES ('Kaputt', 'Karl', '1970-01-01')");
             // A shared_ptr so the undo closure can own the transaction: std::function needs a
             // copyable callable. The uncommitted update keeps the inserted row locked, so storing
             // the same person again matches that row and runs into the lock.
             auto tx = std::make_shared<db::Transaction>(*holder);
             db::Query(*tx, "UPDATE teilnehmer SET ort = 'Zams' WHERE vname = 'Karl'").execute();
             return [&t, tx] {
                 tx->rollback();
                 t.exec("DELETE FROM teilnehmer WHERE vname = 'Karl'");
             };
         },
         "conflict"},
    };
    // In each case one person and a meeting point are written, the prepared person fails, and the
    // next save returns 0 without writing. Commit then reports false, and none of the booking's
    // writes reaches `check`.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<void()> undo = c.prepare(*this);
        // Prepared only now and gone before the undo: a trigger is not dropped under it.
        auto storage = std::make_unique<ParticipantStorage>(dm);
        {
            ParticipantStorage::Booking booking(*storage);
            const std::int32_t group = storage->NewGroupId();
            const std::int32_t customer =
                storage->SaveInGroup(Person("Halb", "Hanna", Date{1981, 2, 3}), group, 0);
            EXPECT_GT(customer, 0);
            EXPECT_GT(storage->GetMeetingPointId("Halber Treffpunkt"), 0);
            EXPECT_EQ(
                storage->SaveInGroup(Person("Kaputt", "Karl", Date{1970, 1, 1}), group, customer),
                0);
            EXPECT_EQ(
                storage->SaveInGroup(Person("Halb", "Hugo", Date{2012, 1, 1}), group, customer), 0)
                << "a failed booking writes nothing more";
            EXPECT_FALSE(booking.Commit("R-9"));
        }
        EXPECT_EQ(named("Halb"), 0) << "no half booking";
        EXPECT_EQ(places("Halber Treffpunkt"), 0);
        // There is one failure for the booking, carrying its code R-9 and the cause, although two
        // saves returned 0.
        const auto failures = storage->TakeFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find("R-9"), std::string::npos) << failures[0];
        EXPECT_NE(failures[0].find(c.message), std::string::npos) << failures[0];
        EXPECT_TRUE(sink.messages().empty()) << "the task shows the failure, not the storage";

        // The next booking on the same storage is stored as usual.
        {
            ParticipantStorage::Booking next(*storage);
            // Group 0 inside a booking is a plain save, committed with R-10.
            const std::int32_t id = storage->SaveInGroup(Person("Ganz", "Gerd"), 0, 0);
            ASSERT_TRUE(next.Commit("R-10"));
            EXPECT_EQ(tn(id, "vname"), "Gerd");
        }
        storage.reset();
        undo();
        // Removes the R-10 person so the next case starts from the same rows.
        exec("DELETE FROM teilnehmer WHERE nname = 'Ganz'");
    }
}

// Leaving the scope without Commit rolls the booking back and records no failure.
TEST_F(BookingScopeTest, ABookingLeftUnfinishedIsRolledBack) {
    ParticipantStorage storage(dm);
    {
        ParticipantStorage::Booking booking(storage);
        EXPECT_GT(storage.SaveInGroup(Person("Abbruch", "Anton"), storage.NewGroupId(), 0), 0);
        EXPECT_GT(storage.GetMeetingPointId("Abgebrochener Treffpunkt"), 0);
        // Left without Commit, as when converting the booking throws.
    }
    EXPECT_EQ(named("Abbruch"), 0);
    EXPECT_EQ(places("Abgebrochener Treffpunkt"), 0);
    EXPECT_TRUE(storage.TakeFailures().empty());

    // Outside a booking each write is committed at once again.
    const std::int32_t id = storage.Save(Person("Danach", "Dora"));
    EXPECT_EQ(tn(id, "vname"), "Dora");
    EXPECT_EQ(storage.GetMeetingPointId("Danach-Platz"), storage.GetMeetingPointId("Danach-Platz"));
    EXPECT_EQ(places("Danach-Platz"), 1);
}

}  // namespace
}  // namespace ov
