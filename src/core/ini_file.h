#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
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
// Every change is on disk when the call returns: the whole file is written to a temporary file
// in the same folder and renamed over the old one, so a crash leaves either the old or the new
// file. An existing file keeps its permissions; a new one gets 0600, because it holds the
// enciphered passwords. The folder must exist. Everything the caller did not change (unknown
// sections and keys, comments, blank lines, key order, spelling of names) stays as it was.
//
// Encoding: bytes are kept as they are (UTF-8 by convention); a UTF-8 byte order mark is kept. A
// UTF-16 file is refused rather than misread. Line ends: the style of the first line end of the
// file (CR LF or LF) is used for the whole file when writing; a new file gets LF.
//
// The file is read once; changes made by others are seen only after reload().
// Not thread-safe: one owner uses it.
class IniFile {
public:
    // Loads the file if it exists; a missing file reads as empty and is created by the first
    // write. Throws IniFileError when the file exists but cannot be read.
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // Discards what was read and reads the file again.
    void reload();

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
    void load();
    // Writes `lines` to disk and, only when that succeeded, makes them the content.
    void commit(std::vector<std::string> lines);

    std::filesystem::path path_;
    std::vector<std::string> lines_;  // without line ends
    bool hasBom_ = false;
    bool crlf_ = false;
};

}  // namespace ov
