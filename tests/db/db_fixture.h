#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/db/database.h"
#include "support/school_db.h"

// A fresh school database with an open connection (role SKI) and a scratch table
// `t` holding one column of each type the tasks use.
class DbTest : public testing::Test {
protected:
    void SetUp() override {
        conn = std::make_unique<ov::db::Connection>(db.params());
        ov::db::RunSql(*conn, R"(
            CREATE TABLE t (
                id      INTEGER NOT NULL PRIMARY KEY,
                si      SMALLINT,
                bi      BIGINT,
                n2      NUMERIC(9,2),
                n4      NUMERIC(18,4),
                n6      DECIMAL(18,6),
                dbl     DOUBLE PRECISION,
                ch      CHAR(5),
                vc      VARCHAR(3),
                vlong   VARCHAR(8000),
                d       DATE,
                tm      TIME,
                ts      TIMESTAMP,
                memo    BLOB SUB_TYPE TEXT
            ))");
    }

    int64_t count(const std::string& where = "") {
        return ov::db::SelectValue<int64_t>(*conn, "SELECT COUNT(*) FROM t " + where, -1);
    }

    ov::test::SchoolDb db;
    std::unique_ptr<ov::db::Connection> conn;
};
