// Program entry of the agent (see app/gui/command_line.h for the words it understands):
// the tray agent, a one-shot check cycle, the headless service, the check request, and the
// database set-up commands.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/cycle/check_command.h"
#include "app/cycle/check_cycle.h"
#include "app/cycle/default_tasks.h"
#include "app/gui/check_request.h"
#include "app/gui/command_line.h"
#include "app/gui/email_handler.h"
#include "app/gui/message_box.h"
#include "app/gui/tray.h"
#include "core/datamod.h"
#include "core/db/school_database.h"
#include "core/ini_file.h"

namespace {

namespace fs = std::filesystem;
using ov::app::kUsage;

fs::path executableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

// "<folder of the executable>/../data/", unless --data names another.
fs::path dataFolder(const std::string& option) {
    if (!option.empty()) {
        return fs::absolute(option);
    }
    return fs::weakly_canonical(executableFolder() / ".." / "data");
}

int initDb(const std::vector<std::string>& args) {
    std::string path;
    bool demo = false;
    for (const auto& a : args) {
        if (a == "--demo") {
            demo = true;
        } else if (path.empty()) {
            path = a;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (path.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    ov::db::CreateSchoolDatabase({fs::absolute(path).string(), "SYSDBA", "", ""}, demo);
    std::cout << "created school database " << fs::absolute(path).string()
              << (demo ? " with demo data" : "") << "\n";
    return 0;
}

int setDb(const std::vector<std::string>& args) {
    std::string data, database, user = "SYSDBA", role;
    bool passwordStdin = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(args[i] + " needs a value");
            }
            return args[++i];
        };
        if (args[i] == "--data") {
            data = value();
        } else if (args[i] == "--db") {
            database = value();
        } else if (args[i] == "--user") {
            user = value();
        } else if (args[i] == "--role") {
            role = value();
        } else if (args[i] == "--password-stdin") {
            passwordStdin = true;
        } else {
            throw std::invalid_argument("unknown option " + args[i]);
        }
    }
    if (data.empty() || database.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const fs::path folder = fs::absolute(data);
    fs::create_directories(folder);
    ov::Tdm_data dm(folder);
    dm.dbFile = database;
    dm.connectUsr = user;
    if (!role.empty()) {
        dm.connectRole = role;
    }
    if (passwordStdin) {
        std::getline(std::cin, dm.connectPwd);
    }
    dm.WriteIniFile();
    std::cout << "database settings written to " << (folder / "ov_import.ini").string() << "\n";
    return 0;
}

void reportConfigProblem(ov::Tdm_data& dm) {
    if (!dm.configProblem().empty()) {
        std::cerr << dm.configProblem() << "\n";
        dm.LogException(dm.configProblem());
    }
}

// One check cycle on the configured database, without any display; the summary goes to
// standard output and to last_cycle.json in the data folder.
int check(const fs::path& data, bool debug) {
    const ov::CycleSummary summary = ov::RunCheckCommand(data, debug, std::cerr);
    std::cout << summary.toText();
    return summary.exitCode();
}

int requestCheck(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    switch (ov::app::SendCheckRequest(ov::app::CheckRequestServerName())) {
        case ov::app::RequestResult::Delivered:
            std::cout << "check request delivered\n";
            return 0;
        case ov::app::RequestResult::NoListener:
            std::cerr << "no OV Import agent of this user is running\n";
            return 2;
        case ov::app::RequestResult::NoAnswer:
            break;
    }
    std::cerr << "the agent did not answer the check request\n";
    return 2;
}

// SIGTERM, SIGINT and SIGHUP end the agent as "Beenden" does, without the question. The
// signals are blocked in every thread and read from a descriptor in the event loop, so no
// handler runs at an arbitrary point.
class TerminationSignals {
public:
    TerminationSignals() {
        sigemptyset(&mask_);
        sigaddset(&mask_, SIGTERM);
        sigaddset(&mask_, SIGINT);
        sigaddset(&mask_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &mask_, nullptr);
    }
    ~TerminationSignals() {
        notifier_.reset();
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Needs the application object.
    void onSignal(std::function<void()> handler) {
        fd_ = signalfd(-1, &mask_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) {
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this, handler = std::move(handler)] {
                             signalfd_siginfo info{};
                             while (read(fd_, &info, sizeof(info)) == sizeof(info)) {
                             }
                             handler();
                         });
    }

private:
    sigset_t mask_{};
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// The check requests of other programs of this user start a cycle; without the socket the
// agent still runs (another agent of this user may hold it).
std::unique_ptr<ov::app::CheckRequestServer> listenForCheckRequests(
    ov::app::Tf_emailHandler& handler) {
    auto server = std::make_unique<ov::app::CheckRequestServer>(ov::app::CheckRequestServerName(),
                                                                QCoreApplication::applicationPid());
    QString error;
    if (!server->listen(&error)) {
        const std::string text = "check requests are not received: " + error.toStdString();
        std::cerr << "ov_import: " << text << "\n";
        handler.log("Tf_import.CheckRequest", text);
        return nullptr;
    }
    QObject::connect(server.get(), &ov::app::CheckRequestServer::checkRequested, &handler,
                     [&handler](qint64 pid) {
                         handler.Check("a check request of process " + std::to_string(pid));
                     });
    QObject::connect(server.get(), &ov::app::CheckRequestServer::requestIgnored, &handler,
                     [&handler](qint64 pid, const QString& why) {
                         handler.log("Tf_import.CheckRequest",
                                     "request of process " + std::to_string(pid) +
                                         " ignored: " + why.toStdString());
                     });
    return server;
}

int headless(int argc, char** argv, const fs::path& data, bool debug) {
    TerminationSignals termination;
    QCoreApplication app(argc, argv);
    const fs::path iniPath = data / "ov_import.ini";
    if (!fs::exists(iniPath)) {
        std::cerr << "no configuration: " << iniPath.string() << " does not exist\n";
        return 2;
    }
    ov::Tdm_data dm(data);  // its own sink is the headless one
    dm.global.setDebugMode(debug);
    reportConfigProblem(dm);
    ov::app::Tf_emailHandler::Options options;
    options.printSummaries = true;
    ov::app::Tf_emailHandler handler(dm, ov::DefaultCycleTasks(dm), options);
    QObject::connect(&handler, &ov::app::Tf_emailHandler::finished, &app, &QCoreApplication::quit);
    termination.onSignal([&handler] { handler.shutDown(); });
    handler.start();
    const auto server = listenForCheckRequests(handler);
    std::cout << "ov_import: running headless on " << data.string() << " (cycle every "
              << handler.timerIntervalMs() / 1000 << " s)" << std::endl;
    return app.exec();
}

int gui(int argc, char** argv, const fs::path& data, bool debug) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::cerr << "ov_import: no display; use \"ov_import --headless\" for the service or "
                     "\"ov_import check\" for one cycle\n";
        return 2;
    }
    TerminationSignals termination;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    fs::create_directories(data);  // the settings dialog can make the configuration
    ov::Tdm_data dm(data);
    dm.global.setDebugMode(debug);
    reportConfigProblem(dm);
    // Made after the data module and gone before it; tasks report through it from now on.
    std::atomic<ov::app::Tf_import*> formPtr{nullptr};
    ov::app::GuiMessageSink sink([&formPtr](const std::string& id, const std::string& msg) {
        if (ov::app::Tf_import* form = formPtr) {
            form->emailHandler().log(id, msg);
        }
    });
    dm.setMessageSink(sink);
    ov::app::Tf_import form(dm, sink, ov::DefaultCycleTasks(dm));
    formPtr = &form;
    QObject::connect(&form, &ov::app::Tf_import::shuttingDown, &sink,
                     &ov::app::GuiMessageSink::setClosing);
    QObject::connect(&form, &ov::app::Tf_import::finished, &app, &QCoreApplication::quit);
    termination.onSignal([&form] { form.ShutDown(); });
    const auto server = listenForCheckRequests(form.emailHandler());
    const int rc = app.exec();
    formPtr = nullptr;
    // Whatever still runs on the task thread must not wait for a box the GUI no longer shows.
    sink.setClosing();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const ov::app::CommandLine cl = ov::app::ParseCommandLine(args);
        if (!cl.error.empty()) {
            std::cerr << "ov_import: " << cl.error << "\n" << kUsage;
            return 2;
        }
        switch (cl.command) {
            case ov::app::Command::Help:
                std::cout << kUsage;
                return 0;
            case ov::app::Command::Version:
                std::cout << "ov_import " << OV_VERSION << "\n";
                return 0;
            case ov::app::Command::InitDb:
                return initDb(cl.rest);
            case ov::app::Command::SetDb:
                return setDb(cl.rest);
            case ov::app::Command::Check:
                return check(dataFolder(cl.dataFolder), cl.debug);
            case ov::app::Command::RequestCheck:
                return requestCheck(argc, argv);
            case ov::app::Command::Headless:
                return headless(argc, argv, dataFolder(cl.dataFolder), cl.debug);
            case ov::app::Command::Gui:
                return gui(argc, argv, dataFolder(cl.dataFolder), cl.debug);
        }
    } catch (const std::exception& e) {
        std::cerr << "ov_import: " << e.what() << "\n";
        return 2;
    }
    return 2;
}
