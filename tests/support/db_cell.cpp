/*
 * Reads one column of one keyed row as text, with the key value bound as :id.
 */
#include "support/db_cell.h"

#include "core/db/query.h"
#include "core/db/transaction.h"

namespace ov::test {

std::string Cell(db::Connection& conn, const std::string& table, const std::string& key,
                 std::int64_t id, const std::string& column) {
    db::Query q(conn);
    q.setSql("SELECT " + column + " FROM " + table + " WHERE " + key + " = :id");
    q.set("id", id);
    q.open();
    std::string result = q.eof()                ? "<no row>"
                         : q.field(0u).isNull() ? "<null>"
                                                : q.field(0u).asString();
    // Commits even for a read, so the transaction the query opened does not outlive the call.
    q.transaction().commit();
    return result;
}

}  // namespace ov::test
