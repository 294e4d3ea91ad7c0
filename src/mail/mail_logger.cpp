/*
 * Records a sent or received mail in the database. TOVMailLogger::save inserts the mail row, links
 * the documents in docIDs, and stores each attachment through TOVDocSaver, which copies the file
 * into the correspondence folder and adds its dokument row; all of this runs in one transaction,
 * and the korrespondenz row follows in a second. MailLogSettings::Read takes the category ids and
 * the folder from the KORRESPONDENZ settings, and the one-argument constructor uses it.
 */
#include "mail/mail_logger.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/settings.h"

namespace ov::mail {

namespace {

constexpr const char* kSection = "KORRESPONDENZ";

// 32 upper-case hexadecimal digits of a new random (version 4) GUID.
std::string NewGuidName() {
    std::random_device random;
    std::array<unsigned char, 16> bytes{};
    for (auto& b : bytes) {
        b = static_cast<unsigned char>(random() & 0xFF);
    }
    // Sets the version nibble to 4 and the variant bits to 10; the result has no dashes.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// The category name becomes a folder name: it must stay one folder inside the
// correspondence folder.
std::string FolderOfDocType(const std::string& docType) {
    // These names would not give a folder below the correspondence folder.
    if (docType.empty() || docType == "." || docType == "..") {
        return "Common";
    }
    std::string out = docType;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters and path separators become '_', so "Post/Eingang" becomes
        // "Post_Eingang"; bytes of 0x80 and above are kept.
        if (u < ' ' || c == '/' || c == '\\' || c == ':') {
            c = '_';
        }
    }
    return out;
}

}  // namespace

TOVDocSaver::TOVDocSaver(db::Connection& connection, std::filesystem::path correspondenceFolder)
    : connection_(connection), folder_(std::move(correspondenceFolder)) {}

bool TOVDocSaver::copyFile(const std::filesystem::path& sourceFile,
                           const std::filesystem::path& destFile) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(sourceFile, ec)) {
        return false;
    }
    // copy_options::none fails when the destination already exists.
    if (!std::filesystem::copy_file(sourceFile, destFile, std::filesystem::copy_options::none,
                                    ec)) {
        // An existing file belongs to someone else and is kept; anything else is a partial copy
        // and is removed.
        if (ec != std::errc::file_exists) {
            std::filesystem::remove(destFile, ec);
        }
        return false;
    }
    return true;
}

bool TOVDocSaver::saveDoc(const std::filesystem::path& fileName, const std::string& docType) {
    // Reset first, so that every false leaves docID() at 0.
    docID_ = 0;
    std::error_code ec;
    if (folder_.empty() || !std::filesystem::is_regular_file(fileName, ec)) {
        return false;
    }
    const std::string typeFolder = FolderOfDocType(docType);
    const std::string guid = NewGuidName();
    // The stored path always uses backslashes, e.g. "Common\7\7…" for a GUID starting with 7. The
    // first hexadecimal digit spreads documents over 16 subfolders.
    const std::string relative = typeFolder + "\\" + guid.substr(0, 1) + "\\" + guid;
    const std::filesystem::path folder = folder_ / typeFolder / guid.substr(0, 1);
    const std::filesystem::path target = folder / guid;
    std::filesystem::create_directories(folder);  // throws with the system's reason
    if (!copyFile(fileName, target)) {
        throw std::filesystem::filesystem_error(
            "the document could not be copied into the correspondence folder", fileName, target,
            std::make_error_code(std::errc::io_error));
    }

    db::Transaction tx(connection_);
    try {
        db::Query q(tx);
        q.setSql(
            "INSERT INTO dokument (dateiname, pfadname) VALUES (:dateiname, :pfadname) "
            "RETURNING id");
        q.set("dateiname", fileName.filename().string()).set("pfadname", relative);
        q.execute();
        const int id = q.field(0u).valueOr(0);
        tx.commit();
        docID_ = id;
    } catch (const db::Error&) {
        if (tx.active()) {
            tx.rollback();
        }
        // The row was not written, so the copy goes as well, and the folder holds no file without
        // a row.
        std::filesystem::remove(target, ec);
        docID_ = 0;
        return false;
    }
    return docID_ > 0;
}

MailLogSettings MailLogSettings::Read(db::Connection& conn) {
    MailLogSettings s;
    // A missing setting gives the empty value, which VarToInt turns into 0.
    s.idPosteingang = VarToInt(ReadSetting(conn, kSection, "id_posteingang", db::Value{}), 0);
    s.idPostausgang = VarToInt(ReadSetting(conn, kSection, "id_postausgang", db::Value{}), 0);
    s.correspondenceFolder =
        VarToStr(ReadSetting(conn, kSection, kCorrespondenceFolderIdent, db::Value{}));
    return s;
}

TOVMailLogger::TOVMailLogger(db::Connection& conn)
    : TOVMailLogger(conn, MailLogSettings::Read(conn)) {}

