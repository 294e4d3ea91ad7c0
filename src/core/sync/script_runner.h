#pragma once

// Runs a file of SQL statements, one per line, as they arrive in script mails.

#include <cstddef>
#include <filesystem>

#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/db/transaction.h"

namespace ov {

class TSync {
public:
    // `data` must be open while ExecuteScript runs (the mailbox import passes the main
    // connection).
    TSync(std::filesystem::path fileName, db::Connection& data);

    // Every line is one statement in a transaction of its own: committed when it succeeds,
    // rolled back and passed over silently when it fails. Blank lines are passed over
    // without asking the database (they could only fail). The file is read as UTF-8; an
    // error opening or reading it reaches the caller.
    void ExecuteScript();

    const std::filesystem::path& FileName() const { return fileName_; }
    // Of the last ExecuteScript: lines committed and lines rolled back. Nothing is logged
    // here, so the caller may report these.
    std::size_t executedLines() const { return executed_; }
    std::size_t failedLines() const { return failed_; }

private:
    std::filesystem::path fileName_;
    db::Transaction transaction_;
    db::Query sqlQuery_;
    std::size_t executed_ = 0;
    std::size_t failed_ = 0;
};

}  // namespace ov
