/*
 * Tests the tray form Tf_import through its menu actions, tray icon and email handler, inside a
 * temporary directory that holds ov_import.ini and the agent ini. TrayTest builds the data module
 * in SetUp and sends its messages to a RecordingMessageSink. The form is built only when a test
 * calls make, so each test can first fill its own CycleTasks hooks. Tests trigger QActions found
 * by object name, then check what the sink recorded, the handler's timer and cycle signals, and
 * files such as log_status.txt. Work queued to the task thread is drained, or polled for with
 * Eventually, before its results are checked.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <future>
#include <sstream>

#include "app/gui/tray.h"
#include "net/fake_server.h"
#include "support/agent_fixture.h"
#include "support/school_db.h"
#include "support/task_thread.h"

using namespace ov;
using namespace ov::app;
using ov::test::FakeServer;

namespace {

// Reads the whole file as bytes into a string. A file that cannot be opened gives no characters,
// so the find checks on a missing log fail instead of throwing.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using test::Eventually;

// Members are built in declaration order, so the school database, temp dir and probe server exist
// before SetUp writes the ini files that refer to them.
struct TrayTest : testing::Test {
    test::SchoolDb db;
    test::TempDir dir;
    // Answers GET / with 200; SetUp writes its URL as all three probeUrl entries of the [INTERNET]
    // section.
    FakeServer probe{FakeServer::Scheme::Http};
    RecordingMessageSink sink;  // what the form and the tasks show
    // dm is built in SetUp and the form only in make; both are built on the same sink.
    std::unique_ptr<Tdm_data> dm;
    std::unique_ptr<Tf_import> form;
    // Captured when the fixture is constructed on the test's own thread; tests compare hook thread
    // ids against it to show that the work ran elsewhere.
    std::thread::id guiThread = std::this_thread::get_id();

    void SetUp() override {
        probe.reply("GET", "/", 200, "ok");
        // The ofstream temporary is flushed and closed at the end of this statement. interval=900
        // becomes the 900000 ms timer interval that StartsActiveWithTheTimerOn expects.
        std::ofstream(dir.path() / "ov_import.ini")
            << "[POP]\npopserver=\n[DEFAULT]\nlogImport=1\ninterval=900\n[INTERNET]\nprobeUrl1="
            << probe.url("/") << "\nprobeUrl2=" << probe.url("/")
            << "\nprobeUrl3=" << probe.url("/") << "\n";
        // Runs after ov_import.ini is complete on disk and before Tdm_data reads the directory in
        // the next line.
        test::WriteAgentIni(db, dir.path());
        dm = std::make_unique<Tdm_data>(dir.path());
        // Sends the data module's messages to the same sink the form gets, so the texts of tasks
        // and dialogs end up in one list.
        dm->setMessageSink(sink);
    }

    // Destroys the form first, while dm and sink, which the form was built on, still exist.
    void TearDown() override { form.reset(); }

    // The tasks are moved into the form, so hooks must be filled before this call. An empty
    // CycleTasks leaves every hook unset. The no-op sleep makes any pause the handler requests
    // through options return at once.
    void make(CycleTasks tasks = {}) {
        Tf_emailHandler::Options options;
        options.sleep = [](std::chrono::milliseconds) {};
        form = std::make_unique<Tf_import>(*dm, sink, std::move(tasks), options);
    }

    // Looks in the menu's children first, then inside each sub-menu of a top-level action. If
    // neither has the name, it records a non-fatal failure that names the item and returns
    // nullptr.
    QAction* action(const char* name) {
        auto* a = form->menu().findChild<QAction*>(name);
        if (a == nullptr) {
            for (QAction* sub : form->menu().actions()) {
                if (sub->menu() != nullptr) {
                    if (auto* inSub = sub->menu()->findChild<QAction*>(name)) {
                        return inSub;
                    }
                }
            }
            ADD_FAILURE() << "no menu item " << name;
        }
        return a;
    }

    // Runs after every job queued so far: the task thread has done them all.
    void drainTaskThread() { test::DrainTaskThread(*form); }

    // Texts of all recorded messages in recording order; shown looks for an exact whole-text match
    // among them.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& m : sink.messages()) {
            out.push_back(m.text);
        }
        return out;
    }
    bool shown(const std::string& text) {
        const auto t = texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    // Read fresh on each call, so it holds everything written to the status log up to that moment.
    std::string statusLog() { return ReadText(dir.path() / "log_status.txt"); }
};

// Aggregate initialization lets expectations leave out the flags, so {"x", "Y"} means a visible
// entry that is not a separator.
struct Item {
    std::string name, caption;
    bool separator = false;
    bool visible = true;
};

// Covers one menu level in order; a sub-menu appears only as the action that opens it.
std::vector<Item> ItemsOf(const QMenu& menu) {
    std::vector<Item> items;
    for (const QAction* a : menu.actions()) {
        items.push_back({a->objectName().toStdString(), a->text().toStdString(), a->isSeparator(),
                         a->isVisible()});
    }
    return items;
}

// ASSERT_EQ on the sizes returns early, so the loop never indexes past either list. Captions are
// compared only for entries that are not separators.
void ExpectItems(const QMenu& menu, const std::vector<Item>& expected) {
    const auto items = ItemsOf(menu);
    ASSERT_EQ(items.size(), expected.size()) << menu.title().toStdString();
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].name, expected[i].name) << i;
        EXPECT_EQ(items[i].separator, expected[i].separator) << expected[i].name;
        if (!expected[i].separator) {
            EXPECT_EQ(items[i].caption, expected[i].caption) << expected[i].name;
        }
        EXPECT_EQ(items[i].visible, expected[i].visible) << expected[i].name;
    }
}

// {"N2", "", true, false} expects a hidden separator. Top-level indices 3 and 4 are est1 ("Debug")
// and Import1 ("Test"), and their sub-menus are checked below.
TEST_F(TrayTest, TheMenuHasTheOriginalItemsInOrder) {
    make();
    QMenu& m = form->menu();
    ExpectItems(m, {{"m_check", "Check"},
                    {"m_config", "Eigenschaften"},
                    {"N3", "", true},
                    {"est1", "Debug"},
                    {"Import1", "Test"},
                    {"N2", "", true, false},
                    {"m_about", "Info"},
                    {"N1", "", true},
                    {"m_deactivate", "Deaktivieren"},
                    {"m_exit", "Beenden"}});
    ExpectItems(*m.actions()[3]->menu(),
                {{"m_chk_save_data", "Save Data"},
                 {"m_chk_test_platform_authentication", "Test Platform Authentication"},
                 {"m_chk_language_participants", "Update Languages Participants"},
                 {"m_swisssnowsports", "Swiss Snowsports"}});
    ExpectItems(*m.actions()[4]->menu(),
                {{"m_benchmark", "Benchmark"},
                 {"mImportPlatformJson", "Platform-JSON"},
                 {"mImportKontaktInf", "Kontakt-INF"},
                 {"mImportCancel", "Storno"},
                 {"mImportKadenzosAds", "Kadenzos Werbung"},
                 {"mPlarvo", "plarvo"},
                 {"mKeyfigures", "Kennzahlen"},
                 {"mMaintenanceSql", "Maintenance SQL"},
                 {"mCountries", "Länder"},
                 {"m_jsonexport", "JSON Mailexport"},
                 {"kadenzosDeletedParticipants", "Kadenzos gelöschte Teilnehmer"},
                 {"m_defaultLanguage", "Test default language"},
                 {"miCodeForeign", "CodeForeign"}});
    // The tray uses this same QMenu as its context menu, so the actions the tests trigger are the
    // ones the tray shows.
    EXPECT_EQ(form->trayIcon().contextMenu(), &m);
}

// A new form is idle, enabled and ticking with interval=900 as 900 s. The benchmark log is read
// only after draining the task thread.
TEST_F(TrayTest, StartsActiveWithTheTimerOn) {
    make();
    EXPECT_EQ(form->iconState(), Tf_import::IconState::Idle);
    EXPECT_EQ(form->trayIcon().toolTip(), "OV Import aktiviert");
    EXPECT_FALSE(form->trayIcon().icon().isNull());
    EXPECT_TRUE(form->emailHandler().timerEnabled());
    EXPECT_EQ(form->emailHandler().timerIntervalMs(), 900000);
    EXPECT_TRUE(form->emailHandler().timerTicking());
    drainTaskThread();
    EXPECT_NE(ReadText(dir.path() / "log_benchmark.txt").find("OV Import Opened"),
              std::string::npos);
}

// Each trigger flips the timer, the caption (Deaktivieren/Aktivieren), the icon state and the
// tooltip together; two triggers restore the start state.
TEST_F(TrayTest, DeactivateTogglesTheCycleTimerCaptionAndIcon) {
    make();
    action("m_deactivate")->trigger();
    EXPECT_FALSE(form->emailHandler().timerEnabled());
    EXPECT_FALSE(form->emailHandler().timerTicking());
    EXPECT_EQ(action("m_deactivate")->text(), "Aktivieren");
    EXPECT_EQ(form->iconState(), Tf_import::IconState::Deactivated);
    EXPECT_EQ(form->trayIcon().toolTip(), "OV Import deaktiviert");

    action("m_deactivate")->trigger();
    EXPECT_TRUE(form->emailHandler().timerEnabled());
    EXPECT_TRUE(form->emailHandler().timerTicking());
    EXPECT_EQ(action("m_deactivate")->text(), "Deaktivieren");
    EXPECT_EQ(form->iconState(), Tf_import::IconState::Idle);
    EXPECT_EQ(form->trayIcon().toolTip(), "OV Import aktiviert");
}

// A manual Check on a deactivated handler emits activeChanged twice, true then false, and
// cycleDone with 0. The timer is enabled afterwards even though it was switched off before, and
// last_cycle.json exists.
TEST_F(TrayTest, CheckRunsACycleOnTheTaskThreadAndReactivatesTheTimer) {
    std::thread::id cycleThread;
    CycleTasks tasks;
    tasks.MaintenanceSql = [&](TaskReport&) { cycleThread = std::this_thread::get_id(); };
    make(std::move(tasks));
    QSignalSpy active(&form->emailHandler(), &Tf_emailHandler::activeChanged);
    QSignalSpy done(&form->emailHandler(), &Tf_emailHandler::cycleDone);
    action("m_deactivate")->trigger();

    action("m_check")->trigger();
    // Polls for cycleDone. The following processEvents delivers the queued re-enabling before the
    // timer state is read.
    ASSERT_TRUE(Eventually([&] { return done.count() == 1; }));
    QApplication::processEvents();  // the timer's queued re-enabling

    // A default-constructed id would mean the hook never ran; an id different from guiThread shows
    // the cycle ran on another thread.
    EXPECT_NE(cycleThread, std::thread::id());
    EXPECT_NE(cycleThread, guiThread);
    ASSERT_EQ(active.count(), 2);
    EXPECT_TRUE(active[0][0].toBool());
    EXPECT_FALSE(active[1][0].toBool());
    EXPECT_EQ(done[0][0].toInt(), 0);
    EXPECT_TRUE(form->emailHandler().timerEnabled());
    EXPECT_EQ(action("m_deactivate")->text(), "Deaktivieren");
    EXPECT_EQ(form->iconState(), Tf_import::IconState::Idle);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "last_cycle.json"));
}

// The hook blocks the cycle partway so the test can see the Running icon, the "Import ..." tooltip
// and the timer off, then releases it and waits for Idle with the timer back on.
TEST_F(TrayTest, TheIconShowsTheRunningCycle) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    CycleTasks tasks;
    // MaintenanceSql runs before the icon changes; the next task of the cycle is used instead.
    tasks.CheckKeyFigures = [&](TaskReport&) {
        entered.set_value();
        released.wait();
    };
    make(std::move(tasks));
    action("m_check")->trigger();
    // Returns once the hook has started on the task thread; the icon state is still polled rather
    // than read once.
    entered.get_future().wait();
    ASSERT_TRUE(Eventually([&] { return form->iconState() == Tf_import::IconState::Running; }));
    EXPECT_EQ(form->trayIcon().toolTip(), "Import ...");
    EXPECT_TRUE(Eventually([&] { return !form->emailHandler().timerEnabled(); }));
    release.set_value();
    EXPECT_TRUE(Eventually([&] { return form->iconState() == Tf_import::IconState::Idle; }));
    EXPECT_TRUE(Eventually([&] { return form->emailHandler().timerEnabled(); }));
}

// While the first cycle's hook is held, two menu Checks and a direct Check fold into one waiting
// cycle, so exactly two cycles run: cycles goes 0 to 1 in the held cycle and 1 to 2 in the
// follow-up, whose hook returns at once.
TEST_F(TrayTest, RequestsWhileACycleRunsGiveOneMoreCycleAndTheLogSaysSo) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<int> cycles{0};
    CycleTasks tasks;
    tasks.MaintenanceSql = [&](TaskReport&) {
        // cycles++ yields the old value, so only the call that sees 0 blocks.
        if (cycles++ == 0) {
            entered.set_value();
            released.wait();
        }
    };
    make(std::move(tasks));
    QSignalSpy done(&form->emailHandler(), &Tf_emailHandler::cycleDone);
    action("m_check")->trigger();
    entered.get_future().wait();
    action("m_check")->trigger();
    action("m_check")->trigger();
    // By now one cycle is already queued behind the running one, so a further request reports
    // AlreadyWaiting.
    EXPECT_EQ(form->emailHandler().Check("a test"), TaskRunner::Queued::AlreadyWaiting);
    release.set_value();
    ASSERT_TRUE(Eventually([&] { return done.count() == 2; }));
    drainTaskThread();
    EXPECT_EQ(cycles, 2);
    EXPECT_NE(statusLog().find("Check requested while a cycle runs: it runs once after it"),
              std::string::npos)
        << statusLog();
}

// With no hooks, each listed item shows exactly one message, "In dieser Version nicht verfügbar: "
// followed by its own caption, which closes after 5000 ms. Clearing the sink first keeps the count
// per item.
TEST_F(TrayTest, ItemsWithoutTheirTaskSaySoAndDoNothing) {
    make();
    for (const char* name :
         {"m_chk_test_platform_authentication", "m_swisssnowsports", "mImportPlatformJson",
          "mImportCancel", "mImportKadenzosAds", "mPlarvo", "mKeyfigures", "mMaintenanceSql",
          "mCountries", "m_jsonexport", "kadenzosDeletedParticipants"}) {
        sink.clear();
        QAction* a = action(name);
        a->trigger();
        const auto m = sink.messages();
        ASSERT_EQ(m.size(), 1u) << name;
        EXPECT_EQ(m[0].text, "In dieser Version nicht verfügbar: " + a->text().toStdString());
        EXPECT_EQ(m[0].closeMs, 5000);
    }
}

// "Save Data" is a mark, not a command: each click toggles it, and the tasks read it from the
// data module.
TEST_F(TrayTest, SaveDataTogglesItsMarkForTheTasks) {
    make();
    QAction* a = action("m_chk_save_data");
    EXPECT_TRUE(a->isCheckable());
    EXPECT_FALSE(a->isChecked());
    // Starting unchecked, three triggers give true, false, true for both the check mark and
    // dm->saveData.
    for (const bool expected : {true, false, true}) {
        a->trigger();
        EXPECT_EQ(a->isChecked(), expected);
        EXPECT_EQ(dm->saveData.load(), expected);
    }
    // The streamed text is evaluated only when the check fails, and then messages()[0] exists.
    EXPECT_TRUE(sink.messages().empty()) << sink.messages()[0].text;
}

// Key figures run off the GUI thread and end with "Finished". Maintenance runs on the same thread,
// and the exception it throws becomes the only message, a warning with the exception text.
TEST_F(TrayTest, AvailableTestItemsRunTheirTaskOnTheTaskThreadThenSayFinished) {
    std::thread::id keyFigures, maintenance;
    CycleTasks tasks;
    tasks.CheckKeyFigures = [&](TaskReport&) { keyFigures = std::this_thread::get_id(); };
    tasks.MaintenanceSql = [&](TaskReport&) {
        maintenance = std::this_thread::get_id();
        throw std::runtime_error("Keine Verbindung zum Datenbank - Server möglich!");
    };
    make(std::move(tasks));
    action("mKeyfigures")->trigger();
    drainTaskThread();
    EXPECT_NE(keyFigures, std::thread::id());
    EXPECT_NE(keyFigures, guiThread);
    EXPECT_TRUE(shown("Finished"));

    sink.clear();
    action("mMaintenanceSql")->trigger();
    drainTaskThread();
    EXPECT_EQ(maintenance, keyFigures);
    EXPECT_EQ(texts(),
              std::vector<std::string>{"Keine Verbindung zum Datenbank - Server möglich!"});
    EXPECT_EQ(sink.messages()[0].type, DlgType::Warning);
}

// The language message comes from queued work, so the thread is drained before searching; on
// failure all recorded texts are printed.
TEST_F(TrayTest, DefaultLanguageComesFromTheSchoolSettings) {
    make();
    action("m_defaultLanguage")->trigger();
    drainTaskThread();
    EXPECT_TRUE(shown("Default language: DE")) << testing::PrintToString(texts());
}

// No answer is scripted for the sink. The confirmation is expected with Yes/No buttons, a 5000 ms
// close and mrNo as default, and the handler stays up with its timer ticking.
TEST_F(TrayTest, ExitUnansweredKeepsTheAgentRunning) {
    make();
    QSignalSpy finished(form.get(), &Tf_import::finished);
    action("m_exit")->trigger();
    const auto m = sink.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text, "Wollen Sie OV Import wirklich beenden?");
    EXPECT_EQ(m[0].type, DlgType::Confirmation);
    EXPECT_EQ(m[0].buttons, Buttons::YesNo);
    EXPECT_EQ(m[0].closeMs, 5000);
    EXPECT_EQ(m[0].defaultResult, mrNo);
    EXPECT_FALSE(form->emailHandler().shuttingDown());
    EXPECT_TRUE(form->emailHandler().timerTicking());
}

// The scripted mrYes confirms the exit. After finished arrives (waiting at most 30 s),
// shuttingDown was emitted once, the timer is stopped, the database is disconnected, the benchmark
// log has "OV Import Closed" and later Checks report Stopped.
TEST_F(TrayTest, ExitConfirmedEndsAfterTheClosingLine) {
    make();
    QSignalSpy finished(form.get(), &Tf_import::finished);
    QSignalSpy closing(form.get(), &Tf_import::shuttingDown);
    sink.scriptAnswers({mrYes});
    action("m_exit")->trigger();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(form->emailHandler().timerTicking());
    EXPECT_FALSE(dm->ib_db.connected());
    EXPECT_NE(ReadText(dir.path() / "log_benchmark.txt").find("OV Import Closed"),
              std::string::npos);
    EXPECT_EQ(form->emailHandler().Check("too late"), TaskRunner::Queued::Stopped);
}

// The dialog appears asynchronously and is polled for; e_dbFile starts as the school database
// path. After OK, the new subject is polled for as [POP] subject in the ini, the dialog is polled
// until it is gone, and dm->subject carries the value.
TEST_F(TrayTest, SettingsOkTestsTheDatabaseOnTheTaskThreadAndWritesTheIni) {
    make();
    action("m_config")->trigger();
    ASSERT_TRUE(Eventually([&] { return form->settingsDialog() != nullptr; }));
    Tf_eigenschaften* dlg = form->settingsDialog();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->findChild<QLineEdit*>("e_dbFile")->text().toStdString(), db.database());
    dlg->findChild<QLineEdit*>("e_betreff")->setText("Neue Anfrage");
    dlg->findChild<QPushButton*>("b_ok")->click();  // the real database test: it connects
    ASSERT_TRUE(Eventually([&] {
        return IniFile(dir.path() / "ov_import.ini").readString("POP", "subject", "") ==
               "Neue Anfrage";
    }));
    EXPECT_TRUE(Eventually([&] { return form->settingsDialog() == nullptr; }));
    drainTaskThread();
    EXPECT_FALSE(dm->ib_db.connected());
    EXPECT_EQ(dm->subject, "Neue Anfrage");
}

// Draining first lets start-up work finish, so the snapshot is the file as it stands before the
// dialog opens; after Cancel it must match byte for byte.
TEST_F(TrayTest, SettingsCancelLeavesTheIniAlone) {
    make();
    drainTaskThread();
    const std::string before = ReadText(dir.path() / "ov_import.ini");
    action("m_config")->trigger();
    ASSERT_TRUE(Eventually([&] { return form->settingsDialog() != nullptr; }));
    form->settingsDialog()->findChild<QLineEdit*>("e_betreff")->setText("verworfen");
    form->settingsDialog()->findChild<QPushButton*>("b_cancel")->click();
    ASSERT_TRUE(Eventually([&] { return form->settingsDialog() == nullptr; }));
    drainTaskThread();
    EXPECT_EQ(ReadText(dir.path() / "ov_import.ini"), before);
}

// With a nonexistent database file, OK asks a Yes/No question. Answering No keeps the dialog open,
// and after Cancel the [DB] dbFile in the ini is still the school database.
TEST_F(TrayTest, AnUnreachableDatabaseAsksBeforeSaving) {
    make();
    action("m_config")->trigger();
    ASSERT_TRUE(Eventually([&] { return form->settingsDialog() != nullptr; }));
    // QPointer becomes null if the dialog is deleted, so the wait below cannot touch a destroyed
    // dialog.
    QPointer<Tf_eigenschaften> dlg = form->settingsDialog();
    dlg->findChild<QLineEdit*>("e_dbFile")
        ->setText(QString::fromStdString((dir.path() / "missing.fdb").string()));
    std::string question;
    // The standard question (not self-closing): answer No, the dialog stays for correction.
    auto* poll = new QTimer(form.get());
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll->stop();
            question = box->text().toStdString();
            box->button(QMessageBox::No)->click();
        }
    });
    poll->start(5);
    dlg->findChild<QPushButton*>("b_ok")->click();
    // Waits until the text was captured and the dialog still exists and has finished testing the
    // connection.
    ASSERT_TRUE(Eventually([&] { return !question.empty() && dlg && !dlg->testing(); }));
    EXPECT_EQ(question,
              "Verbindung zur Datenbank konnte nicht hergestellt werden.\n"
              "Möchten Sie trotzdem die Konfiguration speichern?");
    EXPECT_TRUE(dlg->isVisible());
    dlg->findChild<QPushButton*>("b_cancel")->click();
    drainTaskThread();
    EXPECT_EQ(IniFile(dir.path() / "ov_import.ini").readString("DB", "dbFile", ""), db.database());
}

// The Info dialog exists right after the trigger, and its l_version shows GetApplVersion(false).
// SupportMailUrl builds a mailto link whose subject has its spaces encoded as %20.
TEST_F(TrayTest, InfoShowsTheVersion) {
    make();
    action("m_about")->trigger();
    ASSERT_NE(form->aboutDialog(), nullptr);
    EXPECT_EQ(form->aboutDialog()->windowTitle(), "Info");
    auto* version = form->aboutDialog()->findChild<QLabel*>("l_version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text().toStdString(), dm->GetApplVersion(false));
    EXPECT_EQ(Tf_about::SupportMailUrl("support@maker.example"),
              "mailto:support@maker.example?subject=request%20support%20from%20about%20OV");
    form->aboutDialog()->close();
}

}  // namespace
