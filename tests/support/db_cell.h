#pragma once

#include <cstdint>
#include <string>

#include "core/db/connection.h"

namespace ov::test {

// One column of the row of `table` whose `key` is `id`, as text: "<null>" for NULL, "<no row>"
// when there is no such row. Read in a transaction of its own, so that on a second attachment
// it shows only what the code under test committed.
std::string Cell(db::Connection& conn, const std::string& table, const std::string& key,
                 std::int64_t id, const std::string& column);

}  // namespace ov::test
