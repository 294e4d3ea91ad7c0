/*
 * Tests for the system helpers: version text, attachment month folders, temp files, the host name,
 * path simplification, file size by wildcard, and deleting files. Failures in deleting are
 * reported through a RecordingMessageSink, so the tests can check the one error box shown.
 * TmpDirOverride sets TMPDIR for one test, and TempDir gives each test its own folder.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>

#include "core/clock.h"
#include "core/messages.h"
#include "core/system_functions.h"
#include "support/school_db.h"

namespace fs = std::filesystem;
using ov::db::Date;

namespace {

// Binary mode writes the content byte for byte, so its length is the size that GetFileSize must
// report.
void WriteFile(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary);
    out << content;
}

// Points TMPDIR elsewhere for one test and puts the old value back.
class TmpDirOverride {
public:
    explicit TmpDirOverride(const fs::path& folder) {
        // The value getenv gives is copied before setenv runs, because setenv may change the
        // memory it points to.
        if (const char* old = std::getenv("TMPDIR")) {
            old_ = old;
        }
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    // TMPDIR is put back as it was, or removed when it was not set before.
    ~TmpDirOverride() {
        if (old_) {
            ::setenv("TMPDIR", old_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    // A copy would put the old value back twice.
    TmpDirOverride(const TmpDirOverride&) = delete;
    TmpDirOverride& operator=(const TmpDirOverride&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace

// --- GetApplVersion ---

struct VersionCase {
    const char* version;
    const char* shop;
    const char* full;
};

// The short form for the shop always has three numbers, with missing parts filled with 0 and
// leading zeros dropped. The long form adds a fourth number unless it is 0, and it has two blanks
// before the date. Text with more than four parts, an empty part, a sign, letters, a blank or a
// number too big counts as no version.
TEST(SystemFunctionsVersion, FormatsEveryBranch) {
    const VersionCase cases[] = {
        {"0.1.0", "0.1.0", "Version 0.1.0  (17.12.2026)"},
        {"1.2.3.4", "1.2.3", "Version 1.2.3.4  (17.12.2026)"},  // build only in the long form
        {"1.2.3.0", "1.2.3", "Version 1.2.3  (17.12.2026)"},    // build 0 is not shown
        {"2", "2.0.0", "Version 2.0.0  (17.12.2026)"},          // CMake allows 1 to 4 parts
        {"10.20", "10.20.0", "Version 10.20.0  (17.12.2026)"},
        {"007.08.9", "7.8.9", "Version 7.8.9  (17.12.2026)"},  // numbers, not texts
        // No version record: empty for the shop, the date alone otherwise.
        {"", "", "Version 17.12.2026"},
        {"1.2.3.4.5", "", "Version 17.12.2026"},
        {"1..3", "", "Version 17.12.2026"},
        {"1.2.", "", "Version 17.12.2026"},
        {".1.2", "", "Version 17.12.2026"},
        {"v1.2.3", "", "Version 17.12.2026"},
        {"1.-2.3", "", "Version 17.12.2026"},
        {"1.+2.3", "", "Version 17.12.2026"},
        {"1.2.3-rc1", "", "Version 17.12.2026"},
        {"1.2.3 ", "", "Version 17.12.2026"},
        {"1.99999999999.0", "", "Version 17.12.2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("version \"") + c.version + "\"");
        EXPECT_EQ(ov::GetApplVersion(true, c.version, "17.12.2026"), c.shop);
        EXPECT_EQ(ov::GetApplVersion(false, c.version, "17.12.2026"), c.full);
    }
}

TEST(SystemFunctionsVersion, ProgramVersionCarriesTheProjectVersionAndARealBuildDate) {
    // The overloads without a version text take the version and date built into the program.
    const std::string shop = ov::GetApplVersion(true);
    const std::string full = ov::GetApplVersion(false);
    EXPECT_TRUE(std::regex_match(shop, std::regex(R"(\d+\.\d+\.\d+)"))) << shop;
    // rfind(shop, 0) == 0 checks that the project version starts with the short form.
    EXPECT_EQ(std::string(OV_VERSION).rfind(shop, 0), 0u) << shop << " vs " << OV_VERSION;

    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        full, m, std::regex(R"(Version (\d+\.\d+\.\d+(?:\.\d+)?)  \((\d\d)\.(\d\d)\.(\d{4})\))")))
        << full;
    EXPECT_EQ(m[1].str().rfind(shop, 0), 0u);
    // The date is printed as dd.mm.yyyy, so groups 4, 3 and 2 give year, month and day.
    const Date built{std::stoi(m[4].str()), std::stoi(m[3].str()), std::stoi(m[2].str())};
    EXPECT_TRUE(built.valid()) << full;
    EXPECT_GE(built.year, 2024) << full;
}

// --- GetAttachPath ---

struct AttachCase {
    Date date;
    const char* year;
    const char* month;
};

// The year folder always has four digits and the month folder two, so year 999 gives "0999" and
// month 1 gives "01".
TEST(SystemFunctionsAttachPath, MonthFolderIsCreatedWithItsParents) {
    const AttachCase cases[] = {
        {{2026, 12, 17}, "2026", "12"},
        {{2027, 1, 1}, "2027", "01"},
        {{2024, 2, 29}, "2024", "02"},
        {{999, 9, 30}, "0999", "09"},
    };
    ov::test::TempDir tmp;
    const fs::path root = tmp.path() / "data" / ".." / "Attach";  // as the data module builds it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date.toString());
        const ov::FixedClock clock({c.date, {23, 59, 59, 0}});
        const fs::path folder = ov::GetAttachPath(root, clock);
        // The returned path ends in an empty element, so its text ends with '/'.
        EXPECT_EQ(folder, root / c.year / c.month / "");
        EXPECT_EQ(folder.string().back(), '/');
        EXPECT_TRUE(fs::is_directory(folder));
        // Both ways callers join a file name land inside the month folder.
        EXPECT_EQ(folder / "x.json", root / c.year / c.month / "x.json");
        EXPECT_EQ(fs::path(folder.string() + "x.json"), root / c.year / c.month / "x.json");
    }
}

TEST(SystemFunctionsAttachPath, ExistingFolderKeepsItsFiles) {
    ov::test::TempDir tmp;
    const ov::FixedClock clock({{2026, 12, 17}, {}});
    // The second call finds the month folder already there; it must return the same path and leave
    // the file written in between.
    const fs::path folder = ov::GetAttachPath(tmp.path(), clock);
    WriteFile(folder / "kept.json", "{}");
    EXPECT_EQ(ov::GetAttachPath(tmp.path(), clock), folder);
    EXPECT_TRUE(fs::exists(folder / "kept.json"));
}

TEST(SystemFunctionsAttachPath, RootThatIsAFileThrows) {
    ov::test::TempDir tmp;
    WriteFile(tmp.path() / "Attach", "not a folder");
    const ov::FixedClock clock({{2026, 12, 17}, {}});
    // A regular file where the root folder should be makes the folder creation throw
    // filesystem_error.
    EXPECT_THROW(ov::GetAttachPath(tmp.path() / "Attach", clock), fs::filesystem_error);
}

// --- GetTmpFileName ---

TEST(SystemFunctionsTmpFile, NamesAreUniqueAndTheFilesExist) {
    ov::test::TempDir tmp;
    // While env lives, GetTmpFileName creates its files in tmp.
    const TmpDirOverride env(tmp.path());
    std::set<fs::path> names;
    for (int i = 0; i < 100; ++i) {
        // Each call creates an empty file named with the prefix and ending in ".tmp"; 100 calls
        // must give 100 different absolute names.
        const fs::path name = ov::GetTmpFileName("ob_");
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_TRUE(name.is_absolute()) << name;
        EXPECT_EQ(name.parent_path(), tmp.path());
        EXPECT_EQ(name.filename().string().rfind("ob_", 0), 0u) << name;
        EXPECT_EQ(name.extension(), ".tmp");  // callers derive names by replacing it
        EXPECT_TRUE(fs::is_regular_file(name)) << name;
        EXPECT_EQ(fs::file_size(name), 0u);
        // Order documents and mails pass through these files: others may not read them.
        EXPECT_EQ(fs::status(name).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
    }
    // The files stay until the caller deletes them.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 100);
}

TEST(SystemFunctionsTmpFile, FailuresThrowSystemError) {
    ov::test::TempDir tmp;
    // A prefix with a slash and a TMPDIR that does not exist both throw system_error, and neither
    // leaves a file behind in tmp.
    EXPECT_THROW(ov::GetTmpFileName("sub/ob_"), std::system_error);
    {
        const TmpDirOverride env(tmp.path() / "missing");
        EXPECT_THROW(ov::GetTmpFileName("ob_"), std::system_error);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// --- GetComputerName ---

TEST(SystemFunctionsComputerName, IsTheHostNameWithoutDomain) {
    // The host name is read with uname, and the result must be nodename up to its first dot, or
    // all of it when there is no dot.
    utsname host{};
    ASSERT_EQ(::uname(&host), 0);
    const std::string nodename = host.nodename;
    const std::string name = ov::GetComputerName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.find('.'), std::string::npos) << name;
    EXPECT_EQ(nodename.substr(0, nodename.find('.')), name);
}

// --- SimplifyPath ---

TEST(SystemFunctionsSimplifyPath, GivesTheAbsoluteNormalForm) {
    // SimplifyPath rewrites the path in place and returns its new length. A relative path is made
    // absolute from the working folder, ".." at the root stays at the root, and a path ending in
    // ".." or "." keeps a trailing slash.
    const fs::path cwd = fs::current_path();
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/x/y/../z", "/x/z"},
        {"/x//y/./z", "/x/y/z"},
        {"/../x", "/x"},
        {"/x/y/..", "/x/"},
        {"a/./b/../c.ini", (cwd / "a" / "c.ini").string()},
        {"../data/ov_import.ini", (cwd.parent_path() / "data" / "ov_import.ini").string()},
        {".", (cwd / "").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string path = c.in;
        EXPECT_EQ(ov::SimplifyPath(path), static_cast<int>(c.out.size()));
        EXPECT_EQ(path, c.out);
    }

    // An empty path stays empty and gives length 0.
    std::string empty;
    EXPECT_EQ(ov::SimplifyPath(empty), 0);
    EXPECT_EQ(empty, "");
}

TEST(SystemFunctionsSimplifyPath, DoesNotFollowSymbolicLinks) {
    ov::test::TempDir tmp;
    fs::create_directories(tmp.path() / "real" / "inner");
    // tmp/link points to tmp/real/inner, so following the link before ".." would end in tmp/real.
    fs::create_directory_symlink(tmp.path() / "real" / "inner", tmp.path() / "link");
    std::string path = (tmp.path() / "link" / ".." / "ov_import.ini").string();
    ov::SimplifyPath(path);
    // ".." removes "link" from the text itself, which gives tmp/ov_import.ini.
    EXPECT_EQ(path, (tmp.path() / "ov_import.ini").string());
}

// --- GetFileSize ---

TEST(SystemFunctionsFileSize, SizeOfTheFirstMatch) {
    // GetFileSize sorts all matches by name and reports the size of the first; it gives -1 when
    // nothing matches or when the first match is a folder. '*' and '?' are wildcards, while
    // brackets and backslashes are plain characters. A leading '*' skips files that start with a
    // dot.
    ov::test::TempDir tmp;
    const fs::path& d = tmp.path();
    WriteFile(d / "b.txt", "12345");  // written first, sorted second
    WriteFile(d / "a.txt", "123");
    WriteFile(d / "x[1].dat", "1234567");
    WriteFile(d / "x1.dat", "12");
    WriteFile(d / "back\\slash", "1234");
    WriteFile(d / ".hidden", "1");
    fs::create_directory(d / "sub");
    fs::create_directory(d / "empty");
    WriteFile(d / "sub" / "inner.txt", "123456");

    const struct {
        std::string name;
        std::int64_t size;
        const char* why;
    } cases[] = {
        {"a.txt", 3, "a plain name"},
        {"nope.txt", -1, "nothing matches"},
        {"*.txt", 3, "a.txt sorts before b.txt"},
        {"?.txt", 3, "one character"},
        {"b*", 5, "b.txt sorts before back\\slash"},
        {"*", 3, "a.txt; a wildcard skips the hidden file"},
        {".h*", 1, "a leading dot written out matches"},
        {"sub", -1, "a folder has no size"},
        {"s*", -1, "only the first match counts, and it is a folder"},
        {"sub/*", 6, "wildcards below a folder"},
        {"empty/*", -1, "an empty folder"},
        {"x[1].dat", 7, "brackets are plain characters, as on Windows"},
        {"x?1?.dat", 7, "question marks match brackets"},
        {"x[0-9].dat", -1, "no character set: x1.dat does not match"},
        {"back\\slash", 4, "a backslash is a plain character"},
        {"nope/*.txt", -1, "a missing folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.why);
        EXPECT_EQ(ov::GetFileSize((d / c.name).string()), c.size);
    }
    // An empty name also gives -1.
    EXPECT_EQ(ov::GetFileSize(""), -1);
}

TEST(SystemFunctionsFileSize, FilesOverTwoGigabytes) {
    ov::test::TempDir tmp;
    const fs::path file = tmp.path() / "big.log";
    WriteFile(file, "");
    // 5 << 30 is 5368709120, so the size is 5368709127 bytes, which does not fit in 32 bits.
    const std::uintmax_t size = (std::uintmax_t{5} << 30) + 7;  // sparse: takes no disk space
    fs::resize_file(file, size);
    EXPECT_EQ(ov::GetFileSize(file.string()), static_cast<std::int64_t>(size));
}

// --- EraseFile ---

TEST(SystemFunctionsEraseFile, DeletesFilesAndLeavesEverythingElse) {
    ov::test::TempDir tmp;
    const fs::path& d = tmp.path();
    WriteFile(d / "errorlog.txt", "old");
    WriteFile(d / "target.txt", "stays");
    fs::create_symlink(d / "target.txt", d / "link.txt");
    fs::create_directory(d / "folder");

    ov::RecordingMessageSink sink;
    // EraseFile removes regular files, and for a symbolic link it removes only the link.
    ov::EraseFile(d / "errorlog.txt", sink);
    EXPECT_FALSE(fs::exists(d / "errorlog.txt"));

    ov::EraseFile(d / "link.txt", sink);  // the link goes, not what it points to
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "link.txt")));
    EXPECT_TRUE(fs::exists(d / "target.txt"));

    // A missing file, a path below a file, a folder and an empty path are all left alone, and no
    // message box is shown for any of them.
    ov::EraseFile(d / "missing.txt", sink);
    ov::EraseFile(d / "target.txt" / "below.txt", sink);  // below a file: nothing there
    ov::EraseFile(d / "folder", sink);                    // not a file
    EXPECT_TRUE(fs::is_directory(d / "folder"));
    ov::EraseFile("", sink);

    EXPECT_TRUE(sink.messages().empty());
}

namespace {

// The test expects exactly one message: the German I/O error text as an error box with an OK
// button, a default result of mrOk, and a close time of 5000 ms.
void ExpectOneIoErrorBox(const ov::RecordingMessageSink& sink) {
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Es ist ein E/A Fehler aufgetreten.");
    EXPECT_EQ(messages[0].type, ov::DlgType::Error);
    EXPECT_EQ(messages[0].buttons, ov::Buttons::Ok);
    EXPECT_EQ(messages[0].closeMs, 5000);  // closes itself: nobody watches the agent
    EXPECT_EQ(messages[0].defaultResult, ov::mrOk);
}

}  // namespace

TEST(SystemFunctionsEraseFile, UndeletableSystemFileShowsTheErrorBox) {
    // No one, root included, may delete a file of /proc.
    const fs::path file = "/proc/self/status";
    // On a system without /proc the test is skipped.
    if (!fs::is_regular_file(file)) {
        GTEST_SKIP() << "no /proc";
    }
    ov::RecordingMessageSink sink;
    ov::EraseFile(file, sink);
    ExpectOneIoErrorBox(sink);
}

TEST(SystemFunctionsEraseFile, FileInReadOnlyFolderShowsTheErrorBox) {
    ov::test::TempDir tmp;
    const fs::path folder = tmp.path() / "readonly";
    fs::create_directory(folder);
    WriteFile(folder / "file.txt", "x");
    // The owner keeps read and execute on the folder but not write, so no entry inside it can be
    // removed.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // Put the permissions back whatever happens, so that the folder can be removed.
    const struct Restore {
        fs::path folder;
        ~Restore() {
            std::error_code ec;
            fs::permissions(folder, fs::perms::owner_all, ec);
        }
    } restore{folder};
    // If the folder is still writable for this user, as it is for root, the test is skipped.
    if (::access(folder.c_str(), W_OK) == 0) {
        GTEST_SKIP() << "folder permissions do not bind this user (root)";
    }
    ov::RecordingMessageSink sink;
    ov::EraseFile(folder / "file.txt", sink);
    ExpectOneIoErrorBox(sink);
    // The failed erase must leave the file in place.
    EXPECT_TRUE(fs::exists(folder / "file.txt"));
}
