#include "mail/mailbox_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/db/transaction.h"
#include "core/locale.h"
#include "core/settings.h"
#include "core/sync/buffered_file.h"
#include "core/system_functions.h"
#include "mail/form_text.h"
#include "mail/received_message.h"
#include "mail/script_mail.h"

namespace ov::mail {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";

// Makes a rename in `folder` durable.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Written whole beside the target, on disk, then renamed into place: a crash leaves the old
// file or the new one, never half of it.
void WriteFileDurably(const fs::path& file, std::string_view content) {
    const fs::path part = file.string() + ".part";
    try {
        BufferedFile out(part, file.string());
        out.buffer().assign(content);
        out.finish();
        fs::rename(part, file);
    } catch (...) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw;
    }
    SyncFolder(file.parent_path());
}

// The mailbox's UIDLs of imported messages, one per line. A new one is appended and synced,
// one write and one sync per message instead of the whole file anew; a line a power failure
// cut short has no line end and is dropped, the file written anew without it.
class ImportedUidls {
public:
    explicit ImportedUidls(fs::path file) : file_(std::move(file)) {
        std::ifstream in(file_, std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            if (end > start) {
                ids_.insert(text.substr(start, end - start));
            }
        }
        if (start < text.size()) {
            save();
        }
    }
    bool contains(const std::string& id) const { return !id.empty() && ids_.contains(id); }
    // Forgets what the mailbox no longer holds.
    void keepOnly(const std::map<int, std::string>& listed) {
        std::set<std::string> kept;
        for (const auto& [n, id] : listed) {
            if (ids_.contains(id)) {
                kept.insert(id);
            }
        }
        if (kept.size() != ids_.size()) {
            ids_ = std::move(kept);
            save();
        }
    }
    void add(const std::string& id) {
        if (!id.empty() && ids_.insert(id).second) {
            append(id + '\n');
        }
    }

private:
    void save() const {
        std::string text;
        for (const auto& id : ids_) {
            text += id;
            text += '\n';
        }
        WriteFileDurably(file_, text);
    }

    void append(const std::string& line) const {
        const bool created = !fs::exists(file_);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot open " + file_.string());
        }
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const int error = errno;
                ::close(fd);
                throw std::system_error(error, std::generic_category(),
                                        "cannot write " + file_.string());
            }
            done += static_cast<std::size_t>(n);
        }
        const bool synced = ::fdatasync(fd) == 0;
        const int error = errno;
        ::close(fd);
        if (!synced) {
            throw std::system_error(error, std::generic_category(),
                                    "cannot sync " + file_.string());
        }
        if (created) {
            SyncFolder(file_.parent_path());
        }
    }

    fs::path file_;
    std::set<std::string> ids_;
};

// A message's copy in `folder` (made when missing); returns its path.
fs::path WriteCopy(const fs::path& folder, const std::string& name, std::string_view raw) {
    CreateOwnerOnlyFolders(folder);
    const fs::path file = folder / name;
    WriteFileDurably(file, raw);
    return file;
}

// Disconnects the main connection on every path.
struct MainConnection {
    Tdm_data& dm;
    ~MainConnection() { dm.DisconnectDB(); }
};

// A message that could not be handled: its copy goes to errors/ with a to-do entry, and only
// then is it deleted. Without the copy the message is the only record: it stays.
void MoveToErrors(Tdm_data& dm, net::Pop3Client& pop, int n, const std::string& copyName,
                  std::string_view raw, const std::string& why, TaskReport& r) {
    r.failures.push_back(why);
    try {
        const fs::path copy = WriteCopy(dm.GetAttachPath() / "errors", copyName, raw);
        r.files.push_back(copy.string());
        pop.deleteMessage(n);
        dm.InsertTodo(copy.string(), why);
    } catch (const std::exception& w) {
        dm.LogException(std::string("ProcessMailbox: message ") + std::to_string(n) +
                        " stays in the mailbox, no copy in errors/: " + w.what());
        r.failures.push_back(std::string("message left in the mailbox: ") + w.what());
    }
}

std::string ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

