// The tray command "CodeForeign": the input dialog driven through its widgets, the mapping
// stored on the task thread in a real embedded school database.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <future>
#include <map>

#include "app/gui/tray.h"
#include "core/db/database.h"
#include "support/agent_fixture.h"
#include "support/school_db.h"
#include "support/task_thread.h"

using namespace ov;
using namespace ov::app;

namespace {

using test::Eventually;

// Builds a real agent on ini files in a temp folder: dm reads them, form is the tray with its task
// thread, and school is a second connection of its own.
struct CodeForeignDialogTest : testing::Test {
    test::SchoolDb db;
    test::TempDir dir;
    RecordingMessageSink sink;
    std::unique_ptr<Tdm_data> dm;
    std::unique_ptr<Tf_import> form;
    std::unique_ptr<db::Connection> school;  // reads what the agent committed

    void SetUp() override {
        // No cycle by timer during the test, no mailbox.
        std::ofstream(dir.path() / "ov_import.ini") << "[POP]\npopserver=\n[DEFAULT]\ninterval=0\n";
        test::WriteAgentIni(db, dir.path());
        dm = std::make_unique<Tdm_data>(dir.path());
        dm->setMessageSink(sink);
        Tf_emailHandler::Options options;
        // A no-op sleep, so the form never actually waits.
        options.sleep = [](std::chrono::milliseconds) {};
        form = std::make_unique<Tf_import>(*dm, sink, CycleTasks{}, options);
        school = std::make_unique<db::Connection>(db.params());
        // Start-up work finishes first and its messages are dropped, so each test sees only its
        // own.
        drainTaskThread();
        sink.clear();
    }

    // The form goes before every other member, while the dm and sink it was built on still exist.
    void TearDown() override { form.reset(); }

    void drainTaskThread() { test::DrainTaskThread(*form); }

    // Finds the action named miCodeForeign in any submenu of the tray menu, triggers it and
    // returns the dialog the form now holds; a missing action or dialog fails the test and gives
    // nullptr.
    Tf_codeForeign* open() {
        QAction* item = nullptr;
        for (QAction* a : form->menu().actions()) {
            if (a->menu() != nullptr) {
                if (auto* found = a->menu()->findChild<QAction*>("miCodeForeign")) {
                    item = found;
                }
            }
        }
        EXPECT_NE(item, nullptr);
        if (item == nullptr) {
            return nullptr;
        }
        item->trigger();
        Tf_codeForeign* dialog = form->codeForeignDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            EXPECT_TRUE(dialog->isVisible());
        }
        return dialog;
    }
    static QLineEdit* field(Tf_codeForeign* dialog, const char* name) {
        // Edits are found by object name; a missing one fails the test with its name.
        auto* e = dialog->findChild<QLineEdit*>(name);
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    // Fills the named edits (as pasting would, within their length limits) and presses OK.
    void enter(Tf_codeForeign* dialog, const std::map<std::string, QString>& values) {
        for (const auto& [name, value] : values) {
            field(dialog, name.c_str())->setText(value);
        }
        // OK starts validation; on success the dialog closes and the storing runs on the task
        // thread.
        dialog->findChild<QPushButton*>("b_ok")->click();
    }

    // One row of code_foreign, with its type's name taken from code_type.
    struct Mapping {
        std::string type, table, foreignId, value, source;
    };
    std::vector<Mapping> mappings() {
        db::Query q(*school);
        q.setSql(
            "SELECT t.ct_name, f.cf_tablename, f.cf_foreignid, f.cf_value, f.cf_source "
            "FROM code_foreign f JOIN code_type t ON t.ct_id = f.ct_id ORDER BY f.cf_foreignid");
        std::vector<Mapping> out;
        for (q.open(); !q.eof(); q.next()) {
            out.push_back({q.field(0u).asString(), q.field(1u).asString(), q.field(2u).asString(),
                           q.field(3u).asString(), q.field(4u).asString()});
        }
        // Reads in cf_foreignid order; the commit ends the read transaction that open() began.
        q.transaction().commit();
        return out;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        // Only the message texts, in the order the sink recorded them.
        for (const auto& m : sink.messages()) {
            out.push_back(m.text);
        }
        return out;
    }
};

TEST_F(CodeForeignDialogTest, ShowsTheFiveFieldsPrefilled) {
    Tf_codeForeign* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Import Foreign Code");
    // Defaults per edit: type RXW, table RESERVIERUNG and a source naming the click handler; id
    // and code start empty.
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"e_typName", "RXW"},
        {"e_foreignId", ""},
        {"e_tableName", "RESERVIERUNG"},
        {"e_source", "import.Tf_import.miCodeForeignClick"},
        {"e_code", ""}};
    std::vector<std::string> labels;
    auto* layout = dialog->findChild<QFormLayout*>();
    ASSERT_NE(layout, nullptr);
    for (const auto& [name, text] : expected) {
        QLineEdit* e = field(dialog, name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->text().toStdString(), text) << name;
        // The label is the form layout's label for that edit, so the pairing is checked, not just
        // the texts.
        auto* label = qobject_cast<QLabel*>(layout->labelForField(e));
        labels.push_back(label != nullptr ? label->text().toStdString() : "");
    }
    EXPECT_EQ(labels,
              (std::vector<std::string>{"TypName", "ForeignID", "TableName", "Source", "Code"}));
    // A second click brings the open dialog forward instead of opening another.
    EXPECT_EQ(open(), dialog);
    dialog->findChild<QPushButton*>("b_cancel")->click();
    EXPECT_TRUE(Eventually([&] { return form->codeForeignDialog() == nullptr; }));
    // Cancel reports the code as not saved, here the empty one.
    EXPECT_EQ(texts(), std::vector<std::string>{"Code \"\" NOT saved!"});
}

