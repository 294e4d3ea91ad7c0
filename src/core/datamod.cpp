#include "core/datamod.h"

#include "core/cipher.h"
#include "core/settings.h"

namespace ov {

Tdm_data::Tdm_data(std::filesystem::path iniFile) {
    LoadIni(iniFile);
}

void Tdm_data::LoadIni(const std::filesystem::path& fileName) {
    defaultIni = std::make_unique<IniFile>(fileName);
    ReadIniFile();
}

std::string Tdm_data::decipherOrEmpty(std::string_view value, bool connectionKey,
                                      const char* what) {
    try {
        return Decipher(value, connectionKey ? kConnectionKey : kPasswordKey);
    } catch (const std::invalid_argument&) {
        // A damaged or hand-edited value: an empty secret makes the login fail visibly.
        configProblem_ = std::string("the enciphered value of ") + what +
                         " in the INI file is damaged and was ignored";
        return {};
    }
}

void Tdm_data::ReadIniFile() {
    const IniFile& ini = *defaultIni;
    configProblem_.clear();
    popserver = ini.readString("POP", "popserver", "pop.mail.com");
    account = ini.readString("POP", "account", "");
    pwd = decipherOrEmpty(ini.readString("POP", "pwd", ""), false, "POP pwd");
    port = ini.readString("POP", "port", "110");
    subject = ini.readString("POP", "subject", "Voucherbestellung");
    smtpServer = ini.readString("SMTP", "smtpserver", "smtp.mail.com");
    smtpAccount = ini.readString("SMTP", "account", "");
    smtpPwd = decipherOrEmpty(ini.readString("SMTP", "pwd", ""), false, "SMTP pwd");
    smtpPort = ini.readString("SMTP", "port", "587");
    popSSL = ini.readInteger("POP", "ssl", 0);
    smtpSSL = ini.readInteger("SMTP", "ssl", 0);
    OSCshopURL = ini.readString("SHOP", "url", "");
    saveFiles = ini.readBool("DEFAULT", "saveFiles", false);
    logImport = ini.readBool("DEFAULT", "logImport", false);
    importResForm = ini.readBool("DEFAULT", "importResForm", !popserver.empty());
    importResFormImport = ini.readBool("DEFAULT", "importResFormImport", importResForm);
    importResFormExport = ini.readBool("DEFAULT", "importResFormExport", false);
    importResFormSendCopy = ini.readBool("DEFAULT", "importResFormSendCopy", false);
    importShopOSC = ini.readBool("DEFAULT", "importShopOSC", !OSCshopURL.empty());
    importShopOV = ini.readBool("DEFAULT", "importShopOV", false);
    importPlatformOV = ini.readBool("DEFAULT", "importPlatformOV", false);
    exportEventsOV = ini.readBool("DEFAULT", "exportEventsOV", false);
    language = ini.readString("DEFAULT", "language", "de");
    interval = ini.readInteger("DEFAULT", "interval", 900);
    readTimeout = ini.readInteger("DEFAULT", "readTimeout", -1);
    dbFile = ini.readString("DB", "dbFile", "");
    connectRole = ini.readString("DB", "connectRole", "replication");
    useProxy = ini.readBool("PROXY", "useProxy", false);
    proxyServer = ini.readString("PROXY", "proxyserver", "");
    proxyPort = ini.readString("PROXY", "proxyport", "");
    proxyUsr = ini.readString("PROXY", "proxyusr", "");
    proxyPW = ini.readString("PROXY", "proxypw", "");
    advertisementTime = ini.readString("DEFAULT", "advertisementTime", "00:00:00");
    lastUpdateTime = ini.readString("DEFAULT", "lastUpdateTime", "00:00:00");
    currentExportTime = ini.readString("BENCHMARK", "currentExportTime", "");
    ReadConnectInfo();
}

void Tdm_data::WriteIniFile() {
    IniFile& ini = *defaultIni;
    ini.writeString("POP", "popserver", popserver);
    ini.writeString("POP", "account", account);
    ini.writeString("POP", "pwd", EncipherPassword(pwd));
    ini.writeString("POP", "port", port);
    ini.writeString("POP", "subject", subject);
    ini.writeInteger("POP", "ssl", popSSL);
    ini.writeInteger("SMTP", "ssl", smtpSSL);
    ini.writeString("SMTP", "smtpserver", smtpServer);
    ini.writeString("SMTP", "account", smtpAccount);
    ini.writeString("SMTP", "pwd", EncipherPassword(smtpPwd));
    ini.writeString("SMTP", "port", smtpPort);
    ini.writeString("SMTP", "subject", subject);
    ini.writeString("SHOP", "url", OSCshopURL);
    ini.writeBool("DEFAULT", "saveFiles", saveFiles);
    ini.writeBool("DEFAULT", "logImport", logImport);
    ini.writeBool("DEFAULT", "importResForm", importResForm);
    ini.writeBool("DEFAULT", "importResFormImport", importResFormImport);
    ini.writeBool("DEFAULT", "importResFormExport", importResFormExport);
    ini.writeBool("DEFAULT", "importResFormSendCopy", importResFormSendCopy);
    ini.writeBool("DEFAULT", "importShopOSC", importShopOSC);
    ini.writeBool("DEFAULT", "importShopOV", importShopOV);
    ini.writeBool("DEFAULT", "importPlatformOV", importPlatformOV);
    ini.writeBool("DEFAULT", "exportEventsOV", exportEventsOV);
    ini.writeInteger("DEFAULT", "interval", interval);
    ini.writeInteger("DEFAULT", "readTimeout", readTimeout);
    ini.writeString("DEFAULT", "language", language);
    ini.writeString("DB", "dbFile", dbFile);
    ini.writeString("DB", "connectRole", connectRole);
    ini.writeBool("PROXY", "useProxy", useProxy);
    ini.writeString("PROXY", "proxyserver", proxyServer);
    ini.writeString("PROXY", "proxyport", proxyPort);
    ini.writeString("PROXY", "proxyusr", proxyUsr);
    ini.writeString("PROXY", "proxypw", proxyPW);
    ini.writeString("DEFAULT", "advertisementTime", advertisementTime);
    ini.writeString("BENCHMARK", "currentExportTime", currentExportTime);
    WriteConnectInfo();
}

bool Tdm_data::ReadAuthentificationSettings(
    std::vector<std::pair<std::string, bool>>& items) const {
    for (auto& [caption, checked] : items) {
        checked = defaultIni->readBool("PROXY", caption, false);
    }
    return true;
}

bool Tdm_data::SaveAuthentificationSettings(
    const std::vector<std::pair<std::string, bool>>& items) {
    for (const auto& [caption, checked] : items) {
        defaultIni->writeBool("PROXY", caption, checked);
    }
    return true;
}

std::string Tdm_data::EncipherPassword(std::string_view value) const {
    return Encipher(value, kPasswordKey);
}

std::string Tdm_data::DecipherPassword(std::string_view value) const {
    return Decipher(value, kPasswordKey);
}

void Tdm_data::ReadConnectInfo() {
    std::tie(connectUsr, connectPwd) = SplitConnectInfo(
        decipherOrEmpty(defaultIni->readString("DB", "connectInfo", ""), true, "DB connectInfo"));
}

void Tdm_data::WriteConnectInfo() {
    defaultIni->writeString("DB", "connectInfo",
                            Encipher(JoinConnectInfo(connectUsr, connectPwd), kConnectionKey));
}

db::Value Tdm_data::GetSettingFromSkischool(std::string_view section, std::string_view ident,
                                            db::Value defaultValue) const {
    auto conn = CreateDefaultConnection();
    return ReadSetting(*conn, section, ident, std::move(defaultValue));
}

bool Tdm_data::SetSettingForSkischool(std::string_view section, std::string_view ident,
                                      std::string_view value) const {
    try {
        auto conn = CreateDefaultConnection();
        return WriteSetting(*conn, section, ident, value);
    } catch (const std::exception& e) {
        sink_->InfoMessage(e.what());
        return false;
    }
}

void Tdm_data::CheckParamsImportOrdersShopOV(std::string& params) {
    constexpr std::string_view kVersionParam = "&ov_import_version=%s";
    if (params.find(kVersionParam) != std::string::npos) {
        return;
    }
    params = "for_ov_skischule=true&ov_import_version=%s";
    auto q = CreateDataSet();
    try {
        q->setSql(
            "UPDATE OR INSERT INTO app_settings (section, ident, val)\n"
            "VALUES ('ONLINE_SHOP', 'paramsImportOrders', "
            "'for_ov_skischule=true&ov_import_version=%s')\n"
            "MATCHING (section, ident)");
        q->execute();
        q->transaction().commit();
    } catch (const std::exception&) {
        // The caller goes on with the replaced text; the next import tries to store it again.
        try {
            q->transaction().rollback();
        } catch (const std::exception&) {
        }
    }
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
