#pragma once

#include <filesystem>
#include <string>

#include "core/db/connection.h"
#include "support/temp_dir.h"

namespace ov {
class Tdm_data;
}

namespace ov::test {

// Where the database tests run: embedded files (the default) or a Firebird server on
// 127.0.0.1 named by OV_TEST_FB_SERVER ("localhost/PORT"), OV_TEST_FB_PASSWORD and
// OV_TEST_FB_DBDIR (as scripts/fbserver writes them).
struct DbTarget {
    bool server = false;
    std::string serverPrefix;  // "localhost/PORT:"
    std::string user = "SYSDBA";
    std::string password;
    std::filesystem::path folder;  // where database files go

    static const DbTarget& current();
    // Chooses server mode; false when no server is configured.
    static bool useServer();
};

// A fresh copy of the school database (schema and demo data) for one test. The school
// database is built from the scripts once per test binary and copied per test.
class SchoolDb {
public:
    SchoolDb();
    ~SchoolDb();
    SchoolDb(const SchoolDb&) = delete;
    SchoolDb& operator=(const SchoolDb&) = delete;

    // Connection parameters with the given role (default "ski").
    db::ConnectParams params(const std::string& role = "SKI") const;
    const std::string& database() const { return database_; }
    const std::filesystem::path& file() const { return file_; }
    // Points a data module's database settings (dbFile, user, password) at this database.
    void configure(Tdm_data& dm) const;

private:
    std::filesystem::path file_;
    std::string database_;
};

}  // namespace ov::test
