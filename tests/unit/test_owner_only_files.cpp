/*
 * Tests that the core writers create files and folders with no group or other access under a usual
 * umask. It also checks that a folder that cannot be created is reported, and that an INI file
 * others can read is tightened on the next write with one error-log line. The first test is table
 * driven: each case runs its writer in a fresh TempDir and then compares the exact permission bits
 * of every listed path. The SecretLine tests play the user on the master side of a pseudo-terminal
 * while ReadSecretLine runs on the slave side in a second thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/datamod.h"
#include "core/sync/buffered_file.h"
#include "core/system_functions.h"
#include "support/file_modes.h"
#include "support/school_db.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using test::ModeOf;

// What the agent writes holds customer data and credentials: whatever the umask, others get
// nothing of it. Folders that were there before keep their mode.
TEST(OwnerOnlyFiles, EveryWriterMakesItsFilesAndFoldersOwnerOnly) {
    // A fixed clock pins the date, so GetAttachPath creates the year folder 2026 and the month
    // folder 12 that the last case expects.
    const FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 0}}};
    const struct {
        const char* name;
        std::function<void(const fs::path&)> write;
        // Each pair names a path and the exact mode it must have afterwards, so 0755 and 0700 are
        // compared bit for bit and not only for missing group or other bits.
        std::vector<std::pair<const char*, unsigned>> modes;  // relative to the case's folder
    } cases[] = {
        {"new folders with their parents",
         [](const fs::path& root) { CreateOwnerOnlyFolders(root / "a" / "b" / "c" / ""); },
         {{"a", 0700}, {"a/b", 0700}, {"a/b/c", 0700}}},
        {"a folder that was there keeps its mode",
         [](const fs::path& root) {
             // The folder is made by the test and then set to 0755 explicitly, so its mode does
             // not depend on the umask; CreateOwnerOnlyFolders must then leave it as it is.
             fs::create_directory(root / "shared");
             fs::permissions(root / "shared", fs::perms(0755));
             CreateOwnerOnlyFolders(root / "shared" / "new");
         },
         {{"shared", 0755}, {"shared/new", 0700}}},
        {"new file",
         [](const fs::path& root) { ::close(OpenOwnerOnlyFile(root / "f", O_WRONLY)); },
         {{"f", 0600}}},
        {"file that others could read before",
         [](const fs::path& root) {
             // The file is created with the umask's mode and then forced to 0644, so the case
             // shows that OpenOwnerOnlyFile tightens a file that already exists, not only new
             // ones.
             std::ofstream(root / "f") << "old";
             fs::permissions(root / "f", fs::perms(0644));
             ::close(OpenOwnerOnlyFile(root / "f", O_WRONLY | O_TRUNC));
         },
         {{"f", 0600}}},
        {"stream (key spool)",
         [](const fs::path& root) { EXPECT_TRUE(CreateOwnerOnlyStream(root / "s.keys")); },
         {{"s.keys", 0600}}},
        {"buffered file (CSV exports)",
         [](const fs::path& root) {
             // The buffer is filled before finish(); the mode is checked on the file as it stands
             // after finish().
             BufferedFile file(root / "x.csv.part", "x.csv.part");
             file.buffer() = "\"1\"\r\n";
             file.finish();
         },
         {{"x.csv.part", 0600}}},
        {"attachment folders",
         [&clock](const fs::path& root) { GetAttachPath(root / "Attach", clock); },
         {{"Attach", 0700}, {"Attach/2026", 0700}, {"Attach/2026/12", 0700}}},
    };
    // The umask helper lives across the whole loop, so every case runs under the same umask.
    const test::UsualUmask umask;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new TempDir for each case keeps one case's files out of the next case's checks.
        test::TempDir dir;
        c.write(dir.path());
        for (const auto& [path, mode] : c.modes) {
            EXPECT_EQ(ModeOf(dir.path() / path), mode) << path;
        }
    }
}

// A regular file is placed where a parent folder should be, so creating a folder below it fails
// with not_a_directory; the error_code overload reports this, and the overload without one throws.
TEST(OwnerOnlyFiles, AFolderThatCannotBeMadeIsReported) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    std::error_code ec;
    CreateOwnerOnlyFolders(dir.path() / "file" / "sub", ec);
    EXPECT_EQ(ec, std::make_error_code(std::errc::not_a_directory));
    EXPECT_THROW(CreateOwnerOnlyFolders(dir.path() / "file" / "sub"), fs::filesystem_error);
}

// The INI file holds the enciphered passwords; one the school left readable for everyone is
// made owner-only by the next write, and the error log says so once.
TEST(OwnerOnlyFiles, AnIniFileOthersCanReadIsTightenedWithOneErrorLogLine) {
    test::TempDir dir;
    const fs::path ini = dir.path() / "ov_import.ini";
    std::ofstream(ini) << "[DB]\ndbFile=/srv/schule.fdb\n";
    fs::permissions(ini, fs::perms(0644));
    // The data module is built on the temp folder, so it finds this INI file and writes its error
    // log next to it.
    Tdm_data dm(dir.path());
    dm.WriteIniFile();
    // A second write follows the first, and the log must still hold exactly one line, so the
    // warning is expected only while the file is still open to others.
    dm.SetLastUpdateTime("17.12.2026 10:05:09");
    EXPECT_EQ(ModeOf(ini), 0600u);
    const std::string log = test::readFile(dir.path() / "errorlog.txt");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("INI file '" + ini.string() +
                       "' could be used by group or others (mode 0644); it is now for its "
                       "owner only (mode 0600)"),
              std::string::npos)
        << log;
}

// The password typed for "ov_import set-db --password-stdin" must not appear on the screen;
// the terminal echoes again afterwards.
TEST(SecretLine, ATerminalDoesNotShowThePasswordAndEchoesAgainAfterwards) {
    int master = -1;
    int slave = -1;
    // openpty gives a master end, which plays the screen and keyboard, and a slave end, which the
    // program reads from as its terminal.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The Close guards close both descriptors when the test leaves, even when a later ASSERT
    // returns early.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeMaster{master}, closeSlave{slave};

    // ReadSecretLine blocks on the slave end, so it runs in its own thread while this thread types
    // on the master end.
    auto typed = std::async(std::launch::async, [slave] { return ReadSecretLine(slave, "pw: "); });
    // The prompt comes after echo was turned off, so typing starts only then.
    std::string screen;
    char c = 0;
    // Bytes are read one at a time until the prompt has appeared; the loop also stops on end of
    // file or a read error.
    while (screen.find("pw: ") == std::string::npos && ::read(master, &c, 1) == 1) {
        screen += c;
    }
    // The seven bytes are the six letters and the newline that ends the line.
    ASSERT_EQ(::write(master, "geheim\n", 7), 7);
    EXPECT_EQ(typed.get(), std::optional<std::string>("geheim"));

    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char rest[256];
    for (ssize_t n; (n = ::read(master, rest, sizeof rest)) > 0;) {
        screen.append(rest, static_cast<std::size_t>(n));
    }
    // With echo off, the typed letters never come back on the master end, so the screen text must
    // not contain them.
    EXPECT_EQ(screen.find("geheim"), std::string::npos) << screen;
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    // The terminal settings are read again after ReadSecretLine returned; the ECHO flag must be
    // set.
    EXPECT_NE(after.c_lflag & ECHO, 0u);
}

// A pipe is not a terminal, so ReadSecretLine gives nullopt and reads nothing; the caller then
// reads the line from the stream itself.
TEST(SecretLine, SomethingElseThanATerminalIsLeftToTheStreamReader) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(ReadSecretLine(pipeEnds[0], "pw: "), std::nullopt);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace ov
