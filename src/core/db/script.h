#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/sql_parse.h"
#include "core/db/transaction.h"

namespace ov::db {

// Runs a text of several statements in file order ("maintenance.sql", the school database
// scripts). Each statement is committed when it succeeds, so DDL is in place before the DML
// after it; COMMIT and ROLLBACK statements are accepted, and isql-only SET commands
// (AUTODDL, NAMES, SQL DIALECT, ECHO, ...) are skipped.
class Script {
public:
    // Decides what happens after a failed statement: true goes on with the next one,
    // false stops the script by rethrowing the error.
    using ErrorHandler = std::function<bool(const ScriptStatement&, const Error&)>;

    explicit Script(Connection& connection, TxOptions options = {});

    void setSql(std::string_view script);
    const std::vector<ScriptStatement>& statements() const { return statements_; }
    void setErrorHandler(ErrorHandler handler) { onError_ = std::move(handler); }

    // Throws Error naming the statement's line unless the error handler lets it go on.
    void execute();
    std::size_t executedCount() const { return executed_; }
    std::size_t failedCount() const { return failed_; }

    Transaction& transaction() { return transaction_; }

private:
    Transaction transaction_;
    std::vector<ScriptStatement> statements_;
    ErrorHandler onError_;
    std::size_t executed_ = 0;
    std::size_t failed_ = 0;
};

}  // namespace ov::db
