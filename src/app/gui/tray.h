#pragma once

#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/cycle/menu_tasks.h"
#include "app/gui/about_dialog.h"
#include "app/gui/code_foreign_dialog.h"
#include "app/gui/email_handler.h"
#include "app/gui/settings_dialog.h"
#include "core/datamod.h"

class QAction;
class QMenu;

namespace ov::app {

// The hidden tray form: the icon in the notification area, its menu, and the owner of the
// check-cycle handler. Never shown itself; the dialogs are its children.
class Tf_import : public QWidget {
    Q_OBJECT
public:
    enum class IconState { Idle = 0, Running = 1, Deactivated = 2 };

    // `sink`: the messages this form shows itself on the GUI thread (tasks report through the
    // data module's sink). `options` go to the check-cycle handler.
    Tf_import(Tdm_data& dm, MessageSink& sink, CycleTasks tasks,
              Tf_emailHandler::Options options = {}, QWidget* parent = nullptr);
    ~Tf_import() override;

    Tf_emailHandler& emailHandler() { return *FEmailHandler; }
    QMenu& menu() { return *pm_backup; }
    QSystemTrayIcon& trayIcon() { return tray_; }
    IconState iconState() const { return iconState_; }
    // The settings dialog while it is open.
    Tf_eigenschaften* settingsDialog() const { return settingsDialog_; }
    Tf_about* aboutDialog() const { return aboutDialog_; }
    // The foreign-code input while it is open.
    Tf_codeForeign* codeForeignDialog() const { return codeForeignDialog_; }

    void ShowTrayIcon(bool show);
    // The cycle's CallBack.
    void EmailHandlerActive(bool active);
    // Asks nothing: ends the program's work and emits finished() when done.
    void ShutDown();

    // Menu handlers (the original form's names).
    void m_checkClick();
    void m_configClick();
    void m_aboutClick();
    void m_deactivateClick();
    void m_exitClick();
    void miCodeForeignClick();

    static const char* const kNotAvailable;

signals:
    void shuttingDown();
    void finished();

private:
    void buildMenu();
    void setIcon(IconState state, const char* tip);
    void openSettings(const SettingsValues& values);
    // A menu item whose task this version does not have.
    void notAvailable(const QString& caption);
    // An item of the task registry: asks for its files where it takes some, then runs it.
    void menuTaskClick(const MenuTask& task);
    // Runs a menu task on the task thread; "Finished" afterwards when `finished` is set.
    void runMenuTask(const QString& caption, std::function<void()> task, bool finished);
    QAction* add(QMenu* menu, const char* name, const char* caption);

    Tdm_data& dm_;
    MessageSink& sink_;
    std::unique_ptr<Tf_emailHandler> FEmailHandler;
    std::vector<MenuTask> menuTasks_;  // the items of "Debug" and "Test"; bound to dm_
    std::unique_ptr<QMenu> pm_backup;
    QSystemTrayIcon tray_;
    std::array<QIcon, 3> il_backup;
    IconState iconState_ = IconState::Idle;
    QAction* m_deactivate{};
    QPointer<Tf_eigenschaften> settingsDialog_;
    QPointer<Tf_about> aboutDialog_;
    QPointer<Tf_codeForeign> codeForeignDialog_;
    bool settingsLoading_ = false;
    bool warnedNoTray_ = false;
};

}  // namespace ov::app
