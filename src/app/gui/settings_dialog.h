#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/datamod.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace ov::app {

// Every INI setting the settings dialog edits, copied out of the data module on the task
// thread, so that the dialog on the GUI thread never touches the module a cycle is using.
struct SettingsValues {
    std::string iniPath;  // absolute
    std::string dbFile, connectUsr, connectPwd, connectRole;
    bool importResForm = false, importResFormImport = false, importResFormExport = false,
         importResFormSendCopy = false;
    std::string popserver, port, account, pwd;
    int popSSL = 0;
    std::string smtpServer, smtpPort, smtpAccount, smtpPwd;
    int smtpSSL = 0;
    std::string subject;
    bool importShopOSC = false;
    std::string OSCshopURL;
    bool importShopOV = false, importPlatformOV = false;
    bool saveFiles = false, logImport = false, exportEventsOV = false;
    int interval = 900;
    int readTimeout = -1;
    bool useProxy = false;
    std::string proxyServer, proxyPort, proxyUsr, proxyPW;
    std::vector<std::pair<std::string, bool>> authentification;  // PROXY switches, in list order
    std::string advertisementTime;
};

// The file's current content (it is read again, not the values in memory). Task thread.
SettingsValues ReadSettingsValues(Tdm_data& dm);
// Into the data module's fields, then the whole INI file. Fields the dialog does not show
// keep the module's values. Task thread.
void WriteSettingsValues(Tdm_data& dm, const SettingsValues& values);

// A shop URL as stored: a "/" at the end and "http://" in front unless it names http or https.
std::string NormaliseShopUrl(std::string url);

// The settings dialog. Its controls carry the names of the original form (objectName), so
// tests and translations can find them.
class Tf_eigenschaften : public QDialog {
    Q_OBJECT
public:
    // Tests the entered database and calls `done` with the result, on the GUI thread, later
    // or at once. The main connection is closed again afterwards in every case.
    using ConnectionTest =
        std::function<void(const std::string& dbFile, const std::string& user,
                           const std::string& password, std::function<void(bool ok)> done)>;
    // The question after a failed test; true saves anyway.
    using AskSaveAnyway = std::function<bool(QWidget* parent)>;

    explicit Tf_eigenschaften(ConnectionTest test, QWidget* parent = nullptr);

    void setAskSaveAnyway(AskSaveAnyway ask) { askSaveAnyway_ = std::move(ask); }

    void ReadData(const SettingsValues& values);
    // The controls as values; normalises the shop URL in its edit first.
    SettingsValues writeData();
    void UpdateControls();
    void SetCaption(const std::string& iniPath);

    // OK: the database test of FormCloseQuery decides whether the dialog closes.
    void accept() override;
    // Cancel needs no test; a test still running is forgotten.
    void reject() override;
    // True while the database test runs.
    bool testing() const { return testing_; }

private:
    void build();
    void closeQueryDone(bool ok);

    ConnectionTest test_;
    AskSaveAnyway askSaveAnyway_;
    bool testing_ = false;
    SettingsValues loaded_;  // what ReadData got; keeps an unknown TLS index unchanged

    QLineEdit *e_dbFile{}, *e_connectUsr{}, *e_connectPwd{}, *e_connectRole{};
    QCheckBox *cb_importResForm{}, *cb_importResFormImport{}, *cb_importResFormExport{},
        *cb_importResFormSendCopy{};
    QLineEdit *e_server{}, *e_port{}, *e_account{}, *e_pwd{};
    QLineEdit *e_server_smtp{}, *e_port_smtp{}, *e_account_smtp{}, *e_pwd_smtp{};
    QButtonGroup *gb_popTLS{}, *gb_smtpTLS{};
    QLineEdit* e_betreff{};
    QCheckBox* cb_importShopOSC{};
    QLineEdit* e_shopURL{};
    QCheckBox *cb_importShopOV{}, *cb_importPlatformOV{};
    QCheckBox *cb_saveFiles{}, *cb_logImport{}, *cb_ExportOnlineEvents{};
    QSpinBox *se_interval{}, *se_readTimeout{};
    QCheckBox* cb_importProxy{};
    QLineEdit *e_proxy_server{}, *e_proxy_port{}, *e_proxy_usr{}, *e_proxy_pw{};
    QListWidget* clb_authentification{};
    QLineEdit* e_advertisement_time{};
    QLabel* l_status{};
    QPushButton *b_ok{}, *b_cancel{};
};

}  // namespace ov::app
