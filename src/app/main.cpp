// Program entry of the agent (see app/gui/command_line.h for the words it understands):
// the tray agent, a one-shot check cycle, the headless service, the check request, and the
// database set-up commands.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cycle/check_command.h"
#include "app/cycle/check_cycle.h"
#include "app/cycle/cycle_status.h"
#include "app/cycle/default_tasks.h"
#include "app/cycle/menu_tasks.h"
#include "app/gui/check_request.h"
#include "app/gui/command_line.h"
#include "app/gui/email_handler.h"
#include "app/gui/message_box.h"
#include "app/gui/tray.h"
#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/school_database.h"
#include "core/ini_file.h"
#include "core/ini_secrets.h"
#include "core/setting_cipher.h"
#include "core/stop.h"
#include "core/system_functions.h"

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
    // A server's database string ("host/port:path") is passed on as it stands; the password
    // comes from ISC_PASSWORD then, as with the server's own tools.
    const std::string database =
        ov::db::isRemoteDatabase(path) ? path : fs::absolute(path).string();
    ov::db::CreateSchoolDatabase({database, "SYSDBA", "", ""}, demo);
    std::cout << "created school database " << database << (demo ? " with demo data" : "") << "\n";
    return 0;
}

// A plain path is stored absolute, so that the agent finds the file whatever its working
// folder; "host/port:path" is the server's business.
std::string storedDatabaseName(const std::string& database) {
    if (ov::db::isRemoteDatabase(database)) {
        return database;
    }
    return fs::absolute(database).lexically_normal().string();
}

// The end of set-db: the database must answer to these settings (unless told not to test),
// a new INI has the mailbox off (nothing to contact until the school names one), and the
// file, which holds the enciphered password, is the owner's alone.
int writeDbSettings(ov::Tdm_data& dm, bool newIni, bool testConnection) {
    const fs::path ini = dm.dataFolder() / "ov_import.ini";
    if (testConnection) {
        const bool ok = dm.TryConnectDB(dm.dbFile, dm.connectUsr, dm.connectPwd);
        dm.DisconnectDB();
        if (!ok) {
            std::cerr << "ov_import: no connection to " << dm.dbFile << " as user " << dm.connectUsr
                      << ": " << dm.lastConnectError() << "\n"
                      << "nothing written to " << ini.string()
                      << " (--no-test writes the settings without this test)\n";
            return 2;
        }
    }
    if (newIni) {
        dm.popserver.clear();
        dm.importResForm = false;
        dm.importResFormImport = false;
    }
    dm.WriteIniFile();
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    std::cout << "database settings written to " << ini.string()
              << (testConnection ? " (connection tested)" : " (connection not tested)") << "\n";
    return 0;
}

int setDb(const std::vector<std::string>& args) {
    std::string data, database, user = "SYSDBA", role;
    bool passwordStdin = false, testConnection = true;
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
        } else if (args[i] == "--no-test") {
            testConnection = false;
        } else {
            throw std::invalid_argument("unknown option " + args[i]);
        }
    }
    if (data.empty() || database.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const fs::path folder = fs::absolute(data);
    ov::CreateOwnerOnlyFolders(folder);
    const bool newIni = !fs::exists(folder / "ov_import.ini");
    ov::Tdm_data dm(folder);
    dm.dbFile = storedDatabaseName(database);
    dm.connectUsr = user;
    if (!role.empty()) {
        dm.connectRole = role;
    }
    if (passwordStdin) {
        if (auto typed = ov::ReadSecretLine(STDIN_FILENO, "password: ")) {
            dm.connectPwd = *typed;  // typed at a terminal, not shown
        } else {
            std::getline(std::cin, dm.connectPwd);
        }
    }
    return writeDbSettings(dm, newIni, testConnection);
}

// ---- encrypt-setting, set-secret ----

