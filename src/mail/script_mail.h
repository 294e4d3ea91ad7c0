#pragma once

// Script mails: SQL statements the school's office sends as an attachment (plain, or the only
// file of a Microsoft cabinet), run line by line on the main connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datamod.h"

namespace ov::mail {

inline constexpr const char* kCabinetFailed = "Dekompression fehlgeschlagen!";
inline constexpr const char* kCabinetSeveralFiles = "Im CABFile befinden sich mehrere Dateien.";
inline constexpr const char* kFileIoError = "Datei-E/A-Fehler";

struct ScriptMail {
    // The address of the From header's only mailbox ("office@school.example"); empty when the
    // header names none or several.
    std::string sender;
    // The From header as it came, decoded, for the to-do of a refused mail.
    std::string from;
    struct Attachment {
        std::string fileName;  // as the mail names it, directory parts and all
        std::string content;   // decoded
    };
    std::vector<Attachment> attachments;  // in the order of the message
};

// Throws MessageReadError for a text that is no mail message.
ScriptMail ReadScriptMail(std::string_view raw);

// True when `sender` is one of the comma-separated addresses of `allowList` (blanks around
// them ignored, letters compared without regard to case). An empty sender or list allows no
// one.
bool IsAllowedScriptSender(std::string_view sender, std::string_view allowList);

// The last component of a mail's file name, '/' and '\' both taken as separators; empty when
// nothing usable is left ("", ".", "..").
std::string AttachmentBaseName(std::string_view fileName);

// Deletes the file when it exists; when that fails, "Datei-E/A-Fehler" is shown (self-closing
// error, 5 s) and the file stays.
void DeleteFileIfExists(Tdm_data& dm, const std::filesystem::path& fileName);

// Unpacks the only file of the cabinet `cabFile` into the cabinet's own folder. An entry whose
// name has directory parts, is absolute, ".." or the cabinet's own name, or that is larger than
// `dm.maxCabinetEntrySize` (by its header, and by what is written) is refused, as is a file
// that cannot be decompressed: "Dekompression fehlgeschlagen!". Several files: "Im CABFile
// befinden sich mehrere Dateien.". A missing, empty or unreadable cabinet: false without a
// message. Nothing is ever written outside the folder; a refused entry leaves no file.
bool ExtractSingleCabFile(Tdm_data& dm, const std::filesystem::path& cabFile,
                          std::string& extractedName);

struct ScriptMailRun {
    std::vector<std::filesystem::path> scripts;  // the script files run, in order
    std::size_t executedLines = 0;
    std::size_t failedLines = 0;
    bool cabinetRefused = false;  // handling stopped at a cabinet; later attachments ignored
};

// Runs every attachment of `mail` (the main connection open, role "ski"): saved into the
// attachment folder under its base name, a ".cab" unpacked first, the script run by TSync.
// `rememberAndMarkForDeletion` is called before each run, and a script is run only when it
// returned: a script's lines commit one by one, so a mail that a crash or a failed note
// leaves in the mailbox must never run again. After each run, whether or not it failed, the
// connection is closed (and opened again for the next message) and the files are deleted as
// "saveFiles" says. An error the runner does not handle itself (an unreadable file) is
// thrown on.
ScriptMailRun ProcessScriptMail(Tdm_data& dm, const ScriptMail& mail,
                                const std::function<void()>& rememberAndMarkForDeletion);

}  // namespace ov::mail
