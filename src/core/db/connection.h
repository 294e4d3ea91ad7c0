#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db/error.h"
#include "core/stop.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace ov::db {

class Transaction;
class Query;

// What went through one connection since it was made: for benchmarks and tests that show how
// the work of a task grows with its input. Counting costs an increment per call.
struct ConnectionStats {
    std::uint64_t prepares = 0;  // statements prepared by the engine
    std::uint64_t commits = 0;   // transactions committed (commit retaining included)
};

struct ConnectParams {
    // As the client expects it: a plain path opens the file with the embedded engine;
    // "host/port:path" or "host:path" goes through a server.
    std::string database;
    std::string user;
    std::string password;
    std::string role;
};

// True when `database` names a server ("host:path", "host/port:path", "inet://...").
bool isRemoteDatabase(const std::string& database);

// One attachment, SQL dialect 3, character set UTF8. Not copyable or movable: transactions
// and queries keep a reference to it. Detaching (also in the destructor) rolls back every
// transaction still open on it and closes their queries.
class Connection {
public:
    Connection() = default;
    explicit Connection(const ConnectParams& params) { attach(params); }
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Throws Error naming the database string (never the password) when the open fails.
    void attach(const ConnectParams& params);
    void detach() noexcept;
    // As detach(), but a detach the engine refused (the server gone, the attachment shut
    // down) throws Error; the handle is freed either way.
    void close();
    bool connected() const { return attachment_ != nullptr; }
    const std::string& database() const { return database_; }

    // Creates a new database file (default character set UTF8) and leaves it detached.
    // Refuses to overwrite: the engine fails when the file exists.
    static void createDatabase(const ConnectParams& params, int pageSize = 8192);

    // The attachment; throws Error when not connected.
    Firebird::IAttachment* handle() const;

    const ConnectionStats& stats() const { return stats_; }

    // A stop requested on this token cancels the statement or lock wait in progress on this
    // attachment (the engine rolls the statement back and it fails with "operation was
    // cancelled"); the transaction stays open for its owner to roll back. Kept across
    // attaches; default: never stopped.
    void setStopToken(StopToken token);

private:
    friend class Transaction;
    friend class Query;
    void registerTransaction(Transaction* t);
    void unregisterTransaction(Transaction* t) noexcept;

    Firebird::IAttachment* attachment_ = nullptr;
    std::string database_;
    std::vector<Transaction*> transactions_;
    ConnectionStats stats_;
    StopToken stop_;
    // Registered while attached; removed before the attachment goes (its destructor waits for
    // a cancel running in the stopping thread).
    std::unique_ptr<std::stop_callback<std::function<void()>>> cancelOnStop_;
    void watchStop();
};

}  // namespace ov::db
