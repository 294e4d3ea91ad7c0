// Renders the tray menu (with its "Test" sub-menu open) and the dialogs to PNG files
// for the README; run under a display, e.g.
//   xvfb-run -a -s "-screen 0 1280x900x24" build/debug/tests/ov_gui_screenshots docs
// The menu is opened as a pop-up at a fixed place: a bare X server has no tray host.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/gui/about_dialog.h"
#include "app/gui/code_foreign_dialog.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/tray.h"

namespace {

namespace fs = std::filesystem;

// Gives pop-ups and dialogs time to map and paint: twenty rounds of handling pending events, then
// blocking for events until a 20 ms single-shot timer expires, about 400 ms in all.
void Settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(20);
        while (wait.isActive()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
}

// A failed write is reported on stderr and returns false, so main can go on to the remaining
// shots.
bool Save(const QPixmap& pm, const fs::path& file) {
    if (!pm.save(QString::fromStdString(file.string()), "PNG")) {
        std::cerr << "cannot write " << file << "\n";
        return false;
    }
    std::cout << "wrote " << file.string() << " (" << pm.width() << "x" << pm.height() << ")\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Hiding the last visible menu or dialog must not end the application, because more windows
    // are shown after it.
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc != 2) {
        std::cerr << "usage: ov_gui_screenshots DIR\n";
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    // A data directory per process under the system temp dir, named with the pid, holds the sample
    // ini the data module reads; it is removed at the end.
    const fs::path data =
        fs::temp_directory_path() / ("ov_screenshots_" + std::to_string(getpid()));
    fs::create_directories(data);
    std::ofstream(data / "ov_import.ini")
        << "[POP]\npopserver=pop.skischule.example\nport=995\naccount=reservierung\nssl=2\n"
           "subject=Reservierung Skischule\n"
           "[SMTP]\nsmtpserver=smtp.skischule.example\nport=587\nssl=1\n"
           "[SHOP]\nurl=https://shop.skischule.example/\n"
           "[DEFAULT]\nimportResForm=1\nimportResFormImport=1\nimportShopOV=1\n"
           "importPlatformOV=1\ninterval=900\nreadTimeout=30000\nadvertisementTime=06:00:00\n"
           "[DB]\ndbFile=/srv/skischule/school.fdb\nconnectRole=ski\n"
           "[PROXY]\nuseProxy=0\n";
    // Each Save sits before && ok, so it always runs, and ok stays true only while every one
    // succeeds.
    bool ok = true;
    {
        // The scope destroys the form, the data module and the dialogs before the data directory
        // is removed.
        ov::Tdm_data dm(data);
        ov::RecordingMessageSink sink;
        dm.setMessageSink(sink);
        ov::CycleTasks none;
        ov::app::Tf_import form(dm, sink, none);

        // The menu as the tray opens it, with the "Test" sub-menu beside it.
        QMenu& menu = form.menu();
        // Settle after each popup lets the menu take its final geometry before it is measured.
        menu.popup(QPoint(16, 16));
        Settle();
        QAction* test = menu.findChild<QAction*>("Import1");
        QMenu* sub = test != nullptr ? test->menu() : nullptr;
        if (sub != nullptr) {
            // Opens the Test sub-menu by hand: Import1 is made active and its menu pops up 4 px
            // inside the item's right edge, level with its top, in global coordinates.
            menu.setActiveAction(test);
            const QRect item = menu.actionGeometry(test);
            sub->popup(menu.mapToGlobal(QPoint(item.right() - 4, item.top())));
            Settle();
        }
        QRect area = menu.geometry();
        if (sub != nullptr) {
            area = area.united(sub->geometry());
        }
        // A 12 px margin around the union, e.g. a single menu at 16,16 sized 200x300 becomes a
        // grab of 224x324 at 4,4. grabWindow(0, ...) takes that screen area.
        area.adjust(-12, -12, 12, 12);
        QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                    area.width(), area.height());
        ok = Save(shot, out / "tray_menu.png") && ok;
        if (sub != nullptr) {
            sub->hide();
        }
        menu.hide();

        // The database-test callback reports success at once, so nothing connects; the fields come
        // from the data module's values.
        ov::app::Tf_eigenschaften settings([](const std::string&, const std::string&,
                                              const std::string&,
                                              std::function<void(bool)> done) { done(true); });
        settings.ReadData(ov::app::ReadSettingsValues(dm));
        settings.show();
        Settle();
        ok = Save(settings.grab(), out / "settings_dialog.png") && ok;
        settings.hide();

        ov::app::Tf_about about(dm.GetApplVersion(false), ov::app::DefaultMakerInfo());
        about.show();
        Settle();
        ok = Save(about.grab(), out / "about_box.png") && ok;
        about.hide();

        ov::app::Tf_codeForeign codeForeign(sink);
        codeForeign.SetInput(
            {"RXW", "4711", "RESERVIERUNG", ov::app::Tf_codeForeign::kDefaultSource, "RXW-0815"});
        codeForeign.show();
        Settle();
        ok = Save(codeForeign.grab(), out / "code_foreign_dialog.png") && ok;
        codeForeign.hide();
        // ShutDown runs while the form still exists, and Settle lets the events it causes run
        // before the scope ends.
        form.ShutDown();
        Settle();
    }
    // The error_code overload keeps a failed cleanup from throwing; only ok decides the exit code.
    std::error_code ec;
    fs::remove_all(data, ec);
    return ok ? 0 : 1;
}
