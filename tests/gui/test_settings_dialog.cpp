/*
 * Tests the settings dialog Tf_eigenschaften against a prepared ov_import.ini. The fixture writes
 * the file, loads it into a Tdm_data, and fills the dialog with ReadData(ReadSettingsValues(dm));
 * saving goes back through WriteSettingsValues(dm, writeData()). The database connection test and
 * the "save anyway?" question are injected callbacks, so the tests count the calls and choose the
 * answers without a database or a message box. Controls are found by object name and their
 * captions through the labels whose buddies they are.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <fstream>
#include <sstream>

#include "app/gui/settings_dialog.h"
#include "core/net/proxy.h"
#include "support/school_db.h"

using namespace ov;
using namespace ov::app;

namespace {

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `tests` records each connection test (database, user, password); testResult is its answer;
// `asked` counts the questions and askAnswer answers them.
struct SettingsDialogTest : testing::Test {
    test::TempDir dir;
    std::unique_ptr<Tdm_data> dm;
    std::vector<std::tuple<std::string, std::string, std::string>> tests;
    bool testResult = true;
    int asked = 0;
    bool askAnswer = false;
    std::unique_ptr<Tf_eigenschaften> dlg;

    void SetUp() override {
        // POP ssl=2 and SMTP ssl=1 pick different TLS radios. The PROXY keys, including their odd
        // spellings and the double space, must match the proxy flag names exactly. BENCHMARK,
        // lastUpdateTime and CUSTOM are not shown by the dialog and check that saving keeps them.
        std::ofstream(dir.path() / "ov_import.ini")
            << "[POP]\npopserver=pop.school.example\nport=995\naccount=info\nssl=2\n"
               "subject=Reservierung\n"
               "[SMTP]\nsmtpserver=smtp.school.example\nport=587\nssl=1\n"
               "[SHOP]\nurl=https://osc.school.example/\n"
               "[DEFAULT]\nimportResForm=1\nimportShopOSC=0\ninterval=600\nreadTimeout=5000\n"
               "advertisementTime=06:30:00\nlastUpdateTime=01.02.2025 10:00:00\n"
               "[DB]\ndbFile=/srv/school.fdb\nconnectRole=ski\n"
               "[PROXY]\nuseProxy=0\nproxyserver=proxy.school.example\nproxyport=3128\n"
               "Keep Orginal Protocol=1\nNo Parse  Meta HTTP=1\n"
               "[BENCHMARK]\ncurrentExportTime=2025-02-01T03:04:05\n"
               "[CUSTOM]\nkept=yes\n";
        dm = std::make_unique<Tdm_data>(dir.path());
        dlg = std::make_unique<Tf_eigenschaften>(
            [this](const std::string& db, const std::string& user, const std::string& pwd,
                   std::function<void(bool)> done) {
                tests.emplace_back(db, user, pwd);
                // done is called before the tester returns, so the outcome of OK is settled when
                // click() returns.
                done(testResult);
            });
        dlg->setAskSaveAnyway([this](QWidget*) {
            ++asked;
            return askAnswer;
        });
        // ReadSettingsValues takes its values from the file on disk rather than from dm's fields,
        // as ReadDataShowsTheFileNotTheValuesInMemory checks.
        dlg->ReadData(ReadSettingsValues(*dm));
    }

    template <class T>
    T* find(const char* name) {
        T* w = dlg->findChild<T*>(name);
        if (w == nullptr) {
            // The failure is non-fatal, so the test goes on and gets nullptr.
            ADD_FAILURE() << "no control " << name;
        }
        return w;
    }
    QLineEdit* edit(const char* name) { return find<QLineEdit>(name); }
    QCheckBox* check(const char* name) { return find<QCheckBox>(name); }

    // The caption of a control: the label whose buddy it is.
    QString labelOf(QWidget* w) {
        for (QLabel* l : dlg->findChildren<QLabel*>()) {
            if (l->buddy() == w) {
                return l->text();
            }
        }
        // A text that no caption equals, so a missing buddy shows up as a plain mismatch.
        return "(no label)";
    }

    std::string ini() { return ReadText(dir.path() / "ov_import.ini"); }
    // writeData collects the controls; WriteSettingsValues stores them in dm and in the file.
    void save() { WriteSettingsValues(*dm, dlg->writeData()); }
    // A fresh IniFile, so the values come from the current file.
    IniFile file() { return IniFile(dir.path() / "ov_import.ini"); }
};

TEST_F(SettingsDialogTest, ShowsTheFileWithTheOriginalCaptions) {
    EXPECT_EQ(dlg->windowTitle().toStdString(), (dir.path() / "ov_import.ini").string());
    struct Edit {
        const char* name;
        const char* label;  // nullptr: the second edit of a row
        const char* value;
    };
    // The INI holds no database credentials and no proxy user, so those edits start empty.
    for (const Edit& e :
         std::vector<Edit>{{"e_dbFile", "Datenbank", "/srv/school.fdb"},
                           {"e_connectUsr", "Benutzer / Kennwort", ""},
                           {"e_connectRole", "Rolle", "ski"},
                           {"e_server", "POP - Server / Port", "pop.school.example"},
                           {"e_port", nullptr, "995"},
                           {"e_account", "Konto / Kennwort", "info"},
                           {"e_server_smtp", "SMTP - Server / Port", "smtp.school.example"},
                           {"e_port_smtp", nullptr, "587"},
                           {"e_account_smtp", "Konto / Kennwort", ""},
                           {"e_betreff", "Betreff Email", "Reservierung"},
                           {"e_shopURL", nullptr, "https://osc.school.example/"},
                           {"e_proxy_server", "Server / Port", "proxy.school.example"},
                           {"e_proxy_port", nullptr, "3128"},
                           {"e_proxy_usr", "User / PW", ""},
                           {"e_advertisement_time", "Werbesperre Update-Zeit:", "06:30:00"}}) {
        QLineEdit* w = edit(e.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->text().toStdString(), e.value) << e.name;
        if (e.label != nullptr) {
            EXPECT_EQ(labelOf(w).toStdString(), e.label) << e.name;
        }
    }
    // The four password edits mask their text.
    for (const char* pw : {"e_connectPwd", "e_pwd", "e_pwd_smtp", "e_proxy_pw"}) {
        EXPECT_EQ(edit(pw)->echoMode(), QLineEdit::Password) << pw;
    }
    for (auto [name, caption] : std::vector<std::pair<const char*, const char*>>{
             {"cb_importResForm", "Reservierungsformular"},
             {"cb_importResFormImport", "Import"},
             {"cb_importResFormExport", "Export"},
             {"cb_importResFormSendCopy", "Kopie senden"},
             {"cb_importShopOSC", "OSC - Shop"},
             {"cb_importShopOV", "Online-Shop Orvanta"},
             {"cb_importPlatformOV", "Platform Orvanta"},
             {"cb_saveFiles", "Dateien sichern"},
             {"cb_logImport", "Import loggen"},
             {"cb_ExportOnlineEvents", "Export Online Events"},
             {"cb_importProxy", "Proxy"}}) {
        EXPECT_EQ(check(name)->text().toStdString(), caption);
    }
    EXPECT_EQ(labelOf(find<QSpinBox>("se_interval")).toStdString(), "Abfrageintervall (sec.)");
    EXPECT_EQ(find<QSpinBox>("se_interval")->value(), 600);
    EXPECT_EQ(find<QSpinBox>("se_interval")->singleStep(), 5);
    EXPECT_EQ(labelOf(find<QSpinBox>("se_readTimeout")).toStdString(), "Timeout (ms)");
    EXPECT_EQ(find<QSpinBox>("se_readTimeout")->value(), 5000);
    EXPECT_EQ(find<QSpinBox>("se_readTimeout")->singleStep(), 1000);
    EXPECT_EQ(find<QPushButton>("b_ok")->text(), "OK");
    EXPECT_TRUE(find<QPushButton>("b_ok")->isDefault());
    EXPECT_EQ(find<QPushButton>("b_cancel")->text(), "Abbrechen");

    // The TLS groups: three items, the stored index chosen.
    for (auto [name, index] : {std::pair{"gb_popTLS", 2}, std::pair{"gb_smtpTLS", 1}}) {
        auto* box = find<QGroupBox>(name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->title(), "TLS");
        const auto radios = box->findChildren<QRadioButton*>();
        ASSERT_EQ(radios.size(), 3);
        EXPECT_EQ(radios[0]->text(), "No TLS");
        EXPECT_EQ(radios[1]->text(), "Explicit TLS (STARTTLS)");
        EXPECT_EQ(radios[2]->text(), "Implicit TLS (SSL/TLS)");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(radios[i]->isChecked(), i == index) << name << " " << i;
        }
    }

    // The proxy switches, by their INI names, with the file's marks.
    auto* list = find<QListWidget>("clb_authentification");
    // One row per proxy flag, in kProxyFlagKeys order, captioned with its INI key verbatim. Only
    // the two flags set to 1 in the file are checked.
    ASSERT_EQ(list->count(), static_cast<int>(net::kProxyFlagKeys.size()));
    for (int i = 0; i < list->count(); ++i) {
        const std::string caption = list->item(i)->text().toStdString();
        EXPECT_EQ(caption, net::kProxyFlagKeys[static_cast<std::size_t>(i)].iniKey);
        EXPECT_EQ(list->item(i)->checkState() == Qt::Checked,
                  caption == "Keep Orginal Protocol" || caption == "No Parse  Meta HTTP")
            << caption;
    }
}

// importResForm enables the nine mail controls, importShopOSC the shop URL, and importProxy the
// five proxy controls. Each click toggles one box and updates its controls at once.
TEST_F(SettingsDialogTest, UpdateControlsFollowsTheThreeCheckBoxes) {
    const std::vector<const char*> mail = {"e_server",       "e_port",        "e_account",
                                           "e_pwd",          "e_server_smtp", "e_port_smtp",
                                           "e_account_smtp", "e_pwd_smtp",    "e_betreff"};
    const std::vector<const char*> proxy = {"e_proxy_server", "e_proxy_port", "e_proxy_usr",
                                            "e_proxy_pw", "clb_authentification"};
    auto enabled = [&](const char* name) { return find<QWidget>(name)->isEnabled(); };
    // Read: reservation form on, OSC off, proxy off.
    for (const char* n : mail) {
        EXPECT_TRUE(enabled(n)) << n;
    }
    EXPECT_FALSE(enabled("e_shopURL"));
    for (const char* n : proxy) {
        EXPECT_FALSE(enabled(n)) << n;
    }

    check("cb_importResForm")->click();
    check("cb_importShopOSC")->click();
    check("cb_importProxy")->click();
    for (const char* n : mail) {
        EXPECT_FALSE(enabled(n)) << n;
    }
    EXPECT_TRUE(enabled("e_shopURL"));
    for (const char* n : proxy) {
        EXPECT_TRUE(enabled(n)) << n;
    }
    // Everything else stays usable whatever the boxes say.
    for (const char* n : {"gb_popTLS", "gb_smtpTLS", "cb_importResFormImport",
                          "cb_importResFormExport", "cb_importResFormSendCopy", "e_dbFile",
                          "se_interval", "e_advertisement_time", "cb_importShopOV"}) {
        EXPECT_TRUE(enabled(n)) << n;
    }
}

TEST(ShopUrl, IsNormalised) {
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"shop.example.org", "http://shop.example.org/"},
             {"shop.example.org/", "http://shop.example.org/"},
             {"https://shop.example.org", "https://shop.example.org/"},
             {"https://shop.example.org/", "https://shop.example.org/"},
             {"http://shop.example.org/osc", "http://shop.example.org/osc/"},
             {"ftp://shop.example.org", "http://ftp://shop.example.org/"},
             {"HTTPS://shop.example.org", "http://HTTPS://shop.example.org/"}}) {
        EXPECT_EQ(NormaliseShopUrl(in), out) << in;
    }
}

TEST_F(SettingsDialogTest, WriteDataNormalisesTheUrlInItsEditAndStoresIt) {
    edit("e_shopURL")->setText("osc.school.example/shop");
    save();
    EXPECT_EQ(edit("e_shopURL")->text(), "http://osc.school.example/shop/");
    EXPECT_EQ(file().readString("SHOP", "url", "-"), "http://osc.school.example/shop/");
    EXPECT_EQ(dm->OSCshopURL, "http://osc.school.example/shop/");
}

// OK tests the values typed into the dialog, not those in the file. A passing test asks nothing
// and accepts.
TEST_F(SettingsDialogTest, OkTestsTheEnteredDatabaseAndCloses) {
    edit("e_dbFile")->setText("/srv/other.fdb");
    edit("e_connectUsr")->setText("SYSDBA");
    edit("e_connectPwd")->setText("geheim");
    find<QPushButton>("b_ok")->click();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0], std::make_tuple("/srv/other.fdb", "SYSDBA", "geheim"));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

TEST_F(SettingsDialogTest, AFailedTestAsksAndNoKeepsTheDialogOpen) {
    // Shown so that isVisible() tells whether "No" closed it.
    dlg->show();
    testResult = false;
    askAnswer = false;
    find<QPushButton>("b_ok")->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    // OK is enabled again after the refused save, so the user can retry.
    EXPECT_TRUE(find<QPushButton>("b_ok")->isEnabled());

    askAnswer = true;
    find<QPushButton>("b_ok")->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

TEST_F(SettingsDialogTest, CancelTestsNothing) {
    dlg->show();
    find<QPushButton>("b_cancel")->click();
    EXPECT_TRUE(tests.empty());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

// This tester keeps done without calling it, so the test stays pending. accept() starts it and
// testing() reports it. After reject(), the late done(true) must not turn the result into
// Accepted.
TEST_F(SettingsDialogTest, ATestStillRunningWhenCancelledIsForgotten) {
    std::function<void(bool)> pending;
    Tf_eigenschaften slow([&](const std::string&, const std::string&, const std::string&,
                              std::function<void(bool)> done) { pending = std::move(done); });
    slow.setAskSaveAnyway([](QWidget*) { return true; });
    slow.ReadData(ReadSettingsValues(*dm));
    slow.show();
    slow.accept();
    EXPECT_TRUE(slow.testing());
    slow.reject();
    ASSERT_TRUE(pending);
    pending(true);
    EXPECT_EQ(slow.result(), QDialog::Rejected);
}

TEST_F(SettingsDialogTest, SavingWritesEveryFieldAndKeepsTheRest) {
    const std::string before = ini();
    edit("e_server")->setText("mail.school.example");
    edit("e_betreff")->setText("Anfrage");
    find<QGroupBox>("gb_popTLS")->findChildren<QRadioButton*>()[1]->click();
    find<QSpinBox>("se_interval")->setValue(300);
    check("cb_importProxy")->click();
    find<QListWidget>("clb_authentification")->item(0)->setCheckState(Qt::Checked);
    edit("e_connectUsr")->setText("SYSDBA");
    edit("e_connectPwd")->setText("masterkey");
    // Greyed out, yet saved.
    check("cb_importResForm")->click();
    save();

    IniFile f = file();
    EXPECT_EQ(f.readString("POP", "popserver", "-"), "mail.school.example");
    EXPECT_EQ(f.readString("POP", "subject", "-"), "Anfrage");
    // One subject edit feeds both the POP and the SMTP section.
    EXPECT_EQ(f.readString("SMTP", "subject", "-"), "Anfrage");
    EXPECT_EQ(f.readInteger("POP", "ssl", -1), 1);
    // SMTP was already 1; POP follows the second radio (index 1).
    EXPECT_EQ(f.readInteger("SMTP", "ssl", -1), 1);
    EXPECT_EQ(f.readInteger("DEFAULT", "interval", -1), 300);
    EXPECT_FALSE(f.readBool("DEFAULT", "importResForm", true));
    EXPECT_TRUE(f.readBool("PROXY", "useProxy", false));
    // Row 0 of the proxy list maps to "Basic Authentification".
    EXPECT_TRUE(f.readBool("PROXY", "Basic Authentification", false));
    EXPECT_TRUE(f.readBool("PROXY", "Keep Orginal Protocol", false));
    // What the dialog does not show stays as it was.
    EXPECT_EQ(f.readString("BENCHMARK", "currentExportTime", "-"), "2025-02-01T03:04:05");
    EXPECT_EQ(f.readString("DEFAULT", "lastUpdateTime", "-"), "01.02.2025 10:00:00");
    EXPECT_EQ(f.readString("CUSTOM", "kept", "-"), "yes");
    // The database credentials only as the enciphered connectInfo.
    EXPECT_EQ(ini().find("masterkey"), std::string::npos);
    Tdm_data again(dir.path());
    EXPECT_EQ(again.connectUsr, "SYSDBA");
    EXPECT_EQ(again.connectPwd, "masterkey");
    EXPECT_EQ(again.popSSL, 1);
}

TEST_F(SettingsDialogTest, ReadDataShowsTheFileNotTheValuesInMemory) {
    dm->dbFile = "/only/in/memory.fdb";
    {
        // The scope ends `other` before the dialog reads the file again.
        IniFile other(dir.path() / "ov_import.ini");  // another program edits the file
        other.writeString("DB", "dbFile", "/changed/on/disk.fdb");
    }
    dlg->ReadData(ReadSettingsValues(*dm));
    EXPECT_EQ(edit("e_dbFile")->text(), "/changed/on/disk.fdb");
}

// An index outside the three radios checks none of them and is written back unchanged rather than
// replaced.
TEST_F(SettingsDialogTest, AnUnknownTlsIndexIsKept) {
    IniFile(dir.path() / "ov_import.ini").writeInteger("POP", "ssl", 7);
    dlg->ReadData(ReadSettingsValues(*dm));
    for (auto* r : find<QGroupBox>("gb_popTLS")->findChildren<QRadioButton*>()) {
        EXPECT_FALSE(r->isChecked());
    }
    save();
    EXPECT_EQ(file().readInteger("POP", "ssl", -1), 7);
}

TEST_F(SettingsDialogTest, PortsTakeDigitsOnlyAndTheIntervalKeepsItsBounds) {
    // The proxy port edit is disabled until the proxy box is on, and a disabled widget takes no
    // key clicks.
    check("cb_importProxy")->click();
    for (const char* port : {"e_port", "e_port_smtp", "e_proxy_port"}) {
        QLineEdit* e = edit(port);
        e->clear();
        // Only digits pass: "8a0-8 0" becomes "8080".
        QTest::keyClicks(e, "8a0-8 0");
        EXPECT_EQ(e->text(), "8080") << port;
    }
    auto* interval = find<QSpinBox>("se_interval");
    // The interval's minimum is 0: -5 clamps to 0, and two steps of 5 down from 5 stop at 0.
    interval->setValue(-5);
    EXPECT_EQ(interval->value(), 0);
    interval->setValue(5);
    interval->stepDown();
    interval->stepDown();
    EXPECT_EQ(interval->value(), 0);
}

}  // namespace
