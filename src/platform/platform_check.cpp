#include "platform/platform_check.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/datamod.h"
#include "core/locale.h"
#include "core/main_connection.h"
#include "core/net/masking.h"
#include "core/system_functions.h"
#include "platform/platform_import.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";
constexpr const char* kNothingWaiting = "no bookings waiting";

void Warn(Tdm_data& dm, const std::string& text) {
    dm.TimeMessage(text, DlgType::Warning, Buttons::Ok, 5000, mrOk);
}

std::int64_t LinesOf(const TPlatformRoot& root) {
    std::int64_t lines = 0;
    for (const auto& sale : root.Sales) {
        lines += static_cast<std::int64_t>(sale.SaleItems.size());
    }
    for (const auto& reservation : root.Reservations) {
        lines += static_cast<std::int64_t>(reservation.ReservationItems.size());
    }
    return lines;
}

std::int64_t NumbersIn(const nlohmann::ordered_json& confirmation) {
    std::int64_t numbers = 0;
    for (const auto& member : confirmation) {
        numbers += static_cast<std::int64_t>(member.size());
    }
    return numbers;
}

void AddCount(TaskReport& report, const char* name, std::int64_t value) {
    report.counts[name] += value;
}

// The writer's counts as the shop's step names them, so that both steps read alike.
void CountStored(TaskReport& report, const TOrdersOV::SaveStats& stats) {
    AddCount(report, "linesFailed", stats.linesFailed);
    AddCount(report, "rowsInserted", stats.linesWritten - stats.linesUpdated);
    AddCount(report, "rowsUpdated", stats.linesUpdated);
    if (stats.linesSkipped > 0) {
        AddCount(report, "linesTakenOver", stats.linesSkipped);
    }
}

// Stores one document: the persons' and the lines' failures are shown before the error that
// ended the document, if any.
nlohmann::ordered_json Store(Tdm_data& dm, TPlatformImport& import, const TPlatformRoot& root,
                             TaskReport& report) {
    AddCount(report, "orderLines", LinesOf(root));
    TOrdersOV::SaveStats stats;
    nlohmann::ordered_json confirmation;
    try {
        confirmation = import.Import(root, &stats);
    } catch (...) {
        ShowFailures(dm, report, std::move(stats.failures));
        CountStored(report, stats);
        throw;
    }
    ShowFailures(dm, report, std::move(stats.failures));
    CountStored(report, stats);
    AddCount(report, "bookingsStored", NumbersIn(confirmation));
    return confirmation;
}

// The document as fetched, one line per run, in the month's Platform folder under the minute
// of the run ("ddmmyyyy-hhnn.json"; a second run of the same minute appends).
fs::path SaveCopy(Tdm_data& dm, const std::string& document) {
    const fs::path folder = dm.GetAttachPath() / "Platform";
    CreateOwnerOnlyFolders(folder);
    const fs::path file =
        folder / (FormatDateTime("ddmmyyyy-hhnn", dm.clock().now(), dm.formatSettings) + ".json");
    // A secret the platform might echo stays out of the copy.
    dm.global.AppendLineToFile(file, net::maskKnownSecrets(document, dm.KnownSecrets()));
    return file;
}

// The step's one line: without a failure of its own, what the school would otherwise wonder
// about.
void Conclude(TaskReport& report, const char* nothingToDo) {
    if (report.state == TaskReport::State::Failed) {
        return;
    }
    const auto count = [&](const char* name) { return report.counts[name]; };
    if (count("linesFailed") > 0) {
        report.fail(std::to_string(count("linesFailed")) + " line(s) not stored");
    } else if (count("orderLines") == 0) {
        report.outcome = nothingToDo;
    } else if (count("rowsInserted") == 0 && count("rowsUpdated") > 0) {
        // The platform offered bookings again whose rows are here (a lost confirmation).
        report.outcome = "no new reservations; " + std::to_string(count("rowsUpdated")) +
                         " row(s) of an earlier import updated";
    }
}

TaskReport Started(std::initializer_list<const char*> counts) {
    TaskReport report;
    report.state = TaskReport::State::Ran;
    for (const char* count : counts) {
        report.counts[count] = 0;
    }
    return report;
}

