/*
 * Turns a raw mail into a ScriptMail with GMime and runs its attachments as SQL scripts.
 * ReadScriptMail parses the message and collects each attachment in message order as a decoded
 * name and content pair. IsAllowedScriptSender checks the single From address against a
 * comma-separated list on its own. ProcessScriptMail takes each attachment in turn: it writes the
 * file into the attachment folder, unpacks a cabinet to its one file, calls the caller's callback,
 * runs the script with TSync, closes the database connection, deletes files and opens the
 * connection again under role "ski". The database connection on Tdm_data is state shared across
 * these steps, and each attachment closes and reopens it.
 */
#include "mail/script_mail.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/messages.h"
#include "core/sync/script_runner.h"
#include "core/system_functions.h"
#include "core/text_functions.h"
#include "mail/cabinet_file.h"
#include "mail/gmime_handles.h"
#include "mail/received_message.h"

namespace ov::mail {

namespace {

namespace fs = std::filesystem;

using detail::Adopt;
using detail::GObjectPtr;

// Text of the runtime_error thrown when the connection cannot be reopened after a script has run.
constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";

// Deeper than any mail program nests; the walk stops there.
constexpr int kMaxDepth = 64;

// Writes the part's content through its data wrapper into a memory stream, which removes the
// transfer encoding, then copies the stream's bytes into a string. A part without a wrapper gives
// empty text, and a failed decode throws MessageReadError. The byte array belongs to the stream,
// so it is copied out before the stream is released.
std::string PartContent(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper == nullptr) {
        return {};
    }
    auto stream = Adopt(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(wrapper, stream.get()) < 0) {
        throw MessageReadError("an attachment cannot be decoded");
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return bytes == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Depth-first walk in message order. The top object has depth 0 and each multipart level adds one,
// so a part 65 levels down is dropped without any error. Only leaf GMimePart objects can become
// attachments; embedded messages are neither kept nor entered.
void CollectAttachments(GMimeObject* object, int depth, std::vector<ScriptMail::Attachment>& out) {
    if (object == nullptr || depth > kMaxDepth) {
        return;
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            CollectAttachments(g_mime_multipart_get_part(multipart, i), depth + 1, out);
        }
        return;
    }
    if (!GMIME_IS_PART(object)) {
        return;  // a forwarded message is not an attachment to run
    }
    GMimePart* part = GMIME_PART(object);
    const char* name = g_mime_part_get_filename(part);
    // A part with no file name that is not marked as an attachment counts as body text. A part
    // marked as an attachment but with no name is kept with an empty name, and ProcessScriptMail
    // later passes it over.
    if (name == nullptr && !g_mime_part_is_attachment(part)) {
        return;  // the mail's own text
    }
    out.push_back({name == nullptr ? std::string() : std::string(name), PartContent(part)});
}

// Compares the extension, dot included, with SameText, so "RUN.CAB" matches ".cab".
bool HasExtension(const fs::path& file, std::string_view extension) {
    return SameText(file.extension().string(), extension);
}

void WriteAttachment(const fs::path& file, const std::string& content) {
    const int fd = OpenOwnerOnlyFile(file, O_WRONLY | O_TRUNC | O_EXCL | O_NOFOLLOW);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
    }
    const char* p = content.data();
    std::size_t left = content.size();
    int error = 0;
    // Loops until every byte is written. It retries when a write is interrupted (EINTR) and
    // carries on after partial writes. A write that returns zero is recorded as EIO, so the loop
    // cannot spin forever.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The descriptor is always closed, even after a write error. A close error is reported only
    // when no write error came first, so the earliest failure is the one thrown.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
    }
}

}  // namespace

// The raw text is parsed twice. The first parse, by ReadReceivedMessage, may throw and so rejects
// the mail. The second, by GMime, builds the message this function reads.
ScriptMail ReadScriptMail(std::string_view raw) {
    detail::ensureGMimeInit();
    // The header checks of the form path apply here too (nesting depth); its result is not
    // needed beyond that.
    (void)ReadReceivedMessage(raw);
    auto stream = Adopt(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    auto parser = Adopt(g_mime_parser_new_with_stream(stream.get()));
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) {
        throw MessageReadError("the text is no mail message");
    }
    ScriptMail out;
    // sender is set only when From holds exactly one entry and that entry is a mailbox, not a
    // group. For "A <a@x>, B <b@x>", from keeps both names and sender stays empty, which
    // IsAllowedScriptSender never accepts. The list is rendered without re-encoding (FALSE), so
    // from holds readable text.
    if (InternetAddressList* from = g_mime_message_get_from(message.get())) {
        const detail::GCharPtr text(internet_address_list_to_string(from, nullptr, FALSE));
        out.from = text ? text.get() : "";
        if (internet_address_list_length(from) == 1) {
            InternetAddress* address = internet_address_list_get_address(from, 0);
            if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
                const char* addr =
                    internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
                out.sender = addr == nullptr ? "" : addr;
            }
        }
    }
    CollectAttachments(g_mime_message_get_mime_part(message.get()), 0, out.attachments);
    return out;
}