TOVMailLogger::TOVMailLogger(db::Connection& conn, const MailLogSettings& settings)
    : connection(conn),
      idPosteingang(settings.idPosteingang),
      idPostausgang(settings.idPostausgang),
      correspondenceFolder(settings.correspondenceFolder) {}

std::string TOVMailLogger::correspondenceCategoryAsText(int aID) {
    if (aID <= 0) {
        return {};
    }
    try {
        db::Query q(connection, db::TxOptions{.readOnly = true});
        q.setSql("SELECT name FROM korrespondenz_kategorie WHERE id = :id");
        q.set("id", aID);
        q.open();
        std::string name = q.eof() ? std::string() : q.field(0u).valueOr("");
        q.close();
        // The commit ends the read-only transaction the query opened.
        q.transaction().commit();
        return name;
    } catch (const std::exception&) {
        return {};
    }
}

bool TOVMailLogger::save() {
    // This category id is used both for the document folder's name and for the korrespondenz row.
    const int category = incomingMail ? idPosteingang : idPostausgang;
    mailID_ = 0;
    {
        db::Transaction tx(connection);
        try {
            db::Query q(tx);
            q.setSql(
                "INSERT INTO mail (id, cre_dat, cre_usr, sender, empfaenger, cc, bcc, betreff, "
                "text, sendezeitpunkt, eingang) "
                "VALUES (GEN_ID(gen_mail_id, 1), CURRENT_DATE, USER, :sender, :empfaenger, :cc, "
                ":bcc, :betreff, :text, :sendezeitpunkt, :eingang) RETURNING id");
            q.set("sender", sender).set("empfaenger", recipient).set("cc", CC).set("bcc", Bcc);
            q.set("betreff", subject).set("text", body).set("sendezeitpunkt", transmissionsTime);
            q.set("eingang", incomingMail ? 1 : 0);
            q.execute();
            mailID_ = q.field(0u).valueOr(0);

            if (mailID_ > 0 && (!attachments.empty() || !docIDs.empty())) {
                // Prepared once and executed again for each document.
                db::Query link(tx);
                link.setSql(
                    "INSERT INTO mail_attachment (id, cre_dat, cre_usr, id_mail, id_attachment) "
                    "VALUES (GEN_ID(gen_ma_id, 1), CURRENT_DATE, USER, :id_mail, "
                    ":id_attachment)");
                const auto addLink = [&](int docId) {
                    link.set("id_mail", mailID_).set("id_attachment", docId);
                    link.execute();
                };
                // Documents stored before this call are linked first.
                for (const int docId : docIDs) {
                    addLink(docId);
                }
                if (!attachments.empty()) {
                    // A category without a name (such as id 0) gives the folder "Common".
                    const std::string docType = correspondenceCategoryAsText(category);
                    TOVDocSaver saver(connection, correspondenceFolder);
                    for (const auto& file : attachments) {
                        // A file saveDoc declines is skipped. If saveDoc throws, the exception
                        // reaches the catch below and rolls back the whole first step.
                        if (saver.saveDoc(file, docType)) {
                            addLink(saver.docID());
                            docIDs.push_back(saver.docID());
                        }
                    }
                }
            }
            tx.commit();
        } catch (const std::exception&) {
            if (tx.active()) {
                tx.rollback();
            }
            mailID_ = 0;
            return false;
        }
    }
    // Without a mail row there is nothing for the correspondence row to point to.
    if (mailID_ <= 0) {
        return false;
    }

    // Runs separately, so a failure here leaves the committed mail row in place.
    db::Transaction tx(connection);
    try {
        db::Query q(tx);
        q.setSql(
            "INSERT INTO korrespondenz (id, cre_dat, cre_datetime, cre_usr, titel, beschreibung, "
            "id_kategorie, id_skilehrer, id_kunde, id_kontakt, id_voucher, id_unterkunft, "
            "prioritaet, zeitraum_von, zeitraum_bis, id_dokument, id_mail, vertraulich) "
            "VALUES (GEN_ID(gen_kor_id, 1), CURRENT_DATE, CURRENT_TIMESTAMP, USER, :titel, "
            ":beschreibung, :id_kategorie, :id_skilehrer, :id_kunde, :id_kontakt, :id_voucher, "
            ":id_unterkunft, :prioritaet, :zeitraum_von, :zeitraum_bis, :id_dokument, :id_mail, "
            ":vertraulich) RETURNING id");
        q.set("titel", subject).set("beschreibung", body).set("id_kategorie", category);
        q.set("id_kunde", participantId).set("id_mail", mailID_);
        q.set("prioritaet", -1).set("vertraulich", 0);
        q.execute();
        // A returned id below 1 counts as failure and is rolled back.
        if (q.field(0u).valueOr(0) < 1) {
            tx.rollback();
            return false;
        }
        tx.commit();
    } catch (const std::exception&) {
        if (tx.active()) {
            tx.rollback();
        }
        return false;
    }
    return true;
}

}  // namespace ov::mail
