/*
 * Keeps an INI file's lines in memory, answers reads from that copy, and rewrites the file for
 * every change, keeping its layout, comments, byte-order mark and line ends. Each read first calls
 * refresh, which compares the file's stat stamp with the one saved at the last load and re-parses
 * only when they differ. Each write goes through modify: it takes an exclusive flock on the file,
 * re-reads it, applies a change to its lines and, only if something changed, writes a temporary
 * file beside it and renames it into place. The lines are parsed with the Windows profile rules
 * (first matching section, case-insensitive names, one pair of quotes dropped from values).
 * Integers are read like Delphi's ReadInteger.
 */
#include "core/ini_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

namespace ov {

namespace {

using namespace std::string_view_literals;

// Kept on write by render when parse found it at the start of the file.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The profile API also counts ^Z (the DOS end-of-file mark) as a blank.
bool isBlank(char c) {
    // Also used for the ends of values, so a value with edge blanks must be quoted by protect to
    // survive a read.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

// Returns a view into `s`, so the result lives only as long as the text it came from.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// ASCII only: other bytes, including UTF-8 sequences, are compared exactly.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Sections and keys match case-insensitively, so "[db]" and "[DB]" are the same section.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The sv literal keeps the NUL in the set; a plain char array would end the set at it.
bool hasLineBreakOrNul(std::string_view s) {
    return s.find_first_of("\r\n\0"sv) != s.npos;
}

// kOther covers a '[' line without ']' and a line without '=' or with nothing before it; those
// lines are kept but never matched.
enum class LineKind { kBlank, kComment, kSection, kEntry, kOther };

struct Line {
    LineKind kind = LineKind::kOther;
    std::string_view name;        // section or key, trimmed
    std::string_view value;       // trimmed, quotes still on
    // Offset into the untrimmed line, so a rewrite keeps the indentation, key spelling and spacing
    // that precede the value.
    std::size_t valueOffset = 0;  // where the value starts in the raw line

    static Line of(LineKind kind) {
        Line line;
        line.kind = kind;
        return line;
    }
};

// Only ';' starts a comment; a line starting with '#' that holds an '=' is taken as an entry.
// Example: "  Key = 'x' " gives name "Key", value "'x'".
Line classify(std::string_view raw) {
    const std::string_view t = trim(raw);
    if (t.empty()) {
        return Line::of(LineKind::kBlank);
    }
    if (t.front() == ';') {
        return Line::of(LineKind::kComment);
    }
    if (t.front() == '[') {
        // Windows takes the name up to the last ']' and ignores what follows it. Blanks inside
        // the brackets are dropped too, so a hand-written "[ DB ]" still means DB.
        const std::size_t close = t.rfind(']');
        if (close == t.npos) {
            return Line::of(LineKind::kOther);
        }
        Line header = Line::of(LineKind::kSection);
        header.name = trim(t.substr(1, close - 1));
        return header;
    }
    // The first '=' splits name from value, so a value may itself contain '='.
    const std::size_t eq = t.find('=');
    if (eq == t.npos) {
        return Line::of(LineKind::kOther);
    }
    const std::string_view name = trim(t.substr(0, eq));
    if (name.empty()) {
        return Line::of(LineKind::kOther);
    }
    Line entry = Line::of(LineKind::kEntry);
    entry.name = name;
    entry.value = trim(t.substr(eq + 1));
    // Valid because `value` is a subview of `t`, which is a subview of `raw`; for "key=" it points
    // just past the '='.
    entry.valueOffset = static_cast<std::size_t>(entry.value.data() - raw.data());
    return entry;
}

// GetPrivateProfileString drops one pair of equal enclosing quotes.
std::string_view unquote(std::string_view v) {
    // Example: "'abc'" gives "abc", but "'abc\"" and a single "\"" stay as they are.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// The inverse of trim + unquote for every value without line breaks, and the identity for every
// value that would survive them anyway, so ordinary values stay readable by hand.
std::string protect(std::string_view v) {
    // Example: " a" is stored as "\" a\"", and "'x'" as "\"'x'\"", which unquote turns back into
    // "'x'"; "abc" and the empty value are stored unchanged.
    const bool changedByReading =
        !v.empty() && (isBlank(v.front()) || isBlank(v.back()) || unquote(v).size() != v.size());
    if (changedByReading) {
        return '"' + std::string(v) + '"';
    }
    return std::string(v);
}

// Checked before the file is locked, so a bad name throws std::invalid_argument without touching
// the file.
std::string_view checkedSection(std::string_view section) {
    const std::string_view name = trim(section);
    if (name.empty() || hasLineBreakOrNul(name) || name.find(']') != name.npos) {
        throw std::invalid_argument("INI section name is empty or cannot be written on one line");
    }
    return name;
}

// A key starting with '[' or ';' would be read back as a section header or a comment, and an '='
// would split it, so these are refused.
std::string_view checkedKey(std::string_view key) {
    const std::string_view name = trim(key);
    if (name.empty() || hasLineBreakOrNul(name) || name.find('=') != name.npos ||
        name.front() == '[' || name.front() == ';') {
        throw std::invalid_argument(
            "INI key name is empty, contains '=' or a line break, or starts with '[' or ';'");
    }
    return name;
}

// Marks "not found" for the index searches below.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Header line of the first section with this name.
std::size_t findSection(const std::vector<std::string>& lines, std::string_view name,
                        std::size_t from = 0) {
    // Starts at `from` inclusive, so eraseSection can resume its search at the index where the
    // erased section began.
    for (std::size_t i = from; i < lines.size(); ++i) {
        const Line line = classify(lines[i]);
        if (line.kind == LineKind::kSection && equalsIgnoreCase(line.name, name)) {
            return i;
        }
    }
    return kNone;
}

// One past the last line of the section whose header is at `header`.
std::size_t sectionEnd(const std::vector<std::string>& lines, std::size_t header) {
    // Comments and blank lines before the next header count as part of this section.
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
        if (classify(lines[i]).kind == LineKind::kSection) {
            return i;
        }
    }
    return lines.size();
}

// Searches only the section at `header`, returning the first matching entry; later duplicates are
// shadowed.
std::size_t findKey(const std::vector<std::string>& lines, std::size_t header,
                    std::string_view key) {
    const std::size_t end = sectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const Line line = classify(lines[i]);
        if (line.kind == LineKind::kEntry && equalsIgnoreCase(line.name, key)) {
            return i;
        }
    }
    return kNone;
}

// Only the first section with the name is searched, even when the file repeats it. The value comes
// back trimmed and unquoted.
std::optional<std::string_view> findValue(const std::vector<std::string>& lines,
                                          std::string_view section, std::string_view key) {
    const std::size_t header = findSection(lines, trim(section));
    if (header == kNone) {
        return std::nullopt;
    }
    const std::size_t index = findKey(lines, header, trim(key));
    if (index == kNone) {
        return std::nullopt;
    }
    return unquote(classify(lines[index]).value);
}

// Returns nullopt for any character that is not a digit of `base`, which ends the whole parse as
// invalid.
std::optional<int> digitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
    }
    if (d < 0) {
        return std::nullopt;
    }
    return d;
}

