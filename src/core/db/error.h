#pragma once

#include <stdexcept>
#include <string>

namespace ov::db {

// Every failure of the database layer. `what()` holds the engine's full message,
// prefixed with what was being done; passwords never appear in it.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, long gdsCode = 0, std::string sqlState = {})
        : std::runtime_error(message), gdsCode_(gdsCode), sqlState_(std::move(sqlState)) {}

    // The first Firebird error code of the status vector (0 for errors of the layer itself).
    long gdsCode() const noexcept { return gdsCode_; }
    // Five-character SQLSTATE, empty for errors of the layer itself.
    const std::string& sqlState() const noexcept { return sqlState_; }

    // Another transaction holds the row: a lock conflict without waiting, a lock wait that
    // timed out, a deadlock, or an update conflict (all SQLSTATE 40001).
    bool isLockConflict() const noexcept {
        return gdsCode_ == kDeadlock || gdsCode_ == kLockConflict || gdsCode_ == kLockTimeout ||
               gdsCode_ == kUpdateConflict || sqlState_ == "40001";
    }
    // A primary key, unique constraint or unique index refused a second equal value.
    bool isUniqueViolation() const noexcept {
        return gdsCode_ == kUniqueKeyViolation || gdsCode_ == kNoDup;
    }

private:
    // Firebird's codes (iberror.h), repeated here so that callers need no client header.
    static constexpr long kDeadlock = 335544336L;            // isc_deadlock
    static constexpr long kLockConflict = 335544345L;        // isc_lock_conflict
    static constexpr long kNoDup = 335544349L;               // isc_no_dup
    static constexpr long kUpdateConflict = 335544451L;      // isc_update_conflict
    static constexpr long kLockTimeout = 335544510L;         // isc_lock_timeout
    static constexpr long kUniqueKeyViolation = 335544665L;  // isc_unique_key_violation

    long gdsCode_;
    std::string sqlState_;
};

}  // namespace ov::db
