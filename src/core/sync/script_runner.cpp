/*
 * Runs a script file line by line, each non-blank line as one SQL statement in a transaction of
 * its own through one reused query, and counts commits and rollbacks in executed_ and failed_,
 * which every call resets. A file that cannot be opened or read throws std::system_error; a
 * failing statement only counts.
 */
#include "core/sync/script_runner.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "core/text_functions.h"

namespace ov {

TSync::TSync(std::filesystem::path fileName, db::Connection& data)
    : fileName_(std::move(fileName)), transaction_(data), sqlQuery_(transaction_) {}

void TSync::ExecuteScript() {
    executed_ = 0;
    failed_ = 0;
    std::ifstream in(fileName_, std::ios::binary);
    if (!in) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open '" + fileName_.string() + "'");
    }
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.starts_with("\xEF\xBB\xBF")) {
            line.erase(0, 3);  // a byte-order mark would spoil the first statement
        }
        first = false;
        // Drops the CR of a CR LF line end so that it does not become part of the statement.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (Trim(line).empty()) {
            continue;
        }
        try {
            // A transaction still open from an earlier call is committed first, so that start
            // always begins a fresh one.
            if (transaction_.active()) {
                transaction_.commit();
            }
            transaction_.start();
            sqlQuery_.setSql(line);
            sqlQuery_.execute();
            transaction_.commit();
            ++executed_;
        } catch (const db::Error&) {
            transaction_.rollback();
            ++failed_;
        }
    }
    // Only a read error sets bad; reaching the end of the file ends the loop without it.
    if (in.bad()) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot read '" + fileName_.string() + "'");
    }
}

}  // namespace ov