// Delphi's StrToIntDef after TIniFile.ReadInteger turned "0x" into "$": leading blanks, a sign,
// then decimal digits within 32 bits, or hexadecimal digits taken as 32 raw bits ("$FFFFFFFF"
// is -1).
std::optional<int> parseDelphiInteger(std::string_view s) {
    // Only spaces and tabs are skipped here; trailing blanks never reach this function because
    // findValue trims values.
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    // "$1F" and "0x1F" are both hexadecimal; a sign may precede either, as in "-$1".
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // An empty string, a lone sign or a lone prefix such as "$" is invalid, so the caller's
    // default applies.
    if (i == s.size()) {
        return std::nullopt;
    }
    // The bound is checked after every digit, so the 64-bit magnitude cannot overflow. Example:
    // "2147483648" exceeds 0x7FFFFFFF and is invalid, "-2147483648" equals 0x80000000 and passes.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    std::uint64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const std::optional<int> d = digitValue(s[i], base);
        if (!d) {
            return std::nullopt;
        }
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(*d);
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    // Example: "$FFFFFFFF" gives magnitude 4294967295, bits 0xFFFFFFFF, and the conversion to int
    // yields -1.
    auto bits = static_cast<std::uint32_t>(magnitude);
    if (negative) {
        // Unsigned negation wraps modulo 2^32, so "-2147483648" gives 0x80000000, the smallest
        // int, without signed overflow.
        bits = 0u - bits;
    }
    return static_cast<int>(bits);
}

