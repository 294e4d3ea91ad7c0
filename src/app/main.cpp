// Program entry of the agent. Commands:
//   ov_import [check] [debug] [--data DIR]    one check cycle on the configured database
//   ov_import init-db PATH [--demo]           create a school database (embedded file)
//   ov_import set-db --data DIR --db DATABASE [--user USER] [--role ROLE] [--password-stdin]
//   ov_import --version | --help
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/cycle/check_cycle.h"
#include "app/cycle/default_tasks.h"
#include "core/datamod.h"
#include "core/db/school_database.h"
#include "core/ini_file.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: ov_import [check] [debug] [--data DIR]\n"
    "       ov_import init-db PATH [--demo]\n"
    "       ov_import set-db --data DIR --db DATABASE [--user USER] [--role ROLE] "
    "[--password-stdin]\n"
    "       ov_import --version | --help\n";

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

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

// One check cycle on the configured database; the summary goes to standard output and to
// last_cycle.json in the data folder.
int check(const fs::path& data, bool debug) {
    const fs::path iniPath = data / "ov_import.ini";
    if (!fs::exists(iniPath)) {
        std::cerr << "no configuration: " << iniPath.string() << " does not exist\n";
        return 2;
    }
    ov::Tdm_data dm(data);
    dm.global.setDebugMode(debug);
    if (!dm.configProblem().empty()) {
        std::cerr << dm.configProblem() << "\n";
        dm.LogException(dm.configProblem());
    }
    ov::CheckCycle cycle(dm, ov::DefaultCycleTasks(dm));
    const ov::CycleSummary summary = cycle.Check();
    std::cout << summary.toText();
    try {
        ov::WriteCycleSummary(summary, data / "last_cycle.json");
    } catch (const std::exception& e) {
        std::cerr << "ov_import: " << e.what() << "\n";
    }
    return summary.exitCode();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args[0] == "init-db") {
            return initDb({args.begin() + 1, args.end()});
        }
        if (!args.empty() && args[0] == "set-db") {
            return setDb({args.begin() + 1, args.end()});
        }
        std::string data;
        bool checkOnce = false;
        bool debug = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string word = lower(args[i]);
            if (word == "--help" || word == "-h") {
                std::cout << kUsage;
                return 0;
            }
            if (word == "--version") {
                std::cout << "ov_import " << OV_VERSION << "\n";
                return 0;
            }
            if (word == "--data" && i + 1 < args.size()) {
                data = args[++i];
            } else if (word == "check") {
                checkOnce = true;
            } else if (word == "debug") {
                debug = true;
            } else {
                std::cerr << "unknown argument '" << args[i] << "'\n" << kUsage;
                return 2;
            }
        }
        if (!checkOnce) {
            std::cerr << "only one-shot \"check\" runs are available in this version\n";
        }
        return check(dataFolder(data), debug);
    } catch (const std::exception& e) {
        std::cerr << "ov_import: " << e.what() << "\n";
        return 2;
    }
}
