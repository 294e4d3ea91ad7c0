/*
 * Builds the hidden tray widget: its icon, its context menu and the check-cycle handler it owns.
 * Menu tasks, reading and saving the settings, the database test and the foreign-code store are
 * handed to the handler's task thread through runTask. Results that the GUI needs come back
 * through QMetaObject::invokeMethod with Qt::QueuedConnection, so dialogs are only made and
 * touched on the GUI thread. Each dialog is deleted on close and held in a QPointer, so a second
 * click raises the open one instead of making another. ShutDown closes the open dialogs, hides the
 * icon and asks the handler to shut down; the handler's finished signal is passed on as this
 * form's own.
 */
#include "app/gui/tray.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QScreen>

#include <iostream>

#include "core/settings.h"
#include "core/text_functions.h"

// Resources of a static library are registered by hand (outside any namespace).
static void InitIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace ov::app {

namespace {

constexpr const char* kTipIdle = "OV Import aktiviert";
constexpr const char* kTipRunning = "Import ...";
constexpr const char* kTipDeactivated = "OV Import deaktiviert";
constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";

// adjustSize comes first, so that frameGeometry has the content's size. Without a primary screen
// the widget stays where it is.
void CenterOnScreen(QWidget& w) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        w.adjustSize();
        QRect r = w.frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        w.move(r.topLeft());
    }
}

}  // namespace

const char* const Tf_import::kNotAvailable = "In dieser Version nicht verfügbar";

Tf_import::Tf_import(Tdm_data& dm, MessageSink& sink, CycleTasks tasks,
                     Tf_emailHandler::Options options, QWidget* parent)
    : QWidget(parent, Qt::Tool), dm_(dm), sink_(sink) {
    // Registered before the icons below are loaded from the resources.
    InitIconResources();
    setObjectName("f_import");
    setWindowTitle("Import");
    // The order follows IconState's values 0, 1 and 2, which setIcon uses as indexes.
    il_backup = {QIcon(":/icons/idle.png"), QIcon(":/icons/running.png"),
                 QIcon(":/icons/deactivated.png")};
    // Made before buildMenu, which reads the handler's tasks, and before ShowTrayIcon, which may
    // log through it.
    FEmailHandler = std::make_unique<Tf_emailHandler>(dm, std::move(tasks), std::move(options));
    buildMenu();
    tray_.setContextMenu(pm_backup.get());
    connect(FEmailHandler.get(), &Tf_emailHandler::activeChanged, this,
            &Tf_import::EmailHandlerActive);
    connect(FEmailHandler.get(), &Tf_emailHandler::finished, this, &Tf_import::finished);
    // Needs m_deactivate, so it has to follow buildMenu.
    ShowTrayIcon(true);
    // The handler's signals are connected before it starts.
    FEmailHandler->start();
}

Tf_import::~Tf_import() {
    // The task thread ends first: its jobs may still post to this form.
    FEmailHandler.reset();
}

QAction* Tf_import::add(QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(QString::fromUtf8(caption));
    a->setObjectName(name);
    return a;
}

