/*
 * Builds a new school database. It creates the empty database, connects without a role, then runs
 * the embedded scripts whose names start with "schema/", followed by those under "demo/" when demo
 * data is wanted, each in its own Script. A failure after creation removes a local database file
 * before the error is rethrown.
 */
#include "core/db/school_database.h"

#include <filesystem>

#include "core/db/script.h"
#include "core/embedded_text.h"

namespace ov::db {

void CreateSchoolDatabase(const ConnectParams& params, bool withDemoData) {
    const bool local = !isRemoteDatabase(params.database);
    if (local && std::filesystem::exists(params.database)) {
        throw Error("database file '" + params.database + "' already exists; not overwritten");
    }
    Connection::createDatabase(params);
    try {
        // No role while building: the roles are created by the scripts themselves.
        ConnectParams owner = params;
        owner.role.clear();
        Connection conn(owner);
        // All schema scripts run before any demo script, whatever order the embedded list has,
        // because the outer loop is over folders.
        for (const auto& folder : {std::string_view("schema/"), std::string_view("demo/")}) {
            if (folder == "demo/" && !withDemoData) {
                continue;
            }
            for (const auto& file : embedded::schoolDatabaseScripts()) {
                if (!file.name.starts_with(folder)) {
                    continue;
                }
                Script script(conn);
                script.setSql(file.text);
                try {
                    script.execute();
                } catch (const Error& e) {
                    // The script's name is put in front of the message, which already holds the
                    // line, while the gds code and SQL state are kept.
                    throw Error(std::string(file.name) + ", " + e.what(), e.gdsCode(),
                                e.sqlState());
                }
            }
        }
    } catch (...) {
        // Only a local file can be removed here. A remote database stays as far as it was built.
        if (local) {
            std::error_code ignored;
            std::filesystem::remove(params.database, ignored);
        }
        throw;
    }
}

}  // namespace ov::db
