/*
 * Builds the settings dialog and carries INI settings between the data module and its controls by
 * way of a SettingsValues copy. ReadSettingsValues reloads the file into the module and copies it
 * out, ReadData puts those values into the controls, writeData turns the controls back into values
 * on top of the loaded copy, and WriteSettingsValues stores them in the module and writes the
 * file. OK does not close the dialog at once: it runs the injected connection test and closes only
 * on success or when the user agrees to save anyway. UpdateControls keeps the edits enabled or
 * disabled to match their checkboxes.
 */
#include "app/gui/settings_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "core/net/proxy.h"

namespace ov::app {

namespace {

// Qt takes and returns std::string as UTF-8, so Q and S convert in both directions without loss
// for UTF-8 text.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string S(const QString& s) {
    return s.toStdString();
}

// The position of each caption is the button id in the TLS groups, and that id is the integer
// stored as popSSL or smtpSSL, so the order of these entries must not change.
const char* const kTlsItems[] = {"No TLS", "Explicit TLS (STARTTLS)", "Implicit TLS (SSL/TLS)"};

// The longest interval whose milliseconds still fit the timer.
constexpr int kMaxIntervalSeconds = INT_MAX / 1000;

}  // namespace

// Reloads the INI file and reads it into the module before copying, so the dialog shows what is on
// disk now rather than values a cycle may have changed in memory.
SettingsValues ReadSettingsValues(Tdm_data& dm) {
    dm.defaultIni->reload();
    dm.ReadIniFile();
    SettingsValues v;
    // The path comes from the default INI object, and SimplifyPath rewrites it in place before it
    // becomes the caption.
    v.iniPath = dm.defaultIni->path().string();
    dm.SimplifyPath(v.iniPath);
    v.dbFile = dm.dbFile;
    v.connectUsr = dm.connectUsr;
    v.connectPwd = dm.connectPwd;
    v.connectRole = dm.connectRole;
    v.importResForm = dm.importResForm;
    v.importResFormImport = dm.importResFormImport;
    v.importResFormExport = dm.importResFormExport;
    v.importResFormSendCopy = dm.importResFormSendCopy;
    v.popserver = dm.popserver;
    v.port = dm.port;
    v.account = dm.account;
    v.pwd = dm.pwd;
    v.popSSL = dm.popSSL;
    v.smtpServer = dm.smtpServer;
    v.smtpPort = dm.smtpPort;
    v.smtpAccount = dm.smtpAccount;
    v.smtpPwd = dm.smtpPwd;
    v.smtpSSL = dm.smtpSSL;
    v.subject = dm.subject;
    v.importShopOSC = dm.importShopOSC;
    v.OSCshopURL = dm.OSCshopURL;
    v.importShopOV = dm.importShopOV;
    v.importPlatformOV = dm.importPlatformOV;
    v.saveFiles = dm.saveFiles;
    v.logImport = dm.logImport;
    v.exportEventsOV = dm.exportEventsOV;
    v.interval = dm.interval;
    v.readTimeout = dm.readTimeout;
    v.useProxy = dm.useProxy;
    v.proxyServer = dm.proxyServer;
    v.proxyPort = dm.proxyPort;
    v.proxyUsr = dm.proxyUsr;
    v.proxyPW = dm.proxyPW;
    // Seeds one entry per known proxy switch, in kProxyFlagKeys order and all unchecked, so every
    // switch has a row even if the file names none; ReadAuthentificationSettings then receives
    // this list to fill in.
    for (const auto& key : net::kProxyFlagKeys) {
        v.authentification.emplace_back(std::string(key.iniKey), false);
    }
    dm.ReadAuthentificationSettings(v.authentification);
    v.advertisementTime = dm.advertisementTime;
    return v;
}