void Tf_import::buildMenu() {
    pm_backup = std::make_unique<QMenu>();
    pm_backup->setObjectName("pm_backup");
    QMenu* m = pm_backup.get();
    // Held in a member before any action is connected: the lambdas below keep references to its
    // elements, so the vector must not be reassigned or grown afterwards.
    menuTasks_ = MenuTasks(dm_, FEmailHandler->tasks());

    connect(add(m, "m_check", "Check"), &QAction::triggered, this, &Tf_import::m_checkClick);
    connect(add(m, "m_config", "Eigenschaften"), &QAction::triggered, this,
            &Tf_import::m_configClick);
    m->addSeparator()->setObjectName("N3");

    QMenu* debug = m->addMenu("Debug");
    debug->setObjectName("est1");
    // The submenu and its menu action carry the same object name.
    debug->menuAction()->setObjectName("est1");
    QAction* saveData = add(debug, "m_chk_save_data", "Save Data");
    saveData->setCheckable(true);
    // Starts from dm_.saveData; the toggle writes it back directly on the GUI thread.
    saveData->setChecked(dm_.saveData);
    connect(saveData, &QAction::toggled, this, [this](bool checked) { dm_.saveData = checked; });

    QMenu* test = m->addMenu("Test");
    test->setObjectName("Import1");
    test->menuAction()->setObjectName("Import1");
    for (const MenuTask& task : menuTasks_) {
        // Tasks marked Debug go to the Debug submenu and all others to Test.
        QAction* a = add(task.menu == MenuTask::Menu::Debug ? debug : test, task.objectName.c_str(),
                         task.caption.c_str());
        connect(a, &QAction::triggered, this, [this, &task] { menuTaskClick(task); });
    }
    connect(add(test, "miCodeForeign", "CodeForeign"), &QAction::triggered, this,
            &Tf_import::miCodeForeignClick);

    QAction* n2 = m->addSeparator();
    n2->setObjectName("N2");
    n2->setVisible(false);
    connect(add(m, "m_about", "Info"), &QAction::triggered, this, &Tf_import::m_aboutClick);
    m->addSeparator()->setObjectName("N1");
    m_deactivate = add(m, "m_deactivate", "Deaktivieren");
    connect(m_deactivate, &QAction::triggered, this, &Tf_import::m_deactivateClick);
    connect(add(m, "m_exit", "Beenden"), &QAction::triggered, this, &Tf_import::m_exitClick);
}

void Tf_import::setIcon(IconState state, const char* tip) {
    iconState_ = state;
    // The state picks the icon: Deactivated, 2, selects the third entry of il_backup.
    tray_.setIcon(il_backup[static_cast<std::size_t>(state)]);
    tray_.setToolTip(QString::fromUtf8(tip));
}

void Tf_import::ShowTrayIcon(bool show) {
    if (!show) {
        tray_.hide();
        return;
    }
    // Showing the icon always resets the caption and the icon to the active state.
    m_deactivate->setText("Deaktivieren");
    setIcon(IconState::Idle, kTipIdle);
    tray_.show();
    // The warning is given once per form, on standard error and in the status log.
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !warnedNoTray_) {
        warnedNoTray_ = true;
        const std::string text =
            "no system tray: OV Import runs without its icon (the timer goes on; "
            "\"ov_import --request-check\" starts a cycle)";
        std::cerr << "ov_import: " << text << "\n";
        FEmailHandler->log("Tf_import.ShowTrayIcon", text);
    }
}

void Tf_import::EmailHandlerActive(bool active) {
    if (active) {
        setIcon(IconState::Running, kTipRunning);
    } else {
        m_deactivate->setText("Deaktivieren");
        setIcon(IconState::Idle, kTipIdle);
    }
}

void Tf_import::m_checkClick() {
    // The balloon appears only when the cycle queues behind other work and the icon is visible;
    // Now and AlreadyWaiting show nothing.
    if (FEmailHandler->Check("the menu") == TaskRunner::Queued::AfterRunning && tray_.isVisible()) {
        tray_.showMessage("OV Import", "Check startet nach dem laufenden Import.",
                          QSystemTrayIcon::Information, 3000);
    }
}

void Tf_import::m_deactivateClick() {
    // Inverts the current timer state; the caption then names what the next click will do.
    const bool enabled = !FEmailHandler->timerEnabled();
    FEmailHandler->setTimerEnabled(enabled);
    m_deactivate->setText(enabled ? "Deaktivieren" : "Aktivieren");
    if (enabled) {
        setIcon(IconState::Idle, kTipIdle);
    } else {
        setIcon(IconState::Deactivated, kTipDeactivated);
    }
}

void Tf_import::m_exitClick() {
    // Only an answer of mrYes shuts down; any other result leaves the agent running.
    if (sink_.TimeMessage("Wollen Sie OV Import wirklich beenden?", DlgType::Confirmation,
                          Buttons::YesNo, 5000, mrNo) == mrYes) {
        ShutDown();
    }
}

