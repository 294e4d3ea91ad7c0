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

private:
    long gdsCode_;
    std::string sqlState_;
};

}  // namespace ov::db
