#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov {

// The file cannot be read or written. The message names the file and the system's reason.
class IniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An INI file in the dialect of the Windows profile API, so that the INI files schools already
// have keep their meaning after the move to Linux.
//
// Reading, as Windows does:
// - Sections and keys are matched without regard to ASCII case; blanks around a section name, a
//   key and a value are ignored, also in the names a caller passes.
// - A value is the raw text after the first '='; nothing is unescaped. One pair of enclosing
//   quotes (both '"' or both '\'') is removed, as GetPrivateProfileString does.
// - Lines whose first non-blank character is ';' are comments. A line with neither '[' nor '='
//   is kept but is not a key.
// - When a section or key occurs twice, the first one counts.
// - A key that is present with an empty value reads as "", not as the default.
//
// Writing, unlike Windows, cannot lose data: a value that would not read back unchanged (blanks
// at either end, or enclosing quotes) is written inside one extra pair of '"', which Windows
// readers strip again. Values with CR, LF or NUL cannot be stored on one line and are refused.
//
// A write changes only its own key: under an exclusive lock (flock on the INI file itself) the
// file is read again from disk, the one key is changed, and the result goes to a temporary file
// in the same folder, is synced and renamed over the old one. A crash leaves either the old or
// the new file, and whatever another process or a person changed since the last read stays as
// it is on disk now (unknown sections and keys, comments, blank lines, key order, spelling of
// names, line ends). Two agents or an agent and "ov_import set-db" never lose each other's
// writes; an editor takes no lock, so what it saves replaces whatever was written meanwhile.
// A new file gets 0600, because it holds the enciphered passwords; an existing file keeps its
// owner's permissions and owner, but loses every permission of group and others (reported
// once through the notice handler). The folder must exist.
//
// Encoding: bytes are kept as they are (UTF-8 by convention); a UTF-8 byte order mark is kept. A
// UTF-16 file is refused rather than misread. Line ends: the style of the first line end of the
// file (CR LF or LF) is used for the whole file when writing; a new file gets LF.
//
// Reads see the file as it is on disk: before each read the file's identity (inode, size,
// modification and change time) is compared with the one last read, and a changed file is read
// again, as the profile API reads the file at every call. A file that cannot be read at that
// moment (or is UTF-16 now) leaves the last good content in place; reload() reports the error.
// Not thread-safe: one owner uses it.
class IniFile {
public:
    // Loads the file if it exists; a missing file reads as empty and is created by the first
    // write. Throws IniFileError when the file exists but cannot be read.
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // Discards what was read and reads the file again; throws IniFileError when it cannot.
    void reload();

    // Receives one line of text when a write found the file open to group or others and took
    // their permissions away. Without a handler the change happens silently.
    void setNoticeHandler(std::function<void(const std::string&)> handler) {
        notice_ = std::move(handler);
    }

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal with optional sign, or hexadecimal with "0x" or "$" (as Delphi's StrToInt); a
    // value outside 32 bits or with anything else in it gives the default.
    int readInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // An integer other than 0 is true; a value that is no integer gives the default.
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Names must be non-empty and fit on a line: a section without ']', a key without '=' and
    // not starting with '[' or ';'. Otherwise std::invalid_argument, and nothing is written.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, int value);
    void writeBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

    // As Delphi's TIniFile: a section exists when it holds at least one key.
    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    // Key names of the section in file order, each once, spelled as in the file.
    std::vector<std::string> readSection(std::string_view section) const;

    // Removes every section of this name with all its lines, comments included.
    void eraseSection(std::string_view section);
    // Removes every line of this key from the section.
    void deleteKey(std::string_view section, std::string_view key);

private:
    // What identifies one version of the file on disk.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };
    struct Content {
        std::vector<std::string> lines;  // without line ends
        bool hasBom = false;
        bool crlf = false;
    };
    // Whether `change` altered the content it was given.
    using Change = std::function<bool(std::vector<std::string>&)>;

    static Stamp stampOf(const struct stat& status);
    Stamp currentStamp() const;  // of the file under the name; "missing" when it cannot tell
    static Content parse(std::string_view text, const std::filesystem::path& path);
    static std::string render(const Content& content);

    void load();
    // Reads the file again when it changed on disk since the last read or write.
    void refresh() const;
    // Locks the file, applies `change` to what is on disk now and writes the result back when
    // it changed. Only with `create` is a missing file made.
    void modify(const Change& change, bool create);

    std::filesystem::path path_;
    // The file as last read or written; reads refresh it, so it changes behind const.
    mutable Content content_;
    mutable Stamp stamp_;
    std::function<void(const std::string&)> notice_;
};

}  // namespace ov
