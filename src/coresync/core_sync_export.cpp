// The export of the core synchronisation: one table's new and changed rows as a CSV file in the
// CSV folder, and their marks. A file is written under .partial/ and moved into the folder
// only when whole; its marks are committed only once it is there, so that a file never goes
// out without its marks and no marked row is missing from a file.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/sync/buffered_file.h"
#include "core/system_functions.h"
#include "coresync/core_sync_internal.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLineEnd = "\r\n";
// Hidden last columns of the export query: the key for the mark, and the version of the row
// that was read, so that a row changed after the read is not marked as exported.
constexpr const char* kKeyColumn = "OVCORE$KEY";
constexpr const char* kVersionColumn = "OVCORE$VERSION";
// Rows between two looks at a stop request.
constexpr std::int64_t kStopCheckRows = 4096;

// The text the school's application shows for a value; NULL is empty.
void appendText(std::string& out, db::Value&& value, const FormatSettings& formats) {
    std::visit(
        [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += v;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                out += FloatToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Currency>) {
                std::string s = v.toString();
                std::replace(s.begin(), s.end(), '.', formats.decimalSeparator);
                out += s;
            } else if constexpr (std::is_same_v<T, db::Date>) {
                out += DateToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Time>) {
                out += TimeToStr(v, formats);
            } else if constexpr (std::is_same_v<T, db::Timestamp>) {
                out += DateTimeToStr(v, formats);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "True" : "False";
            } else {
                static_assert(!sizeof(T), "a value type without its text form");
            }
        },
        value);
}

void appendQuoted(std::string& out, std::string_view value) {
    out += '"';
    for (const char c : value) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

// The new and changed rows of `table` (those without a mark), at most `batchSize`, with the
// service's conversion rules and the two hidden columns last.
std::string ExportSql(const TOVCoreSyncTable& table, int batchSize) {
    const std::string& t = table.FTable;
    const std::string& k = table.FKey;
    const std::string a = TableAlias(t);
    std::string sql = "SELECT FIRST " + std::to_string(std::max(batchSize, 0)) + " " + a + ".*\n";
    for (const auto& rule : table.FConversionRules) {
        sql += ", " + rule.SQL + "\n";
    }
    sql += ", " + a + "." + k + " AS " + kKeyColumn + ", " + a + ".RDB$RECORD_VERSION AS " +
           kVersionColumn + "\n";
    sql += "FROM " + t + " " + a + "\n";
    sql += "LEFT JOIN OVCORE_TRACKING wt ON (wt.TABLE_NAME = '" + t + "' AND wt.ID = " + a + "." +
           k + ")\n";
    sql += "WHERE wt.ID IS NULL\n";
    sql += "ORDER BY " + a + "." + k;
    return sql;
}

// The column names of the first `columns` columns, quoted only where they need it.
void AppendHeader(std::string& out, db::Query& query, unsigned columns) {
    for (unsigned i = 0; i < columns; ++i) {
        const std::string& name = query.field(i).name();
        if (i > 0) {
            out += ',';
        }
        if (name.find_first_of(",\"") != std::string::npos) {
            appendQuoted(out, name);
        } else {
            out += name;
        }
    }
    out += kLineEnd;
}

// The first `columns` values of the current row, every one quoted; `value` is scratch space
// kept by the caller so that a row costs no allocation.
void AppendRow(std::string& out, db::Query& query, unsigned columns, const FormatSettings& formats,
               std::string& value) {
    for (unsigned i = 0; i < columns; ++i) {
        if (i > 0) {
            out += ',';
        }
        value.clear();
        appendText(value, query.field(i).value(), formats);
        appendQuoted(out, value);
    }
    out += kLineEnd;
}

std::int64_t KeyValue(db::Value v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    throw std::runtime_error("the key column does not hold integers");
}

// Key and version of every row written, in a file beside the CSV and read back once the CSV
// is complete: reading the table and writing the marks in turn would make the engine's page
// cache serve two working sets at once. The file goes with the object.
class KeySpool {
public:
    explicit KeySpool(fs::path name)
        : name_(std::move(name)), stream_(CreateOwnerOnlyStream(name_)) {
        if (!stream_) {
            throw std::system_error(errno, std::generic_category(), "cannot create the key spool");
        }
    }
    ~KeySpool() {
        std::error_code ignored;  // a spool left behind is deleted with .partial/ next run
        fs::remove(name_, ignored);
    }
    KeySpool(const KeySpool&) = delete;
    KeySpool& operator=(const KeySpool&) = delete;

    void add(std::int64_t key, std::int64_t version) {
        const std::int64_t pair[2] = {key, version};
        if (std::fwrite(pair, sizeof pair, 1, stream_.get()) != 1) {
            throw std::system_error(errno, std::generic_category(), "cannot write the key spool");
        }
    }
    // From the first pair again.
    void rewind() {
        if (std::fflush(stream_.get()) != 0 || std::fseek(stream_.get(), 0, SEEK_SET) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read the key spool");
        }
    }
    std::pair<std::int64_t, std::int64_t> next() {
        std::int64_t pair[2];
        if (std::fread(pair, sizeof pair, 1, stream_.get()) != 1) {
            throw std::runtime_error("the key spool is short");
        }
        return {pair[0], pair[1]};
    }

private:
    fs::path name_;
    FileStream stream_;
};

// A file that is deleted again unless it is kept: the half of an export whose other half
// failed.
class FileUnlessKept {
public:
    explicit FileUnlessKept(fs::path path) : path_(std::move(path)) {}
    ~FileUnlessKept() {
        if (!path_.empty()) {
            std::error_code ignored;  // nothing to be done about it here
            fs::remove(path_, ignored);
        }
    }
    FileUnlessKept(const FileUnlessKept&) = delete;
    FileUnlessKept& operator=(const FileUnlessKept&) = delete;

    const fs::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

}  // namespace

std::string GetFileTimestamp(const Clock& clock) {
    const LocalDateTime now = clock.now();
    // Local time with the UTC designator, as the service has always received it.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d-%03dZ", now.date.year,
                  now.date.month, now.date.day, now.time.hour, now.time.minute, now.time.second,
                  now.time.fraction / 10);
    return text;
}