// iniPath is not copied back, and every module field not listed here keeps its value; WriteIniFile
// runs last so it writes the fields set above.
void WriteSettingsValues(Tdm_data& dm, const SettingsValues& v) {
    dm.popserver = v.popserver;
    dm.port = v.port;
    dm.account = v.account;
    dm.pwd = v.pwd;
    dm.subject = v.subject;
    dm.OSCshopURL = v.OSCshopURL;
    dm.popSSL = v.popSSL;
    dm.smtpSSL = v.smtpSSL;
    dm.smtpServer = v.smtpServer;
    dm.smtpPort = v.smtpPort;
    dm.smtpAccount = v.smtpAccount;
    dm.smtpPwd = v.smtpPwd;
    dm.importResForm = v.importResForm;
    dm.importResFormImport = v.importResFormImport;
    dm.importResFormExport = v.importResFormExport;
    dm.importResFormSendCopy = v.importResFormSendCopy;
    dm.importShopOSC = v.importShopOSC;
    dm.importShopOV = v.importShopOV;
    dm.importPlatformOV = v.importPlatformOV;
    dm.saveFiles = v.saveFiles;
    dm.logImport = v.logImport;
    dm.exportEventsOV = v.exportEventsOV;
    dm.interval = v.interval;
    dm.readTimeout = v.readTimeout;
    dm.dbFile = v.dbFile;
    dm.connectUsr = v.connectUsr;
    dm.connectPwd = v.connectPwd;
    dm.connectRole = v.connectRole;
    dm.useProxy = v.useProxy;
    dm.proxyServer = v.proxyServer;
    dm.proxyPort = v.proxyPort;
    dm.proxyUsr = v.proxyUsr;
    dm.proxyPW = v.proxyPW;
    dm.advertisementTime = v.advertisementTime;
    // Saved before WriteIniFile so the proxy switches are part of the same write.
    dm.SaveAuthentificationSettings(v.authentification);
    dm.WriteIniFile();
}

std::string NormaliseShopUrl(std::string url) {
    if (!url.empty() && url.back() != '/') {
        url += '/';
    }
    if (!url.empty() && !url.starts_with("http://") && !url.starts_with("https://")) {
        url.insert(0, "http://");
    }
    return url;
}

