/*
 * Builds the tasks a person can start by hand from the menu or the command line, finds one by its
 * caption, runs it and reports how it went. MenuTasks pairs each caption with an action; many
 * actions wrap a task of the cycle from CycleTasks, and a missing cycle task gives an empty
 * action. FindMenuTask matches captions ignoring ASCII case and with the listed German letters
 * spelled out. RunMenuTask runs the action with its messages redirected into the report, times it
 * and logs it. RunReport turns the result into an exit code, text or JSON, and fromJson reads that
 * JSON back.
 */
#include "app/cycle/menu_tasks.h"

#include <cctype>
#include <mutex>

#include "core/settings.h"
#include "core/text_functions.h"
#include "mail/mailbox_import.h"
#include "mail/transfer.h"
#include "platform/platform_check.h"
#include "platform/platform_export.h"
#include "statistics/benchmark_export.h"

namespace ov {

namespace {

using Menu = MenuTask::Menu;

// A self-closing information box, shown for 5000 ms and answered with mrOk.
void Finished(Tdm_data& dm) {
    dm.TimeMessage("Finished", DlgType::Information, Buttons::Ok, 5000, mrOk);
}

// A task of the cycle started by hand; "Finished" afterwards where the menu always said so.
MenuTask::Action FromCycle(Tdm_data& dm, const CycleTask& task, bool finished) {
    // No such task in the cycle: an empty action, so the menu item has nothing to run.
    if (!task) {
        return {};
    }
    // `task` is copied into the action, while `dm` is held by reference and must outlive it.
    return [&dm, task, finished](const MenuTask::Files&, TaskReport& step) {
        task(step);
        if (finished) {
            Finished(dm);
        }
    };
}

MenuTask::Action DeletedParticipants(Tdm_data& dm, const CycleTask& task) {
    if (!task) {
        return {};
    }
    return [&dm, task](const MenuTask::Files&, TaskReport& step) {
        // Without the database the item does nothing, as it always did.
        if (!dm.ConnectDB("ski")) {
            // Skipped rather than Failed, so the action returns normally and the run counts as
            // completed with exit code 0.
            step.state = TaskReport::State::Skipped;
            step.outcome = "no database connection: " + dm.lastConnectError();
            return;
        }
        // The guard's destructor disconnects on return and also when the task throws.
        struct Disconnect {
            Tdm_data& dm;
            ~Disconnect() { dm.DisconnectDB(); }
        } disconnect{dm};
        task(step);
        Finished(dm);
    };
}

// The platform's items come with the platform import of the cycle.
MenuTask::Action PlatformAuthentication(Tdm_data& dm, const CycleTask& platformImport) {
    if (!platformImport) {
        return {};
    }
    // Only the presence of the cycle's platform import is checked; the action calls
    // TestPlatformAuthentication, not that task.
    return [&dm](const MenuTask::Files&, TaskReport& step) {
        step.take(TestPlatformAuthentication(dm));
        // No "Finished" box after a failed token request.
        if (step.state != TaskReport::State::Failed) {
            Finished(dm);
        }
    };
}

MenuTask::Action PlatformJson(Tdm_data& dm, const CycleTask& platformImport) {
    if (!platformImport) {
        return {};
    }
    return [&dm](const MenuTask::Files& files, TaskReport& step) {
        // The file list is passed straight through; RunMenuTask refuses this item before this
        // point when no files were given.
        step.take(ImportPlatformJsonFiles(dm, files));
    };
}

MenuTask::Action DefaultLanguage(Tdm_data& dm) {
    return [&dm](const MenuTask::Files&, TaskReport& step) {
        const std::string language = GetDefaultLanguage(
            [&dm](std::string_view section, std::string_view ident) -> std::optional<std::string> {
                const db::Value v = dm.GetSettingFromSkischool(section, ident, db::Value{});
                // A missing setting comes back as an empty Value and is passed to
                // GetDefaultLanguage as nullopt rather than as an empty string.
                if (std::holds_alternative<std::monostate>(v)) {
                    return std::nullopt;
                }
                return VarToStr(v);
            });
        step.outcome = "default language " + language;
        dm.TimeMessage("Default language: " + language, DlgType::Information, Buttons::Ok, 5000,
                       mrOk);
    };
}

// Collects the messages of a task started from the command line; nobody answers them.
class CollectingSink : public MessageSink {
public:
    explicit CollectingSink(std::vector<std::string>& out) : out_(out) {}
    // Records the text and answers at once with the box's default result, so no task waits for a
    // click.
    int TimeMessage(const std::string& msg, DlgType, Buttons, int, int defaultResult) override {
        // The lock lets messages from several threads land in the vector one at a time.
        std::lock_guard lock(mutex_);
        out_.push_back(msg);
        return defaultResult;
    }

private:
    std::mutex mutex_;
    // Refers to the report's message list, which must outlive the sink.
    std::vector<std::string>& out_;
};

}  // namespace

std::vector<MenuTask> MenuTasks(Tdm_data& dm, const CycleTasks& t) {
    // takesFiles defaults to false; only the two import items that read files pass true.
    auto item = [](const char* name, const char* caption, Menu menu, const char* description,
                   MenuTask::Action action, bool takesFiles = false) {
        return MenuTask{name, caption, menu, description, takesFiles, std::move(action)};
    };
    // Order matters: FindMenuTask returns the first item whose folded caption matches.
    return {
        item("m_chk_test_platform_authentication", "Test Platform Authentication", Menu::Debug,
             "fetches a token from the booking platform and says whether that worked",
             PlatformAuthentication(dm, t.CheckPlatformBookings)),
        item("m_chk_language_participants", "Update Languages Participants", Menu::Debug,
             "sends the partner export the participants whose language was newly mapped",
             [&dm](const MenuTask::Files&, TaskReport& step) {
                 step.take(TPlatformExport::ExportRemappedLanguages(dm));
             }),
        item("m_swisssnowsports", "Swiss Snowsports", Menu::Debug,
             "runs the Swiss Snowsports export", FromCycle(dm, t.CheckSwissSnowsports, false)),
        item("m_benchmark", "Benchmark", Menu::Test, "runs the benchmark export",
             [&dm](const MenuTask::Files&, TaskReport& step) {
                 step.take(StatisticsExportReport(TBenchmarkExport(dm).Execute()));
             }),
        item("mImportPlatformJson", "Platform-JSON", Menu::Test,
             "imports booking-platform documents from the given files",
             PlatformJson(dm, t.CheckPlatformBookings), true),
        item(
            "mImportKontaktInf", "Kontakt-INF", Menu::Test,
            "imports mailed reservation forms from the given message files",
            [&dm](const MenuTask::Files& files, TaskReport& step) {
                step.take(mail::ImportKontaktInf(
                    dm, files, [&dm](const nlohmann::json& form, db::Transaction& tx) {
                        mail::ImportTransferJson(dm, tx, form);
                    }));
            },
            true),
        item("mImportCancel", "Storno", Menu::Test,
             "imports the cancellations of the booking platform",
             FromCycle(dm, t.CheckCancellations, true)),
        item("mImportKadenzosAds", "Kadenzos Werbung", Menu::Test,
             "fetches the advertisement opt-ins of the booking platform",
             FromCycle(dm, t.CheckKadenzosAdvertisement, false)),
        item("mPlarvo", "plarvo", Menu::Test, "sends the due Plarvo token messages",
             FromCycle(dm, t.CheckPlarvo, true)),
        item("mKeyfigures", "Kennzahlen", Menu::Test, "computes and uploads the key figures",
             FromCycle(dm, t.CheckKeyFigures, true)),
        item("mMaintenanceSql", "Maintenance SQL", Menu::Test,
             "runs maintenance.sql of the data folder on the database",
             FromCycle(dm, t.MaintenanceSql, true)),
        item("mCountries", "Länder", Menu::Test, "fetches the country list of the booking platform",
             FromCycle(dm, t.CheckCountries, false)),
        item("m_jsonexport", "JSON Mailexport", Menu::Test,
             "sends the booking transfers to the partner schools by mail",
             FromCycle(dm, t.CheckTransfer, false)),
        item("kadenzosDeletedParticipants", "Kadenzos gelöschte Teilnehmer", Menu::Test,
             "sends the deleted participants to the partner export",
             DeletedParticipants(dm, t.ExportDeletedParticipants)),
        item("m_defaultLanguage", "Test default language", Menu::Test,
             "shows the partner export's default language (school settings)", DefaultLanguage(dm)),
    };
}

// Lowercases each byte and spells the two-byte letters listed below as two ASCII letters, so
// "Länder" and "LAENDER" both fold to "laender".
std::string FoldTaskName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A lead byte at the very end, or one followed by a byte that is not listed, falls through
        // to the single-byte lowering below.
        if (c == 0xC3 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            const char* ascii = nullptr;
            switch (next) {
                case 0xA4:  // ä
                case 0x84:  // Ä
                    ascii = "ae";
                    break;
                case 0xB6:  // ö
                case 0x96:  // Ö
                    ascii = "oe";
                    break;
                case 0xBC:  // ü
                case 0x9C:  // Ü
                    ascii = "ue";
                    break;
                case 0x9F:  // ß
                    ascii = "ss";
                    break;
                default:
                    break;
            }
            if (ascii != nullptr) {
                out += ascii;
                // Skips the second byte of the pair just replaced.
                ++i;
                continue;
            }
        }
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

const MenuTask* FindMenuTask(const std::vector<MenuTask>& tasks, std::string_view name) {
    // The query is folded once, while each caption is folded for its own comparison.
    const std::string wanted = FoldTaskName(name);
    for (const auto& t : tasks) {
        if (FoldTaskName(t.caption) == wanted) {
            return &t;
        }
    }
    return nullptr;
}

int RunReport::exitCode() const {
    // A thrown error leaves completed false and gives 2, while an action that returns with a
    // Failed state gives 1.
    if (!completed) {
        return 2;
    }
    return step.state == TaskReport::State::Failed ? 1 : 0;
}

std::string RunReport::closingLine() const {
    std::string line = step.name + ": ";
    // Completion is checked before the state, so an action that threw reads "did not run" even
    // though its state is Failed.
    if (!completed) {
        line += "did not run";
    } else if (step.state == TaskReport::State::Failed) {
        line += "ended with an error";
    } else if (step.state == TaskReport::State::Skipped) {
        line += "did nothing";
    } else {
        line += "done";
    }
    if (!step.outcome.empty()) {
        line += ": " + step.outcome;
    }
    return line + "\n";
}

std::string RunReport::toText() const {
    std::string out;
    // Collected messages come first, then one line per count, then the closing line.
    for (const auto& m : messages) {
        out += "message: " + m + "\n";
    }
    for (const auto& [key, value] : step.counts) {
        out += "  " + key + "=" + std::to_string(value) + "\n";
    }
    return out + closingLine();
}

nlohmann::json RunReport::toJson() const {
    return {{"task", step.name},
            {"state", StateName(step.state)},
            {"completed", completed},
            {"outcome", step.outcome},
            {"counts", step.counts},
            {"messages", messages},
            {"milliseconds", step.milliseconds},
            {"agentPid", agentPid},
            {"exitCode", exitCode()}};
}

// Reverses toJson. milliseconds and agentPid may be missing; every other key is required, and at()
// throws without it. exitCode is not read back but recomputed from completed and state.
RunReport RunReport::fromJson(const nlohmann::json& j) {
    RunReport r;
    r.step.name = j.at("task").get<std::string>();
    if (const auto state = StateFromName(j.at("state").get<std::string>())) {
        r.step.state = *state;
    }
    r.completed = j.at("completed").get<bool>();
    r.step.outcome = j.at("outcome").get<std::string>();
    r.step.counts = j.at("counts").get<std::map<std::string, std::int64_t>>();
    r.step.milliseconds = j.value("milliseconds", 0.0);
    r.messages = j.at("messages").get<std::vector<std::string>>();
    r.agentPid = j.value("agentPid", 0L);
    return r;
}

RunReport RunMenuTask(Tdm_data& dm, const MenuTask& task, const MenuTask::Files& files) {
    RunReport report;
    report.step.name = task.caption;
    // Three refusals come before anything runs, and each returns before completed is set.
    if (!task.available()) {
        report.step.state = TaskReport::State::Absent;
        report.step.outcome = "not available in this version";
        return report;
    }
    // Files must be given exactly when the item reads files: files for a fileless item, and none
    // for a file item, are both Skipped.
    if (!files.empty() && !task.takesFiles) {
        report.step.state = TaskReport::State::Skipped;
        report.step.outcome = "takes no files";
        return report;
    }
    if (files.empty() && task.takesFiles) {
        report.step.state = TaskReport::State::Skipped;
        report.step.outcome = "needs the files to read";
        return report;
    }
    // Messages from the action go into report.messages instead of boxes. The Restore guard puts
    // the previous sink back on every way out of this function, also when an exception leaves the
    // action.
    CollectingSink sink(report.messages);
    MessageSink& previous = dm.messageSink();
    struct Restore {
        Tdm_data& dm;
        MessageSink& sink;
        ~Restore() { dm.setMessageSink(sink); }
    } restore{dm, previous};
    dm.setMessageSink(sink);
    const auto start = std::chrono::steady_clock::now();
    // Set before the action, so an action that never touches the state reports Ran.
    report.step.state = TaskReport::State::Ran;
    try {
        task.action(files, report.step);
        report.completed = true;
    } catch (const std::exception& e) {
        report.step.state = TaskReport::State::Failed;
        report.step.outcome = e.what();
        dm.LogException(task.caption + ": " + e.what());
    }
    // The steady clock is used, so changes to the wall clock during the run do not affect the
    // measured time.
    report.step.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Only items that passed the three checks reach this log line.
    LogMenuTask(dm, report.step);
    return report;
}

// Writes one debug line keyed "Tf_import." plus the caption; the text is the state name, followed
// by ": " and the outcome when there is one.
void LogMenuTask(Tdm_data& dm, const TaskReport& step) {
    dm.LogDebugMsg("Tf_import." + step.name, std::string(StateName(step.state)) +
                                                 (step.outcome.empty() ? "" : ": ") + step.outcome);
}

}  // namespace ov