// Typed at a terminal without echo, else one line of standard input; the CR of a line from a
// Windows file is dropped.
std::string readSecretInput(const std::string& prompt) {
    if (auto typed = ov::ReadSecretLine(STDIN_FILENO, prompt)) {
        return *typed;
    }
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// "--data DIR" or "--data=DIR", and the other words in their order.
struct SecretArgs {
    std::string data;
    std::vector<std::string> words;
};

SecretArgs secretArgs(const std::vector<std::string>& args) {
    SecretArgs a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--data" && i + 1 < args.size()) {
            a.data = args[++i];
        } else if (args[i].starts_with("--data=")) {
            a.data = args[i].substr(7);
        } else if (args[i].starts_with("-")) {
            throw std::invalid_argument("unknown option " + args[i]);
        } else {
            a.words.push_back(args[i]);
        }
    }
    return a;
}

int encryptSetting(const std::vector<std::string>& args) {
    const SecretArgs a = secretArgs(args);
    if (!a.words.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const fs::path ini = dataFolder(a.data) / "ov_import.ini";
    const std::string passPhrase = ov::SettingsPassPhrase(ov::IniFile(ini));
    if (passPhrase.empty()) {
        std::cerr << "ov_import: no pass phrase for the enciphered settings: neither "
                  << ov::kPassPhraseVariable << " nor " << ov::kPassPhraseSection << " "
                  << ov::kPassPhraseKey << " in " << ini.string()
                  << " is set (\"ov_import set-secret --data DIR SECURITY passPhrase\" sets it)\n";
        return 2;
    }
    const std::string plain = readSecretInput("text to encipher: ");
    if (plain.empty()) {
        std::cerr << "ov_import: nothing to encipher (standard input gave an empty line)\n";
        return 2;
    }
    std::cout << ov::EncryptSetting(plain, passPhrase) << "\n";
    return 0;
}

int setSecret(const std::vector<std::string>& args) {
    const SecretArgs a = secretArgs(args);
    if (a.data.empty() || a.words.size() != 2) {
        std::cerr << kUsage;
        return 2;
    }
    // The words are not repeated: a secret typed there by mistake stays out of the terminal.
    const ov::IniSecret* secret = ov::FindIniSecret(a.words[0], a.words[1]);
    if (secret == nullptr) {
        std::cerr << "ov_import: SECTION KEY names no secret of the INI file; the secrets are: "
                  << ov::KnownIniSecretNames() << "\n";
        return 2;
    }
    const fs::path folder = fs::absolute(a.data);
    if (!fs::is_directory(folder)) {
        std::cerr << "ov_import: the data folder " << folder.string() << " does not exist\n";
        return 2;
    }
    const std::string name = std::string(secret->section) + " " + std::string(secret->key);
    const std::string value = readSecretInput(name + ": ");
    ov::IniFile ini(folder / "ov_import.ini");
    ini.setNoticeHandler(
        [](const std::string& text) { std::cerr << "ov_import: " << text << "\n"; });
    ov::WriteIniSecret(ini, *secret, value);
    std::cout << name << (value.empty() ? " cleared in " : " written enciphered to ")
              << ini.path().string() << "\n";
    return 0;
}

void reportConfigProblem(ov::Tdm_data& dm) {
    if (!dm.configProblem().empty()) {
        std::cerr << dm.configProblem() << "\n";
        dm.LogException(dm.configProblem());
    }
}

// SIGTERM, SIGINT and SIGHUP stop the agent. The first asks the work in progress to stop
// (network waits end within a second, a database statement is cancelled by the engine and
// rolled back) and then ends the program as "Beenden" does, without the question; a second
// ends the process at once. The signals are blocked in every thread and read by a thread of
// their own, so no handler runs at an arbitrary point and a task blocked in a wait cannot keep
// a signal from being seen. Made first, before any other thread exists.
class StopSignals {
public:
    explicit StopSignals(ov::StopSource& stop) : stop_(stop) {
        sigemptyset(&mask_);
        sigaddset(&mask_, SIGTERM);
        sigaddset(&mask_, SIGINT);
        sigaddset(&mask_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &mask_, nullptr);
        fd_ = signalfd(-1, &mask_, SFD_CLOEXEC);
        if (fd_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
            throw std::runtime_error("termination signals cannot be watched");
        }
        thread_ = std::thread([this] { watch(); });
    }
    ~StopSignals() {
        const char byte = 0;
        while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
        close(fd_);
        close(wake_[0]);
        close(wake_[1]);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Runs in the signal thread after the stop was requested.
    void onStop(std::function<void()> handler) {
        const std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    // The signal that asked to stop; 0 while none came.
    int signal() const { return signal_; }

private:
    void watch() {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (true) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            signalfd_siginfo info{};
            if (read(fd_, &info, sizeof(info)) != sizeof(info)) {
                continue;
            }
            const int sig = static_cast<int>(info.ssi_signo);
            if (signal_.exchange(sig) != 0) {
                std::fprintf(stderr, "ov_import: %s: a second signal, ending at once\n",
                             strsignal(sig));
                std::fflush(stderr);
                _exit(128 + sig);
            }
            std::fprintf(stderr,
                         "ov_import: %s: stopping the work in progress (a second signal ends "
                         "the program at once)\n",
                         strsignal(sig));
            std::fflush(stderr);
            stop_.request_stop();
            const std::lock_guard lock(mutex_);
            if (handler_) {
                handler_();
            }
        }
    }

    ov::StopSource& stop_;
    sigset_t mask_{};
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<int> signal_{0};
    std::mutex mutex_;
    std::function<void()> handler_;
    std::thread thread_;
};

// What a stopped run says when it has ended, on standard error and in the status log.
void reportStopped(ov::Tdm_data& dm, int sig) {
    const std::string text = std::string("stopped on request (") + strsignal(sig) +
                             "); work in progress was rolled back, the database is consistent";
    std::cerr << "ov_import: " << text << "\n";
    dm.LogDebugMsg("Stop", text);
}

const char* runtimeFolder() {
    return std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe): read before threads
}

std::string lastLine(const std::string& text) {
    const auto end = text.find_last_not_of('\n');
    if (end == std::string::npos) {
        return {};
    }
    const auto begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin + 1)) + "\n";
}

