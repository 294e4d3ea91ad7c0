/*
 * Keeps at most one external code per table row and code type. The TCodeForeign overloads check
 * their pointers; the connection overload also wraps the work in a transaction of its own, which
 * it commits or rolls back. Both hand the work to a TCodeForeignWriter. The writer resolves the
 * type name to its CODE_TYPE id, inserting a GUID-keyed row when the type is absent. It then finds
 * the existing CODE_FOREIGN row and deletes, updates or inserts it. All six statements are bound
 * to the one transaction given at construction, and both selects are closed before a call returns,
 * so one writer can serve many rows.
 */
#include "booking/code_foreign.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace ov {
namespace {

// A random (version 4) GUID in the text form the school's application writes:
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, 38 characters.
std::string NewGuidText() {
    // getrandom may return fewer bytes than asked, so the loop keeps filling from the first
    // unfilled byte until all 16 are set.
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            // A signal interrupted the call, so it is retried; any other failure is thrown.
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    // Forces the high nibble of byte 6 to 4, e.g. 0xE7 becomes 0x47, marking a version 4 GUID.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Forces the top two bits of byte 8 to binary 10, so the byte lies in 0x80–0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);

    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string text = "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give 8-4-4-4-12 hex groups: 32 digits, 4 dashes and 2
        // braces make 38 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    text += '}';
    return text;
}

// Any db::Error from reaching the connection counts as closed, which keeps this check noexcept.
bool ConnectionOpen(const db::Transaction& ATransaction) noexcept {
    try {
        return ATransaction.connection().connected();
    } catch (const db::Error&) {  // the connection object is gone
        return false;
    }
}

// aCode is not checked, since an empty code means delete.
bool ArgumentsComplete(std::string_view aTypName, std::string_view aForeignID,
                       std::string_view aTableName, std::string_view aSource) {
    return !aTypName.empty() && !aForeignID.empty() && !aTableName.empty() && !aSource.empty();
}

}  // namespace

TCodeForeignWriter::TCodeForeignWriter(db::Transaction& ATransaction)
    : FTransaction(ATransaction),
      FSelectType(ATransaction, "SELECT FIRST 1 ct_id FROM code_type WHERE ct_name = :name"),
      FInsertType(ATransaction, "INSERT INTO code_type (ct_id, ct_name) VALUES (:id, :name)"),
      FSelectCode(ATransaction,
                  "SELECT FIRST 1 cf_id FROM code_foreign "
                  "WHERE cf_tablename = :tablename AND cf_foreignid = :foreignid "
                  "AND ct_id = :ct_id"),
      FInsertCode(ATransaction,
                  "INSERT INTO code_foreign "
                  "(cf_id, cf_tablename, cf_foreignid, ct_id, cf_value, cf_source) "
                  "VALUES (:id, :tablename, :foreignid, :ct_id, :value, :source)"),
      FUpdateCode(ATransaction,
                  "UPDATE code_foreign SET cf_tablename = :tablename, cf_foreignid = :foreignid, "
                  "ct_id = :ct_id, cf_value = :value, cf_source = :source WHERE cf_id = :id"),
      FDeleteCode(ATransaction, "DELETE FROM code_foreign WHERE cf_id = :id") {}

// The select is closed on both paths so the next call can reopen it. A new type is inserted in the
// caller's transaction, so a rollback removes it as well.
std::string TCodeForeignWriter::CodeTypeId(std::string_view aTypName) {
    FSelectType.set("name", aTypName);
    FSelectType.open();
    if (!FSelectType.eof()) {
        std::string id = FSelectType.field(0u).asString();
        FSelectType.close();
        return id;
    }
    FSelectType.close();
    std::string id = NewGuidText();
    FInsertType.set("id", id).set("name", aTypName);
    FInsertType.execute();
    return id;
}

bool TCodeForeignWriter::AddOrSet(std::string_view aTypName, std::string_view aForeignID,
                                  std::string_view aTableName, std::string_view aSource,
                                  std::string_view aCode) {
    if (!ConnectionOpen(FTransaction) ||
        !ArgumentsComplete(aTypName, aForeignID, aTableName, aSource)) {
        return false;
    }
    // The type is resolved first, so even a delete with an unknown type name creates that type.
    const std::string typeId = CodeTypeId(aTypName);

    FSelectCode.set("tablename", aTableName).set("foreignid", aForeignID).set("ct_id", typeId);
    FSelectCode.open();
    const bool found = !FSelectCode.eof();
    // The id is copied out before close() ends the cursor.
    const std::string codeId = found ? FSelectCode.field(0u).asString() : std::string();
    FSelectCode.close();

    if (aCode.empty()) {
        if (found) {
            FDeleteCode.set("id", codeId);
            FDeleteCode.execute();
        }
        return true;
    }
    // Both statements take the same named parameters, so one chain fills either; an updated row
    // keeps its cf_id, and a new row gets a fresh GUID.
    db::Query& write = found ? FUpdateCode : FInsertCode;
    write.set("id", found ? codeId : NewGuidText())
        .set("tablename", aTableName)
        .set("foreignid", aForeignID)
        .set("ct_id", typeId)
        .set("value", aCode)
        .set("source", aSource);
    write.execute();
    return true;
}

bool TCodeForeign::AddOrSet(db::Transaction* aTrans, std::string_view aTypName,
                            std::string_view aForeignID, std::string_view aTableName,
                            std::string_view aSource, std::string_view aCode) {
    if (aTrans == nullptr) {
        return false;
    }
    // Prepares all six statements for this single mapping; bulk callers should reuse one
    // TCodeForeignWriter.
    TCodeForeignWriter writer(*aTrans);
    return writer.AddOrSet(aTypName, aForeignID, aTableName, aSource, aCode);
}

bool TCodeForeign::AddOrSet(db::Connection* aCon, std::string_view aTypName,
                            std::string_view aForeignID, std::string_view aTableName,
                            std::string_view aSource, std::string_view aCode) {
    if (aCon == nullptr) {
        return false;
    }
    db::Transaction transaction(*aCon);  // rolled back by its destructor when an error leaves
    if (AddOrSet(&transaction, aTypName, aForeignID, aTableName, aSource, aCode)) {
        transaction.commit();
        return true;
    }
    // A false result is rolled back here; an exception is rolled back by the destructor.
    transaction.rollback();
    return false;
}

}  // namespace ov