std::string systemReason(int error) {
    return std::generic_category().message(error);
}

// Message names the action, the path and the errno text, e.g. "cannot open INI file '/x.ini':
// Permission denied".
IniFileError fileError(std::string_view what, const std::filesystem::path& path, int error) {
    return IniFileError(std::string(what) + " '" + path.string() + "': " + systemReason(error));
}

// Closes the descriptor it was given.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Hands the descriptor on and leaves -1, so the destructor no longer closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads until end of file; a read interrupted by a signal is retried.
std::string readAll(int fd, const std::filesystem::path& path) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw fileError("cannot read INI file", path, errno);
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// A missing file reads as empty.
std::string readWholeFile(const std::filesystem::path& path) {
    // Other open failures, such as a permission error, throw IniFileError.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return {};
        }
        throw fileError("cannot open INI file", path, errno);
    }
    return readAll(file.get(), path);
}

// Renaming onto a symbolic link would replace the link itself; writes go where it points.
std::filesystem::path resolvedTarget(const std::filesystem::path& path) {
    // If the link cannot be resolved, the link's own path is used.
    std::error_code ignored;
    if (std::filesystem::is_symlink(path, ignored)) {
        std::filesystem::path target = std::filesystem::weakly_canonical(path, ignored);
        if (!ignored) {
            return target;
        }
    }
    return path;
}

// Device and inode identify a file independent of its name, which tells whether the name was
// renamed over.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The INI file opened and locked exclusively until the object goes. Writers rename a new file
// into place, so the file locked after a wait may no longer be the one under the name: then the
// new one is locked instead. A file this object had to create is removed again unless a
// complete one was renamed over it.
class LockedFile {
public:
    // Without `create`, a missing file leaves the object empty (exists() false) instead of
    // throwing.
    LockedFile(const std::filesystem::path& target, bool create) : target_(target) {
        for (;;) {
            int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            bool created = false;
            if (fd < 0 && errno == ENOENT && create) {
                // O_EXCL makes exactly one writer create the file; a writer that loses the race
                // goes back and opens the one that won.
                fd = ::open(target.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0 && errno == EEXIST) {
                    continue;  // made by another writer in the meantime
                }
                created = fd >= 0;
            }
            Descriptor file(fd);
            if (file.get() < 0) {
                if (errno == ENOENT && !create) {
                    return;
                }
                throw fileError("cannot open INI file", target, errno);
            }
            // Blocks until every other holder of the flock on this file lets go; interruption by a
            // signal retries the wait.
            while (::flock(file.get(), LOCK_EX) != 0) {
                if (errno != EINTR) {
                    throw fileError("cannot lock INI file", target, errno);
                }
            }
            struct stat now {};
            if (::fstat(file.get(), &status_) != 0) {
                throw fileError("cannot inspect INI file", target, errno);
            }
            // If the name now leads elsewhere, `file` closes at the end of this pass, dropping the
            // lock, and the new file is tried.
            if (::stat(target.c_str(), &now) != 0 || !sameFile(now, status_)) {
                continue;  // replaced or removed while this one waited
            }
            // Only now does the object own the descriptor; every earlier exit leaves fd_ at -1.
            fd_ = file.release();
            created_ = created;
            return;
        }
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    // Removes a file it created but never replaced, e.g. after an exception, and only while the
    // name still leads to that same file.
    ~LockedFile() {
        if (fd_ < 0) {
            return;
        }
        struct stat now {};
        if (created_ && !replaced_ && ::stat(target_.c_str(), &now) == 0 &&
            sameFile(now, status_)) {
            ::unlink(target_.c_str());
        }
        ::close(fd_);  // ends the lock
    }

    // False only when the file was missing and `create` was false.
    bool exists() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const struct stat& status() const { return status_; }
    bool created() const { return created_; }
    void markReplaced() { replaced_ = true; }

private:
    std::filesystem::path target_;
    int fd_ = -1;
    struct stat status_ {};
    bool created_ = false;
    bool replaced_ = false;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
        : name_((directoryOf(target) / ("." + target.filename().string() + ".XXXXXX")).string()) {
        fd_ = ::mkostemp(name_.data(), O_CLOEXEC);  // creates it with mode 0600
        if (fd_ < 0) {
            throw fileError("cannot create a temporary file beside", target, errno);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(name_.c_str());
        }
    }

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // The descriptor is cleared before closing, so the destructor will not close it again even
    // when close fails.
    void close(const std::filesystem::path& target) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            throw fileError("cannot write INI file", target, errno);
        }
    }
    void markRenamed() { renamed_ = true; }

    // A bare file name has an empty parent; "." makes it the current directory.
    static std::filesystem::path directoryOf(const std::filesystem::path& file) {
        std::filesystem::path dir = file.parent_path();
        return dir.empty() ? std::filesystem::path(".") : dir;
    }