void printCycleSummary(const ov::CycleSummary& summary, const ov::app::CommandLine& cl) {
    if (cl.json) {
        std::cout << summary.toJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << "\n";
    } else if (cl.quiet) {
        std::cout << lastLine(summary.toText());
    } else {
        std::cout << summary.toText();
    }
}

// One check cycle on the configured database, without any display; the summary goes to
// standard output and to last_cycle.json in the data folder.
int check(const fs::path& data, const ov::app::CommandLine& cl) {
    ov::StopSource stop;
    StopSignals termination(stop);
    const ov::CycleSummary summary =
        ov::RunCheckCommand(data, cl.debug, std::cerr, stop.get_token(), [&](ov::Tdm_data& dm) {
            if (const int sig = termination.signal(); sig != 0) {
                reportStopped(dm, sig);
            }
        });
    printCycleSummary(summary, cl);
    std::cout.flush();
    if (const int sig = termination.signal(); sig != 0) {
        // Everything is rolled back, closed and written by now. After a cancelled statement the
        // engine's worker threads are still winding down; leaving at once keeps the exit code
        // the signal's instead of whatever a late atexit handler makes of those threads.
        std::cerr.flush();
        std::_Exit(128 + sig);
    }
    return summary.exitCode();
}

// Says why no request can go to the agent of `data`; false when it can.
bool noAgentToAsk(const ov::app::AgentContact& agent, const fs::path& data) {
    using ov::app::RequestResult;
    switch (agent.answer.result) {
        case RequestResult::ForeignListener:
            std::cerr << "ov_import: the socket " << agent.name.toStdString()
                      << " is held by a process of another user (uid " << agent.answer.uid
                      << ", process " << agent.answer.pid << "): nothing sent\n";
            return true;
        case RequestResult::NoListener:
            std::cerr << "no OV Import agent of this user runs for " << data.string() << "\n";
            return true;
        case RequestResult::NoAnswer:
        case RequestResult::Delivered:
            break;
    }
    return false;
}

