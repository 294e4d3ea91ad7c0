// The correspondence log and the document store, against the embedded school database.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "mail/mail_logger.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"
#include "support/db_cell.h"

namespace ov::mail {
namespace {

namespace fs = std::filesystem;
using test::Cell;

// Each test constructs its own AgentFixture and opens a default connection on it; the logger and
// the doc saver write through conn, while the assertions read rows back through fx.check.
class MailLogger : public ::testing::Test {
protected:
    MailLogger() { conn = fx.dm.CreateDefaultConnection(); }

    // Writes the content in binary mode into the fixture's temp folder, so the bytes are stored
    // exactly as given, and returns the path for use as an attachment or a source file.
    fs::path file(const std::string& name, const std::string& content) {
        const fs::path p = fx.dir.path() / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Sets the fields a mail row needs; the fixed time and participant 1 give every test the same
    // row apart from what it changes.
    void fill(TOVMailLogger& logger) {
        logger.sender = "info@school.test";
        logger.recipient = "anna@x.test";
        logger.subject = "Rechnung";
        logger.body = "Anbei die Rechnung.";
        logger.transmissionsTime = {{2024, 3, 15}, {8, 0, 0, 0}};
        logger.participantId = 1;
    }

    test::AgentFixture fx;
    std::unique_ptr<db::Connection> conn;
};

TEST_F(MailLogger, IncomingMailWithFilesStoredInTheCorrespondenceFolder) {
    const fs::path folder = fx.dir.path() / "korrespondenz";
    test::WriteSchoolSetting(*fx.check, "KORRESPONDENZ", kCorrespondenceFolderIdent,
                             folder.string());
    // An existing document row with id 1, so that docIDs {1} links a stored document and the new
    // attachment becomes id 2.
    fx.exec("INSERT INTO dokument (dateiname, pfadname) VALUES ('alt.pdf', 'Common\\A\\A')");
    TOVMailLogger logger(*conn);
    fill(logger);
    logger.incomingMail = true;
    logger.docIDs = {1};
    // The second path does not exist: only the first file becomes a document, which is why two
    // attachment links are expected (document 1 and the new one).
    logger.attachments = {file("Rechnung März.pdf", "%PDF-1.4 ..."), fx.dir.path() / "fehlt.txt"};
    ASSERT_TRUE(logger.save());

    // Id 1 is taken by a mail row the test database already holds, as the "id > 1" checks
    // elsewhere assume; this save therefore gets 2.
    ASSERT_EQ(logger.mailID(), 2);
    EXPECT_EQ(Cell(*fx.check, "mail", "id", 2, "eingang"), "1");
    EXPECT_EQ(Cell(*fx.check, "korrespondenz", "id", 2, "id_kategorie"), "1");  // incoming
    EXPECT_EQ(fx.count("mail_attachment", "id_mail = 2"), 2);  // the stored one and the new one
    ASSERT_EQ(logger.docIDs, (std::vector<int>{1, 2}));
    EXPECT_EQ(Cell(*fx.check, "dokument", "id", 2, "dateiname"), "Rechnung März.pdf");
    const std::string relative = Cell(*fx.check, "dokument", "id", 2, "pfadname");
    // "Posteingang\" is 12 characters, then one subfolder character and a backslash, then a
    // 32-character stored name: 12 + 1 + 1 + 32 = 46.
    ASSERT_EQ(relative.size(), std::string("Posteingang\\X\\").size() + 32) << relative;
    // The subfolder character at index 12 must equal the first character of the stored name at
    // index 14.
    EXPECT_TRUE(relative.starts_with("Posteingang\\" + relative.substr(14, 1) + "\\")) << relative;
    // The backslashes of pfadname become folder levels below the configured correspondence folder.
    const fs::path stored = folder / "Posteingang" / relative.substr(12, 1) / relative.substr(14);
    EXPECT_EQ(test::readFile(stored), "%PDF-1.4 ...");
}

// No KORRESPONDENZ setting is written here, so the attachment is not stored and not linked, yet
// the mail still gets its correspondence row.
TEST_F(MailLogger, WithoutAFolderNothingIsStoredButTheMailIsLogged) {
    TOVMailLogger logger(*conn);
    fill(logger);
    logger.attachments = {file("a.txt", "x")};
    EXPECT_TRUE(logger.save());
    EXPECT_EQ(fx.count("dokument"), 0);
    EXPECT_EQ(fx.count("mail_attachment"), 0);
    EXPECT_EQ(fx.count("korrespondenz", "id_mail = 2"), 1);
}

TEST_F(MailLogger, AMailRowThatFailsLogsNothing) {
    TOVMailLogger logger(*conn);
    fill(logger);
    // The link to a missing document fails inside the save, and the mail and correspondence rows
    // written before it are taken back with it.
    logger.docIDs = {4242};  // no such document: the link fails, so does the mail row
    EXPECT_FALSE(logger.save());
    EXPECT_EQ(logger.mailID(), 0);
    EXPECT_EQ(fx.count("mail", "id > 1"), 0);
    EXPECT_EQ(fx.count("korrespondenz", "id > 1"), 0);
}

struct CategoryCase {
    std::string name;
    int id;
    std::string expected;
};

// Reuses the MailLogger fixture, with one CategoryCase per instance.
class CategoryText : public MailLogger, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(CategoryText, NamesTheCategory) {
    TOVMailLogger logger(*conn);
    EXPECT_EQ(logger.correspondenceCategoryAsText(GetParam().id), GetParam().expected);
}

// Only 2 has a name here; 0, negatives and an id with no category all give an empty string.
INSTANTIATE_TEST_SUITE_P(Cases, CategoryText,
                         ::testing::Values(CategoryCase{"Zero", 0, ""},
                                           CategoryCase{"Negative", -1, ""},
                                           CategoryCase{"Outgoing", 2, "Postausgang"},
                                           CategoryCase{"Unknown", 99, ""}),
                         test::CaseName());

// Every type must end up as one folder directly below the saver's folder: separators become
// underscores ("a/b\c" becomes "a_b_c", "../../etc" becomes ".._.._etc").
TEST_F(MailLogger, DocSaverKeepsEveryFileInsideItsFolder) {
    const fs::path folder = fx.dir.path() / "docs";
    TOVDocSaver saver(*conn, folder);
    const fs::path source = file("x.sql", "select 1");
    for (const std::string docType : {"../../etc", "..", "a/b\\c", ""}) {
        ASSERT_TRUE(saver.saveDoc(source, docType)) << docType;
        const std::string relative = Cell(*fx.check, "dokument", "id", saver.docID(), "pfadname");
        // one folder for the type, one for the first character, then the file
        EXPECT_EQ(std::count(relative.begin(), relative.end(), '\\'), 2) << relative;
        EXPECT_EQ(relative.find('/'), std::string::npos) << relative;
    }
    // The trailing "/" stops a sibling such as "docs2" from passing the prefix test.
    const std::string root = fs::canonical(folder).string() + "/";
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        EXPECT_TRUE(fs::canonical(e.path()).string().starts_with(root)) << e.path();
        files += e.is_regular_file() ? 1 : 0;
    }
    // Four saves must leave four files, so no save overwrote another.
    EXPECT_EQ(files, 4);
    EXPECT_FALSE(fs::exists(fx.dir.path() / "etc"));
    EXPECT_TRUE(fs::exists(folder / "Common"));
    EXPECT_TRUE(fs::exists(folder / "a_b_c"));
    EXPECT_TRUE(fs::exists(folder / ".._.._etc"));
}

// Four refusals: no folder, a missing source, copyFile from a missing source, and copyFile onto an
// existing file, which must leave the target's content untouched.
TEST_F(MailLogger, DocSaverRefusals) {
    TOVDocSaver without(*conn, {});
    EXPECT_FALSE(without.saveDoc(file("a.txt", "x"), "Common"));
    TOVDocSaver saver(*conn, fx.dir.path() / "docs");
    EXPECT_FALSE(saver.saveDoc(fx.dir.path() / "fehlt.txt", "Common"));
    EXPECT_EQ(saver.docID(), 0);
    EXPECT_EQ(fx.count("dokument"), 0);
    EXPECT_FALSE(TOVDocSaver::copyFile(fx.dir.path() / "fehlt.txt", fx.dir.path() / "b.txt"));
    const fs::path a = file("a2.txt", "neu");
    const fs::path b = file("b2.txt", "alt");
    EXPECT_FALSE(TOVDocSaver::copyFile(a, b));
    EXPECT_EQ(test::readFile(b), "alt");
}

}  // namespace
}  // namespace ov::mail
