// Database paths with characters beyond ASCII. This test binary never sets a locale, so it
// runs as a service does under LANG=C: the client library's "system" character set is ASCII.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/db/connection.h"
#include "core/db/database.h"
#include "support/school_db.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

// A folder of its own below the target's database folder, removed with the object; a server
// may open files only there.
struct SchoolFolder {
    fs::path path;
    explicit SchoolFolder(const std::string& name) {
        const test::TempDir unique;  // only for its unique name
        path = test::DbTarget::current().folder / unique.path().filename() / name;
        fs::create_directories(path);
    }
    ~SchoolFolder() {
        std::error_code ec;
        fs::remove_all(path.parent_path(), ec);
    }
    SchoolFolder(const SchoolFolder&) = delete;
    SchoolFolder& operator=(const SchoolFolder&) = delete;
};

db::ConnectParams ParamsFor(const fs::path& file) {
    const test::DbTarget& t = test::DbTarget::current();
    return {t.serverPrefix + file.string(), t.user, t.password, ""};
}

TEST(DatabasePath, AnUmlautInFolderAndFileNameCreatesAndOpens) {
    const SchoolFolder folder("Skischule Österreich");
    const fs::path file = folder.path / "Schüler.fdb";
    db::Connection::createDatabase(ParamsFor(file));
    ASSERT_TRUE(fs::exists(file)) << "the file carries exactly the name it was given";

    db::Connection conn(ParamsFor(file));
    EXPECT_EQ(db::SelectValue<std::string>(conn, "SELECT TRIM(mon$database_name) FROM mon$database",
                                           std::string()),
              file.string());
    EXPECT_EQ(db::SelectValue<std::int64_t>(conn, "SELECT COUNT(*) FROM rdb$database", -1), 1);
}

}  // namespace
}  // namespace ov