int requestCheck(int argc, char** argv, const fs::path& data) {
    QCoreApplication app(argc, argv);
    const ov::app::AgentContact agent = ov::app::FindAgent(data, runtimeFolder());
    if (noAgentToAsk(agent, data)) {
        return 2;
    }
    if (ov::app::SendCheckRequest(agent.name) == ov::app::RequestResult::Delivered) {
        std::cout << "check request delivered to the agent (process " << agent.answer.pid << ")\n";
        return 0;
    }
    std::cerr << "the agent did not answer the check request\n";
    return 2;
}

void printRunReport(const ov::RunReport& report, const ov::app::CommandLine& cl) {
    if (cl.json) {
        std::cout << report.toJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << "\n";
        return;
    }
    if (cl.quiet) {
        std::cout << report.closingLine();
        return;
    }
    std::cout << report.toText();
    if (report.agentPid != 0) {
        std::cout << "(run by the agent of this data folder, process " << report.agentPid << ")\n";
    }
}

void listTasks(const std::vector<ov::MenuTask>& tasks) {
    for (const auto& t : tasks) {
        const std::string name = "\"" + t.caption + "\"" + (t.takesFiles ? " FILE..." : "");
        std::size_t width = 0;  // characters, not bytes
        for (const char c : name) {
            width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        std::cout << "  " << name << std::string(width < 36 ? 36 - width : 1, ' ') << t.description
                  << (t.available() ? "" : " (not available in this version)") << "\n";
    }
}

// `run`: the task goes to the agent of the data folder when one runs (it owns the embedded
// database and the task thread), else it runs here.
int runTask(int argc, char** argv, const ov::app::CommandLine& cl) {
    ov::StopSource stop;
    StopSignals termination(stop);
    const fs::path data = dataFolder(cl.dataFolder);
    QCoreApplication app(argc, argv);
    ov::Tdm_data dm(data);
    dm.setStopToken(stop.get_token());
    dm.global.setDebugMode(cl.debug);
    const std::vector<ov::MenuTask> tasks = ov::MenuTasks(dm, ov::DefaultCycleTasks(dm));
    if (cl.list) {
        listTasks(tasks);
        return 0;
    }
    const ov::MenuTask* task = ov::FindMenuTask(tasks, cl.taskName);
    if (task == nullptr) {
        std::cerr << "ov_import: no task \"" << cl.taskName
                  << "\" (ov_import run --list shows the tasks)\n";
        return 2;
    }
    ov::MenuTask::Files files;
    for (const auto& f : cl.files) {
        if (!fs::is_regular_file(f)) {
            std::cerr << "ov_import: " << f << " is not a file\n";
            return 2;
        }
        files.push_back(fs::absolute(f));
    }
    ov::RunReport report;
    const ov::app::AgentContact agent = ov::app::FindAgent(data, runtimeFolder());
    if (!task->available() || agent.answer.result == ov::app::RequestResult::NoListener) {
        if (task->available() && !fs::exists(data / "ov_import.ini")) {
            std::cerr << "no configuration: " << (data / "ov_import.ini").string()
                      << " does not exist\n";
            return 2;
        }
        reportConfigProblem(dm);
        report = ov::RunMenuTask(dm, *task, files);
    } else {
        if (noAgentToAsk(agent, data)) {
            return 2;
        }
        nlohmann::json request = {{"task", task->caption}, {"files", nlohmann::json::array()}};
        for (const auto& f : files) {
            request["files"].push_back(f.string());
        }
        const ov::app::AgentAnswer answer = ov::app::AskAgent(
            agent.name, QByteArray(ov::app::kRunRequestPrefix) + request.dump().c_str(), 5000, -1);
        try {
            if (answer.result != ov::app::RequestResult::Delivered) {
                throw std::runtime_error("no answer");
            }
            report = ov::RunReport::fromJson(nlohmann::json::parse(answer.answer.toStdString()));
        } catch (const std::exception&) {
            std::cerr << "ov_import: the agent (process " << agent.answer.pid
                      << ") gave no report of the task\n";
            return 2;
        }
    }
    printRunReport(report, cl);
    return report.exitCode();
}

// `status`: the agent of the data folder and the last cycle's summary.
int status(int argc, char** argv, const ov::app::CommandLine& cl) {
    using ov::app::RequestResult;
    const fs::path data = dataFolder(cl.dataFolder);
    QCoreApplication app(argc, argv);
    const ov::app::AgentContact agent = ov::app::FindAgent(data, runtimeFolder());
    const ov::IniFile ini(data / "ov_import.ini");
    const ov::LastCycleStatus last =
        ov::ReadLastCycle(data / "last_cycle.json", ov::SystemClock().now(),
                          ini.readInteger("DEFAULT", "interval", 900));
    std::string agentLine;
    switch (agent.answer.result) {
        case RequestResult::Delivered:
            agentLine = "agent: running (process " + std::to_string(agent.answer.pid) + ")";
            break;
        case RequestResult::NoAnswer:
            agentLine = "agent: process " + std::to_string(agent.answer.pid) +
                        " listens but does not answer";
            break;
        case RequestResult::ForeignListener:
            agentLine = "agent: the socket " + agent.name.toStdString() +
                        " is held by a process of another user (uid " +
                        std::to_string(agent.answer.uid) + ")";
            break;
        case RequestResult::NoListener:
            agentLine = "agent: not running";
            break;
    }
    if (cl.json) {
        nlohmann::json j = last.toJson();
        j["dataFolder"] = data.string();
        j["agent"] = {{"running", agent.answer.result == RequestResult::Delivered},
                      {"pid", agent.answer.result == RequestResult::NoListener
                                  ? nlohmann::json(nullptr)
                                  : nlohmann::json(agent.answer.pid)},
                      {"socket", agent.name.toStdString()},
                      {"text", agentLine}};
        std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return last.exitCode();
    }
    std::cout << "data folder: " << data.string() << "\n" << agentLine << "\n";
    if (last.summary && !cl.quiet) {
        std::cout << last.summary->toText();
    }
    std::cout << last.verdict() << "\n";
    return last.exitCode();
}

// `run` requests: the task runs on the task thread like a menu item; its report goes back to
// the requester (also when the agent ends before it ran).
ov::app::CheckRequestServer::TaskHandler runRequests(ov::app::Tf_emailHandler& handler,
                                                     ov::Tdm_data& dm) {
    auto tasks =
        std::make_shared<const std::vector<ov::MenuTask>>(ov::MenuTasks(dm, handler.tasks()));
    return [&handler, &dm, tasks](const nlohmann::json& request, qint64 pid,
                                  ov::app::CheckRequestServer::Reply reply) {
        struct Once {
            ov::app::CheckRequestServer::Reply reply;
            ov::RunReport report;
            ~Once() {
                try {
                    reply(report.toJson().dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace));
                } catch (...) {
                    // the requester then reads the end of the connection as no report
                }
            }
        };
        auto once = std::make_shared<Once>();
        once->reply = std::move(reply);
        once->report.agentPid = QCoreApplication::applicationPid();
        const std::string name = request.value("task", std::string());
        once->report.step.name = name;
        once->report.step.outcome = "the agent ended before the task ran";
        const ov::MenuTask* task = ov::FindMenuTask(*tasks, name);
        if (task == nullptr) {
            once->report.step.outcome = "no such task";
            return;
        }
        ov::MenuTask::Files files;
        for (const auto& f : request.value("files", nlohmann::json::array())) {
            files.emplace_back(f.is_string() ? f.get<std::string>() : std::string());
        }
        // A name of its own per request: requests of one kind are not merged into one run.
        handler.runTask(task->caption + " (request of process " + std::to_string(pid) + ")",
                        [&dm, tasks, task, files, once] {
                            const long agent = once->report.agentPid;
                            once->report = ov::RunMenuTask(dm, *task, files);
                            once->report.agentPid = agent;
                        });
    };
}

