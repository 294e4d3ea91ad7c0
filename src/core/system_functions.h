#pragma once

// What the data module Tdm_data asked of Windows: the program version, the attachment folder,
// temporary files, the computer name, absolute paths, file sizes and deleting files. They
// need no state of the data module, so they are free functions that take what they need; the
// data module passes its folders and its clock.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/clock.h"
#include "core/messages.h"

namespace ov {

// What the agent writes (exports with customer data, key spools, summaries, attachments) is
// for the account it runs as: new files get mode 0600 and new folders 0700, whatever the
// umask.

// Creates `folder` with every missing parent, each made with mode 0700; folders that exist
// already keep their mode. The first form throws std::filesystem::filesystem_error.
void CreateOwnerOnlyFolders(const std::filesystem::path& folder);
void CreateOwnerOnlyFolders(const std::filesystem::path& folder, std::error_code& ec);

// open(2) of `file` with O_CREAT | O_CLOEXEC added to `flags`, mode 0600; a file that
// existed already is set to 0600 as well. -1 with errno set on failure.
int OpenOwnerOnlyFile(const std::filesystem::path& file, int flags);

// The same as a stream opened for reading and writing, made empty ("w+b"); null with errno
// set on failure.
using FileStream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
FileStream CreateOwnerOnlyStream(const std::filesystem::path& file);

// One line typed at the terminal `fd`, without its line end, while the terminal does not echo
// it; `prompt` goes to the same terminal. Echo comes back on every way out: SIGINT, SIGTERM,
// SIGHUP and SIGQUIT wait until it is back and then take their usual effect. nullopt when `fd`
// is no terminal (the caller reads it as a stream). Throws std::system_error when the
// terminal cannot be read.
std::optional<std::string> ReadSecretLine(int fd, std::string_view prompt);

// The four numbers of a Windows file version record.
struct FileVersion {
    int major = 0;
    int minor = 0;
    int release = 0;
    int build = 0;
    auto operator<=>(const FileVersion&) const = default;
};

// "1", "1.2", "1.2.3" or "1.2.3.4" (missing numbers are 0), as CMake's project version may
// have one to four parts. Anything else (empty, a fifth part, a sign, a letter, a number out
// of int range) has no version record: nullopt.
std::optional<FileVersion> ParseFileVersion(std::string_view version);

// The program's own version: the CMake project version and the date of the last CMake
// configure (dd.mm.yyyy), which stand in for the executable's version resource.
// For the online shop "major.minor.release"; otherwise "Version major.minor.release  (date)"
// with ".build" after release when build is not 0 (two blanks before the parenthesis).
std::string GetApplVersion(bool forOnlineShop);
// The same from a given version text and build date. A version text that ParseFileVersion
// rejects counts as a missing version record: "" for the shop, else "Version date".
std::string GetApplVersion(bool forOnlineShop, std::string_view version,
                           std::string_view buildDate);

// The attachment folder of the clock's current month: attachRoot/yyyy/mm/, created with all
// missing parents. The result ends with a separator, as the original's folder ended with a
// backslash, so that both `folder / name` and `folder.string() + name` give a file in it.
// attachRoot is the "Attach" folder; the original kept it beside the executable, which is
// not writable in a packaged install, so the data module passes `<data folder>/../Attach`.
// Folders made here are owner-only (CreateOwnerOnlyFolders). Throws
// std::filesystem::filesystem_error when the folder cannot be created.
std::filesystem::path GetAttachPath(const std::filesystem::path& attachRoot, const Clock& clock);

// Creates a new, empty file with a unique name in the system's temporary folder ($TMPDIR or
// its kin, else /tmp) and returns its full path: prefix, six random characters and ".tmp" (the
// extension is kept because callers replace it to derive names of their own; unlike Windows
// the whole prefix is used, not just three characters). The file stays; the caller deletes
// it. Only the owner may read it. Throws std::system_error when no file can be created
// (EINVAL for a prefix with a path separator).
std::filesystem::path GetTmpFileName(std::string_view prefix);

// The host name up to its first dot: a NetBIOS name has no domain part, and the name serves
// to tell machines apart in the error log. Case and length are kept (no 15-character cut),
// so distinct hosts stay distinct. Empty when the system reports no name.
std::string GetComputerName();

// Replaces `path` by its absolute, lexically normal form ("." and ".." folded, relative to
// the current folder). Symbolic links are not resolved and the file need not exist. Returns
// the new length in bytes; an empty path is left as it is and gives 0, as the system call
// of the original reported failure.
int SimplifyPath(std::string& path);

// Size in bytes of the first regular file that the name matches, -1 when nothing matches or
// the first match is not a regular file (a folder). Only "*" and "?" are wildcards, as on
// Windows: "[", "]" and "\" match themselves. Matches come in the sorted order glob(3)
// gives; as in the shell, a wildcard does not match a leading dot.
std::int64_t GetFileSize(const std::string& fileName);

// Deletes the file if it exists; a missing file, a path below a file and a folder are left
// alone (no file exists there). Any other failure shows "Es ist ein E/A Fehler
// aufgetreten." through the sink. The original box waited for OK; an unattended agent must
// not wait, so the box closes itself after 5 s with OK.
void EraseFile(const std::filesystem::path& fileName, MessageSink& sink);

}  // namespace ov
