#pragma once

// The agent's data module on a fresh school database, as the shop and import tests set it up,
// and the small SQL steps those tests take on the side.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/messages.h"
#include "support/school_db.h"

namespace ov::test {

// One statement in a transaction of its own, committed.
void Exec(db::Connection& conn, const std::string& sql);

// Rows of `table` that match `where`; -1 when the count cannot be read.
std::int64_t CountRows(db::Connection& conn, const std::string& table,
                       const std::string& where = "1 = 1");

// Writes one value of the school's settings (app_settings, scope 1), committed.
void WriteSchoolSetting(db::Connection& conn, const std::string& section, const std::string& ident,
                        const std::string& val);

// Writes one value of the school's web-shop settings (app_settings, section ONLINE_SHOP),
// committed.
void WriteShopSetting(db::Connection& conn, const std::string& ident, const std::string& val);

// The files directly in `folder`; none when it does not exist.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder);

// Writes the agent's INI in `dataFolder` (over what the test put there) with the database
// settings of `db`, as the program reads them at start.
void WriteAgentIni(const SchoolDb& db, const std::filesystem::path& dataFolder);

// A data module on a test school database, with a recording message sink and, when `now` is
// given, a fixed clock. The data folder is `dataFolder` inside the test's own folder (the
// attachment folder lies beside it, so both stay inside). `check` is a second attachment: it
// sees only what the agent committed. The data module is not connected.
class AgentFixture {
public:
    explicit AgentFixture(std::optional<LocalDateTime> now = std::nullopt,
                          const std::string& dataFolder = "");
    AgentFixture(const AgentFixture&) = delete;
    AgentFixture& operator=(const AgentFixture&) = delete;

    void exec(const std::string& sql) { Exec(*check, sql); }
    std::int64_t count(const std::string& table, const std::string& where = "1 = 1") {
        return CountRows(*check, table, where);
    }
    void shopSetting(const std::string& ident, const std::string& val) {
        WriteShopSetting(*check, ident, val);
    }

    SchoolDb db;
    TempDir dir;
    RecordingMessageSink sink;
    std::optional<FixedClock> clock;
    Tdm_data dm;
    std::unique_ptr<db::Connection> check;
};

}  // namespace ov::test
