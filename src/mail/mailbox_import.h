#pragma once

// Mailed reservation forms: the messages of the school's mailbox (over the cycle's open POP3
// session) and stored message copies ("Kontakt-INF") turned into open reservations.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datamod.h"
#include "core/net/pop3_client.h"
#include "core/task_report.h"
#include "mail/reservation_form.h"

namespace ov::mail {

// The subject mark of a mail whose attachment holds SQL statements for the script runner.
inline constexpr std::string_view kScriptMailMark = "mail_exp_ov_ski";

enum class SubjectKind { ScriptMail, Skipped, FormMail };
// Case-sensitive substring tests in this order: the script mark; no `formSubject` in it (an
// empty one is in none) or "COPY" in it; else a form.
SubjectKind ClassifySubject(std::string_view subject, std::string_view formSubject);

// Imports the form(s) of one message as received (RFC 822): each text alternative of a
// multipart/alternative message on its own, else the body. All rows of the message are
// committed together on the main connection (open). On failure the error text is shown for
// 15 s and an error is thrown whose text is the last form object as compact JSON, CR LF and
// the error text (the error text alone when no form object was made); nothing is kept then.
void ParseOrderEmail(Tdm_data& dm, std::string_view raw, const TransferImport& transfer = {});

// "ob_<temp>_yyyymmdd_hhnnss.inf": the name of a message's copy, from a new temporary file
// name (the file is removed at once) and the message's date (the clock's when it has none).
std::string FormCopyName(const Tdm_data& dm, const std::optional<LocalDateTime>& messageDate);

// The UIDL of every message whose import committed, kept in the data folder so that a message
// still in the mailbox after a crash is deleted, not imported again.
inline constexpr const char* kImportedUidlFile = "mailbox_imported.txt";

// Handles messages 1 to `messageCount` of the open session and ends it with quit(), which
// deletes the messages handled. Counts: formsImported, formsFailed, alreadyImported,
// messagesSkipped, scriptMailsRun, scriptMailsRefused (sender not in scriptMailSenders: copy
// in errors/, to-do, deleted), scriptMailsLeft (a refused cabinet, no attachment). A lost
// connection, a stop request or a script file the runner cannot read leaves the function
// (nothing deleted in the mailbox; the imports that committed and the scripts that were
// started are remembered and deleted in the next session).
TaskReport ProcessMailbox(Tdm_data& dm, net::Pop3Client& pop, std::int64_t messageCount,
                          const TransferImport& transfer = {});

// "Kontakt-INF": imports stored message copies; a file that fails is reported and the next
// one is read.
TaskReport ImportKontaktInf(Tdm_data& dm, const std::vector<std::filesystem::path>& files,
                            const TransferImport& transfer = {});

}  // namespace ov::mail