std::string QuoteCSVValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    appendQuoted(out, value);
    return out;
}

fs::path TOVCoreSyncSingle::FinalName(const std::string& table) const {
    const std::string stem = table + "_" + GetFileTimestamp(*setup_.clock);
    fs::path name = FCSVFolder / (stem + ".csv");
    // A file of the same name that is still waiting for its upload holds rows that are
    // already marked: it must never be overwritten.
    for (int i = 1; fs::exists(name); ++i) {
        name = FCSVFolder / (stem + "-" + std::to_string(i) + ".csv");
    }
    return name;
}

std::int64_t TOVCoreSyncSingle::CreateCSV(const TOVCoreSyncTable& table) {
    if (!FDBConnection) {
        Log("ERR", "CreateCSV", "no database connection");
        return 0;
    }
    std::optional<ExportedBatch> batch;
    try {
        batch = ExportTable(table);
    } catch (const std::exception& e) {
        if (!Stopped()) {
            Log("ERR", "CreateCSV", e.what());
        }
        return 0;
    }
    if (!batch) {
        return 0;
    }
    if (probe_ != nullptr) {
        probe_->AfterMarks(table.FTable);
    }
    if (!SettleChecks()) {
        return batch->rows;
    }
    // Every transaction that started before the marks were committed has a lower number
    // than this one; every later one sees the marks, and its trigger deletes them as usual.
    try {
        db::Transaction settle(*FDBConnection);
        settle.start();
        RecordSettleTransaction(settle, table.FTable, batch->stamp);
        settle.commit();
    } catch (const std::exception& e) {
        Log("ERR", "CreateCSV", e.what());
    }
    return batch->rows;
}