// Takes the connection test by value and owns it; the dialog cannot be used until build() has
// created every control the other methods dereference.
Tf_eigenschaften::Tf_eigenschaften(ConnectionTest test, QWidget* parent)
    : QDialog(parent), test_(std::move(test)) {
    setObjectName("Tf_eigenschaften");
    // The default question; No is the preselected button, so Enter or Escape keeps the dialog
    // open. setAskSaveAnyway can replace it, for example with a fixed answer in tests.
    askSaveAnyway_ = [](QWidget* p) {
        return QMessageBox::question(p, "OV Import",
                                     "Verbindung zur Datenbank konnte nicht hergestellt werden.\n"
                                     "Möchten Sie trotzdem die Konfiguration speichern?",
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    build();
}

// Creates every control, gives each the objectName its member carries, and wires the checkbox
// clicks to UpdateControls. All widgets get this dialog as their Qt parent, directly or through a
// layout.
void Tf_eigenschaften::build() {
    auto edit = [this](const char* name, bool password = false, bool digits = false) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        if (password) {
            e->setEchoMode(QLineEdit::Password);
        }
        if (digits) {
            // The pattern allows only digits and also the empty string, so a port edit can be left
            // blank; it is not a range check, so "99999" passes.
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
            e->setMaximumWidth(80);
        }
        return e;
    };
    auto check = [this](const char* name, const char* caption) {
        auto* c = new QCheckBox(QString::fromUtf8(caption), this);
        c->setObjectName(name);
        return c;
    };
    auto label = [](const char* caption, QWidget* buddy) {
        auto* l = new QLabel(QString::fromUtf8(caption));
        l->setBuddy(buddy);
        return l;
    };
    // One caption for one or two edits in a row, as the original form shows them.
    auto row = [&](QGridLayout* g, const char* caption, QWidget* first, QWidget* second) {
        // Each call appends a new row, so rows appear in the order the calls are made.
        const int r = g->rowCount();
        g->addWidget(label(caption, first), r, 0);
        if (second == nullptr) {
            // A single control spans columns 1 and 2, so it lines up with the pairs in two-control
            // rows.
            g->addWidget(first, r, 1, 1, 2);
        } else {
            g->addWidget(first, r, 1);
            g->addWidget(second, r, 2);
        }
    };
    // The group is returned through the reference because the function itself returns the group
    // box that goes into the layout.
    auto tlsGroup = [this](const char* name, QButtonGroup*& group) {
        auto* box = new QGroupBox("TLS", this);
        box->setObjectName(name);
        auto* h = new QHBoxLayout(box);
        group = new QButtonGroup(box);
        // Button ids 0 to 2 match the kTlsItems indexes; ReadData and writeData work through these
        // ids.
        for (int i = 0; i < 3; ++i) {
            auto* rb = new QRadioButton(kTlsItems[i], box);
            group->addButton(rb, i);
            h->addWidget(rb);
        }
        return box;
    };

    // Datenbank
    auto* dbBox = new QGroupBox("Datenbank - Eigenschaften", this);
    auto* dbGrid = new QGridLayout(dbBox);
    e_dbFile = edit("e_dbFile");
    e_connectUsr = edit("e_connectUsr");
    e_connectPwd = edit("e_connectPwd", true);
    e_connectRole = edit("e_connectRole");
    row(dbGrid, "Datenbank", e_dbFile, nullptr);
    row(dbGrid, "Benutzer / Kennwort", e_connectUsr, e_connectPwd);
    row(dbGrid, "Rolle", e_connectRole, nullptr);

    // Import - Quelle
    auto* importBox = new QGroupBox("Import - Quelle", this);
    auto* importLayout = new QVBoxLayout(importBox);
    cb_importResForm = check("cb_importResForm", "Reservierungsformular");
    cb_importResFormImport = check("cb_importResFormImport", "Import");
    cb_importResFormExport = check("cb_importResFormExport", "Export");
    cb_importResFormSendCopy = check("cb_importResFormSendCopy", "Kopie senden");
    auto* resFormRow = new QHBoxLayout;
    for (QCheckBox* c : {cb_importResForm, cb_importResFormImport, cb_importResFormExport,
                         cb_importResFormSendCopy}) {
        resFormRow->addWidget(c);
        // clicked fires only on user clicks, not on setChecked, which is why ReadData calls
        // UpdateControls itself afterwards.
        connect(c, &QCheckBox::clicked, this, &Tf_eigenschaften::UpdateControls);
    }
    resFormRow->addStretch();
    importLayout->addLayout(resFormRow);

    auto* pages = new QTabWidget(this);
    pages->setObjectName("pc_mail");
    auto* popPage = new QWidget;
    auto* popGrid = new QGridLayout(popPage);
    e_server = edit("e_server");
    e_port = edit("e_port", false, true);
    e_account = edit("e_account");
    e_pwd = edit("e_pwd", true);
    row(popGrid, "POP - Server / Port", e_server, e_port);
    row(popGrid, "Konto / Kennwort", e_account, e_pwd);
    popGrid->addWidget(tlsGroup("gb_popTLS", gb_popTLS), popGrid->rowCount(), 0, 1, 3);
    pages->addTab(popPage, "POP3");
    auto* smtpPage = new QWidget;
    auto* smtpGrid = new QGridLayout(smtpPage);
    e_server_smtp = edit("e_server_smtp");
    e_port_smtp = edit("e_port_smtp", false, true);
    e_account_smtp = edit("e_account_smtp");
    e_pwd_smtp = edit("e_pwd_smtp", true);
    row(smtpGrid, "SMTP - Server / Port", e_server_smtp, e_port_smtp);
    row(smtpGrid, "Konto / Kennwort", e_account_smtp, e_pwd_smtp);
    smtpGrid->addWidget(tlsGroup("gb_smtpTLS", gb_smtpTLS), smtpGrid->rowCount(), 0, 1, 3);
    pages->addTab(smtpPage, "SMTP");
    importLayout->addWidget(pages);

    auto* shopGrid = new QGridLayout;
    e_betreff = edit("e_betreff");
    row(shopGrid, "Betreff Email", e_betreff, nullptr);
    cb_importShopOSC = check("cb_importShopOSC", "OSC - Shop");
    e_shopURL = edit("e_shopURL");
    shopGrid->addWidget(cb_importShopOSC, shopGrid->rowCount(), 0);
    // rowCount() - 1 is the row the checkbox just opened, so the URL edit sits beside it in
    // columns 1 and 2.
    shopGrid->addWidget(e_shopURL, shopGrid->rowCount() - 1, 1, 1, 2);
    connect(cb_importShopOSC, &QCheckBox::clicked, this, &Tf_eigenschaften::UpdateControls);
    cb_importShopOV = check("cb_importShopOV", "Online-Shop Orvanta");
    cb_importPlatformOV = check("cb_importPlatformOV", "Platform Orvanta");
    shopGrid->addWidget(cb_importShopOV, shopGrid->rowCount(), 0, 1, 3);
    shopGrid->addWidget(cb_importPlatformOV, shopGrid->rowCount(), 0, 1, 3);
    connect(cb_importShopOV, &QCheckBox::clicked, this, &Tf_eigenschaften::UpdateControls);
    importLayout->addLayout(shopGrid);

    // Allgemein
    auto* generalBox = new QGroupBox("Allgemein", this);
    auto* general = new QGridLayout(generalBox);
    cb_saveFiles = check("cb_saveFiles", "Dateien sichern");
    cb_logImport = check("cb_logImport", "Import loggen");
    cb_ExportOnlineEvents = check("cb_ExportOnlineEvents", "Export Online Events");
    for (QCheckBox* c : {cb_saveFiles, cb_logImport, cb_ExportOnlineEvents}) {
        general->addWidget(c, general->rowCount(), 0, 1, 3);
    }
    se_interval = new QSpinBox(this);
    se_interval->setObjectName("se_interval");
    // The upper limit is INT_MAX / 1000 = 2147483 seconds, so interval * 1000 stays within int.
    se_interval->setRange(0, kMaxIntervalSeconds);
    se_interval->setSingleStep(5);
    se_readTimeout = new QSpinBox(this);
    se_readTimeout->setObjectName("se_readTimeout");
    // -1 is allowed because it is the default readTimeout in SettingsValues.
    se_readTimeout->setRange(-1, INT_MAX);
    se_readTimeout->setSingleStep(1000);
    row(general, "Abfrageintervall (sec.)", se_interval, nullptr);
    row(general, "Timeout (ms)", se_readTimeout, nullptr);
    cb_importProxy = check("cb_importProxy", "Proxy");
    general->addWidget(cb_importProxy, general->rowCount(), 0, 1, 3);
    connect(cb_importProxy, &QCheckBox::clicked, this, &Tf_eigenschaften::UpdateControls);
    e_proxy_server = edit("e_proxy_server");
    e_proxy_port = edit("e_proxy_port", false, true);
    e_proxy_usr = edit("e_proxy_usr");
    e_proxy_pw = edit("e_proxy_pw", true);
    row(general, "Server / Port", e_proxy_server, e_proxy_port);
    row(general, "User / PW", e_proxy_usr, e_proxy_pw);
    clb_authentification = new QListWidget(this);
    clb_authentification->setObjectName("clb_authentification");
    // Two columns: the items flow top to bottom and wrap into the second column, so the list
    // is exactly four rows high and two of the widest items wide.
    clb_authentification->setFlow(QListView::TopToBottom);
    clb_authentification->setWrapping(true);
    clb_authentification->setUniformItemSizes(true);
    clb_authentification->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clb_authentification->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        // The cell width comes from the widest switch caption plus 40 pixels for the check box and
        // padding, and the height is at least 22 pixels.
        const QFontMetrics fm(clb_authentification->font());
        int widest = 0;
        for (const auto& key : net::kProxyFlagKeys) {
            widest = std::max(widest, fm.horizontalAdvance(QString::fromUtf8(
                                          key.iniKey.data(), static_cast<int>(key.iniKey.size()))));
        }
        const QSize cell(widest + 40, std::max(fm.height() + 6, 22));
        const int frame = 2 * clb_authentification->frameWidth() + 4;
        clb_authentification->setGridSize(cell);
        // For example, a 16-pixel font height gives max(22, 22) = 22-pixel cells; with a frame
        // width of 1, frame = 6, so the list is 4 * 22 + 6 = 94 pixels high. A fifth item wraps
        // into the next column.
        clb_authentification->setFixedHeight(4 * cell.height() + frame);
        clb_authentification->setMinimumWidth(2 * cell.width() + frame);
    }
    general->addWidget(clb_authentification, general->rowCount(), 0, 1, 3);
    e_advertisement_time = edit("e_advertisement_time");
    row(general, "Werbesperre Update-Zeit:", e_advertisement_time, nullptr);
    general->setRowStretch(general->rowCount(), 1);

    // Buttons
    l_status = new QLabel(this);
    l_status->setObjectName("l_status");
    b_ok = new QPushButton("OK", this);
    b_ok->setObjectName("b_ok");
    b_ok->setDefault(true);
    b_cancel = new QPushButton("Abbrechen", this);
    b_cancel->setObjectName("b_cancel");
    connect(b_ok, &QPushButton::clicked, this, &Tf_eigenschaften::accept);
    connect(b_cancel, &QPushButton::clicked, this, &Tf_eigenschaften::reject);

    auto* left = new QVBoxLayout;
    left->addWidget(dbBox);
    left->addWidget(importBox);
    left->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addWidget(generalBox);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(l_status, 1);
    buttons->addWidget(b_ok);
    buttons->addWidget(b_cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);
}

