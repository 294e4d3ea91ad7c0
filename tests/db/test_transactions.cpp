/*
 * Tests the lifetime and isolation rules of ov::db Transaction and Query on the DbTest fixture's
 * connection and its table t. A Query bound to a connection gets a transaction of its own, reached
 * through transaction(); one bound to a Transaction uses that one. The cases show a read-only
 * refusal, which committed and uncommitted rows each isolation sees, rollback on destruction,
 * cursors closed by commit, and objects that throw instead of working once their transaction or
 * connection is gone.
 */
#include "core/db/query.h"
#include "db_fixture.h"

using namespace ov::db;

TEST_F(DbTest, ReadOnlyTransactionRefusesWrites) {
    RunSql(*conn, "INSERT INTO t (id, vc) VALUES (1, 'a')");
    Query q(*conn, TxOptions{.readOnly = true});
    q.setSql("UPDATE t SET vc = 'b'");
    EXPECT_THROW(q.execute(), Error);
    q.transaction().rollback();
    EXPECT_EQ(SelectValue<std::string>(*conn, "SELECT vc FROM t", ""), "a");
}

TEST_F(DbTest, TwoTransactionsOnOneConnectionAreIsolated) {
    Transaction writer(*conn);
    // Unlike writer and reader, snapshot keeps the view from its first statement until it commits.
    Transaction snapshot(*conn, TxOptions{.isolation = Isolation::Snapshot});
    Transaction reader(*conn);
    Query countSnap(snapshot, "SELECT COUNT(*) FROM t");
    countSnap.open();  // the snapshot starts here, before the insert
    EXPECT_EQ(countSnap.field(0u).asInt(), 0);

    Query ins(writer, "INSERT INTO t (id) VALUES (1)");
    ins.execute();
    Query countRead(reader, "SELECT COUNT(*) FROM t");
    countRead.open();
    EXPECT_EQ(countRead.field(0u).asInt(), 0) << "uncommitted row visible";

    writer.commit();
    countRead.open();
    EXPECT_EQ(countRead.field(0u).asInt(), 1);
    countSnap.open();
    EXPECT_EQ(countSnap.field(0u).asInt(), 0) << "snapshot saw a later commit";
    snapshot.commit();
    countSnap.open();  // restarts the transaction: a new snapshot
    EXPECT_EQ(countSnap.field(0u).asInt(), 1);
}

TEST_F(DbTest, DestructorRollsBackAndCommitClosesCursors) {
    {
        Transaction tx(*conn);
        Query q(tx, "INSERT INTO t (id) VALUES (1)");
        q.execute();
    }
    // tx was destroyed without a commit, so its insert was rolled back.
    EXPECT_EQ(count(), 0);

    RunSql(*conn, "INSERT INTO t (id) SELECT 1 FROM rdb$database UNION SELECT 2 FROM rdb$database");
    Transaction tx(*conn);
    Query q(tx, "SELECT id FROM t ORDER BY id");
    q.open();
    ASSERT_FALSE(q.eof());
    tx.commit();
    EXPECT_TRUE(q.eof());  // the cursor died with its transaction
    EXPECT_FALSE(q.next());
    q.open();  // and the prepared statement is reused in a new transaction
    EXPECT_EQ(q.field(0u).asInt(), 1);
}

TEST_F(DbTest, DetachWithOpenWorkLeavesObjectsSafe) {
    Transaction tx(*conn);
    Query q(tx, "SELECT id FROM t");
    q.open();
    // Bound to the connection, ins runs in a transaction of its own, the second one that detach
    // rolls back.
    Query ins(*conn);
    ins.setSql("INSERT INTO t (id) VALUES (:id)");
    ins.set("id", 1);
    ins.execute();
    conn->detach();  // rolls both transactions back
    EXPECT_FALSE(conn->connected());
    EXPECT_FALSE(tx.active());
    EXPECT_THROW(q.open(), Error);

    conn->attach(db.params());
    EXPECT_EQ(count(), 0);
    ins.set("id", 2);
    ins.execute();  // prepares again on the new attachment
    ins.transaction().commit();
    EXPECT_EQ(count(), 1);
}

TEST_F(DbTest, ObjectsOutlivingTheirOwnersFailCleanly) {
    auto tx = std::make_unique<Transaction>(*conn);
    Query q(*tx, "SELECT 1 FROM rdb$database");
    q.open();
    // q now outlives its transaction, so the later open must throw.
    tx.reset();
    EXPECT_THROW(q.open(), Error);

    auto other = std::make_unique<Connection>(db.params());
    Transaction orphan(*other);
    orphan.start();
    // The connection goes first; orphan turns inactive and refuses to start again.
    other.reset();
    EXPECT_FALSE(orphan.active());
    EXPECT_THROW(orphan.start(), Error);
}
