#pragma once

// The school's key figures for the central collection server: once a month an SQL script of
// upserts into the collection's table KENNZAHLWERTE, computed by the school database
// (sel_keyfigures for one month, SP_GEN_LKZ for the LKZ set) and uploaded by FTP.
//
// The monthly export catches up one month per cycle until the month just past is out; the
// LKZ export runs on the first day of a month. The date of an export is stored (ADVANCED_DB
// "KeyFiguresLastExport" / "KeyFiguresLastExportLKZ") only after its upload succeeded, so a
// failed month is tried again on the next cycle.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/db/types.h"
#include "core/task_report.h"
#include "statistics/key_figure_settings.h"

namespace ov {

class Tdm_data;

// The LKZ figure that the collection takes only in the month after the one it counts.
inline constexpr std::int64_t kKeyFigureOfMonthJustPast = 2926965;

// The folder of the collection server that receives the scripts.
inline constexpr const char* kKeyFigureFolder = "/keyfigures";

struct KeyFigureExportResult {
    bool due = false;              // a month was due and the export was tried
    std::optional<db::Date> date;  // the month (LKZ: day) exported
    std::int64_t lines = 0;        // statements in the script
    std::string remoteName;
    bool sent = false;           // uploaded and its date stored
    bool countersReset = false;  // the SMS counters were set to 0
    std::string error;           // what the warning said after its lead text; empty on success
};

struct KeyFiguresResult {
    bool connected = false;  // false: the main connection could not be opened
    KeyFigureExportResult monthly;
    bool lkzChecked = false;  // the database is new enough for the LKZ figures
    KeyFigureExportResult lkz;

    bool failed() const { return !connected || !monthly.error.empty() || !lkz.error.empty(); }
};

class TKeyFigures {
public:
    explicit TKeyFigures(Tdm_data& dm) : dm_(dm) {}

    // The month to export (monthly: a date within it; LKZ: the day), or nullopt when nothing
    // is due. Throws "TKeyFigures.DetermineDate: Date conversion failed" for a stored date
    // that does not read.
    std::optional<db::Date> DetermineDate(bool ALkz);

    // Uploads the local script of the kind into kKeyFigureFolder as `remoteName`, replacing a
    // file of that name. Throws "TKeyFigures.Send: ..." naming what failed.
    void Send(const KeyFigureSettings& settings, const std::string& remoteName, bool ALkz);

private:
    db::Date parseStoredDate(const std::string& text) const;

    Tdm_data& dm_;
};

// "keyfigures.sql" or "lkz_keyfigures.sql" in the data folder.
std::filesystem::path KeyFigureFile(const Tdm_data& dm, bool ALkz);

// A project number as the collection knows it: digits only (at most 18), so it can stand
// unquoted in the script and in the remote file name.
bool IsKeyFigureProjectNumber(const std::string& text);

// Writes the local script for `date` on the main connection (which must be open), one line
// per row with a value, ended by CR LF; returns the number of lines.
std::int64_t WriteKeyFigureFile(Tdm_data& dm, const std::string& projectNr, bool ALkz,
                                const db::Date& date);

// One export (monthly or LKZ) on the open main connection; errors are shown as the warning
// "Fehler bei Export von Kennzahlen: " and returned, never thrown (except a requested stop).
KeyFigureExportResult ExportKeyFigures(Tdm_data& dm, bool ALkz);

// The cycle's task: connects the main connection with role "ski", runs the monthly export
// and, on databases newer than version 202040, the LKZ export, and disconnects.
KeyFiguresResult CheckKeyFigures(Tdm_data& dm);

// What the cycle's summary and the menu show of it: the files uploaded and their lines; failed
// with the first warning's text.
TaskReport KeyFiguresReport(const KeyFiguresResult& result);

}  // namespace ov
