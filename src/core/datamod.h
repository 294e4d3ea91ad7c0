#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/db/database.h"
#include "core/ini_file.h"

namespace ov {

// The data module: created once by main and passed by reference to every task. This holds
// the database side; configuration, logs and settings join it as they are built.
class Tdm_data {
public:
    Tdm_data() = default;
    Tdm_data(const Tdm_data&) = delete;
    Tdm_data& operator=(const Tdm_data&) = delete;

    // Database configuration (from the INI "DB" section).
    std::string dbFile;
    std::string connectRole = "replication";
    std::string connectUsr;
    std::string connectPwd;

    // The "DB" section: dbFile, connectRole and the enciphered connectInfo (user and password).
    void ReadDatabaseSettings(const IniFile& ini);
    void WriteDatabaseSettings(IniFile& ini) const;

    // The main connection: opened and closed around each task's work.
    db::Connection ib_db;

    // (Re)opens the main connection with `role`; false on any failure, never throws.
    bool ConnectDB(const std::string& role) noexcept;
    // Opens the main connection with other credentials (to test entered settings).
    bool TryConnectDB(const std::string& nameDB, const std::string& userDB,
                      const std::string& pwDB) noexcept;
    // Closes every query on the main connection, then the connection.
    void DisconnectDB() noexcept;

    // A new open connection owned by the caller; an empty role means `connectRole`.
    std::unique_ptr<db::Connection> CreateDefaultConnection(const std::string& role = {}) const;
    // A new query (with its own transaction) or script on `connection`, or on `ib_db`.
    std::unique_ptr<db::Query> CreateDataSet(db::Connection* connection = nullptr);
    std::unique_ptr<db::Script> CreateScript(db::Connection* connection = nullptr);
    // Runs one statement and commits; rolls back and rethrows on error.
    void ExecuteSql(std::string_view sql, db::Connection* connection = nullptr);
    // modify_db.version, 0 when missing.
    int GetDBVersion() const;

    // The last reason ConnectDB/TryConnectDB failed (no password in it), for the log.
    const std::string& lastConnectError() const { return lastConnectError_; }

private:
    db::Connection& orMain(db::Connection* c) { return c != nullptr ? *c : ib_db; }
    bool open(const db::ConnectParams& params) noexcept;
    std::string mainRole_;  // TryConnectDB keeps the role ConnectDB last used
    std::string lastConnectError_;
};

// First column of the first row of `sql` on a new default connection, or `defaultValue`.
template <class T>
T SelectDefaultValue(const Tdm_data& dm, std::string_view sql, T defaultValue) {
    auto conn = dm.CreateDefaultConnection();
    return db::SelectValue<T>(*conn, sql, std::move(defaultValue));
}

}  // namespace ov