void Tf_import::ShutDown() {
    // Once the handler is shutting down, later calls return here, so the steps below run only
    // once.
    if (FEmailHandler->shuttingDown()) {
        return;
    }
    // Connected receivers hear of the shutdown before the dialogs are rejected.
    emit shuttingDown();
    if (settingsDialog_) {
        settingsDialog_->reject();
    }
    if (aboutDialog_) {
        aboutDialog_->reject();
    }
    if (codeForeignDialog_) {
        // Closed by the shutdown, not by the operator: nothing to report.
        disconnect(codeForeignDialog_, &QDialog::rejected, this, nullptr);
        codeForeignDialog_->reject();
    }
    ShowTrayIcon(false);
    FEmailHandler->shutDown();
}

void Tf_import::notAvailable(const QString& caption) {
    sink_.TimeMessage(std::string(kNotAvailable) + ": " + caption.toStdString(),
                      DlgType::Information, Buttons::Ok, 5000, mrOk);
}

void Tf_import::menuTaskClick(const MenuTask& task) {
    const QString caption = QString::fromStdString(task.caption);
    // An unavailable task shows the notice and never reaches the task thread.
    if (!task.available()) {
        notAvailable(caption);
        return;
    }
    MenuTask::Files files;
    if (task.takesFiles) {
        for (const QString& f : QFileDialog::getOpenFileNames(this, caption, QDir::currentPath())) {
            files.emplace_back(f.toStdString());
        }
        // A cancelled file dialog gives no files, so nothing runs.
        if (files.empty()) {
            return;
        }
    }
    // The lambda runs later on the task thread, so it takes the data module by reference and the
    // action, caption and files by value, not this.
    Tdm_data& dm = dm_;
    runMenuTask(
        caption,
        [&dm, action = task.action, name = task.caption, files] {
            // The report starts as Ran under the task's caption; the action fills in the rest, and
            // LogMenuTask records it.
            TaskReport step;
            step.name = name;
            step.state = TaskReport::State::Ran;
            action(files, step);
            LogMenuTask(dm, step);
        },
        false);
}

void Tf_import::runMenuTask(const QString& caption, std::function<void()> task, bool finished) {
    Tdm_data& dm = dm_;
    const std::string name = caption.toStdString();
    // A std::exception from the task is logged and shown through the data module's sink on the
    // task thread; "Finished" appears only after a task that returned normally.
    const auto queued = FEmailHandler->runTask(name, [&dm, task, finished, name] {
        try {
            task();
            if (finished) {
                dm.TimeMessage("Finished", DlgType::Information, Buttons::Ok, 5000, mrOk);
            }
        } catch (const std::exception& e) {
            dm.LogException(name + ": " + e.what());
            dm.TimeMessage(e.what(), DlgType::Warning, Buttons::Ok, 5000, mrOk);
        }
    });
    if (queued == TaskRunner::Queued::AfterRunning && tray_.isVisible()) {
        tray_.showMessage("OV Import", caption + " startet nach dem laufenden Import.",
                          QSystemTrayIcon::Information, 3000);
    }
}

void Tf_import::m_aboutClick() {
    if (aboutDialog_) {
        aboutDialog_->raise();
        aboutDialog_->activateWindow();
        return;
    }
    // WA_DeleteOnClose clears the QPointer on close, so the next click makes a fresh dialog.
    aboutDialog_ = new Tf_about(dm_.GetApplVersion(false), DefaultMakerInfo(), this);
    aboutDialog_->setAttribute(Qt::WA_DeleteOnClose);
    aboutDialog_->setWindowModality(Qt::ApplicationModal);
    CenterOnScreen(*aboutDialog_);
    aboutDialog_->show();
}

void Tf_import::miCodeForeignClick() {
    if (codeForeignDialog_) {
        codeForeignDialog_->raise();
        codeForeignDialog_->activateWindow();
        return;
    }
    // The dialog needs no database; the connection is opened on the task thread for the
    // storing alone, so a cycle may run while the operator types.
    codeForeignDialog_ = new Tf_codeForeign(sink_, this);
    codeForeignDialog_->setAttribute(Qt::WA_DeleteOnClose);
    codeForeignDialog_->setWindowModality(Qt::ApplicationModal);
    codeForeignDialog_->SetInput({"RXW", "", "RESERVIERUNG", Tf_codeForeign::kDefaultSource, ""});
    // A plain copy for the lambdas: the dialog is alive while it emits accepted or rejected.
    Tf_codeForeign* dialog = codeForeignDialog_;
    // The input is read on the GUI thread and copied into the task, so storing needs no access to
    // the dialog.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const CodeForeignInput input = dialog->Input();
        Tdm_data& dm = dm_;
        runMenuTask(
            "CodeForeign", [&dm, input] { StoreCodeForeign(dm, input); }, false);
    });
    // ShutDown drops this connection before it rejects the dialog, so only the operator's cancel
    // reports.
    connect(dialog, &QDialog::rejected, this, [this, dialog] {
        sink_.TimeMessage(CodeForeignResultText(dialog->Input().code, false), DlgType::Information,
                          Buttons::Ok, 5000, mrOk);
    });
    CenterOnScreen(*codeForeignDialog_);
    codeForeignDialog_->show();
}

