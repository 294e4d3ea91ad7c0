#pragma once

// "maintenance.sql": a script that support staff put into the data folder; the agent runs it
// before every check cycle until someone removes the file.

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/messages.h"

namespace ov {

class Tdm_data;

struct MaintenanceResult {
    bool ran = false;            // a non-empty file was found and handed to the database
    std::size_t statements = 0;  // statements executed (and committed) before any error
    std::string error;           // the database's message when a statement failed
    std::string refused;         // why a file that is there was not run (see MaintenanceSql)
    std::string skipped;         // nothing to run: "no maintenance.sql", or it is empty
};

inline constexpr const char* kMaintenanceFileName = "maintenance.sql";

// Runs maintenance.sql of the data folder, when present and not empty, on a default connection
// of its own. The statements run in file order and each is committed when it succeeds; the
// first failing statement stops the script, and the ones before it stay committed. That
// failure is shown as a self-closing error message and returned, not thrown. A connection
// that cannot be opened is not handled here: its error reaches the caller.
//
// The script runs with the agent's database credentials, so only its owner may be able to
// plant it: a file that is a symbolic link, that group or others may write, that belongs to
// a user other than the agent's or root, or that lies in a folder of which any of this is
// true, is not run. Its name and the reason go to the error log, and `refused` says why.
MaintenanceResult MaintenanceSql(Tdm_data& dm);

// The whole file as UTF-8 text without a leading byte-order mark; empty for an empty file.
// A file that cannot be read is reported through `sink` (a self-closing error message: no
// one may have to close a box on an unattended agent) and gives an empty text.
std::string fileToString(const std::filesystem::path& fileName, MessageSink& sink);

}  // namespace ov
