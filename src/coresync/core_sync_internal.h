#pragma once

// What the parts of a core synchronisation run share among themselves: the folder of files in
// progress and the marks store (OVCORE_TRACKING with its OVCORE_SETTLE batches), which the
// export writes into and the run settles. Not for use outside src/coresync.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/query.h"
#include "core/db/transaction.h"
#include "coresync/core_sync.h"

namespace ov {

// Files are completed here and moved into the CSV folder only when whole: the folder's top
// level holds nothing but complete files, which is what the upload step sends.
inline constexpr const char* kPartialFolder = ".partial";

// The alias of a tracked table in the SQL of the export and of the marks: its first character
// in lower case.
std::string TableAlias(const std::string& table);

// A line of the core-sync log from "<owner><step>" that never throws: a log that cannot be
// written must not end a run or its thread.
void LogCoreSyncQuietly(TGlobal* log, std::string_view kind, std::string_view owner,
                        std::string_view step, std::string_view text) noexcept;

// ---- the marks store ----

// Writes the marks of a file in blocks of kBlock rows per statement: one execute per row
// costs half as much again as the inserts themselves. Without `withVersions` (a tracking table
// without ROW_VERSION) only the keys are written.
class MarkWriter {
public:
    static constexpr std::size_t kBlock = 128;

    MarkWriter(db::Transaction& tx, const std::string& table, const db::Timestamp& stamp,
               bool withVersions);
    void add(db::Value id, db::Value version);
    // The rows of a last, incomplete block, one by one.
    void finish();

private:
    db::Query block_;
    db::Query single_;
    bool withVersions_;
    std::vector<std::string> idNames_, versionNames_;
    std::array<db::Value, kBlock> ids_, versions_;
    std::size_t pending_ = 0;
};

// The one time of all marks of a file, so that they can be found again as a batch.
db::Timestamp MarkStamp(db::Connection& connection);
// Removes, in the uncommitted marks' own transaction, the marks of the batch whose rows were
// changed or deleted since they were read (their version is no longer the one written).
void UnmarkChangedRows(db::Transaction& marks, const TOVCoreSyncTable& table,
                       const db::Timestamp& stamp);
// Enters the batch into OVCORE_SETTLE, without a settle transaction yet.
void AddSettleBatch(db::Transaction& marks, const TOVCoreSyncTable& table,
                    const db::Timestamp& stamp);
// Records `tx` as the settle transaction of the batch.
void RecordSettleTransaction(db::Transaction& tx, const std::string& table,
                             const db::Timestamp& stamp);

}  // namespace ov
