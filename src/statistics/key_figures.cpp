/*
 * Builds the monthly and the LKZ key figures as SQL scripts and uploads them by FTP.
 * CheckKeyFigures connects to the main database, runs the monthly export, and runs the LKZ export
 * only when the database version is above kLkzMinimumVersion. Each ExportKeyFigures checks the
 * project number, asks DetermineDate which month is due, writes the file, uploads it with Send,
 * and only then stores the date. A failed upload therefore leaves the same month due for the next
 * run. KeyFiguresReport condenses both results into one TaskReport.
 */
#include "statistics/key_figures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/datamod.h"
#include "core/date_functions.h"
#include "core/db/database.h"
#include "core/settings.h"
#include "core/sync/buffered_file.h"
#include "core/text_functions.h"
#include "statistics/ftp_upload.h"

namespace ov {

namespace {

constexpr const char* kLeadText = "Fehler bei Export von Kennzahlen: \r\n";
// The database version must be strictly greater than this for the LKZ export to run.
constexpr int kLkzMinimumVersion = 202040;

const char* lastExportIdent(bool lkz) {
    return lkz ? "KeyFiguresLastExportLKZ" : "KeyFiguresLastExport";
}

// Year and month as one number, for "before" and "after" between months.
int monthIndex(const db::Date& d) {
    // Consecutive months differ by 1 across a year's end: January of Y gives Y*12 and December of
    // Y-1 gives Y*12-1.
    return d.year * 12 + (d.month - 1);
}

std::string yearMonth(const db::Date& d) {
    char text[16];
    // Four-digit year followed by a two-digit month, so March of any year ends in "03".
    std::snprintf(text, sizeof text, "%04d%02d", d.year % 10000, d.month);
    return text;
}

// Upserts the date under ADVANCED_DB in German form, which parseStoredDate reads back, and commits
// at once. A later failure therefore cannot take it back.
void storeExportDate(Tdm_data& dm, bool lkz, const db::Date& date) {
    db::Query q(dm.ib_db);
    q.setSql(
        "UPDATE OR INSERT INTO app_settings (section, ident, val, id_app_scope) "
        "VALUES ('ADVANCED_DB', :ident, :val, 1) MATCHING (section, ident)");
    q.set("ident", lastExportIdent(lkz));
    q.set("val", FormatGermanDate(false, date));
    q.execute();
    q.transaction().commit();
}

// The main connection is the task's from ConnectDB on; it is closed however the task ends.
class MainConnection {
public:
    explicit MainConnection(Tdm_data& dm) : dm_(dm) {}
    MainConnection(const MainConnection&) = delete;
    MainConnection& operator=(const MainConnection&) = delete;
    ~MainConnection() { dm_.DisconnectDB(); }

private:
    Tdm_data& dm_;
};

// Each counter steps back by what it held: that needs only the USAGE the agent's role has
// on the generators, where setting them needs ALTER, which only their owner holds. An SMS
// counted between the read and the step is kept for the new month.
void ResetSmsCounters(db::Connection& connection) {
    // GEN_ID(g, -GEN_ID(g, 0)) reads the value and adds its negative. A generator at 120 steps by
    // -120 to 0; if it reached 121 in between, it ends at 1.
    for (const char* generator : {"gen_num_sms", "gen_num_sms_send"}) {
        const std::string name(generator);
        db::SelectValue<std::int64_t>(
            connection, "SELECT GEN_ID(" + name + ", -GEN_ID(" + name + ", 0)) FROM rdb$database",
            0);
    }
}

}  // namespace

// Tries the locale's date order with '.' as separator first, then dd.mm.yyyy. Text that fits
// neither throws, and ExportKeyFigures reports that as the export's error.
db::Date TKeyFigures::parseStoredDate(const std::string& text) const {
    // The locale's order of day, month and year with "." between them, then the German form.
    FormatSettings fs = dm_.formatSettings;
    fs.dateSeparator = '.';
    if (const auto d = TryStrToDate(text, fs, dm_.clock())) {
        return *d;
    }
    fs.shortDateFormat = "dd.mm.yyyy";
    if (const auto d = TryStrToDate(text, fs, dm_.clock())) {
        return *d;
    }
    throw std::runtime_error("TKeyFigures.DetermineDate: Date conversion failed");
}

std::optional<db::Date> TKeyFigures::DetermineDate(bool ALkz) {
    const db::Date today = dm_.clock().today();
    const std::string stored = std::string(
        Trim(VarToStr(dm_.GetSettingFromSkischool("ADVANCED_DB", lastExportIdent(ALkz), ""))));

    // LKZ: with no stored date it exports today, whatever the day. Otherwise it exports only on
    // the 1st, the month after the stored one. For example, stored March and today 1 April give
    // April.
    if (ALkz) {
        if (stored.empty()) {
            return today;
        }
        if (today.day != 1) {
            return std::nullopt;
        }
        const db::Date candidate = IncMonth(parseStoredDate(stored), 1);
        if (IsSameMonth(candidate, today)) {
            return candidate;
        }
        // A first of the month the agent did not run on would otherwise stop the LKZ export
        // for good: the stored date could never again be the month before.
        if (monthIndex(candidate) < monthIndex(today)) {
            return today;
        }
        return std::nullopt;
    }

    // Monthly with no stored date: the first date from the resource query, or a month before today
    // when it returns no row or a null.
    if (stored.empty()) {
        const auto conn = dm_.CreateDefaultConnection();
        db::Query q(*conn);
        q.setSql(LoadTextResource("sql_determine_keyfigures_date"));
        q.set("today", today);
        q.open();
        const std::optional<db::Date> first = q.eof() ? std::nullopt : q.field(0).get<db::Date>();
        q.close();
        q.transaction().commit();
        return first.value_or(IncMonth(today, -1));
    }
    const db::Date candidate = IncMonth(parseStoredDate(stored), 1);
    // Nothing is due while the next month has not ended; a stored month in the future (a
    // clock that was wrong once) waits too instead of exporting months that have not begun.
    if (monthIndex(candidate) >= monthIndex(today)) {
        return std::nullopt;
    }
    return candidate;
}

void TKeyFigures::Send(const KeyFigureSettings& settings, const std::string& remoteName,
                       bool ALkz) {
    const std::filesystem::path local = KeyFigureFile(dm_, ALkz);
    // Read whole and in binary, so the text reaches FtpUpload byte for byte as written.
    std::ifstream in(local, std::ios::binary);
    if (!in) {
        throw std::runtime_error("TKeyFigures.Send: " + local.string() + " cannot be read");
    }
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    try {
        FtpUpload(settings, kKeyFigureFolder, remoteName, content);
    } catch (const FtpError& e) {
        // Host and connection failures get the "Connecting to ftp failed" prefix; all other kinds
        // keep only the method's name.
        if (e.kind() == FtpError::Kind::Connect || e.kind() == FtpError::Kind::Config) {
            throw std::runtime_error(std::string("TKeyFigures.Send: Connecting to ftp failed: ") +
                                     e.what());
        }
        throw std::runtime_error(std::string("TKeyFigures.Send: ") + e.what());
    }
}

std::filesystem::path KeyFigureFile(const Tdm_data& dm, bool ALkz) {
    return dm.dataFolder() / (ALkz ? "lkz_keyfigures.sql" : "keyfigures.sql");
}

bool IsKeyFigureProjectNumber(const std::string& text) {
    // At most 18 digits, so every accepted number fits in a 64-bit integer; an empty text is
    // refused.
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t WriteKeyFigureFile(Tdm_data& dm, const std::string& projectNr, bool ALkz,
                                const db::Date& date) {
    if (!IsKeyFigureProjectNumber(projectNr)) {
        throw std::invalid_argument("the project number must be digits only");
    }
    // True when the month after the date is today's month, i.e. the date lies in the month just
    // past.
    const bool followingMonth = IsSameMonth(IncMonth(date, 1), dm.clock().today());
    const std::filesystem::path file = KeyFigureFile(dm, ALkz);
    BufferedFile out(file, file.string());

    db::Transaction tx(dm.ib_db);
    // The LKZ procedure takes no date; the monthly one returns the figures for the given date.
    db::Query q(tx, ALkz ? "select * from SP_GEN_LKZ" : "select * from sel_keyfigures(:a_date)");
    if (!ALkz) {
        q.set("a_date", date);
    }
    std::int64_t lines = 0;
    for (q.open(); !q.eof(); q.next()) {
        const auto kennzahl = q.field("kennzahl").get<std::int64_t>();
        const auto datum = q.field("datum").get<db::Date>();
        const auto wert = q.field("wert").get<std::int64_t>();
        // Rows with a null key figure, date or value are skipped and not counted.
        if (!kennzahl || !datum || !wert) {
            continue;
        }
        // For LKZ, the row of that key figure is kept only when the date lies in the month just
        // past.
        if (ALkz && *kennzahl == kKeyFigureOfMonthJustPast && !followingMonth) {
            continue;
        }
        // One upsert per row, ending in CR LF. The project number goes in unquoted, which the
        // digits-only check above allows.
        out.buffer() +=
            "UPDATE OR INSERT INTO KENNZAHLWERTE (ID_KENNZAHL, DATUM, WERT, ID_PROJEKT) "
            "VALUES (" +
            std::to_string(*kennzahl) + ", " + FormatGermanDate(true, *datum) + ", " +
            std::to_string(*wert) + ", " + projectNr +
            ") MATCHING (ID_KENNZAHL, DATUM, ID_PROJEKT);\r\n";
        out.flushIfFull();
        ++lines;
    }
    // The read transaction is committed before the file is finished; the return value counts the
    // statements written.
    q.close();
    tx.commit();
    out.finish();
    return lines;
}

KeyFigureExportResult ExportKeyFigures(Tdm_data& dm, bool ALkz) {
    KeyFigureExportResult r;
    try {
        const std::string projectNr =
            std::string(Trim(VarToStr(dm.GetSettingFromSkischool("ANSCHRIFT", "ssProjectNr", ""))));
        // No project number means nothing is due: the result stays not due and no message is
        // shown.
        if (projectNr.empty()) {
            return r;
        }
        // It goes unquoted into the script the collection runs and into a remote file name.
        if (!IsKeyFigureProjectNumber(projectNr)) {
            throw std::runtime_error("the project number \"" + projectNr +
                                     "\" (ANSCHRIFT / ssProjectNr) is not a plain number; no "
                                     "key figures were exported");
        }
        TKeyFigures keyFigures(dm);
        const std::optional<db::Date> date = keyFigures.DetermineDate(ALkz);
        if (!date) {
            return r;
        }
        r.due = true;
        r.date = date;
        // Settings are read before the file is written, so a bad port, TLS mode or password fails
        // before any file or upload.
        const KeyFigureSettings settings = ReadKeyFigureSettings(dm);
        r.lines = WriteKeyFigureFile(dm, projectNr, ALkz, *date);
        r.remoteName = projectNr + (ALkz ? "_lkz_ovsports_1_" : "_") + yearMonth(*date) + ".sql";
        keyFigures.Send(settings, r.remoteName, ALkz);

        // Computed before storing, from the date just sent. The counters are reset only after the
        // monthly upload and the stored date have both succeeded.
        const bool reachedMonthJustPast = IsSameMonth(IncMonth(*date, 1), dm.clock().today());
        storeExportDate(dm, ALkz, *date);
        r.sent = true;
        if (!ALkz && reachedMonthJustPast) {
            ResetSmsCounters(dm.ib_db);
            r.countersReset = true;
        }
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        r.error = e.what();
        dm.TimeMessage(kLeadText + r.error, DlgType::Warning, Buttons::Ok, 5000, mrOk);
    }
    return r;
}

KeyFiguresResult CheckKeyFigures(Tdm_data& dm) {
    KeyFiguresResult r;
    // Without a connection nothing runs, and connected stays false for the report.
    if (!dm.ConnectDB("ski")) {
        dm.TimeMessage("Keine Verbindung zum Datenbank - Server möglich!", DlgType::Warning,
                       Buttons::Ok, 5000, mrOk);
        return r;
    }
    const MainConnection connection(dm);
    r.connected = true;
    r.monthly = ExportKeyFigures(dm, false);
    // A failed version read leaves 0, so the LKZ export is skipped and its error is recorded
    // instead.
    int version = 0;
    try {
        version = dm.GetDBVersion();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        r.lkz.error = e.what();
        dm.TimeMessage(kLeadText + r.lkz.error, DlgType::Warning, Buttons::Ok, 5000, mrOk);
    }
    if (version > kLkzMinimumVersion) {
        r.lkzChecked = true;
        r.lkz = ExportKeyFigures(dm, true);
    }
    return r;
}

TaskReport KeyFiguresReport(const KeyFiguresResult& result) {
    TaskReport report;
    report.state = TaskReport::State::Ran;
    if (!result.connected) {
        report.fail("no database connection");
        return report;
    }
    std::string sent;
    // Lists the remote names of the uploads that succeeded, in order, monthly first.
    for (const KeyFigureExportResult* e : {&result.monthly, &result.lkz}) {
        if (e->sent) {
            sent += (sent.empty() ? "" : ", ") + e->remoteName;
        }
    }
    if (result.monthly.sent) {
        report.counts["keyFigureLines"] = result.monthly.lines;
    }
    if (result.lkz.sent) {
        report.counts["lkzKeyFigureLines"] = result.lkz.lines;
    }
    report.outcome = sent.empty() ? "nothing due" : sent + " uploaded";
    if (!result.monthly.error.empty() || !result.lkz.error.empty()) {
        // Only one error is reported, the monthly one when both exports failed.
        report.fail(!result.monthly.error.empty() ? result.monthly.error : result.lkz.error);
    }
    return report;
}

}  // namespace ov