void Tf_eigenschaften::SetCaption(const std::string& iniPath) {
    setWindowTitle(Q(iniPath));
}

// Every control is overwritten, so calling ReadData again replaces earlier edits completely.
void Tf_eigenschaften::ReadData(const SettingsValues& v) {
    // Kept so that writeData can start from these values and keep whatever no control represents,
    // such as iniPath.
    loaded_ = v;
    SetCaption(v.iniPath);
    e_dbFile->setText(Q(v.dbFile));
    e_connectUsr->setText(Q(v.connectUsr));
    e_connectPwd->setText(Q(v.connectPwd));
    e_connectRole->setText(Q(v.connectRole));
    cb_importResForm->setChecked(v.importResForm);
    cb_importResFormImport->setChecked(v.importResFormImport);
    cb_importResFormExport->setChecked(v.importResFormExport);
    cb_importResFormSendCopy->setChecked(v.importResFormSendCopy);
    e_server->setText(Q(v.popserver));
    e_port->setText(Q(v.port));
    e_account->setText(Q(v.account));
    e_pwd->setText(Q(v.pwd));
    e_server_smtp->setText(Q(v.smtpServer));
    e_port_smtp->setText(Q(v.smtpPort));
    e_account_smtp->setText(Q(v.smtpAccount));
    e_pwd_smtp->setText(Q(v.smtpPwd));
    // A stored index the group does not have selects nothing and is written back unchanged.
    for (auto [group, index] : {std::pair{gb_popTLS, v.popSSL}, std::pair{gb_smtpTLS, v.smtpSSL}}) {
        // An exclusive group will not let its checked button be unchecked, so exclusivity is
        // turned off while the buttons are set and then turned back on; if no id matches the
        // stored index, every button stays unchecked.
        group->setExclusive(false);
        for (QAbstractButton* b : group->buttons()) {
            b->setChecked(group->id(b) == index);
        }
        group->setExclusive(true);
    }
    e_betreff->setText(Q(v.subject));
    cb_importShopOSC->setChecked(v.importShopOSC);
    e_shopURL->setText(Q(v.OSCshopURL));
    cb_importShopOV->setChecked(v.importShopOV);
    cb_importPlatformOV->setChecked(v.importPlatformOV);
    cb_saveFiles->setChecked(v.saveFiles);
    cb_logImport->setChecked(v.logImport);
    cb_ExportOnlineEvents->setChecked(v.exportEventsOV);
    se_interval->setValue(v.interval);
    se_readTimeout->setValue(v.readTimeout);
    cb_importProxy->setChecked(v.useProxy);
    e_proxy_server->setText(Q(v.proxyServer));
    e_proxy_port->setText(Q(v.proxyPort));
    e_proxy_usr->setText(Q(v.proxyUsr));
    e_proxy_pw->setText(Q(v.proxyPW));
    // Cleared first so repeated calls do not add duplicate rows; each pair becomes one checkable
    // item, in list order.
    clb_authentification->clear();
    for (const auto& [caption, checked] : v.authentification) {
        auto* item = new QListWidgetItem(Q(caption), clb_authentification);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    e_advertisement_time->setText(Q(v.advertisementTime));
    // Brings the enabled state into line with the checkboxes just set, since setChecked sends no
    // clicked signal.
    UpdateControls();
}

// Not const: it also rewrites the shop URL edit, so the user sees the normalised URL that is
// stored.
SettingsValues Tf_eigenschaften::writeData() {
    // Starting from the loaded copy keeps iniPath, and also a TLS index no button stands for, when
    // no TLS button is checked.
    SettingsValues v = loaded_;
    v.popserver = S(e_server->text());
    v.port = S(e_port->text());
    v.account = S(e_account->text());
    v.pwd = S(e_pwd->text());
    v.subject = S(e_betreff->text());
    // Normalised before it is read back, so OSCshopURL below always has the stored form.
    e_shopURL->setText(Q(NormaliseShopUrl(S(e_shopURL->text()))));
    v.OSCshopURL = S(e_shopURL->text());
    // checkedId() is -1 when no button is checked; in that case the loaded index is kept, so an
    // unknown value is written back unchanged.
    if (gb_popTLS->checkedId() >= 0) {
        v.popSSL = gb_popTLS->checkedId();
    }
    if (gb_smtpTLS->checkedId() >= 0) {
        v.smtpSSL = gb_smtpTLS->checkedId();
    }
    v.smtpServer = S(e_server_smtp->text());
    v.smtpPort = S(e_port_smtp->text());
    v.smtpAccount = S(e_account_smtp->text());
    v.smtpPwd = S(e_pwd_smtp->text());
    v.importResForm = cb_importResForm->isChecked();
    v.importResFormImport = cb_importResFormImport->isChecked();
    v.importResFormExport = cb_importResFormExport->isChecked();
    v.importResFormSendCopy = cb_importResFormSendCopy->isChecked();
    v.importShopOSC = cb_importShopOSC->isChecked();
    v.importShopOV = cb_importShopOV->isChecked();
    v.importPlatformOV = cb_importPlatformOV->isChecked();
    v.saveFiles = cb_saveFiles->isChecked();
    v.logImport = cb_logImport->isChecked();
    v.exportEventsOV = cb_ExportOnlineEvents->isChecked();
    v.interval = se_interval->value();
    v.readTimeout = se_readTimeout->value();
    v.dbFile = S(e_dbFile->text());
    v.connectUsr = S(e_connectUsr->text());
    v.connectPwd = S(e_connectPwd->text());
    v.connectRole = S(e_connectRole->text());
    v.useProxy = cb_importProxy->isChecked();
    v.proxyServer = S(e_proxy_server->text());
    v.proxyPort = S(e_proxy_port->text());
    v.proxyUsr = S(e_proxy_usr->text());
    v.proxyPW = S(e_proxy_pw->text());
    // Rebuilt from the list in its displayed order, taking each item's text as the key and its
    // check state as the flag.
    v.authentification.clear();
    for (int i = 0; i < clb_authentification->count(); ++i) {
        const QListWidgetItem* item = clb_authentification->item(i);
        v.authentification.emplace_back(S(item->text()), item->checkState() == Qt::Checked);
    }
    v.advertisementTime = S(e_advertisement_time->text());
    return v;
}

// Enables the POP, SMTP and subject edits only while the reservation-form import is checked, the
// shop URL only for the OSC shop, and the proxy fields and switch list only while the proxy is
// used. Disabled controls keep their contents, and writeData still reads them.
void Tf_eigenschaften::UpdateControls() {
    const bool mail = cb_importResForm->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(e_server), static_cast<QWidget*>(e_port),
                       static_cast<QWidget*>(e_account), static_cast<QWidget*>(e_pwd),
                       static_cast<QWidget*>(e_server_smtp), static_cast<QWidget*>(e_port_smtp),
                       static_cast<QWidget*>(e_account_smtp), static_cast<QWidget*>(e_pwd_smtp),
                       static_cast<QWidget*>(e_betreff)}) {
        w->setEnabled(mail);
    }
    e_shopURL->setEnabled(cb_importShopOSC->isChecked());
    const bool proxy = cb_importProxy->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(e_proxy_server), static_cast<QWidget*>(e_proxy_port),
                       static_cast<QWidget*>(e_proxy_usr), static_cast<QWidget*>(e_proxy_pw),
                       static_cast<QWidget*>(clb_authentification)}) {
        w->setEnabled(proxy);
    }
}

