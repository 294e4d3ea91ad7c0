#pragma once

#include <vector>

#include "core/db/connection.h"

namespace ov::db {

class Query;

enum class Isolation {
    ReadCommitted,  // sees what others committed: the normal case for short task work
    Snapshot,       // one stable view for the transaction's life
};

struct TxOptions {
    Isolation isolation = Isolation::ReadCommitted;
    bool readOnly = false;
    // Seconds to wait for a lock held by another transaction; 0 = fail at once,
    // -1 = wait forever. An unattended agent must not hang on a forgotten lock.
    int lockTimeoutSeconds = 30;
};

// A transaction on one connection; several may be open on the same connection.
// Not started on construction; rolled back by the destructor when still active.
class Transaction {
public:
    explicit Transaction(Connection& connection, TxOptions options = {});
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void start();
    void commit();
    // Never throws: a transaction the engine cannot roll back (the connection is lost) is
    // the server's to end, and its handle is released all the same.
    void rollback() noexcept;
    // Commits and keeps the transaction (and its open cursors) alive.
    void commitRetaining();
    bool active() const { return handle_ != nullptr; }

    // Throws Error when the connection object was destroyed before this transaction.
    Connection& connection() const;
    const TxOptions& options() const { return options_; }
    // The running transaction; starts it first when it is not active.
    Firebird::ITransaction* handle();

private:
    friend class Connection;
    friend class Query;
    void registerQuery(Query* q);
    void unregisterQuery(Query* q) noexcept;
    void closeCursors() noexcept;
    void onDetach() noexcept;          // the attachment is closing
    void onConnectionGone() noexcept;  // the connection object is being destroyed

    Connection* connection_;
    TxOptions options_;
    Firebird::ITransaction* handle_ = nullptr;
    std::vector<Query*> queries_;
};

}  // namespace ov::db
