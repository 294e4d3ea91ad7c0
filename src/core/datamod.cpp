#include "core/datamod.h"

#include "core/cipher.h"

namespace ov {

void Tdm_data::ReadDatabaseSettings(const IniFile& ini) {
    dbFile = ini.readString("DB", "dbFile", "");
    connectRole = ini.readString("DB", "connectRole", "replication");
    std::tie(connectUsr, connectPwd) =
        SplitConnectInfo(Decipher(ini.readString("DB", "connectInfo", ""), kConnectionKey));
}

void Tdm_data::WriteDatabaseSettings(IniFile& ini) const {
    ini.writeString("DB", "dbFile", dbFile);
    ini.writeString("DB", "connectRole", connectRole);
    ini.writeString("DB", "connectInfo",
                    Encipher(JoinConnectInfo(connectUsr, connectPwd), kConnectionKey));
}

bool Tdm_data::open(const db::ConnectParams& params) noexcept {
    try {
        ib_db.attach(params);
        lastConnectError_.clear();
        return true;
    } catch (const std::exception& e) {
        lastConnectError_ = e.what();
        return false;
    }
}

bool Tdm_data::ConnectDB(const std::string& role) noexcept {
    ib_db.detach();
    mainRole_ = role;
    return open({dbFile, connectUsr, connectPwd, role});
}

bool Tdm_data::TryConnectDB(const std::string& nameDB, const std::string& userDB,
                            const std::string& pwDB) noexcept {
    ib_db.detach();
    return open({nameDB, userDB, pwDB, mainRole_});
}

void Tdm_data::DisconnectDB() noexcept {
    ib_db.detach();
}

std::unique_ptr<db::Connection> Tdm_data::CreateDefaultConnection(const std::string& role) const {
    return db::NewConnection(dbFile, connectUsr, connectPwd, role.empty() ? connectRole : role);
}

std::unique_ptr<db::Query> Tdm_data::CreateDataSet(db::Connection* connection) {
    return db::NewQuery(orMain(connection));
}

std::unique_ptr<db::Script> Tdm_data::CreateScript(db::Connection* connection) {
    return db::NewScript(orMain(connection));
}

void Tdm_data::ExecuteSql(std::string_view sql, db::Connection* connection) {
    db::RunSql(orMain(connection), sql);
}

int Tdm_data::GetDBVersion() const {
    return SelectDefaultValue<int>(*this, "SELECT version FROM modify_db", 0);
}

}  // namespace ov
