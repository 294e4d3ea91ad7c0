/*
 * Keeps one DbTarget in a function static: useServer fills it from the environment, and on its
 * first call current() gives it an embedded temporary folder when none was set. The first SchoolDb
 * builds a template database from the scripts and every SchoolDb copies it, so useServer must run
 * before the first SchoolDb to take effect.
 */
#include "support/school_db.h"

#include <cstdlib>
#include <mutex>

#include "core/datamod.h"
#include "core/db/school_database.h"

namespace ov::test {
namespace fs = std::filesystem;

namespace {

DbTarget& target() {
    static DbTarget t;
    return t;
}

// The school database built from the scripts, once per binary; removed at exit.
struct Template {
    fs::path file;
    Template() {
        const DbTarget& t = DbTarget::current();
        file = t.folder / (UniqueName("template_") + ".fdb");
        db::CreateSchoolDatabase({t.serverPrefix + file.string(), t.user, t.password, ""}, true);
    }
    ~Template() {
        std::error_code ec;
        fs::remove(file, ec);
    }
};

}  // namespace

bool DbTarget::useServer() {
    const char* server = std::getenv("OV_TEST_FB_SERVER");
    // Unset or empty means embedded files, and the target is left as it was.
    if (server == nullptr || *server == '\0') {
        return false;
    }
    DbTarget& t = target();
    t.server = true;
    t.serverPrefix = std::string(server) + ":";
    if (const char* pw = std::getenv("OV_TEST_FB_PASSWORD")) {
        t.password = pw;
    }
    if (const char* user = std::getenv("OV_TEST_FB_USER")) {
        t.user = user;
    }
    if (const char* dir = std::getenv("OV_TEST_FB_DBDIR")) {
        t.folder = dir;
    }
    return true;
}

const DbTarget& DbTarget::current() {
    static std::once_flag once;
    std::call_once(once, [] {
        DbTarget& t = target();
        // This happens only without OV_TEST_FB_DBDIR; the static TempDir lasts until exit and
        // removes the folder then.
        if (t.folder.empty()) {
            static TempDir embeddedFolder;
            t.folder = embeddedFolder.path();
        }
    });
    return target();
}

SchoolDb::SchoolDb() {
    static const Template tmpl;
    const DbTarget& t = DbTarget::current();
    file_ = t.folder / (UniqueName("school_") + ".fdb");
    // copy_file throws if the target already exists; UniqueName gives each copy a new name.
    fs::copy_file(tmpl.file, file_);
    database_ = t.serverPrefix + file_.string();
}

SchoolDb::~SchoolDb() {
    std::error_code ec;
    fs::remove(file_, ec);
}

void SchoolDb::configure(Tdm_data& dm) const {
    const auto p = params();
    dm.dbFile = p.database;
    dm.connectUsr = p.user;
    dm.connectPwd = p.password;
}

db::ConnectParams SchoolDb::params(const std::string& role) const {
    const DbTarget& t = DbTarget::current();
    return {database_, t.user, t.password, role};
}

}  // namespace ov::test
