#pragma once

// The school's correspondence log: a sent or received mail as a `mail` row with its files as
// `dokument` rows (copied into the school's correspondence folder), and a `korrespondenz` row
// under the person it concerns.

#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/db/connection.h"

namespace ov::mail {

// The school setting that names the correspondence folder (section KORRESPONDENZ).
inline constexpr const char* kCorrespondenceFolderIdent = "documentFolder";

// Copies files into the correspondence folder and registers them as documents.
class TOVDocSaver {
public:
    // An empty folder: nothing is ever stored (saveDoc gives false).
    TOVDocSaver(db::Connection& connection, std::filesystem::path correspondenceFolder);

    // Copies `fileName` to <folder>/<docType or "Common">/<first character>/<new GUID> and
    // inserts its `dokument` row. False (docID() 0) without a folder, for a missing file, or
    // when the row could not be written (the copy is removed again). A folder that cannot be
    // made or a copy that fails throws std::filesystem::filesystem_error.
    bool saveDoc(const std::filesystem::path& fileName, const std::string& docType);
    // The id of the document stored by the last saveDoc; 0 when it stored none.
    int docID() const { return docID_; }

    // Copies the whole file into `destFile`, which must not exist yet. False when the source
    // is missing or the copy failed (nothing is left at `destFile` then).
    static bool copyFile(const std::filesystem::path& sourceFile,
                         const std::filesystem::path& destFile);

private:
    db::Connection& connection_;
    std::filesystem::path folder_;
    int docID_ = 0;
};

// What the recorder reads from the school's settings: the categories of incoming and outgoing
// mail (KORRESPONDENZ id_posteingang, id_postausgang; 0 when missing) and the correspondence
// folder. A run that records many mails reads them once.
struct MailLogSettings {
    int idPosteingang = 0;
    int idPostausgang = 0;
    std::filesystem::path correspondenceFolder;

    static MailLogSettings Read(db::Connection& connection);
};

class TOVMailLogger {
public:
    // Reads its settings (MailLogSettings) from `connection`.
    explicit TOVMailLogger(db::Connection& connection);
    TOVMailLogger(db::Connection& connection, const MailLogSettings& settings);
    TOVMailLogger(const TOVMailLogger&) = delete;
    TOVMailLogger& operator=(const TOVMailLogger&) = delete;

    db::Connection& connection;
    int idPosteingang = 0;
    int idPostausgang = 0;
    int participantId = 0;
    std::string sender, recipient, CC, Bcc, subject, body;
    LocalDateTime transmissionsTime;
    bool incomingMail = false;
    std::vector<std::filesystem::path> attachments;  // files to store with the mail
    std::vector<int> docIDs;                         // documents already stored
    std::filesystem::path correspondenceFolder;

    // The id of the mail row the last save stored; 0 when none.
    int mailID() const { return mailID_; }

    // Stores the mail row with its attachments in one transaction, then the correspondence
    // row in a second one. True only when both were stored; a database error rolls back and
    // gives false (the mail row stays when only the second step failed).
    bool save();

    // The name of correspondence category `aID`; empty for ids <= 0, unknown ids and on any
    // error.
    std::string correspondenceCategoryAsText(int aID);

private:
    int mailID_ = 0;
};

}  // namespace ov::mail