private:
    std::string name_;
    int fd_ = -1;
    bool renamed_ = false;
};

// write may take only part of the data, so the loop continues from where it stopped.
void writeAll(int fd, std::string_view data, const std::filesystem::path& target) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw fileError("cannot write INI file", target, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The file holds enciphered passwords: group and others lose every permission.
constexpr mode_t kNotForOthers = 077;

// `old` is the file being replaced; without one the new file stays 0600.
void replaceFileAtomically(const std::filesystem::path& target, std::string_view content,
                           const struct stat* old) {
    // On any throw before the rename, `temp` removes the half-written file and the target stays
    // untouched.
    TemporaryFile temp(target);
    if (old != nullptr) {
        // Keeps the old permission bits minus group and others: 0644 becomes 0600, 0755 becomes
        // 0700.
        if (::fchmod(temp.fd(), old->st_mode & 07777 & ~kNotForOthers) != 0) {
            throw fileError("cannot set permissions of INI file", target, errno);
        }
        // Ownership is copied only when it differs from the process's own, since a new file
        // already belongs to the process.
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(temp.fd(), old->st_uid, old->st_gid) != 0) {
            // Only a privileged process may hand a file to another owner; the content matters
            // more than the ownership, so the write goes on.
        }
    }

    writeAll(temp.fd(), content, target);
    // Flushes the content before the rename, so the name never leads to a file whose data has not
    // reached the disk.
    if (::fsync(temp.fd()) != 0) {
        throw fileError("cannot write INI file", target, errno);
    }
    temp.close(target);
    // rename replaces the target in one step; readers see either the whole old file or the whole
    // new one.
    if (::rename(temp.name().c_str(), target.c_str()) != 0) {
        throw fileError("cannot replace INI file", target, errno);
    }
    temp.markRenamed();

    // Makes the rename itself survive a power cut; a failure here cannot be undone anyway.
    const Descriptor dir(
        ::open(TemporaryFile::directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

// Example: mode 0644 gives "0644"; only the permission bits are shown.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

// Any difference, including a change of inode from a rename, makes refresh read the file again.
bool IniFile::Stamp::operator==(const Stamp& other) const {
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && same(modified, other.modified) && same(changed, other.changed);
}

// Besides time stamps, size and inode are compared, so a rewrite within the same timestamp tick is
// still seen when the size or the file changes.
IniFile::Stamp IniFile::stampOf(const struct stat& status) {
    Stamp stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    stamp.changed = status.st_ctim;
    return stamp;
}

// Reads the file at once; errors other than a missing file throw from here.
IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
    load();
}

void IniFile::reload() {
    load();
}

// Throws IniFileError on the UTF-16 byte-order marks named in the message, since the lines are
// split as single bytes.
IniFile::Content IniFile::parse(std::string_view text, const std::filesystem::path& path) {
    if (text.starts_with("\xFF\xFE"sv) || text.starts_with("\xFE\xFF"sv)) {
        throw IniFileError("INI file '" + path.string() +
                           "' is UTF-16 encoded; save it as UTF-8 to use it");
    }
    Content content;
    content.hasBom = text.starts_with(kUtf8Bom);
    std::string_view rest(text);
    if (content.hasBom) {
        rest.remove_prefix(kUtf8Bom.size());
    }
    // The line end style is taken from the first line only and is used for every line when
    // writing.
    const std::size_t firstBreak = rest.find('\n');
    content.crlf = firstBreak != rest.npos && firstBreak > 0 && rest[firstBreak - 1] == '\r';
    // "a\nb" and "a\nb\n" both give the lines "a" and "b"; empty text gives no lines.
    while (!rest.empty()) {
        const std::size_t lineBreak = rest.find('\n');
        std::string_view line = rest.substr(0, lineBreak);
        rest.remove_prefix(lineBreak == rest.npos ? rest.size() : lineBreak + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        content.lines.emplace_back(line);
    }
    return content;
}

// Each line, the last one included, gets a line end, so a file that lacked a final line break
// gains one on the first write.
std::string IniFile::render(const Content& content) {
    const std::string_view lineEnd = content.crlf ? "\r\n"sv : "\n"sv;
    std::string text;
    if (content.hasBom) {
        text += kUtf8Bom;
    }
    for (const std::string& line : content.lines) {
        text += line;
        text += lineEnd;
    }
    return text;
}

// A failing stat gives the default Stamp, whose `exists` is false.
IniFile::Stamp IniFile::currentStamp() const {
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0) {
        return Stamp{};
    }
    return stampOf(status);
}

void IniFile::load() {
    // The stamp is taken before reading: if the file changes between the two, the saved stamp is
    // older and the next refresh reads again.
    const Stamp stamp = currentStamp();
    content_ = parse(readWholeFile(path_), path_);
    stamp_ = stamp;
}

// Called by every read so changes made by other processes are seen; it never throws.
void IniFile::refresh() const {
    struct stat status {};
    Stamp now;
    if (::stat(path_.c_str(), &status) == 0) {
        now = stampOf(status);
    } else if (errno != ENOENT) {
        return;  // cannot tell: keep what was read
    }
    if (now == stamp_) {
        return;
    }
    // The stamp is saved only after a successful parse, so a failure is retried on the next read.
    try {
        content_ = parse(readWholeFile(path_), path_);
        stamp_ = now;
    } catch (const IniFileError&) {
        // keep the last good content; the next read tries again
    }
}

// `change` edits the lines and returns whether it changed any; with `create` a missing file is
// made, otherwise its absence clears the cached content.
void IniFile::modify(const Change& change, bool create) {
    const std::filesystem::path target = resolvedTarget(path_);
    LockedFile file(target, create);
    if (!file.exists()) {
        content_ = {};
        stamp_ = {};
        return;
    }
    // Reads through the locked descriptor, so the change applies to the latest content and no
    // other flock writer can interleave.
    Content content = parse(readAll(file.fd(), target), target);
    const mode_t mode = file.status().st_mode & 07777;
    // A file this call created already has mode 0600, so only an existing file open to group or
    // others forces a rewrite.
    const bool openToOthers = !file.created() && (mode & kNotForOthers) != 0;
    // With nothing changed and the mode fine, the file is left alone and the freshly read content
    // becomes the cache.
    if (!change(content.lines) && !openToOthers) {
        content_ = std::move(content);
        stamp_ = stampOf(file.status());
        return;
    }
    // A file created here has no old mode to copy and stays 0600.
    replaceFileAtomically(target, render(content), file.created() ? nullptr : &file.status());
    file.markReplaced();
    content_ = std::move(content);
    // Stamped after the rename, so the own write does not make the next refresh read the file
    // again.
    stamp_ = currentStamp();
    if (openToOthers && notice_) {
        notice_("INI file '" + target.string() + "' could be used by group or others (mode " +
                octal(mode) + "); it is now for its owner only (mode " +
                octal(mode & ~kNotForOthers) + ")");
    }
}

// The default is returned as given, without trimming or unquoting.
std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    refresh();
    return std::string(findValue(content_.lines, section, key).value_or(defaultValue));
}

int IniFile::readInteger(std::string_view section, std::string_view key, int defaultValue) const {
    refresh();
    const std::optional<std::string_view> value = findValue(content_.lines, section, key);
    if (!value) {
        return defaultValue;
    }
    // A value that is present but not an integer also gives the default, e.g. "abc" or
    // "99999999999".
    return parseDelphiInteger(*value).value_or(defaultValue);
}

// Any nonzero integer is true; "true" or "yes" is not an integer, so the default applies.
bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

// Every check runs before the lock is taken; a value with a line break or NUL throws
// std::invalid_argument.
void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string_view sectionName = checkedSection(section);
    const std::string_view keyName = checkedKey(key);
    if (hasLineBreakOrNul(value)) {
        throw std::invalid_argument("INI value contains a line break or NUL");
    }
    // Computed once outside the change, which may run on whatever content the locked file holds.
    const std::string stored = protect(value);

    modify(
        [&](std::vector<std::string>& lines) {
            // The lambda runs in modify on the lines read under the lock, not on the cached copy.
            const std::size_t header = findSection(lines, sectionName);
            if (header == kNone) {
                // A missing section goes to the end of the file, separated by one blank line
                // unless the last line is already blank.
                if (!lines.empty() && classify(lines.back()).kind != LineKind::kBlank) {
                    lines.emplace_back();
                }
                lines.push_back("[" + std::string(sectionName) + "]");
                lines.push_back(std::string(keyName) + "=" + stored);
                return true;
            }
            if (const std::size_t index = findKey(lines, header, keyName); index != kNone) {
                // The text before the value keeps the file's spelling of the key and its
                // spacing.
                std::string line =
                    lines[index].substr(0, classify(lines[index]).valueOffset) + stored;
                // Same text means no write; modify may still rewrite the file to tighten its mode.
                if (line == lines[index]) {
                    return false;
                }
                lines[index] = std::move(line);
                return true;
            }
            // After the section's last entry, so that blank lines and comments leading into
            // the next section stay in front of it.
            std::size_t insertAt = header + 1;
            // Example: with lines "[A]", "a=1", "", "; next", "[B]", the new entry goes right
            // after "a=1".
            const std::size_t end = sectionEnd(lines, header);
            for (std::size_t i = header + 1; i < end; ++i) {
                const LineKind kind = classify(lines[i]).kind;
                if (kind != LineKind::kBlank && kind != LineKind::kComment) {
                    insertAt = i + 1;
                }
            }
            // A section holding only blanks and comments gets the new entry right below its
            // header.
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                         std::string(keyName) + "=" + stored);
            return true;
        },
        true);
}