bool IsAllowedScriptSender(std::string_view sender, std::string_view allowList) {
    const std::string_view wanted = Trim(sender);
    if (wanted.empty()) {
        return false;
    }
    while (!allowList.empty()) {
        const std::size_t comma = allowList.find(',');
        if (SameText(Trim(allowList.substr(0, comma)), wanted)) {
            return true;
        }
        // With no comma left the rest of the list becomes empty, so the loop ends after checking
        // the last entry.
        allowList =
            comma == std::string_view::npos ? std::string_view() : allowList.substr(comma + 1);
    }
    return false;
}

// Cuts at the last '/' or '\', then trims. Examples: "..\dir/run.sql " gives "run.sql", while
// "dir/" and " .." both give empty text.
std::string AttachmentBaseName(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    base = Trim(base);
    if (base.empty() || base == "." || base == "..") {
        return {};
    }
    return std::string(base);
}

void DeleteFileIfExists(Tdm_data& dm, const fs::path& fileName) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as present and the
    // link is removed rather than its target. A status error other than not_found still leads to
    // an attempt to remove.
    if (fs::symlink_status(fileName, ec).type() == fs::file_type::not_found) {
        return;
    }
    fs::remove(fileName, ec);
    if (ec) {
        dm.TimeMessage(kFileIoError, DlgType::Error, Buttons::Ok, 5000, mrOk);
    }
}

bool ExtractSingleCabFile(Tdm_data& dm, const fs::path& cabFile, std::string& extractedName) {
    extractedName.clear();
    // Extracted is the only outcome that returns true and sets extractedName. NoFile is silent,
    // NoCabinet is only logged, SeveralFiles shows a warning, and Refused does both. The return
    // after the switch covers any other enum value.
    const CabinetEntry entry = ExtractCabinetEntry(cabFile, dm.maxCabinetEntrySize);
    switch (entry.outcome) {
        case CabinetEntry::Outcome::Extracted:
            extractedName = entry.name;
            return true;
        case CabinetEntry::Outcome::NoFile:
            return false;
        case CabinetEntry::Outcome::NoCabinet:
            dm.LogException("ExtractSingleCabFile: " + cabFile.string() + " " + entry.reason);
            return false;
        case CabinetEntry::Outcome::SeveralFiles:
            dm.TimeMessage(kCabinetSeveralFiles, DlgType::Warning, Buttons::Ok, 5000, mrOk);
            return false;
        case CabinetEntry::Outcome::Refused:
            dm.LogException("ExtractSingleCabFile: " + cabFile.string() + ": " + entry.reason);
            dm.TimeMessage(kCabinetFailed, DlgType::Warning, Buttons::Ok, 5000, mrOk);
            return false;
    }
    return false;
}

ScriptMailRun ProcessScriptMail(Tdm_data& dm, const ScriptMail& mail,
                                const std::function<void()>& rememberAndMarkForDeletion) {
    ScriptMailRun run;
    for (const ScriptMail::Attachment& attachment : mail.attachments) {
        const std::string base = AttachmentBaseName(attachment.fileName);
        if (base.empty()) {
            dm.LogException("ProcessScriptMail: an attachment without a usable name (\"" +
                            attachment.fileName + "\") is passed over");
            continue;
        }
        const fs::path folder = dm.GetAttachPath();
        const fs::path path = folder / base;
        // The old file is removed first because WriteAttachment opens the target with O_EXCL.
        DeleteFileIfExists(dm, path);
        WriteAttachment(path, attachment.content);

        fs::path script = path;
        if (HasExtension(path, ".cab")) {
            std::string extracted;
            if (!ExtractSingleCabFile(dm, path, extracted)) {
                // Stops the whole mail at once. Scripts run for earlier attachments stay counted
                // in run. This attachment never reaches the callback, the run or the cleanup in
                // afterwards.
                run.cabinetRefused = true;
                return run;
            }
            script = folder / extracted;
        }

        // Closes the connection, then deletes files as saveFiles says. When files are not kept,
        // both the saved attachment and the script go; for a non-cabinet these are the same path,
        // so the second call finds nothing. When files are kept, only a ".csv" script is deleted.
        const auto afterwards = [&] {
            dm.DisconnectDB();
            if (!dm.saveFiles) {
                DeleteFileIfExists(dm, path);
                DeleteFileIfExists(dm, script);
            } else if (HasExtension(script, ".csv")) {
                DeleteFileIfExists(dm, script);
            }
        };
        // If the callback throws, the script does not run and afterwards is not called.
        rememberAndMarkForDeletion();
        try {
            TSync sync(script, dm.ib_db);
            sync.ExecuteScript();
            run.executedLines += sync.executedLines();
            run.failedLines += sync.failedLines();
        } catch (...) {
            // Cleanup also runs when TSync throws, so the connection is closed before the
            // exception goes on to the caller.
            afterwards();
            throw;
        }
        afterwards();
        run.scripts.push_back(script);
        // The rest of the mailbox goes on with the main connection.
        if (!dm.ConnectDB("ski")) {
            throw std::runtime_error(kNoDatabase);
        }
    }
    return run;
}

}  // namespace ov::mail