// The main connection with the school's role; without it the task ends with the warning the
// school knows.
bool ConnectSki(Tdm_data& dm, TaskReport& report) {
    if (dm.ConnectDB("ski")) {
        return true;
    }
    Warn(dm, kNoDatabase);
    report.fail("no database connection: " + dm.lastConnectError());
    return false;
}

std::string ReadFileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error(file.string() + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error(file.string() + ": cannot be read");
    }
    return text.str();
}

}  // namespace

TaskReport CheckPlatformBookings(Tdm_data& dm) {
    TaskReport result = Started({"orderLines", "bookingsStored", "bookingsConfirmed",
                                 "rowsInserted", "rowsUpdated", "linesFailed"});
    if (!ConnectSki(dm, result)) {
        return result;
    }
    const MainConnection connection(dm);
    // The token request and the GET are the cycle's to handle: nothing was fetched to keep.
    TPlatformImport import(dm);
    const std::string document = import.GetBookings();
    if (document.empty()) {
        Conclude(result, kNothingWaiting);
        return result;
    }
    bool save = false;
    try {
        const TPlatformRoot root = import.FillObjects(document);
        if (root.Sales.empty() && root.Reservations.empty()) {
            Conclude(result, kNothingWaiting);
            return result;
        }
        save = dm.saveFiles;
        const nlohmann::ordered_json confirmation = Store(dm, import, root, result);
        if (!confirmation.empty()) {
            import.ConfirmBookings(confirmation.dump());
            result.counts["bookingsConfirmed"] = result.counts["bookingsStored"];
        }
    } catch (const std::exception& e) {
        save = true;
        if (dm.stopToken().stop_requested()) {
            // Given up on a stop request: neither the document's nor the platform's fault.
            dm.LogDebugMsg("Tf_emailHandler.CheckPlatformBookings", e.what());
            result.fail("cancelled: storing the platform's bookings");
        } else {
            const std::string text = net::maskKnownSecrets(e.what(), dm.KnownSecrets());
            Warn(dm, text);
            dm.LogDebugMsg("Tf_emailHandler.CheckPlatformBookings", text);
            result.fail(net::safeRemoteText(text));
        }
    }
    if (save) {
        result.files.push_back(SaveCopy(dm, document).string());
    }
    Conclude(result, kNothingWaiting);
    return result;
}

TaskReport ImportPlatformJsonFiles(Tdm_data& dm, const std::vector<fs::path>& files) {
    TaskReport result = Started({"files", "filesFailed", "orderLines", "bookingsStored",
                                 "rowsInserted", "rowsUpdated", "linesFailed"});
    if (!ConnectSki(dm, result)) {
        return result;
    }
    const MainConnection connection(dm);
    for (const fs::path& file : files) {
        ++result.counts["files"];
        std::string text;
        try {
            text = ReadFileText(file);
        } catch (const std::exception& e) {
            ++result.counts["filesFailed"];
            Warn(dm, e.what());
            continue;
        }
        // A token that cannot be had fails every file alike: the item ends here.
        TPlatformImport import(dm);
        try {
            const TPlatformRoot root = import.FillObjects(text);
            if (!root.Sales.empty() || !root.Reservations.empty()) {
                Store(dm, import, root, result);
            }
        } catch (const std::exception& e) {
            ++result.counts["filesFailed"];
            Warn(dm, net::maskKnownSecrets(e.what(), dm.KnownSecrets()));
        }
    }
    if (result.counts["filesFailed"] > 0) {
        result.fail(std::to_string(result.counts["filesFailed"]) + " file(s) not imported");
    }
    Conclude(result, "no bookings in the files");
    return result;
}

TaskReport TestPlatformAuthentication(Tdm_data& dm) {
    TaskReport result = Started({});
    try {
        const TPlatformAuthentication authentication(dm);
    } catch (const std::exception& e) {
        const std::string text = net::maskKnownSecrets(e.what(), dm.KnownSecrets());
        Warn(dm, text);
        result.fail(net::safeRemoteText(text));
    }
    return result;
}

}  // namespace ov