SubjectKind ClassifySubject(std::string_view subject, std::string_view formSubject) {
    if (subject.find(kScriptMailMark) != std::string_view::npos) {
        return SubjectKind::ScriptMail;
    }
    if (formSubject.empty() || subject.find(formSubject) == std::string_view::npos ||
        subject.find("COPY") != std::string_view::npos) {
        return SubjectKind::Skipped;
    }
    return SubjectKind::FormMail;
}

namespace {

// The UIDL of the message whose form committed last, kept in the school database with the
// form's rows: the file of imported UIDLs takes it only after the commit.
constexpr const char* kLastUidlSection = "OV_IMPORT_MAILBOX";
constexpr const char* kLastUidlIdent = "lastImportedUidl";

// A form's rows and, for a mailbox message, its UIDL as the last one committed, in one
// transaction, so that a crash before the file took the UIDL does not import it again.
void ImportMessage(Tdm_data& dm, std::string_view raw, const TransferImport& transfer,
                   const std::string& uidl) {
    nlohmann::json form;
    try {
        const ReceivedMessage message = ReadReceivedMessage(raw);
        if (message.formTexts.empty()) {
            throw std::runtime_error("Die Nachricht enthält keinen Text.");
        }
        db::Transaction tx(dm.ib_db);
        for (const std::string& text : message.formTexts) {
            form = FormTextToJson(text, dm.formatSettings, dm.clock());
            ImportReservationJson(dm, tx, form, transfer);
        }
        if (!uidl.empty()) {
            db::Query q(
                tx,
                "UPDATE OR INSERT INTO app_settings (section, ident, id_app_scope, val) "
                "VALUES (:section, :ident, 1, :uidl) MATCHING (section, ident, id_app_scope)");
            q.set("section", kLastUidlSection).set("ident", kLastUidlIdent).set("uidl", uidl);
            q.execute();
        }
        tx.commit();
    } catch (const std::exception& e) {
        dm.TimeMessage(e.what(), DlgType::Warning, Buttons::Ok, 15000, mrOk);
        if (form.is_null()) {
            throw std::runtime_error(e.what());
        }
        throw std::runtime_error(
            form.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\r\n" +
            e.what());
    }
}

}  // namespace

void ParseOrderEmail(Tdm_data& dm, std::string_view raw, const TransferImport& transfer) {
    ImportMessage(dm, raw, transfer, {});
}

std::string FormCopyName(const Tdm_data& dm, const std::optional<LocalDateTime>& messageDate) {
    const fs::path temp = dm.GetTmpFileName("ob_");
    std::error_code ignored;
    fs::remove(temp, ignored);
    return temp.stem().string() + "_" +
           FormatDateTime("yyyymmdd_hhnnss", messageDate.value_or(dm.clock().now()),
                          dm.formatSettings) +
           ".inf";
}