// Written in decimal, which parseDelphiInteger reads back exactly.
void IniFile::writeInteger(std::string_view section, std::string_view key, int value) {
    writeString(section, key, std::to_string(value));
}

// Stored as "1" or "0", matching what readBool treats as true and false.
void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

// A section whose header exists but holds no entries counts as absent.
bool IniFile::sectionExists(std::string_view section) const {
    return !readSection(section).empty();
}

// An entry with an empty value still exists, unlike a missing key.
bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    refresh();
    return findValue(content_.lines, section, key).has_value();
}

// Names come from the first section with that name only, in file order.
std::vector<std::string> IniFile::readSection(std::string_view section) const {
    refresh();
    const std::vector<std::string>& lines = content_.lines;
    std::vector<std::string> names;
    const std::size_t header = findSection(lines, trim(section));
    if (header == kNone) {
        return names;
    }
    const std::size_t end = sectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const Line line = classify(lines[i]);
        if (line.kind != LineKind::kEntry) {
            continue;
        }
        // Duplicates are dropped case-insensitively, keeping the first spelling seen.
        bool seen = false;
        for (const std::string& name : names) {
            seen = seen || equalsIgnoreCase(name, line.name);
        }
        if (!seen) {
            names.emplace_back(line.name);
        }
    }
    return names;
}