// The requests of other programs of this user for this data folder: a check request starts a
// cycle, `run` a task, `status` says who listens. Without the socket the agent still runs
// (another agent of this data folder may hold it).
std::unique_ptr<ov::app::CheckRequestServer> listenForCheckRequests(
    ov::app::Tf_emailHandler& handler, const fs::path& data, ov::Tdm_data& dm) {
    auto server = std::make_unique<ov::app::CheckRequestServer>(
        ov::app::AgentSocketPath(data, runtimeFolder()), QCoreApplication::applicationPid());
    server->setOtherNames(ov::app::AgentSocketCandidates(data, runtimeFolder()));
    server->setStatus({{"dataFolder", data.string()}});
    server->setTaskHandler(runRequests(handler, dm));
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
    ov::StopSource stop;
    StopSignals termination(stop);
    QCoreApplication app(argc, argv);
    const fs::path iniPath = data / "ov_import.ini";
    if (!fs::exists(iniPath)) {
        std::cerr << "no configuration: " << iniPath.string() << " does not exist\n";
        return 2;
    }
    ov::Tdm_data dm(data);  // its own sink is the headless one
    dm.setStopToken(stop.get_token());
    dm.global.setDebugMode(debug);
    reportConfigProblem(dm);
    ov::app::Tf_emailHandler::Options options;
    options.printSummaries = true;
    ov::app::Tf_emailHandler handler(dm, ov::DefaultCycleTasks(dm), options);
    QObject::connect(&handler, &ov::app::Tf_emailHandler::finished, &app, &QCoreApplication::quit);
    termination.onStop([&handler] {
        QMetaObject::invokeMethod(
            &handler, [&handler] { handler.shutDown(); }, Qt::QueuedConnection);
    });
    handler.start();
    const auto server = listenForCheckRequests(handler, data, dm);
    std::cout << "ov_import: running headless on " << data.string() << " (cycle every "
              << handler.timerIntervalMs() / 1000 << " s)" << std::endl;
    const int rc = app.exec();
    termination.onStop({});
    if (const int sig = termination.signal(); sig != 0) {
        reportStopped(dm, sig);
    }
    return rc;
}

