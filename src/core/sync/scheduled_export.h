#pragma once

// The CSV export that the school's main application requests through the setting
// EXPORT/manualCSVExport. What is exported, and where to, is defined by the view
// VW_SCHEDULED_CSV_EXPORT in the school database: its columns EXPORT_PATH and FILENAME name
// the target, every other column is data.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/db/query.h"
#include "core/locale.h"
#include "core/log.h"

namespace ov {

class Tdm_data;

// Exports the view into a new file named by its first row. False when the view has no row
// or the file could not be written (then an "ERR" line is in the core-sync log). Errors of
// the connection and of the view itself (no such view, no EXPORT_PATH or FILENAME column)
// reach the caller.
bool RunScheduledExport(Tdm_data& dm);

// `path` and `name` trimmed and glued as they stand, then "-", the local time as ISO 8601 with
// milliseconds and "Z" (":" and "." made "-") and ".csv". No separator is added: a path
// without a trailing "/" puts the file beside the last folder, with that folder's name in
// front of the file name.
std::string GetFilename(std::string_view path, std::string_view name, const Clock& clock);

// Writes every row of `query` (opened when it is not; an open query is read on from the row
// it stands on) into `fileName`: UTF-8 with byte-order mark, CR LF line ends, a header of
// the column names but the first two, and one line per row without the EXPORT_PATH and
// FILENAME columns. NULL is written as NULL, a DATE as dd.mm.yyyy, any other value in its
// text form under `formats`, trimmed. Rows are streamed, so memory does not grow with the
// row count. A query that was closed is closed again afterwards.
//
// The folder is created when missing. On any failure the reason goes to the core-sync log as
// "ERR" and the result is false; no file of that name is then left behind.
bool ExportDataSetToCSV(db::Query& query, const std::filesystem::path& fileName, TGlobal& log,
                        const FormatSettings& formats = {});

// Values separated by ";": each in double quotes unless it holds a double quote itself, in
// which case it stands as it is. An empty list gives an empty line.
std::string JoinCSVLine(const std::vector<std::string>& values);

}  // namespace ov