void Tf_import::m_configClick() {
    if (settingsDialog_) {
        settingsDialog_->raise();
        settingsDialog_->activateWindow();
        return;
    }
    // The flag blocks repeated clicks while the read is queued or running; the queued lambda
    // clears it on the GUI thread, even when the read failed.
    if (settingsLoading_) {
        return;
    }
    settingsLoading_ = true;
    Tdm_data& dm = dm_;
    const auto queued = FEmailHandler->runTask("Eigenschaften", [this, &dm] {
        std::optional<SettingsValues> values;
        try {
            // On an error values stays empty, so no dialog opens.
            values = ReadSettingsValues(dm);
        } catch (const std::exception& e) {
            dm.TimeMessage(
                std::string("Die Einstellungen konnten nicht gelesen werden.\r\n") + e.what(),
                DlgType::Error, Buttons::Ok, 5000, mrOk);
        }
        QMetaObject::invokeMethod(
            this,
            [this, values] {
                settingsLoading_ = false;
                // No dialog opens once the shutdown has begun, even when the values were read.
                if (values && !FEmailHandler->shuttingDown()) {
                    openSettings(*values);
                }
            },
            Qt::QueuedConnection);
    });
    if (queued == TaskRunner::Queued::AfterRunning && tray_.isVisible()) {
        tray_.showMessage("OV Import", "Die Eigenschaften öffnen sich nach dem laufenden Import.",
                          QSystemTrayIcon::Information, 3000);
    }
}

void Tf_import::openSettings(const SettingsValues& values) {
    Tdm_data& dm = dm_;
    // The dialog's connection test: it tries to connect on the task thread, always disconnects
    // afterwards, and reports the result to done on the GUI thread.
    auto test = [this, &dm](const std::string& db, const std::string& user,
                            const std::string& password, std::function<void(bool)> done) {
        FEmailHandler->runTask(
            "Eigenschaften: Datenbanktest", [this, &dm, db, user, password, done] {
                const bool ok = dm.TryConnectDB(db, user, password);
                if (!ok) {
                    dm.LogDebugMsg("Tf_eigenschaften.FormCloseQuery", dm.lastConnectError());
                }
                dm.DisconnectDB();
                QMetaObject::invokeMethod(
                    this, [done, ok] { done(ok); }, Qt::QueuedConnection);
            });
    };
    settingsDialog_ = new Tf_eigenschaften(test, this);
    settingsDialog_->setAttribute(Qt::WA_DeleteOnClose);
    settingsDialog_->setWindowModality(Qt::ApplicationModal);
    settingsDialog_->ReadData(values);
    Tf_eigenschaften* dialog = settingsDialog_;
    // The values are taken from the dialog on the GUI thread and copied into the saving task.
    connect(dialog, &QDialog::accepted, this, [this, dialog, &dm] {
        const SettingsValues v = dialog->writeData();
        FEmailHandler->runTask("Eigenschaften speichern", [&dm, v] {
            try {
                WriteSettingsValues(dm, v);
            } catch (const std::exception& e) {
                dm.LogException(std::string("Tf_eigenschaften.writeData: ") + e.what());
                dm.TimeMessage(
                    std::string("Die Einstellungen konnten nicht gespeichert werden.\r\n") +
                        e.what(),
                    DlgType::Error, Buttons::Ok, 5000, mrOk);
            }
        });
    });
    CenterOnScreen(*settingsDialog_);
    settingsDialog_->show();
}

}  // namespace ov::app