int gui(int argc, char** argv, const fs::path& data, bool debug) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::cerr << "ov_import: no display; use \"ov_import --headless\" for the service or "
                     "\"ov_import check\" for one cycle\n";
        return 2;
    }
    ov::StopSource stop;
    StopSignals termination(stop);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ov::CreateOwnerOnlyFolders(data);  // the settings dialog can make the configuration
    ov::Tdm_data dm(data);
    dm.setStopToken(stop.get_token());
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
    termination.onStop([&form] {
        QMetaObject::invokeMethod(
            &form, [&form] { form.ShutDown(); }, Qt::QueuedConnection);
    });
    const auto server = listenForCheckRequests(form.emailHandler(), data, dm);
    const int rc = app.exec();
    termination.onStop({});
    if (const int sig = termination.signal(); sig != 0) {
        reportStopped(dm, sig);
    }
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
            case ov::app::Command::EncryptSetting:
                return encryptSetting(cl.rest);
            case ov::app::Command::SetSecret:
                return setSecret(cl.rest);
            case ov::app::Command::Check:
                return check(dataFolder(cl.dataFolder), cl);
            case ov::app::Command::RequestCheck:
                return requestCheck(argc, argv, dataFolder(cl.dataFolder));
            case ov::app::Command::Run:
                return runTask(argc, argv, cl);
            case ov::app::Command::Status:
                return status(argc, argv, cl);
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