TEST_F(CodeForeignDialogTest, AnEntryIsStoredAndTheSameKeyAgainReplacesItsCode) {
    Tf_codeForeign* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // The code is trimmed before storing: " RXW-0815 " becomes "RXW-0815".
    enter(dialog, {{"e_foreignId", "4711"}, {"e_code", " RXW-0815 "}});
    EXPECT_TRUE(Eventually([&] { return form->codeForeignDialog() == nullptr; }));
    drainTaskThread();
    EXPECT_EQ(texts(), std::vector<std::string>{"Code \"RXW-0815\" saved"});
    // The message closes itself after 5000 ms.
    EXPECT_EQ(sink.messages().front().closeMs, 5000);
    auto rows = mappings();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, "RXW");
    EXPECT_EQ(rows[0].table, "RESERVIERUNG");
    EXPECT_EQ(rows[0].foreignId, "4711");
    EXPECT_EQ(rows[0].value, "RXW-0815");
    EXPECT_EQ(rows[0].source, "import.Tf_import.miCodeForeignClick");
    EXPECT_FALSE(dm->ib_db.connected());  // opened for the storing alone

    sink.clear();
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    // Same type, foreign id and table, the table written in lower case, so the existing row is
    // updated with the new code and source.
    enter(dialog, {{"e_foreignId", "4711"},
                   {"e_code", "RXW-0816"},
                   {"e_source", "Kasse"},
                   {"e_tableName", "reservierung"}});  // the same table
    EXPECT_TRUE(Eventually([&] { return form->codeForeignDialog() == nullptr; }));
    drainTaskThread();
    EXPECT_EQ(texts(), std::vector<std::string>{"Code \"RXW-0816\" saved"});
    rows = mappings();
    ASSERT_EQ(rows.size(), 1u);  // updated, not added
    EXPECT_EQ(rows[0].value, "RXW-0816");
    EXPECT_EQ(rows[0].source, "Kasse");

    // An empty code removes the mapping.
    sink.clear();
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    // Only the id is set; the code edit opens empty again.
    enter(dialog, {{"e_foreignId", "4711"}});
    drainTaskThread();
    EXPECT_EQ(texts(), std::vector<std::string>{"Code \"\" saved"});
    EXPECT_TRUE(mappings().empty());
}

