#pragma once

// The codes outside systems know the school's rows by (for example the barcode a shop gives a
// reservation): at most one code per (table, row id, code type), kept in CODE_FOREIGN, the
// code types named in CODE_TYPE. A type that is not there yet is added on first use.
//
// Database errors are not caught here; they reach the caller.

#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/db/transaction.h"

namespace ov {

// Writes mappings in one transaction with statements prepared once, for callers that write
// one mapping per row of a large import. The transaction must outlive the writer; committing
// is the caller's decision.
class TCodeForeignWriter {
public:
    explicit TCodeForeignWriter(db::Transaction& ATransaction);
    TCodeForeignWriter(const TCodeForeignWriter&) = delete;
    TCodeForeignWriter& operator=(const TCodeForeignWriter&) = delete;

    // Sets or replaces the code of (aTableName, aForeignID) under the type aTypName; an empty
    // aCode removes the mapping (true also when there was none). False, touching nothing, when
    // the connection is closed or any text but aCode is empty.
    bool AddOrSet(std::string_view aTypName, std::string_view aForeignID,
                  std::string_view aTableName, std::string_view aSource, std::string_view aCode);

private:
    std::string CodeTypeId(std::string_view aTypName);

    db::Transaction& FTransaction;
    db::Query FSelectType, FInsertType, FSelectCode, FInsertCode, FUpdateCode, FDeleteCode;
};

class TCodeForeign {
public:
    TCodeForeign() = delete;

    // One mapping inside the caller's transaction, which the caller commits. False, touching
    // nothing, without a transaction or an open connection, or when any text but aCode is
    // empty.
    static bool AddOrSet(db::Transaction* aTrans, std::string_view aTypName,
                         std::string_view aForeignID, std::string_view aTableName,
                         std::string_view aSource, std::string_view aCode);

    // The same in a transaction of its own on aCon: committed when the call returned true,
    // rolled back otherwise and when an error passes through.
    static bool AddOrSet(db::Connection* aCon, std::string_view aTypName,
                         std::string_view aForeignID, std::string_view aTableName,
                         std::string_view aSource, std::string_view aCode);
};

}  // namespace ov