std::optional<TOVCoreSyncSingle::ExportedBatch> TOVCoreSyncSingle::ExportTable(
    const TOVCoreSyncTable& table) {
    // The conversion rules are the service's SQL: a read-only transaction lets them read and
    // nothing else. One snapshot for the whole file.
    db::TxOptions readOnly;
    readOnly.isolation = db::Isolation::Snapshot;
    readOnly.readOnly = true;
    db::Transaction readTx(*FDBConnection, readOnly);
    // The marks are the keys and versions of exactly the rows written (spooled while
    // writing), committed only once the file is in place, each only if its row is still the
    // version that was written (a row changed meanwhile stays unmarked and goes out again
    // with the next run), together with their batch in OVCORE_SETTLE. Both transactions roll
    // back on their way out unless committed.
    db::Transaction markTx(*FDBConnection);
    db::Query query(readTx, ExportSql(table, FBatchSize));
    query.open();
    if (query.eof()) {
        query.close();
        readTx.commit();
        return std::nullopt;
    }
    ExportedBatch batch;
    batch.stamp = MarkStamp(*FDBConnection);
    MarkWriter marks(markTx, table.FTable, batch.stamp, FRowVersions);
    const fs::path final = FinalName(table.FTable);
    FileUnlessKept part(FCSVFolder / kPartialFolder / final.filename());
    batch.rows = WriteCSV(query, part.path(), marks);
    query.close();
    readTx.commit();
    if (Stopped()) {
        throw std::runtime_error("stopped");
    }
    if (probe_ != nullptr) {
        probe_->BeforeMarks(table.FTable);
    }
    // A row changed or deleted since it was read keeps no mark, so that it goes out again.
    // The marks are not committed yet: no trigger can see them, and none can conflict with
    // this delete.
    if (FRowVersions) {
        UnmarkChangedRows(markTx, table, batch.stamp);
    }
    // The check above cannot see a change that is not committed yet, and a transaction
    // that changes a row before these marks are committed (or that took its snapshot
    // before) finds no mark for its trigger to delete. The batch is checked again once
    // all of them have ended (SettleBatch); until a settle transaction is recorded,
    // a later run records its own.
    if (SettleChecks()) {
        AddSettleBatch(markTx, table, batch.stamp);
    }
    fs::rename(part.path(), final);
    part.keep();
    // Unmarked rows go out again next run; the file must not go out twice with them.
    FileUnlessKept placed(final);
    markTx.commit();
    placed.keep();
    return batch;
}

std::int64_t TOVCoreSyncSingle::WriteCSV(db::Query& query, const fs::path& partFile,
                                         MarkWriter& marks) {
    std::error_code ec;
    CreateOwnerOnlyFolders(partFile.parent_path(), ec);
    if (ec) {
        throw std::system_error(ec, "cannot create the CSV folder");
    }
    BufferedFile file(partFile, partFile.filename().string());
    std::string& out = file.buffer();
    const unsigned dataColumns = query.fieldCount() - 2;
    AppendHeader(out, query, dataColumns);
    fs::path spoolName = partFile;
    spoolName += ".keys";
    KeySpool spool(spoolName);
    std::string value;
    std::int64_t rows = 0;
    for (; !query.eof(); query.next()) {
        AppendRow(out, query, dataColumns, setup_.formats, value);
        spool.add(KeyValue(query.field(dataColumns).value()),
                  KeyValue(query.field(dataColumns + 1).value()));
        file.flushIfFull();
        if (++rows % kStopCheckRows == 0 && Stopped()) {
            throw std::runtime_error("stopped");
        }
    }
    file.finish();
    spool.rewind();
    for (std::int64_t i = 0; i < rows; ++i) {
        const auto [key, version] = spool.next();
        marks.add(key, version);
        if (i % kStopCheckRows == 0 && Stopped()) {
            throw std::runtime_error("stopped");
        }
    }
    marks.finish();
    return rows;
}

}  // namespace ov
