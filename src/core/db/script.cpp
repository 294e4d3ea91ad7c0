/*
 * Runs a script one statement at a time on the Script's own transaction, reusing one Query.
 * splitScript produces the statements. classify reads each statement's first two words: COMMIT and
 * ROLLBACK [WORK] become transaction calls, isql-only SET commands are skipped, and everything
 * else goes to the engine. setSql and execute both reset the executed and failed counts.
 */
#include "core/db/script.h"

#include <array>
#include <cctype>

#include "core/db/query.h"

namespace ov::db {
namespace {

enum class Kind { Sql, Commit, Rollback, ClientOnly };

// Words are split on white space only, not on comments, and at most two are read. "SET SQL DIALECT
// 3" gives SET, SQL and is skipped, while a bare "SET" or "SET TRANSACTION" goes to the engine.
Kind classify(std::string_view sql) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < sql.size() && words.size() < 2) {
        while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])) != 0) {
            ++i;
        }
        const std::size_t start = i;
        while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])) == 0) {
            ++i;
        }
        if (i > start) {
            words.push_back(upperAscii(sql.substr(start, i - start)));
        }
    }
    // A blank statement is skipped and does not count as executed.
    if (words.empty()) {
        return Kind::ClientOnly;
    }
    if (words[0] == "COMMIT" && (words.size() == 1 || words[1] == "WORK")) {
        return Kind::Commit;
    }
    if (words[0] == "ROLLBACK" && (words.size() == 1 || words[1] == "WORK")) {
        return Kind::Rollback;
    }
    if (words[0] == "SET" && words.size() == 2) {
        static constexpr std::array<std::string_view, 14> kClientOnly = {
            "AUTODDL", "NAMES", "SQL",   "ECHO",  "LIST",        "BAIL",     "HEADING",
            "STATS",   "PLAN",  "COUNT", "WIDTH", "BLOBDISPLAY", "WARNINGS", "TIME"};
        for (auto w : kClientOnly) {
            if (words[1] == w) {
                return Kind::ClientOnly;
            }
        }
    }
    return Kind::Sql;
}

}  // namespace

Script::Script(Connection& connection, TxOptions options) : transaction_(connection, options) {}

void Script::setSql(std::string_view script) {
    statements_ = splitScript(script);
    executed_ = 0;
    failed_ = 0;
}

void Script::execute() {
    executed_ = 0;
    failed_ = 0;
    Query query(transaction_);
    for (const auto& stmt : statements_) {
        try {
            switch (classify(stmt.sql)) {
                case Kind::ClientOnly:
                    continue;
                case Kind::Commit:
                    transaction_.commit();
                    break;
                case Kind::Rollback:
                    transaction_.rollback();
                    break;
                case Kind::Sql:
                    query.setSql(stmt.sql);
                    query.execute();
                    query.close();
                    // A later failure rolls back only that statement, since every earlier one is
                    // already committed.
                    transaction_.commit();
                    break;
            }
            ++executed_;
        } catch (const Error& e) {
            // The rollback cannot throw, so the failed statement's work is gone before the handler
            // is asked.
            transaction_.rollback();
            ++failed_;
            const Error located("line " + std::to_string(stmt.line) + ": " + e.what(), e.gdsCode(),
                                e.sqlState());
            // Without a handler every failure stops the script. failed_ has already been counted
            // when the located error is thrown.
            if (!onError_ || !onError_(stmt, located)) {
                throw located;
            }
        }
    }
}

}  // namespace ov::db
