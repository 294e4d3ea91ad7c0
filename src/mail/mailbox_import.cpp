#include "mail/mailbox_import.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/db/transaction.h"
#include "core/locale.h"
#include "core/settings.h"
#include "core/sync/buffered_file.h"
#include "core/system_functions.h"
#include "mail/form_text.h"
#include "mail/imported_uidls.h"
#include "mail/received_message.h"
#include "mail/script_mail.h"

namespace ov::mail {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";

// A message's copy in `folder` (made when missing); returns its path.
fs::path WriteCopy(const fs::path& folder, const std::string& name, std::string_view raw) {
    CreateOwnerOnlyFolders(folder);
    const fs::path file = folder / name;
    ReplaceFileWhole(file, raw);
    return file;
}

// Disconnects the main connection on every path.
struct MainConnection {
    Tdm_data& dm;
    ~MainConnection() { dm.DisconnectDB(); }
};

// The header of a whole message and the blank line that ends it, as TOP n 0 gives it.
std::string_view HeaderPart(std::string_view raw) {
    const auto end = raw.find("\r\n\r\n");
    return end == std::string_view::npos ? raw : raw.substr(0, end + 4);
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

// The UIDLs of the messages whose forms committed since the file of imported UIDLs last took
// them (the last one included), separated by blanks, kept in the school database with each
// form's rows: a crash before the file took them does not import them again. The file takes
// them every kUnwrittenMost forms and at the end of the session: one sync for that many forms.
constexpr const char* kLastUidlSection = "OV_IMPORT_MAILBOX";
constexpr const char* kLastUidlIdent = "lastImportedUidl";
constexpr std::size_t kUnwrittenMost = 16;
// Messages up to this size are fetched whole without reading their header first: a form
// mail is then one command instead of three. Foreign messages stay in the mailbox and are
// looked at again every cycle, one command each either way; the limit keeps what a whole one
// adds to that command's time within a round trip on a slow line. Web forms are a few kB.
constexpr std::int64_t kFetchWholeMost = 16 * 1024;

// A form's rows and, for a mailbox message, its UIDL as the last one committed, in one
// transaction, so that a crash before the file took the UIDL does not import it again. The
// statements are prepared once for every message of a run.
class MessageImporter {
public:
    explicit MessageImporter(Tdm_data& dm)
        : dm_(dm),
          tx_(dm.ib_db),
          rows_(tx_),
          lastUidl_(tx_,
                    "UPDATE OR INSERT INTO app_settings (section, ident, id_app_scope, val) "
                    "VALUES (:section, :ident, 1, :uidl) MATCHING (section, ident, id_app_scope)") {
    }

    // `uidls`: the value of the row of committed UIDLs; empty: the row is not written.
    void import(std::string_view raw, const TransferImport& transfer, const std::string& uidls) {
        ReceivedMessage message;
        try {
            message = ReadReceivedMessage(raw);
        } catch (const std::exception& e) {
            fail(e, {});
        }
        import(message, transfer, uidls);
    }

    // A message read already.
    void import(const ReceivedMessage& message, const TransferImport& transfer,
                const std::string& uidls) {
        nlohmann::json form;
        try {
            if (message.formTexts.empty()) {
                throw std::runtime_error("Die Nachricht enthält keinen Text.");
            }
            try {
                for (const std::string& text : message.formTexts) {
                    form = FormTextToJson(text, dm_.formatSettings, dm_.clock());
                    ImportReservationJson(dm_, rows_, form, transfer);
                }
                if (!uidls.empty()) {
                    lastUidl_.set("section", kLastUidlSection)
                        .set("ident", kLastUidlIdent)
                        .set("uidl", uidls);
                    lastUidl_.execute();
                }
                tx_.commit();
            } catch (...) {
                tx_.rollback();
                throw;
            }
        } catch (const std::exception& e) {
            fail(e, form);
        }
    }

private:
    // Tells the operator, then throws what the copy in errors/ is to say: the form as read
    // (when it was read) and why it failed.
    [[noreturn]] void fail(const std::exception& e, const nlohmann::json& form) {
        // A statement the stop cancelled did not fail: the form stays in the mailbox for the
        // next start, and a copy in errors/ would have the office store it twice.
        ThrowIfStopped(dm_.stopToken(), "importing a form");
        dm_.TimeMessage(e.what(), DlgType::Warning, Buttons::Ok, 15000, mrOk);
        if (form.is_null()) {
            throw std::runtime_error(e.what());
        }
        throw std::runtime_error(
            form.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\r\n" +
            e.what());
    }

    Tdm_data& dm_;
    db::Transaction tx_;
    FormRowWriter rows_;
    db::Query lastUidl_;
};

}  // namespace

void ParseOrderEmail(Tdm_data& dm, std::string_view raw, const TransferImport& transfer) {
    MessageImporter(dm).import(raw, transfer, {});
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

namespace {

// Opens the main connection for a mailbox task; false, with the report failed and the operator
// told, when the database is out of reach.
bool ConnectMain(Tdm_data& dm, TaskReport& r) {
    if (dm.ConnectDB("ski")) {
        return true;
    }
    dm.TimeMessage(kNoDatabase, DlgType::Warning, Buttons::Ok, 5000, mrOk);
    r.fail(kNoDatabase);
    return false;
}

// A message that could not be handled: its copy goes to errors/ with a to-do entry, and only
// then is it deleted. Once the copy exists the message is remembered as handled, so a session
// that breaks before its deletions does not bring a second copy and to-do. Without the copy
// the message is the only record: it stays.
void MoveToErrors(Tdm_data& dm, net::Pop3Client& pop, int n, const std::string& uidl,
                  const std::optional<LocalDateTime>& messageDate, std::string_view raw,
                  const std::string& why, ImportedUidls& remembered, TaskReport& r) {
    r.failures.push_back(why);
    fs::path copy;
    try {
        copy = WriteCopy(dm.GetAttachPath() / "errors", FormCopyName(dm, messageDate), raw);
    } catch (const std::exception& w) {
        dm.LogException(std::string("ProcessMailbox: message ") + std::to_string(n) +
                        " stays in the mailbox, no copy in errors/: " + w.what());
        r.failures.push_back(std::string("message left in the mailbox: ") + w.what());
        return;
    }
    r.files.push_back(copy.string());
    pop.deleteMessage(n);
    try {
        remembered.add(uidl);
    } catch (const std::exception& w) {
        // Deleted at the end of the session all the same; only a session that breaks first
        // brings it back.
        dm.LogException(std::string("ProcessMailbox: message ") + std::to_string(n) +
                        " copied to errors/ but not noted in " + kImportedUidlFile + ": " +
                        w.what());
    }
    dm.InsertTodo(copy.string(), why);
}

}  // namespace

TaskReport ProcessMailbox(Tdm_data& dm, net::Pop3Client& pop, std::int64_t messageCount,
                          const TransferImport& transfer) {
    TaskReport r;
    r.state = TaskReport::State::Ran;
    if (!ConnectMain(dm, r)) {
        return r;
    }
    const MainConnection disconnect{dm};
    std::int64_t imported = 0, failed = 0, already = 0, skipped = 0, scriptsLeft = 0,
                 scriptsRun = 0, scriptsRefused = 0;

    const std::map<int, std::string> ids = pop.uniqueIds();
    const std::map<int, std::int64_t> sizes = pop.messageSizes();
    ImportedUidls remembered(dm.dataFolder() / kImportedUidlFile);
    remembered.keepOnly(ids);
    // A crash after forms' commits and before the file took their UIDLs.
    std::set<std::string> stillListed;
    for (const auto& [n, id] : ids) {
        stillListed.insert(id);
    }
    std::istringstream committed(
        VarToStr(ReadSetting(dm.ib_db, kLastUidlSection, kLastUidlIdent, {})));
    for (std::string id; committed >> id;) {
        if (stillListed.contains(id)) {
            remembered.addUnwritten(id);
        }
    }
    remembered.flush();
    const auto flushRemembered = [&] {
        try {
            remembered.flush();
        } catch (const std::exception& e) {
            // The database row keeps them until the file takes them.
            dm.LogException(std::string("ProcessMailbox: imported messages not noted in ") +
                            kImportedUidlFile + ": " + e.what());
        }
    };

    // Made at the first form; a script mail's SQL may change the tables it has statements on.
    std::optional<MessageImporter> importer;
    for (int n = 1; n <= messageCount; ++n) {
        const auto id = ids.find(n);
        const std::string uidl = id == ids.end() ? std::string() : id->second;
        if (remembered.contains(uidl)) {
            // Imported by a session that ended before its deletions took effect.
            pop.deleteMessage(n);
            ++already;
            continue;
        }
        const auto size = sizes.find(n);
        const std::optional<std::int64_t> listedSize =
            size == sizes.end() ? std::nullopt : std::optional(size->second);
        // A small message is fetched whole at once and read once; a larger one's header comes
        // first, so that a large foreign message, which stays, is not fetched every cycle.
        std::optional<std::string> whole;
        ReceivedMessage header;
        bool read = false;
        try {
            if (listedSize && *listedSize <= kFetchWholeMost) {
                whole = pop.retrieve(n, listedSize);
                try {
                    header = ReadReceivedMessage(*whole);
                    read = true;
                } catch (const MessageReadError&) {
                    // A body beyond reading fails as a form below, as long as its header
                    // names it one.
                    header = ReadReceivedMessage(HeaderPart(*whole));
                }
            } else {
                header = ReadReceivedMessage(pop.retrieveHeader(n));
            }
        } catch (const MessageReadError&) {
            // No subject to go by: left in the mailbox like any other foreign message.
        }
        const auto fetched = [&]() -> const std::string& {
            if (!whole) {
                whole = pop.retrieve(n, listedSize);
            }
            return *whole;
        };
        const SubjectKind kind = ClassifySubject(header.subject, dm.subject);
        if (kind == SubjectKind::ScriptMail) {
            importer.reset();
            const std::string& raw = fetched();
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
                MoveToErrors(dm, pop, n, uidl, header.date, raw,
                             "Skript-Mail von " + from +
                                 " nicht ausgeführt: der Absender steht nicht in "
                                 "scriptMailSenders",
                             remembered, r);
                continue;
            }
            bool marked = false;
            // A run is never repeated: the message is remembered and marked before the script
            // runs, so neither a failing runner nor a crash during the run brings it back.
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

        const std::string& raw = fetched();
        try {
            if (!importer) {
                importer.emplace(dm);
            }
            std::string uidls = uidl;
            if (!uidl.empty()) {
                for (const std::string& unwritten : remembered.unwritten()) {
                    uidls += ' ' + unwritten;
                }
            }
            if (read) {
                importer->import(header, transfer, uidls);
            } else {
                importer->import(raw, transfer, uidls);
            }
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            ++failed;
            MoveToErrors(dm, pop, n, uidl, header.date, raw, e.what(), remembered, r);
            continue;
        }
        // From here on the form is stored: treating the message as failed would put a copy
        // in errors/ that an office may import again.
        ++imported;
        remembered.addUnwritten(uidl);
        if (remembered.unwritten().size() >= kUnwrittenMost) {
            flushRemembered();
        }
        if (dm.saveFiles) {
            try {
                r.files.push_back(
                    WriteCopy(dm.GetAttachPath(), FormCopyName(dm, header.date), raw).string());
            } catch (const std::exception& e) {
                // The reservations are stored; only the school's copy is missing.
                dm.LogException(std::string("ProcessMailbox: copy not kept: ") + e.what());
            }
        }
        pop.deleteMessage(n);
    }

    r.counts["formsImported"] = imported;
    r.counts["formsFailed"] = failed;
    r.counts["alreadyImported"] = already;
    r.counts["messagesSkipped"] = skipped;
    r.counts["scriptMailsRun"] = scriptsRun;
    r.counts["scriptMailsRefused"] = scriptsRefused;
    r.counts["scriptMailsLeft"] = scriptsLeft;
    flushRemembered();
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
    if (!ConnectMain(dm, r)) {
        return r;
    }
    const MainConnection disconnect{dm};
    std::int64_t imported = 0, failed = 0;
    MessageImporter importer(dm);
    for (const fs::path& file : files) {
        try {
            importer.import(ReadWholeFile(file), transfer, {});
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