TaskReport ProcessMailbox(Tdm_data& dm, net::Pop3Client& pop, std::int64_t messageCount,
                          const TransferImport& transfer) {
    TaskReport r;
    r.state = TaskReport::State::Ran;
    if (!dm.ConnectDB("ski")) {
        dm.TimeMessage(kNoDatabase, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        r.fail(kNoDatabase);
        return r;
    }
    const MainConnection disconnect{dm};
    std::int64_t imported = 0, failed = 0, already = 0, skipped = 0, scriptsLeft = 0,
                 scriptsRun = 0, scriptsRefused = 0;

    const std::map<int, std::string> ids = pop.uniqueIds();
    ImportedUidls remembered(dm.dataFolder() / kImportedUidlFile);
    remembered.keepOnly(ids);
    // A crash after a form's commit and before the file took its UIDL.
    const std::string lastCommitted =
        VarToStr(ReadSetting(dm.ib_db, kLastUidlSection, kLastUidlIdent, {}));
    if (std::any_of(ids.begin(), ids.end(),
                    [&](const auto& id) { return id.second == lastCommitted; })) {
        remembered.add(lastCommitted);
    }

    for (int n = 1; n <= messageCount; ++n) {
        const auto id = ids.find(n);
        const std::string uidl = id == ids.end() ? std::string() : id->second;
        if (remembered.contains(uidl)) {
            // Imported by a session that ended before its deletions took effect.
            pop.deleteMessage(n);
            ++already;
            continue;
        }
        ReceivedMessage header;
        try {
            header = ReadReceivedMessage(pop.retrieveHeader(n));
        } catch (const MessageReadError&) {
            // No subject to go by: left in the mailbox like any other foreign message.
        }
        const SubjectKind kind = ClassifySubject(header.subject, dm.subject);
        if (kind == SubjectKind::ScriptMail) {
            const std::string raw = pop.retrieve(n);
            ScriptMail mail;
            try {
                mail = ReadScriptMail(raw);
            } catch (const MessageReadError&) {
                // No sender to go by: refused below.
            }
            if (!IsAllowedScriptSender(mail.sender, dm.scriptMailSenders)) {
                // Its SQL would run with the agent's rights: only the school's own senders.
                ++scriptsRefused;
                const std::string from = mail.from.empty() ? "(kein Absender)" : mail.from;
                MoveToErrors(dm, pop, n, FormCopyName(dm, header.date), raw,
                             "Skript-Mail von " + from +
                                 " nicht ausgeführt: der Absender steht nicht in "
                                 "scriptMailSenders",
                             r);
                continue;
            }
            bool marked = false;
            // A run is never repeated: also when the runner fails, the message is gone.
            const ScriptMailRun run = ProcessScriptMail(dm, mail, [&] {
                remembered.add(uidl);
                pop.deleteMessage(n);
                marked = true;
            });
            dm.LogDebugMsg("ProcessScriptMail",
                           "script mail from " + mail.sender + ": " +
                               std::to_string(run.executedLines) + " line(s) committed, " +
                               std::to_string(run.failedLines) + " rolled back");
            ++(marked ? scriptsRun : scriptsLeft);
            continue;
        }
        if (kind == SubjectKind::Skipped) {
            ++skipped;
            continue;
        }

        const std::string raw = pop.retrieve(n);
        const std::string copyName = FormCopyName(dm, header.date);
        try {
            ImportMessage(dm, raw, transfer, uidl);
            remembered.add(uidl);
            ++imported;
            if (dm.saveFiles) {
                try {
                    r.files.push_back(WriteCopy(dm.GetAttachPath(), copyName, raw).string());
                } catch (const std::exception& e) {
                    // The reservations are stored; only the school's copy is missing.
                    dm.LogException(std::string("ProcessMailbox: copy not kept: ") + e.what());
                }
            }
            pop.deleteMessage(n);
        } catch (const std::exception& e) {
            ++failed;
            MoveToErrors(dm, pop, n, copyName, raw, e.what(), r);
        }
    }

    r.counts["formsImported"] = imported;
    r.counts["formsFailed"] = failed;
    r.counts["alreadyImported"] = already;
    r.counts["messagesSkipped"] = skipped;
    r.counts["scriptMailsRun"] = scriptsRun;
    r.counts["scriptMailsRefused"] = scriptsRefused;
    r.counts["scriptMailsLeft"] = scriptsLeft;
    pop.quit();
    if (failed > 0 || scriptsRefused > 0) {
        r.outcome = std::to_string(failed) + " form(s) failed, " + std::to_string(scriptsRefused) +
                    " script mail(s) refused, copies in errors/";
    }
    return r;
}

TaskReport ImportKontaktInf(Tdm_data& dm, const std::vector<fs::path>& files,
                            const TransferImport& transfer) {
    TaskReport r;
    r.state = TaskReport::State::Ran;
    if (!dm.ConnectDB("ski")) {
        dm.TimeMessage(kNoDatabase, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        r.fail(kNoDatabase);
        return r;
    }
    const MainConnection disconnect{dm};
    std::int64_t imported = 0, failed = 0;
    for (const fs::path& file : files) {
        try {
            ParseOrderEmail(dm, ReadWholeFile(file), transfer);
            ++imported;
        } catch (const std::exception& e) {
            ++failed;
            r.failures.push_back(file.string() + ": " + e.what());
        }
    }
    r.counts["formsImported"] = imported;
    r.counts["formsFailed"] = failed;
    return r;
}

}  // namespace ov::mail
