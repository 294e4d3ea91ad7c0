// A stop request cancels what a connection waits for in the engine: a lock held by another
// transaction (waited for without end) or a long statement. The statement fails with the
// engine's cancel, its transaction rolls back cleanly, and nothing of it remains.

#include <ibase.h>

#include <thread>

#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/stop.h"
#include "db_fixture.h"

using namespace ov::db;

TEST_F(DbTest, AStopRequestCancelsALockWaitAndALongStatement) {
    RunSql(*conn, "INSERT INTO t (id, vc) VALUES (1, 'a')");
    Transaction holder(*conn);
    Query hold(holder, "UPDATE t SET vc = 'h' WHERE id = 1");
    hold.execute();  // holds the row's lock until the end of the test

    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"lock wait", "UPDATE t SET vc = 'w' WHERE id = 1"},
        {"long statement",
         "INSERT INTO t (id) SELECT 100 FROM rdb$types a, rdb$types b, rdb$types c, "
         "rdb$types d WHERE a.rdb$type + b.rdb$type + c.rdb$type + d.rdb$type < 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ov::StopSource stop;
        Connection waiter(db.params());
        waiter.setStopToken(stop.get_token());
        Transaction tx(waiter, TxOptions{.lockTimeoutSeconds = -1});
        Query q(tx, c.sql);
        // Early or late, the cancel reaches the statement: one raised before it starts
        // cancels the attachment's next call.
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.request_stop();
        });
        try {
            q.execute();
            ADD_FAILURE() << "the statement was not cancelled";
        } catch (const Error& e) {
            EXPECT_EQ(e.gdsCode(), isc_cancelled) << e.what();
        }
        stopper.join();
        EXPECT_NO_THROW(tx.rollback());
    }
    holder.rollback();
    EXPECT_EQ(SelectValue<std::string>(*conn, "SELECT vc FROM t WHERE id = 1", ""), "a");
    EXPECT_EQ(count(), 1);
}
