/*
 * Specifies IniFile, which reads and edits ov_import.ini in place. Reads match section and key
 * names in any case with blanks ignored, and the first matching section and key win. Each write,
 * delete or erase starts from the file as it is on disk at that moment and changes only its own
 * lines. It keeps comments, unknown keys, line endings and a byte order mark, and the result is on
 * disk before the call returns; a lock keeps concurrent writers from losing keys. A written file
 * ends up readable by its owner only, and tightening its mode is reported once through
 * setNoticeHandler.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Reads the whole file as raw bytes; a missing file gives an empty string because the stream fails
// at once.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file without going through IniFile, so a test can act as another program or a
// person editing it.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Returns the permission bits, set-id and sticky bits included; a failed stat is recorded by
// EXPECT_EQ and leaves the zeroed struct, giving 0.
unsigned permissionsOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777u;
}

// Names the instances of a table-driven test after the `name` member of their case.
using ov::test::CaseName;

// Every test gets a folder of its own under the system's temporary folder.
class IniFileTest : public ::testing::Test {
protected:
    // What another process, or the next program start, reads from disk.
    IniFile fromDisk() const { return IniFile(path_); }

    // dir_ and path_ are built from tmp_, which works only because members are initialised in
    // declaration order, so this order must stay.
    ov::test::TempDir tmp_{fs::temp_directory_path(), "ov_ini_test_"};
    fs::path dir_ = tmp_.path();
    fs::path path_ = dir_ / "ov_import.ini";
};

// --- Reading --------------------------------------------------------------------------------

constexpr const char* kSample =
    "; settings of the school\n"
    "orphan=before any section\n"
    "[POP]\n"
    "popserver=pop.example.ch\n"
    "  Account =   kasse@example.ch   \n"
    "empty=\n"
    "blanksOnly=   \n"
    "doubleQuoted=\"  padded  \"\n"
    "singleQuoted='x'\n"
    "mixedQuotes=\"abc'\n"
    "loneQuote=\"\n"
    "twoQuotes=\"\"\n"
    "raw=a=b;c \\n %PATH%\n"
    "; commented=out\n"
    "no equals sign here\n"
    "popserver=second occurrence\n"
    "[ Spaced ]\n"
    "key=spaced section\n"
    "[pop]\n"
    "account=second section\n";

// One lookup in kSample; expected is what readString must return when its default is the text
// <default>.
struct ReadCase {
    const char* name;
    const char* section;
    const char* key;
    std::string expected;
};

class IniRead : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

// Each instance writes kSample afresh and reads one key with a recognisable default, so an
// unmatched key shows up as that default.
TEST_P(IniRead, GivesTheValueAsWindowsDoes) {
    writeBytes(path_, kSample);
    const IniFile ini(path_);
    EXPECT_EQ(ini.readString(GetParam().section, GetParam().key, "<default>"), GetParam().expected);
}

// Traced through kSample: the second popserver line and the later [pop] section never win. Quotes
// are stripped only when the same quote character is at both ends of a value at least two long.
// Values are raw, so =, ;, backslashes and percent signs stay in them.
INSTANTIATE_TEST_SUITE_P(
    Sample, IniRead,
    ::testing::Values(
        ReadCase{"Plain", "POP", "popserver", "pop.example.ch"},
        ReadCase{"SectionAnyCase", "pOp", "popserver", "pop.example.ch"},
        ReadCase{"KeyAnyCase", "POP", "POPSERVER", "pop.example.ch"},
        ReadCase{"BlanksAroundKeyAndValue", "POP", "account", "kasse@example.ch"},
        ReadCase{"BlanksAroundRequestedNames", " POP ", "\tpopserver ", "pop.example.ch"},
        ReadCase{"EmptyValueIsNotDefault", "POP", "empty", ""},
        ReadCase{"BlankValueIsEmpty", "POP", "blanksOnly", ""},
        ReadCase{"DoubleQuotesStripped", "POP", "doubleQuoted", "  padded  "},
        ReadCase{"SingleQuotesStripped", "POP", "singleQuoted", "x"},
        ReadCase{"UnequalQuotesKept", "POP", "mixedQuotes", "\"abc'"},
        ReadCase{"LoneQuoteKept", "POP", "loneQuote", "\""},
        ReadCase{"TwoQuotesAreEmpty", "POP", "twoQuotes", ""},
        ReadCase{"RawNoEscapesNoInlineComments", "POP", "raw", "a=b;c \\n %PATH%"},
        ReadCase{"CommentIsNoKey", "POP", "; commented", "<default>"},
        ReadCase{"LineWithoutEqualsIsNoKey", "POP", "no equals sign here", "<default>"},
        ReadCase{"FirstOccurrenceWins", "POP", "popserver", "pop.example.ch"},
        ReadCase{"FirstSectionWins", "POP", "account", "kasse@example.ch"},
        ReadCase{"BlanksInsideBrackets", "Spaced", "key", "spaced section"},
        ReadCase{"MissingKey", "POP", "missing", "<default>"},
        ReadCase{"MissingSection", "SMTP", "popserver", "<default>"},
        ReadCase{"LinesBeforeFirstSectionBelongToNone", "", "orphan", "<default>"}),
    CaseName{});

// stored is the text after value=; expected is what readInteger gives with the default 4711.
struct IntegerCase {
    const char* name;
    std::string stored;
    int expected;  // the default is 4711
};

class IniReadInteger : public IniFileTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IniReadInteger, ParsesLikeDelphiOrGivesTheDefault) {
    writeBytes(path_, "[DEFAULT]\nvalue=" + GetParam().stored + "\n");
    EXPECT_EQ(IniFile(path_).readInteger("DEFAULT", "value", 4711), GetParam().expected);
}

// Accepted forms are an optional sign with decimal digits, 0x or 0X hex, and $ hex, so $10 gives
// 16. Hex is taken as 32 bits, so all bits set gives -1. Values outside int, trailing or inner
// text, fractions and a bare sign or prefix give the default; enclosing quotes are stripped first
// and a leading blank is then tolerated.
INSTANTIATE_TEST_SUITE_P(
    Values, IniReadInteger,
    ::testing::Values(
        IntegerCase{"Decimal", "900", 900}, IntegerCase{"Negative", "-1", -1},
        IntegerCase{"Plus", "+5", 5}, IntegerCase{"LeadingZeros", "007", 7},
        IntegerCase{"Max", "2147483647", 2147483647},
        IntegerCase{"Min", "-2147483648", -2147483647 - 1}, IntegerCase{"Hex0x", "0x1F", 31},
        IntegerCase{"Hex0X", "0X1f", 31}, IntegerCase{"HexDollar", "$10", 16},
        IntegerCase{"HexAllBitsIsMinusOne", "0xFFFFFFFF", -1},
        IntegerCase{"QuotedWithLeadingBlank", "\" 12\"", 12},
        IntegerCase{"TooLarge", "2147483648", 4711}, IntegerCase{"TooSmall", "-2147483649", 4711},
        IntegerCase{"HexTooLarge", "0x100000000", 4711}, IntegerCase{"TrailingText", "12abc", 4711},
        IntegerCase{"InnerBlank", "1 2", 4711}, IntegerCase{"Fraction", "1.5", 4711},
        IntegerCase{"Word", "true", 4711}, IntegerCase{"SignOnly", "-", 4711},
        IntegerCase{"HexPrefixOnly", "0x", 4711}, IntegerCase{"HexDigitInDecimal", "1F", 4711},
        IntegerCase{"Empty", "", 4711}),
    CaseName{});

TEST_F(IniFileTest, ReadIntegerOfMissingKeyGivesDefault) {
    EXPECT_EQ(IniFile(path_).readInteger("DEFAULT", "interval", 900), 900);
}

struct BoolCase {
    const char* name;
    const char* stored;  // nullptr: key missing
    bool whenDefaultFalse;
    bool whenDefaultTrue;
};

class IniReadBool : public IniFileTest, public ::testing::WithParamInterface<BoolCase> {};

// A stored value is true for any integer other than zero; non-integer text, an empty value and a
// missing key all give the caller's default, which is why each case is read with both defaults.
TEST_P(IniReadBool, IsAnIntegerOtherThanZero) {
    std::string text = "[DEFAULT]\n";
    if (GetParam().stored != nullptr) {
        text += "flag="s + GetParam().stored + "\n";
    }
    writeBytes(path_, text);
    const IniFile ini(path_);
    EXPECT_EQ(ini.readBool("DEFAULT", "flag", false), GetParam().whenDefaultFalse);
    EXPECT_EQ(ini.readBool("DEFAULT", "flag", true), GetParam().whenDefaultTrue);
}

INSTANTIATE_TEST_SUITE_P(Values, IniReadBool,
                         ::testing::Values(BoolCase{"One", "1", true, true},
                                           BoolCase{"Zero", "0", false, false},
                                           BoolCase{"Two", "2", true, true},
                                           BoolCase{"MinusOne", "-1", true, true},
                                           BoolCase{"HexZero", "0x0", false, false},
                                           BoolCase{"WordTrue", "true", false, true},
                                           BoolCase{"WordFalse", "false", false, true},
                                           BoolCase{"Empty", "", false, true},
                                           BoolCase{"Missing", nullptr, false, true}),
                         CaseName{});

// readSection matches the section in any case, lists the keys of the first matching section only,
// in file order and spelled as on disk, and lists a repeated key once; comments and lines without
// = are not keys.
TEST_F(IniFileTest, ReadSectionListsKeysOnceInFileOrderAsSpelled) {
    writeBytes(path_, kSample);
    const IniFile ini(path_);
    EXPECT_EQ(
        ini.readSection("pop"),
        (std::vector<std::string>{"popserver", "Account", "empty", "blanksOnly", "doubleQuoted",
                                  "singleQuoted", "mixedQuotes", "loneQuote", "twoQuotes", "raw"}));
    EXPECT_TRUE(ini.readSection("SMTP").empty());
}

// A header with no key line below it, only a comment, counts as no section.
TEST_F(IniFileTest, SectionExistsOnlyWithKeysAsInDelphi) {
    writeBytes(path_, "[Full]\nk=v\n[Empty]\n; only a comment\n[Next]\nx=1\n");
    const IniFile ini(path_);
    EXPECT_TRUE(ini.sectionExists("full"));
    EXPECT_FALSE(ini.sectionExists("Empty"));
    EXPECT_FALSE(ini.sectionExists("Missing"));
}

// valueExists tests only for the key line, so a key with an empty value exists; the same key under
// another section does not.
TEST_F(IniFileTest, ValueExistsAlsoForEmptyValues) {
    writeBytes(path_, "[DB]\ndbFile=\n");
    const IniFile ini(path_);
    EXPECT_TRUE(ini.valueExists("db", "DBFILE"));
    EXPECT_FALSE(ini.valueExists("DB", "connectInfo"));
    EXPECT_FALSE(ini.valueExists("PROXY", "dbFile"));
}

// --- Missing, unreadable and foreign files ---------------------------------------------------

TEST_F(IniFileTest, MissingFileReadsAsEmptyAndIsNotCreatedByReadingOrDeleting) {
    // A missing file reads as empty, and neither deleteKey nor eraseSection on it creates the
    // file.
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("POP", "popserver", "pop.mail.com"), "pop.mail.com");
    EXPECT_FALSE(ini.sectionExists("POP"));
    ini.deleteKey("POP", "pwd");
    ini.eraseSection("POP");
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(IniFileTest, FolderInPlaceOfFileIsAnError) {
    // A folder at the path makes the constructor throw IniFileError instead of reading as an empty
    // file.
    fs::create_directory(path_);
    EXPECT_THROW(IniFile{path_}, IniFileError);
}

TEST_F(IniFileTest, Utf16FileIsRefusedNotMisread) {
    // A file starting with these bytes is refused when constructed rather than parsed as ordinary
    // text.
    writeBytes(path_, "\xFF\xFE[\0P\0O\0P\0]\0"s);
    EXPECT_THROW(IniFile{path_}, IniFileError);
}

// --- Writing --------------------------------------------------------------------------------

TEST_F(IniFileTest, EveryWriteIsOnDiskAtOnce) {
    // fromDisk builds a fresh object on the same path, so each check proves the change is already
    // in the file and not held only in this object.
    IniFile ini(path_);
    ini.writeString("POP", "popserver", "pop.school.ch");
    EXPECT_EQ(fromDisk().readString("POP", "popserver", ""), "pop.school.ch");
    ini.writeInteger("DEFAULT", "interval", -300);
    EXPECT_EQ(fromDisk().readInteger("DEFAULT", "interval", 0), -300);
    ini.writeBool("DEFAULT", "saveFiles", true);
    EXPECT_TRUE(fromDisk().readBool("DEFAULT", "saveFiles", false));
    ini.writeString("POP", "popserver", "pop.other.ch");
    EXPECT_EQ(fromDisk().readString("POP", "popserver", ""), "pop.other.ch");
    ini.deleteKey("POP", "popserver");
    EXPECT_FALSE(fromDisk().valueExists("POP", "popserver"));
    ini.eraseSection("DEFAULT");
    EXPECT_FALSE(fromDisk().sectionExists("DEFAULT"));
}

TEST_F(IniFileTest, BooleansAndIntegersAreWrittenAsDelphiDoes) {
    IniFile ini(path_);
    ini.writeBool("DEFAULT", "on", true);
    ini.writeBool("DEFAULT", "off", false);
    ini.writeInteger("DEFAULT", "readTimeout", -1);
    // Booleans go out as 1 and 0 and integers in plain decimal; a new file gets the section header
    // first and then the keys in the order written, each line ended by a newline.
    EXPECT_EQ(readBytes(path_), "[DEFAULT]\non=1\noff=0\nreadTimeout=-1\n");
}

struct ValueCase {
    const char* name;
    std::string value;
};

class IniWriteValue : public IniFileTest, public ::testing::WithParamInterface<ValueCase> {};

// The value is read back through the writing object and through a fresh one, so whatever quoting
// the writer adds must be undone exactly by the reader.
TEST_P(IniWriteValue, ReadsBackUnchanged) {
    IniFile ini(path_);
    ini.writeString("POP", "pwd", GetParam().value);
    EXPECT_EQ(ini.readString("POP", "pwd", "<default>"), GetParam().value);
    EXPECT_EQ(fromDisk().readString("POP", "pwd", "<default>"), GetParam().value);
}

// The cases cover values the reader would alter if written bare, such as blanks at either end or
// the same quote at both ends, plus text that looks like ini syntax and raw multi-byte sequences
// that must pass through untouched.
INSTANTIATE_TEST_SUITE_P(
    Values, IniWriteValue,
    ::testing::Values(
        ValueCase{"Plain", "Voucherbestellung"}, ValueCase{"Empty", ""},
        ValueCase{"LeadingBlank", "  lead"}, ValueCase{"TrailingBlank", "trail\t"},
        ValueCase{"OnlyBlanks", "   "}, ValueCase{"DoubleQuoted", "\"quoted\""},
        ValueCase{"SingleQuoted", "'single'"}, ValueCase{"LoneQuote", "'"},
        ValueCase{"TwoQuotes", "\"\""}, ValueCase{"QuoteAtOneEnd", "\"start"},
        ValueCase{"EqualsSign", "a=b=c"}, ValueCase{"Semicolon", "; not a comment"},
        ValueCase{"Brackets", "[not a section]"}, ValueCase{"Utf8", "Grüße €"},
        ValueCase{"Ski", "\xF0\x9F\x8E\xBF"},
        // Bytes as the cipher writes them: a lone surrogate and a 2-byte control character.
        ValueCase{"GeneralisedUtf8", "\xED\xA0\x80\xC0\x8A"}),
    CaseName{});

TEST_F(IniFileTest, OrdinaryValuesAreWrittenWithoutQuotes) {
    IniFile ini(path_);
    ini.writeString("S", "a", "plain value");
    ini.writeString("S", "b", "'single'");
    ini.writeString("S", "c", " x");
    // Quotes are added only where reading would otherwise change the value: a leading blank or
    // matching end quotes make the writer wrap the value in double quotes, while text with inner
    // blanks is written bare.
    EXPECT_EQ(readBytes(path_), "[S]\na=plain value\nb=\"'single'\"\nc=\" x\"\n");
}

TEST_F(IniFileTest, ValuesThatCannotBeOneLineAreRefusedAndNothingIsWritten) {
    IniFile ini(path_);
    // A line break or NUL cannot sit inside one line, so writeString throws std::invalid_argument
    // before touching the file; the file is never created and nothing is kept in memory.
    for (const std::string& value : {"a\nb"s, "a\rb"s, "a\0b"s}) {
        EXPECT_THROW(ini.writeString("POP", "pwd", value), std::invalid_argument);
    }
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(ini.valueExists("POP", "pwd"));
}

TEST_F(IniFileTest, NamesThatWouldChangeTheFileStructureAreRefused) {
    IniFile ini(path_);
    // Empty or blank section names and ones with ] or a line break would be read back as other
    // sections; keys that are empty or blank, contain =, or start with [ or ; would not read back
    // as that key, so each is refused before writing.
    for (const std::string& section : {""s, "  "s, "a]b"s, "a\nb"s}) {
        EXPECT_THROW(ini.writeString(section, "key", "v"), std::invalid_argument) << section;
    }
    for (const std::string& key : {""s, " "s, "a=b"s, "[x"s, ";x"s, "a\rb"s}) {
        EXPECT_THROW(ini.writeString("S", key, "v"), std::invalid_argument) << key;
    }
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(IniFileTest, EverythingNotWrittenSurvivesAndNewEntriesGoToTheEnd) {
    writeBytes(path_,
               "; OV Import settings\n"
               "[POP]\n"
               "; mailbox\n"
               "popserver = pop.old.ch\n"
               "unknownKey=keep me\n"
               "\n"
               "; database follows\n"
               "[DB]\n"
               "dbFile=server:/db/ski.fdb\n"
               "[Foreign]\n"
               "x=1\n");
    IniFile ini(path_);
    // Names match in any case, and an existing key keeps its blanks around =, so only the value
    // changes. A new key goes right after the section's last key line, ahead of the blank and
    // comment lines that follow. A new section is appended after a blank line.
    ini.writeString("pop", "POPSERVER", "pop.new.ch");
    ini.writeString("POP", "account", "kasse");
    ini.writeBool("PROXY", "useProxy", true);
    EXPECT_EQ(readBytes(path_),
              "; OV Import settings\n"
              "[POP]\n"
              "; mailbox\n"
              "popserver = pop.new.ch\n"
              "unknownKey=keep me\n"
              "account=kasse\n"
              "\n"
              "; database follows\n"
              "[DB]\n"
              "dbFile=server:/db/ski.fdb\n"
              "[Foreign]\n"
              "x=1\n"
              "\n"
              "[PROXY]\n"
              "useProxy=1\n");
}

TEST_F(IniFileTest, FirstSpellingOfNamesStays) {
    writeBytes(path_, "[Pop]\nPopServer=a\n");
    IniFile ini(path_);
    // Existing section and key lines keep the case found in the file; the spelling passed in is
    // used only for entries that are new, such as NewKey here.
    ini.writeString("POP", "popserver", "b");
    ini.writeString("pop", "NewKey", "c");
    EXPECT_EQ(readBytes(path_), "[Pop]\nPopServer=b\nNewKey=c\n");
}

TEST_F(IniFileTest, WriteGoesToTheFirstOccurrenceThatReadsUse) {
    writeBytes(path_, "[A]\nk=1\nk=2\n[a]\nk=3\n");
    IniFile ini(path_);
    // A write changes the line a read would use, the first match in the first matching section,
    // and leaves later duplicates as they are.
    ini.writeString("A", "k", "new");
    EXPECT_EQ(readBytes(path_), "[A]\nk=new\nk=2\n[a]\nk=3\n");
    EXPECT_EQ(fromDisk().readString("a", "K", ""), "new");
}

TEST_F(IniFileTest, DeleteKeyRemovesEveryOccurrenceInTheSection) {
    writeBytes(path_, "[A]\nk=1\nother=x\nK=2\n[B]\nk=3\n");
    IniFile ini(path_);
    // Unlike a write, deleteKey removes every key line of the section whose name matches in any
    // case, and leaves the same key under another section alone.
    ini.deleteKey("a", "k");
    EXPECT_EQ(readBytes(path_), "[A]\nother=x\n[B]\nk=3\n");
    EXPECT_EQ(ini.readString("A", "k", "gone"), "gone");
}

TEST_F(IniFileTest, EraseSectionRemovesAllItsLinesAndDuplicates) {
    writeBytes(path_, "; head\n[A]\nk=1\n; about k\n[B]\nb=2\n[a]\nk=3\n");
    IniFile ini(path_);
    // Every section whose name matches in any case is removed with its keys and comment lines up
    // to the next header; lines before the first header stay.
    ini.eraseSection("A");
    EXPECT_EQ(readBytes(path_), "; head\n[B]\nb=2\n");
    EXPECT_FALSE(ini.sectionExists("a"));
    EXPECT_EQ(ini.readString("B", "b", ""), "2");
}

// --- File handling --------------------------------------------------------------------------

TEST_F(IniFileTest, NewFileIsOwnerOnlyWhateverTheUmask) {
    // With umask 0 nothing is masked, so the 0600 result must come from IniFile setting the mode
    // itself; the old umask is restored at once because it is process-wide.
    const mode_t previous = ::umask(0);
    IniFile ini(path_);
    ini.writeString("POP", "pwd", "enciphered");
    ::umask(previous);
    EXPECT_EQ(permissionsOf(path_), 0600u);
}

// The file holds enciphered passwords: a write leaves it to its owner, and says so once.
TEST_F(IniFileTest, WriteKeepsTheOwnersPermissionsAndTakesThemFromEveryoneElse) {
    // Each case writes twice, so the single expected notice shows that only the first write
    // reports. A 0400 file keeps its mode and still takes the new value; only group and other bits
    // are removed.
    const struct {
        mode_t before;
        mode_t after;
        const char* notice;  // what the handler hears, "" for nothing
    } cases[] = {
        {0600, 0600, ""},
        {0400, 0400, ""},
        {0640, 0600, "(mode 0640); it is now for its owner only (mode 0600)"},
        {0604, 0600, "(mode 0604); it is now for its owner only (mode 0600)"},
        {0644, 0600, "(mode 0644); it is now for its owner only (mode 0600)"},
        {0666, 0600, "(mode 0666); it is now for its owner only (mode 0600)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        writeBytes(path_, "[A]\nk=1\n");
        fs::permissions(path_, fs::perms(c.before));
        IniFile ini(path_);
        std::vector<std::string> notices;
        ini.setNoticeHandler([&](const std::string& text) { notices.push_back(text); });
        ini.writeString("A", "k", "2");
        ini.writeString("A", "k", "3");
        EXPECT_EQ(permissionsOf(path_), c.after);
        EXPECT_EQ(readBytes(path_), "[A]\nk=3\n");
        if (*c.notice == '\0') {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(notices.size(), 1u);
            // The notice names the file in single quotes and ends with the old and the new mode.
            EXPECT_NE(notices[0].find("'" + path_.string() + "'"), std::string::npos) << notices[0];
            EXPECT_TRUE(notices[0].ends_with(c.notice)) << notices[0];
        }
    }
}

// Also a write that changes nothing: the permissions are what matters then.
TEST_F(IniFileTest, UnchangedValueStillTightensAFileOthersCanRead) {
    // Writing the value already stored leaves the bytes as they were, but still tightens a 0644
    // file and reports it once.
    writeBytes(path_, "[A]\nk=1\n");
    fs::permissions(path_, fs::perms(0644));
    IniFile ini(path_);
    int notices = 0;
    ini.setNoticeHandler([&](const std::string&) { ++notices; });
    ini.writeString("A", "k", "1");
    EXPECT_EQ(permissionsOf(path_), 0600u);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(readBytes(path_), "[A]\nk=1\n");
}

TEST_F(IniFileTest, NoTemporaryFilesAreLeftBehind) {
    // After five writes the folder holds only the ini file, so any intermediate file a write uses
    // is gone by the time it returns.
    IniFile ini(path_);
    for (int i = 0; i < 5; ++i) {
        ini.writeInteger("A", "k" + std::to_string(i), i);
    }
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
        entries.push_back(entry.path().filename());
    }
    EXPECT_EQ(entries, std::vector<fs::path>{"ov_import.ini"});
}

TEST_F(IniFileTest, FailedWriteChangesNeitherFileNorContent) {
    const fs::path missingFolder = dir_ / "no such folder" / "ov_import.ini";
    // The parent folder does not exist, so the write throws IniFileError; the value is not kept in
    // memory and the folder is not created.
    IniFile ini(missingFolder);
    EXPECT_THROW(ini.writeString("A", "k", "v"), IniFileError);
    EXPECT_FALSE(ini.valueExists("A", "k"));
    EXPECT_FALSE(fs::exists(missingFolder.parent_path()));
}

TEST_F(IniFileTest, WritingThroughASymbolicLinkKeepsTheLink) {
    const fs::path real = dir_ / "real.ini";
    writeBytes(real, "[A]\nk=1\n");
    fs::create_symlink(real, path_);
    // The write lands in the link's target, and the path stays a link instead of becoming a plain
    // file.
    IniFile ini(path_);
    ini.writeString("A", "k", "2");
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(readBytes(real), "[A]\nk=2\n");
}

// Whoever changes the file (a person, "ov_import set-db", a second agent), the next read sees
// it: an editor that saves in place and one that renames a new file into place.
TEST_F(IniFileTest, ChangesOnDiskAreSeenByTheNextRead) {
    // No reload is called: the next read alone picks up an in-place edit, a file renamed into
    // place, and removal of the file.
    writeBytes(path_, "[A]\nk=1\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("A", "k", ""), "1");

    writeBytes(path_, "[A]\nk=22\nj=x\n");  // in place
    EXPECT_EQ(ini.readString("A", "k", ""), "22");
    EXPECT_EQ(ini.readSection("A"), (std::vector<std::string>{"k", "j"}));

    writeBytes(dir_ / "new.ini", "[A]\nk=3\n");
    fs::rename(dir_ / "new.ini", path_);  // replaced
    EXPECT_EQ(ini.readInteger("A", "k", 0), 3);
    EXPECT_FALSE(ini.valueExists("A", "j"));

    fs::remove(path_);
    EXPECT_EQ(ini.readString("A", "k", "gone"), "gone");
}

TEST_F(IniFileTest, UnreadableChangeKeepsWhatWasReadUntilReloadSaysWhy) {
    writeBytes(path_, "[A]\nk=1\n");
    IniFile ini(path_);
    // Content that cannot be parsed does not reach readString, which keeps the last good content;
    // reload reports the failure by throwing IniFileError.
    writeBytes(path_, "\xFF\xFE[\0A\0]\0"s);
    EXPECT_EQ(ini.readString("A", "k", ""), "1");
    EXPECT_THROW(ini.reload(), IniFileError);
}

// --- Writes from several places ---------------------------------------------------------------

struct OutsideEditCase {
    const char* name;
    std::string onDisk;  // what another program wrote after this one read the file
    const char* section;
    const char* key;
    const char* value;
    std::string expected;
};

// Prints only the case name, so gtest output does not dump the long file text.
void PrintTo(const OutsideEditCase& c, std::ostream* out) {
    *out << c.name;
}

class IniOutsideEdit : public IniFileTest, public ::testing::WithParamInterface<OutsideEditCase> {};

// One write changes one key: every other byte is what is on disk at that moment, not what
// this object read before.
TEST_P(IniOutsideEdit, WriteChangesOnlyItsKeyOfWhatIsOnDiskNow) {
    // The object reads one state, then another program replaces the file with onDisk; the write
    // must start from onDisk, not from what was read earlier.
    const OutsideEditCase& c = GetParam();
    writeBytes(path_, "[DEFAULT]\nlastUpdateTime=01.01.2026 00:00:00\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("DEFAULT", "lastUpdateTime", ""), "01.01.2026 00:00:00");
    writeBytes(path_, c.onDisk);
    ini.writeString(c.section, c.key, c.value);
    EXPECT_EQ(readBytes(path_), c.expected);
    EXPECT_EQ(ini.readString(c.section, c.key, ""), c.value);
}

// A hand-edited file with a byte order mark, CRLF endings, a padded key in another case, text
// after a value that is not an inline comment, a line without =, and no final line end; a write
// must keep all of it.
constexpr std::string_view kHandEdited =
    "\xEF\xBB\xBF; von Hand: neue Datenbank\r\n"
    "[DB]\r\n"
    "dbFile = server/3050:/srv/neu.fdb   ; Kommentar bleibt\r\n"
    "\r\n"
    "[DEFAULT]\r\n"
    "Interval=60\r\n"
    "  LastUpdateTime =  01.01.2026 00:00:00\r\n"
    "kein Schluessel\r\n"
    "unknownKey=x\r\n"
    "; Ende DEFAULT\r\n"
    "\r\n"
    "[Eigenes]\r\n"
    "foo=bar";

// The hand-edited file as a write leaves it: `from` replaced by `to`, the last line ended.
std::string handEditedWith(std::string_view from, std::string_view to) {
    // Replaces only the first occurrence of from and appends CRLF, because a write ends the file's
    // last line in the file's own style.
    std::string text(kHandEdited);
    text.replace(text.find(from), from.size(), to);
    return text + "\r\n";
}

// The expected texts show a changed value keeping the key's spelling and padding, a new key going
// after unknownKey and before the trailing comment, a new section after a blank line, and an
// emptied file started again with LF endings.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniOutsideEdit,
    ::testing::Values(
        OutsideEditCase{"ExistingKey", std::string(kHandEdited), "DEFAULT", "lastUpdateTime",
                        "17.12.2026 10:00:00",
                        handEditedWith("LastUpdateTime =  01.01.2026 00:00:00",
                                       "LastUpdateTime =  17.12.2026 10:00:00")},
        OutsideEditCase{
            "NewKeyOfAnExistingSection", std::string(kHandEdited), "DEFAULT", "advertisementTime",
            "12:19:00",
            handEditedWith("unknownKey=x\r\n", "unknownKey=x\r\nadvertisementTime=12:19:00\r\n")},
        OutsideEditCase{"NewSection", std::string(kHandEdited), "BENCHMARK", "currentExportTime",
                        "2026-12-18T03:00:00",
                        handEditedWith("foo=bar",
                                       "foo=bar\r\n\r\n[BENCHMARK]\r\n"
                                       "currentExportTime=2026-12-18T03:00:00")},
        OutsideEditCase{"FileEmptiedMeanwhile", "", "DEFAULT", "lastUpdateTime",
                        "17.12.2026 10:00:00", "[DEFAULT]\nlastUpdateTime=17.12.2026 10:00:00\n"}),
    CaseName());

TEST_F(IniFileTest, DeletesAlsoWorkOnWhatIsOnDiskNow) {
    // Another program adds lines after the object has read; each delete works on that newer text,
    // so the added comment, keys and section survive.
    writeBytes(path_, "[A]\nk=1\n[B]\nj=2\n");
    IniFile ini(path_);
    writeBytes(path_, "; neu\n[A]\nk=1\nm=3\n[B]\nj=2\n[C]\nn=4\n");
    ini.deleteKey("A", "k");
    EXPECT_EQ(readBytes(path_), "; neu\n[A]\nm=3\n[B]\nj=2\n[C]\nn=4\n");
    writeBytes(path_, "; neu\n[A]\nm=3\n[B]\nj=2\n[C]\nn=4\nz=5\n");
    ini.eraseSection("B");
    EXPECT_EQ(readBytes(path_), "; neu\n[A]\nm=3\n[C]\nn=4\nz=5\n");
}

// Several writers at once (the agent, "ov_import set-db", a second agent) each change their
// own keys; the lock makes every read-change-write whole, so no key is lost.
TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
    // Four writers each put 25 keys into their own section; afterwards every section must hold all
    // 25, which fails if one writer's rewrite drops keys another has just added.
    constexpr int kWriters = 4;
    constexpr int kKeysEach = 25;
    {
        // The block ends only after every thread is joined, so the final read sees all writes.
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([this, w] {
                IniFile ini(path_);  // an object, and an open file, of its own
                for (int k = 0; k < kKeysEach; ++k) {
                    ini.writeInteger("W" + std::to_string(w), "k" + std::to_string(k), k);
                }
            });
        }
        for (std::thread& t : writers) {
            t.join();
        }
    }
    const IniFile result = fromDisk();
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(result.readSection("W" + std::to_string(w)).size(),
                  static_cast<std::size_t>(kKeysEach))
            << "writer " << w;
    }
}

TEST_F(IniFileTest, ByteOrderMarkIsAcceptedAndKeptOnce) {
    // The byte order mark is skipped while parsing and written back once at the start, neither
    // doubled nor dropped.
    writeBytes(path_, "\xEF\xBB\xBF[POP]\npopserver=a\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("POP", "popserver", ""), "a");
    ini.writeString("POP", "popserver", "b");
    EXPECT_EQ(readBytes(path_), "\xEF\xBB\xBF[POP]\npopserver=b\n");
}

TEST_F(IniFileTest, CrLfFileIsReadWithoutCrAndStaysCrLf) {
    // CR is removed from values on reading, and the CRLF style found in the file is used for new
    // key lines and for the blank line before a new section.
    writeBytes(path_, "[POP]\r\npopserver=a\r\n\r\n[DB]\r\ndbFile=x\r\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("POP", "popserver", ""), "a");
    ini.writeString("POP", "port", "110");
    ini.writeString("SMTP", "port", "587");
    EXPECT_EQ(readBytes(path_),
              "[POP]\r\npopserver=a\r\nport=110\r\n\r\n[DB]\r\ndbFile=x\r\n\r\n[SMTP]\r\n"
              "port=587\r\n");
}

TEST_F(IniFileTest, LfFileStaysLfAndLastLineGetsItsEnd) {
    // A missing final line end is added when the file is rewritten, and LF stays the line ending.
    writeBytes(path_, "[A]\nk=1");
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("A", "k", ""), "1");
    ini.writeString("A", "j", "2");
    EXPECT_EQ(readBytes(path_), "[A]\nk=1\nj=2\n");
}

}  // namespace
}  // namespace ov