TEST_F(CodeForeignDialogTest, ValuesAtTheColumnWidthsAreStored) {
    Tf_codeForeign* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // Widths per column: 50, 50, 63, 255 and 255 characters; the code's last character ü takes two
    // bytes in UTF-8, so it holds 255 characters in 256 bytes.
    const QString type(50, 'T'), id(50, '9'), table = "T" + QString(62, 'A'), source(255, 's'),
                                              code = QString(254, 'c') + QString::fromUtf8("ü");
    enter(dialog, {{"e_typName", type},
                   {"e_foreignId", id},
                   {"e_tableName", table},
                   {"e_source", source},
                   {"e_code", code + "überzählig"}});  // the edit takes no more than fits
    drainTaskThread();
    const auto rows = mappings();
    // On failure the first message is printed to show why nothing was stored.
    ASSERT_EQ(rows.size(), 1u) << (texts().empty() ? "" : texts().front());
    EXPECT_EQ(rows[0].type, type.toStdString());
    EXPECT_EQ(rows[0].foreignId, id.toStdString());
    EXPECT_EQ(rows[0].table, table.toStdString());
    EXPECT_EQ(rows[0].source, source.toStdString());
    EXPECT_EQ(rows[0].value, code.toStdString());
}

TEST_F(CodeForeignDialogTest, InvalidInputIsNamedAndStoresNothing) {
    struct Case {
        const char* edit;
        QString value;
        std::string message;
    };
    // Blank fields count as empty; a table name must be a letter followed by letters, digits, _ or
    // $, so a name with "; ..." or in double quotes is refused.
    const std::vector<Case> cases = {
        {"e_typName", "", "Bitte einen Wert für \"TypName\" eingeben."},
        {"e_typName", "   ", "Bitte einen Wert für \"TypName\" eingeben."},
        {"e_foreignId", "", "Bitte einen Wert für \"ForeignID\" eingeben."},
        {"e_tableName", "", "Bitte einen Wert für \"TableName\" eingeben."},
        {"e_source", "", "Bitte einen Wert für \"Source\" eingeben."},
        {"e_tableName", "RESERVIERUNG; DELETE FROM code_type",
         "\"TableName\" ist kein gültiger Tabellenname: erlaubt sind ein Buchstabe, dann "
         "Buchstaben, Ziffern, _ oder $."},
        {"e_tableName", "\"reservierung\"",
         "\"TableName\" ist kein gültiger Tabellenname: erlaubt sind ein Buchstabe, dann "
         "Buchstaben, Ziffern, _ oder $."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " = '" + c.value.toStdString() + "'");
        sink.clear();
        Tf_codeForeign* dialog = open();
        ASSERT_NE(dialog, nullptr);
        std::map<std::string, QString> values = {{"e_foreignId", "12"}, {"e_code", "X-1"}};
        // One field per case is overridden; the others keep their defaults or the valid id and
        // code.
        values[c.edit] = c.value;
        enter(dialog, values);
        // The dialog stays for correction, focused on the field at fault.
        EXPECT_EQ(form->codeForeignDialog(), dialog);
        EXPECT_TRUE(dialog->isVisible());
        const auto m = sink.messages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].text, c.message);
        EXPECT_EQ(m[0].type, DlgType::Warning);
        EXPECT_EQ(m[0].closeMs, 5000);
        dialog->findChild<QPushButton*>("b_cancel")->click();
        // The next case opens a fresh dialog only once this one is gone.
        ASSERT_TRUE(Eventually([&] { return form->codeForeignDialog() == nullptr; }));
    }
    drainTaskThread();
    EXPECT_TRUE(mappings().empty());
    // No code_type row either, so no invalid input reached the database at all.
    EXPECT_EQ(db::SelectValue<std::int64_t>(*school, "SELECT COUNT(*) FROM code_type", -1), 0);
}

TEST_F(CodeForeignDialogTest, WithoutTheDatabaseTheCodeIsNotSaved) {
    dm->dbFile = (dir.path() / "missing.fdb").string();  // the task thread is idle
    Tf_codeForeign* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // With dbFile on a missing file the store fails; the message joins the NOT saved line and the
    // connection error with "\r\n".
    enter(dialog, {{"e_foreignId", "4711"}, {"e_code", "RXW-1"}});
    drainTaskThread();
    EXPECT_EQ(texts(),
              std::vector<std::string>{"Code \"RXW-1\" NOT saved!\r\n"
                                       "Keine Verbindung zum Datenbank - Server möglich!"});
    EXPECT_EQ(sink.messages().front().type, DlgType::Warning);
    EXPECT_TRUE(mappings().empty());
}

}  // namespace
