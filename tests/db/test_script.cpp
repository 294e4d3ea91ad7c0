/*
 * Tests the statement splitter and runner of Script on the DbTest connection. It checks splitting
 * around strings, comments, quoted identifiers and SET TERM, that statements run in order, and
 * that errors carry their line number and either stop the run or go to a handler.
 */
#include "core/db/script.h"
#include "db_fixture.h"

using namespace ov::db;

TEST_F(DbTest, ScriptRunsStatementsInOrderWithTermAndStrings) {
    Script s(*conn);
    s.setSql(R"(
        -- semicolons inside strings and comments are text; ';' here too
        INSERT INTO t (id, vc) VALUES (1, ';');
        INSERT INTO t (id, vc) VALUES (2, 'a''b'); /* ; */
        SET AUTODDL ON;
        CREATE TABLE u ("semi;colon" INTEGER);
        INSERT INTO u ("semi;colon") VALUES (5);
        SET TERM ^ ;
        CREATE PROCEDURE p_add (a INTEGER) RETURNS (b INTEGER) AS
        BEGIN
            b = :a + 1;
            SUSPEND;
        END^
        SET TERM ; ^
        COMMIT WORK;
        UPDATE t SET n2 = (SELECT b FROM p_add(1)) WHERE id = 1
    )");
    // The two SET TERM lines only change the terminator and are not counted, which leaves eight
    // statements; seven of them count as executed.
    ASSERT_EQ(s.statements().size(), 8u);
    s.execute();
    EXPECT_EQ(s.executedCount(), 7u);
    EXPECT_EQ(SelectValue<std::string>(*conn, "SELECT vc FROM t WHERE id = 1", ""), ";");
    EXPECT_EQ(SelectValue<std::string>(*conn, "SELECT vc FROM t WHERE id = 2", ""), "a'b");
    EXPECT_EQ(SelectValue<int>(*conn, "SELECT \"semi;colon\" FROM u", 0), 5);
    EXPECT_EQ(SelectValue<int>(*conn, "SELECT n2 FROM t WHERE id = 1", 0), 2);
}

TEST_F(DbTest, ScriptErrorsNameTheLineAndKeepEarlierWork) {
    Script s(*conn);
    s.setSql(
        "INSERT INTO t (id) VALUES (1);\n\nINSERT INTO nowhere VALUES (2);\nINSERT INTO t (id) "
        "VALUES (3);");
    try {
        s.execute();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("line 3:", 0), 0u) << e.what();
    }
    EXPECT_EQ(count(), 1);

    RunSql(*conn, "DELETE FROM t");
    int seen = 0;
    s.setErrorHandler([&](const ScriptStatement& st, const Error&) {
        seen = st.line;
        return true;
    });
    s.execute();
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(s.failedCount(), 1u);
    EXPECT_EQ(count(), 2);
}
