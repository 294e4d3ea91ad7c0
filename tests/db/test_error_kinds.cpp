// What the engine's errors are taken for: a row another transaction holds, a second equal key,
// and neither.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/db/transaction.h"
#include "db_fixture.h"
#include "support/case_name.h"

namespace {

using ov::db::Error;
using ov::db::Query;
using ov::db::Transaction;
using ov::db::TxOptions;

// One parameter set per cause: the statement that must fail, and the result expected from each of
// the two classifiers on the thrown Error.
struct ErrorCase {
    std::string name;
    int lockWaitSeconds;  // of the failing statement's transaction
    std::string sql;      // run while row 1 is held, uncommitted, by another transaction
    bool lockConflict;
    bool uniqueViolation;

    // Lets gtest print the case's name in failure output instead of the struct's bytes.
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

struct ErrorKindTest : DbTest, testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorKindTest, TellsLockConflictsAndUniqueViolationsApart) {
    const ErrorCase& c = GetParam();
    ov::db::RunSql(*conn, "INSERT INTO t (id, vc) VALUES (1, 'a')");
    ov::db::RunSql(*conn, "INSERT INTO t (id, vc) VALUES (2, 'b')");
    // The unique index on vc makes a second 'b' a unique violation without involving the primary
    // key.
    ov::db::RunSql(*conn, "CREATE UNIQUE INDEX ux_t_vc ON t (vc)");
    // The exception and trigger give a refusal on si = 99 that is neither a lock conflict nor a
    // duplicate key.
    ov::db::RunSql(*conn, "CREATE EXCEPTION t_refused 'refused'");
    ov::db::RunSql(*conn,
                   "CREATE TRIGGER t_refuse FOR t ACTIVE BEFORE UPDATE AS "
                   "BEGIN IF (NEW.si = 99) THEN EXCEPTION t_refused; END");

    // A second attachment updates row 1 and leaves the change uncommitted, so any write to row 1
    // from conn meets a held row.
    ov::db::Connection other(db.params());
    Transaction holder(other);
    Query hold(holder, "UPDATE t SET si = 1 WHERE id = 1");
    hold.execute();

    // With lockTimeoutSeconds 0 the conflict is reported at once; with 1 the statement waits a
    // second and then times out. Both must still count as lock conflicts.
    Transaction tx(*conn, TxOptions{.lockTimeoutSeconds = c.lockWaitSeconds});
    Query q(tx, c.sql);
    try {
        q.execute();
        // Reached only if execute did not throw; every case must fail.
        FAIL() << "no error";
    } catch (const Error& e) {
        // The message and gds code are printed so a wrong classification shows which engine error
        // it was.
        EXPECT_EQ(e.isLockConflict(), c.lockConflict) << e.what() << " " << e.gdsCode();
        EXPECT_EQ(e.isUniqueViolation(), c.uniqueViolation) << e.what() << " " << e.gdsCode();
    }
}

// CaseName builds each instance's test name from the case.
INSTANTIATE_TEST_SUITE_P(
    Causes, ErrorKindTest,
    testing::Values(
        ErrorCase{"HeldRowNoWait", 0, "UPDATE t SET si = 2 WHERE id = 1", true, false},
        ErrorCase{"HeldRowWaitTimedOut", 1, "UPDATE t SET si = 2 WHERE id = 1", true, false},
        ErrorCase{"HeldRowDeleted", 0, "DELETE FROM t WHERE id = 1", true, false},
        ErrorCase{"PrimaryKey", 0, "INSERT INTO t (id) VALUES (2)", false, true},
        ErrorCase{"UniqueIndex", 0, "INSERT INTO t (id, vc) VALUES (3, 'b')", false, true},
        ErrorCase{"TriggerRefuses", 0, "UPDATE t SET si = 99 WHERE id = 2", false, false},
        ErrorCase{"Syntax", 0, "UPDATE t SET nosuchcolumn = 1", false, false}),
    ov::test::CaseName{});

}  // namespace
