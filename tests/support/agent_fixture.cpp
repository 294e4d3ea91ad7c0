/*
 * Runs single SQL statements and setting writes on a connection, each in its own committed
 * transaction, and builds the agent test fixture. Fixture members start in declaration order (db,
 * dir, sink, clock, dm, check), so the data module is built after the temporary folder and
 * optional clock it uses. The constructor then configures the module from the school database and
 * attaches the sink. Only then does it open the `check` connection.
 */
#include "support/agent_fixture.h"

#include "core/db/database.h"
#include "core/db/query.h"

namespace ov::test {
namespace {

// Returns the folder after creating it, so it can be used inside a member initialiser list.
std::filesystem::path MadeFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

void Exec(db::Connection& conn, const std::string& sql) {
    db::Query q(conn);
    q.setSql(sql);
    q.execute();
    q.transaction().commit();
}

std::int64_t CountRows(db::Connection& conn, const std::string& table, const std::string& where) {
    // The table and condition are pasted into the SQL text: count("orders", "id > 5") runs "SELECT
    // COUNT(*) FROM orders WHERE id > 5".
    return db::SelectValue<std::int64_t>(conn, "SELECT COUNT(*) FROM " + table + " WHERE " + where,
                                         -1);
}

void WriteSchoolSetting(db::Connection& conn, const std::string& section, const std::string& ident,
                        const std::string& val) {
    db::Query q(conn);
    // MATCHING updates the row with the same section, ident and scope 1 if one exists, otherwise
    // inserts it. Writing a setting twice therefore leaves one row.
    q.setSql(
        "UPDATE OR INSERT INTO app_settings (section, ident, val, id_app_scope) "
        "VALUES (:section, :ident, :val, 1) MATCHING (section, ident, id_app_scope)");
    q.set("section", section).set("ident", ident).set("val", val);
    q.execute();
    q.transaction().commit();
}

void WriteShopSetting(db::Connection& conn, const std::string& ident, const std::string& val) {
    WriteSchoolSetting(conn, "ONLINE_SHOP", ident, val);
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    if (std::filesystem::exists(folder)) {
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            found.push_back(e.path());
        }
    }
    return found;
}

void WriteAgentIni(const SchoolDb& db, const std::filesystem::path& dataFolder) {
    // This module has no clock; it only serves to write the INI with the settings that configure
    // puts into it.
    Tdm_data dm(dataFolder);
    db.configure(dm);
    dm.WriteIniFile();
}

// The module gets a pointer to the clock held in the optional, or nullptr when `now` is absent; an
// empty `dataFolder` uses the temp folder itself.
AgentFixture::AgentFixture(std::optional<LocalDateTime> now, const std::string& dataFolder)
    : clock(now ? std::optional<FixedClock>(std::in_place, *now) : std::nullopt),
      dm(dataFolder.empty() ? dir.path() : MadeFolder(dir.path() / dataFolder),
         clock ? &*clock : nullptr) {
    db.configure(dm);
    dm.setMessageSink(sink);
    check = dm.CreateDefaultConnection();
}

}  // namespace ov::test
