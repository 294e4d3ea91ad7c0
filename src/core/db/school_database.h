#pragma once

#include <string>

#include "core/db/connection.h"

namespace ov::db {

// Creates the school database from the scripts compiled into the program (db/schema, and
// db/demo when `withDemoData`). Refuses to overwrite an existing file. On a failed script the
// half-made file is removed again, so a retry starts clean.
void CreateSchoolDatabase(const ConnectParams& params, bool withDemoData);

}  // namespace ov::db