// Tests only the database file, user and password as they stand in the edits; other settings do
// not matter to the test.
void Tf_eigenschaften::accept() {
    // Guards against a second OK, for example from Enter, while a test is still running.
    if (testing_) {
        return;
    }
    testing_ = true;
    b_ok->setEnabled(false);
    l_status->setText("Die Verbindung zur Datenbank wird geprüft ...");
    // The test may answer later; QPointer becomes null if the dialog is deleted first, so a late
    // answer does nothing instead of touching a deleted object.
    QPointer<Tf_eigenschaften> self(this);
    // If the test calls done at once, closeQueryDone runs inside this call; testing_ is already
    // true, so the result is still accepted.
    test_(S(e_dbFile->text()), S(e_connectUsr->text()), S(e_connectPwd->text()), [self](bool ok) {
        if (self && self->testing_) {
            self->closeQueryDone(ok);
        }
    });
}

// Clearing testing_ here makes the callback in accept ignore a test result that arrives after
// Cancel.
void Tf_eigenschaften::reject() {
    testing_ = false;
    b_ok->setEnabled(true);
    l_status->clear();
    QDialog::reject();
}

// Restores OK and clears the status before any question, so the dialog can be used again when it
// stays open.
void Tf_eigenschaften::closeQueryDone(bool ok) {
    testing_ = false;
    b_ok->setEnabled(true);
    l_status->clear();
    // The question appears only after a failed test; answering No leaves the dialog open with its
    // entries unchanged.
    if (ok || askSaveAnyway_(this)) {
        QDialog::accept();
    }
}

}  // namespace ov::app
