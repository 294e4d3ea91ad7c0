#include "core/sync/scheduled_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/datamod.h"
#include "core/db/sql_parse.h"
#include "core/sync/buffered_file.h"
#include "core/system_functions.h"
#include "core/text_functions.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExportSource = "TGlobal.RunScheduledExport.ExportDataSetToCSV";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

void appendTwoDigits(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

// dd.mm.yyyy whatever the locale: the file's readers expect exactly this form.
void appendDate(std::string& out, const db::Date& d) {
    appendTwoDigits(out, d.day);
    out += '.';
    appendTwoDigits(out, d.month);
    out += '.';
    appendTwoDigits(out, d.year / 100);
    appendTwoDigits(out, d.year % 100);
}

// The text form the school's application gives each type: numbers and times in the
// regional format, booleans as Delphi spells them.
void assignText(std::string& out, db::Value&& value, const FormatSettings& formats) {
    out.clear();
    std::visit(
        [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out = "NULL";
            } else if constexpr (std::is_same_v<T, std::string>) {
                const std::string_view trimmed = Trim(v);
                if (trimmed.size() == v.size()) {
                    out = std::move(v);
                } else {
                    out.assign(trimmed);
                }
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out = std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                out = FloatToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Currency>) {
                out = v.toString();
                std::replace(out.begin(), out.end(), '.', formats.decimalSeparator);
            } else if constexpr (std::is_same_v<T, db::Date>) {
                appendDate(out, v);
            } else if constexpr (std::is_same_v<T, db::Time>) {
                out = TimeToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Timestamp>) {
                out = DateTimeToStr(v, formats);
            } else if constexpr (std::is_same_v<T, bool>) {
                out = v ? "True" : "False";
            } else {
                static_assert(!sizeof(T), "a value type without its text form");
            }
        },
        value);
}

void appendCSVLine(std::string& out, const std::vector<std::string>& values) {
    for (const auto& v : values) {
        if (v.find('"') == std::string::npos) {
            out += '"';
            out += v;
            out += '"';
        } else {
            out += v;
        }
        out += ';';
    }
    if (!values.empty()) {
        out.pop_back();
    }
}

bool isTargetColumn(const std::string& name) {
    const std::string upper = db::upperAscii(name);
    return upper == "EXPORT_PATH" || upper == "FILENAME";
}

}  // namespace

std::string JoinCSVLine(const std::vector<std::string>& values) {
    std::string out;
    appendCSVLine(out, values);
    return out;
}

std::string GetFilename(std::string_view path, std::string_view name, const Clock& clock) {
    const LocalDateTime now = clock.now();
    // The original program stamped its local time with the UTC designator; files already
    // collected by the school's tools carry that form, so it is kept.
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", now.date.year,
                  now.date.month, now.date.day, now.time.hour, now.time.minute, now.time.second,
                  now.time.fraction / 10);
    std::string stamp(iso);
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    std::replace(stamp.begin(), stamp.end(), '.', '-');
    std::string out(Trim(path));
    out += Trim(name);
    out += '-';
    out += stamp;
    out += ".csv";
    return out;
}

bool ExportDataSetToCSV(db::Query& query, const fs::path& fileName, TGlobal& log,
                        const FormatSettings& formats) {
    const fs::path folder = fileName.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        CreateOwnerOnlyFolders(folder, ec);
        if (ec) {
            log.LogCoreSync("ERR", kExportSource,
                            "cannot create folder '" + folder.string() + "': " + ec.message());
            return false;
        }
    }

    // Deliberately unlike the original program, which left a partly written file under the
    // final name after an error: a consumer would take it for a complete export and lose the
    // missing rows. The rows go to "<name>.part", which is renamed only when complete and
    // removed otherwise.
    fs::path partName = fileName;
    partName += ".part";
    const bool wasOpen = query.active();
    try {
        {
            BufferedFile file(partName, partName.string());
            std::string& out = file.buffer();
            out += kBom;
            if (!wasOpen) {
                query.open();
            }
            const unsigned count = query.fieldCount();
            std::vector<std::string> header;
            for (unsigned i = 2; i < count; ++i) {
                header.push_back(query.field(i).name());
            }
            appendCSVLine(out, header);
            out += kLineEnd;

            std::vector<unsigned> columns;
            for (unsigned i = 0; i < count; ++i) {
                if (!isTargetColumn(query.field(i).name())) {
                    columns.push_back(i);
                }
            }
            // One list for all rows: a row allocates nothing beyond its values' own text.
            std::vector<std::string> values(columns.size());
            for (; !query.eof(); query.next()) {
                for (std::size_t k = 0; k < columns.size(); ++k) {
                    assignText(values[k], query.field(columns[k]).value(), formats);
                }
                appendCSVLine(out, values);
                out += kLineEnd;
                file.flushIfFull();
            }
            file.finish();
        }
        fs::rename(partName, fileName);
    } catch (const std::exception& e) {
        std::error_code ignored;
        fs::remove(partName, ignored);
        if (!wasOpen) {
            query.close();
        }
        log.LogCoreSync("ERR", kExportSource, e.what());
        return false;
    }
    if (!wasOpen) {
        query.close();
    }
    return true;
}

bool RunScheduledExport(Tdm_data& dm) {
    auto connection = dm.CreateDefaultConnection();
    // The view is the school's own SQL: reading is all it may do. One snapshot, so that a
    // long export does not mix rows from before and after another program's commit.
    db::TxOptions options;
    options.isolation = db::Isolation::Snapshot;
    options.readOnly = true;
    db::Query query(*connection, options);
    query.setSql("SELECT * FROM VW_SCHEDULED_CSV_EXPORT");
    query.prepare();
    query.open();
    if (query.eof()) {
        query.close();
        return false;
    }
    const std::string path = query.field("EXPORT_PATH").asString();
    const std::string name = query.field("FILENAME").asString();
    dm.global.LogCoreSync("INFO", "TGlobal.RunScheduledExport",
                          "EXPORT_PATH: " + path + ", FILENAME: " + name);
    const std::string fileName = GetFilename(path, name, dm.clock());
    dm.global.LogCoreSync("INFO", "TGlobal.RunScheduledExport.GetFilename", "CSV: " + fileName);
    const bool exported = ExportDataSetToCSV(query, fileName, dm.global, dm.formatSettings);
    query.close();
    query.transaction().commit();
    return exported;
}

}  // namespace ov
