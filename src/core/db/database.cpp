/*
 * Factory helpers that hand out a Connection, Query or Script owned by the caller, plus RunSql,
 * which runs one statement through a Query with its own transaction.
 */
#include "core/db/database.h"

namespace ov::db {

std::unique_ptr<Connection> NewConnection(const std::string& database, const std::string& user,
                                          const std::string& password, const std::string& role) {
    return std::make_unique<Connection>(ConnectParams{database, user, password, role});
}

std::unique_ptr<Query> NewQuery(Connection& connection) {
    return std::make_unique<Query>(connection);
}

std::unique_ptr<Script> NewScript(Connection& connection) {
    return std::make_unique<Script>(connection);
}

void RunSql(Connection& connection, std::string_view sql) {
    Query q(connection);
    q.setSql(sql);
    // If execute() throws, commit is skipped and q goes out of scope still holding its uncommitted
    // transaction.
    q.execute();
    q.transaction().commit();
}

}  // namespace ov::db
