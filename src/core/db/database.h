#pragma once

// The small functions every task uses to reach the school database.

#include <memory>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/db/script.h"

namespace ov::db {

// A new open connection owned by the caller; the open's error reaches the caller.
std::unique_ptr<Connection> NewConnection(const std::string& database, const std::string& user,
                                          const std::string& password, const std::string& role);

// A new query with a transaction of its own on `connection`.
std::unique_ptr<Query> NewQuery(Connection& connection);
std::unique_ptr<Script> NewScript(Connection& connection);

// Runs one statement in a transaction of its own and commits; rolls back and rethrows on error.
void RunSql(Connection& connection, std::string_view sql);

// First column of the first row, or `defaultValue` when there is no row or it is NULL;
// rolls back and rethrows on error.
template <class T>
T SelectValue(Connection& connection, std::string_view sql, T defaultValue) {
    Query q(connection);
    q.setSql(sql);
    q.open();
    if (!q.eof() && q.fieldCount() > 0) {
        defaultValue = q.field(0u).valueOr(defaultValue);
    }
    q.transaction().commit();
    return defaultValue;
}

inline std::string SelectValue(Connection& connection, std::string_view sql,
                               const char* defaultValue) {
    return SelectValue<std::string>(connection, sql, std::string(defaultValue));
}

}  // namespace ov::db