// Does not create a missing file, and removes every section with the name, not only the first.
void IniFile::eraseSection(std::string_view section) {
    const std::string_view name = trim(section);
    modify(
        [&](std::vector<std::string>& lines) {
            bool changed = false;
            // After an erase the next section's header sits at the old index, so the search
            // resumes there.
            for (std::size_t header = findSection(lines, name); header != kNone;
                 header = findSection(lines, name, header)) {
                // Removes the header and everything up to the next header, comments and blank
                // lines included.
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                            lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd(lines, header)));
                changed = true;
            }
            return changed;
        },
        false);
}

// Unlike reads, which see only the first entry, this removes every entry with the key, but only in
// the first section with that name.
void IniFile::deleteKey(std::string_view section, std::string_view key) {
    const std::string_view sectionName = trim(section);
    const std::string_view keyName = trim(key);
    modify(
        [&](std::vector<std::string>& lines) {
            const std::size_t header = findSection(lines, sectionName);
            if (header == kNone) {
                return false;
            }
            bool changed = false;
            // The search starts again from the header after each erase, since the indices behind
            // it have shifted.
            for (std::size_t index = findKey(lines, header, keyName); index != kNone;
                 index = findKey(lines, header, keyName)) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
                changed = true;
            }
            return changed;
        },
        false);
}

}  // namespace ov
