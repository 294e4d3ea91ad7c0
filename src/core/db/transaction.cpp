/*
 * Wraps a Firebird ITransaction. A null handle means not active, and start() or handle() opens it
 * on demand from TxOptions. The transaction registers with its Connection and keeps a list of its
 * Query objects. Commit and rollback close their cursors first, a detach unprepares them, and
 * destruction tells them the transaction is gone. Connection reaches onDetach and onConnectionGone
 * as a friend; after the latter, connection_ is null and connection() throws.
 */
#include "core/db/transaction.h"

#include <ibase.h>

#include <algorithm>

#include "core/db/fb_internal.h"
#include "core/db/query.h"

namespace ov::db {

using detail::Ref;
using detail::Status;

Transaction::Transaction(Connection& connection, TxOptions options)
    : connection_(&connection), options_(options) {
    connection.registerTransaction(this);
}

Transaction::~Transaction() {
    // Queries are told first, so they drop their reference to this transaction before it ends.
    for (Query* q : queries_) {
        q->onTransactionGone();
    }
    rollback();  // a no-op unless active; never throws out of a destructor path
    if (connection_ != nullptr) {
        connection_->unregisterTransaction(this);
    }
}

Connection& Transaction::connection() const {
    if (connection_ == nullptr) {
        throw Error("the connection of this transaction no longer exists");
    }
    return *connection_;
}

void Transaction::start() {
    if (active()) {
        return;
    }
    Firebird::IAttachment* att = connection().handle();
    try {
        Status st;
        // The default options give write, read_committed, rec_version, wait and a lock timeout of
        // 30. A negative timeout gives wait with no timeout tag, which means waiting without
        // limit.
        Ref<Firebird::IXpbBuilder> tpb(
            detail::util()->getXpbBuilder(&st, Firebird::IXpbBuilder::TPB, nullptr, 0));
        tpb->insertTag(&st, options_.readOnly ? isc_tpb_read : isc_tpb_write);
        if (options_.isolation == Isolation::Snapshot) {
            tpb->insertTag(&st, isc_tpb_concurrency);
        } else {
            tpb->insertTag(&st, isc_tpb_read_committed);
            tpb->insertTag(&st, isc_tpb_rec_version);
        }
        if (options_.lockTimeoutSeconds == 0) {
            tpb->insertTag(&st, isc_tpb_nowait);
        } else {
            tpb->insertTag(&st, isc_tpb_wait);
            if (options_.lockTimeoutSeconds > 0) {
                tpb->insertInt(&st, isc_tpb_lock_timeout, options_.lockTimeoutSeconds);
            }
        }
        // If starting throws, handle_ stays null and active() stays false.
        handle_ = att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
    } catch (const Firebird::FbException& e) {
        detail::rethrow(e, "cannot start a transaction on '" + connection_->database() + "'");
    }
}

Firebird::ITransaction* Transaction::handle() {
    start();
    return handle_;
}

void Transaction::commit() {
    if (!active()) {
        return;
    }
    // Cursors are closed before the handle ends, so no Query keeps a cursor on a finished
    // transaction.
    closeCursors();
    try {
        Status st;
        handle_->commit(&st);  // releases the handle on success
        handle_ = nullptr;
        if (connection_ != nullptr) {
            ++connection_->stats_.commits;
        }
    } catch (const Firebird::FbException& e) {
        // Still active: the caller decides to roll back (and usually does).
        detail::rethrow(e, "commit failed");
    }
}

// Unlike commit, this keeps handle_ and leaves cursors open, but it still counts as a commit in
// the connection's stats.
void Transaction::commitRetaining() {
    if (!active()) {
        return;
    }
    try {
        Status st;
        handle_->commitRetaining(&st);
        if (connection_ != nullptr) {
            ++connection_->stats_.commits;
        }
    } catch (const Firebird::FbException& e) {
        detail::rethrow(e, "commit failed");
    }
}

void Transaction::rollback() noexcept {
    if (!active()) {
        return;
    }
    closeCursors();
    try {
        Status st;
        handle_->rollback(&st);
        handle_ = nullptr;
    } catch (const Firebird::FbException&) {
        // A lost connection cannot roll back; the server does it. The handle goes anyway.
        handle_->release();
        handle_ = nullptr;
    }
}

void Transaction::registerQuery(Query* q) {
    queries_.push_back(q);
}

void Transaction::unregisterQuery(Query* q) noexcept {
    // The erase-remove drops every entry equal to q, duplicates included.
    queries_.erase(std::remove(queries_.begin(), queries_.end(), q), queries_.end());
}

void Transaction::closeCursors() noexcept {
    for (Query* q : queries_) {
        q->closeCursor();
    }
}

// Queries are unprepared while the attachment still exists, and only then is the transaction
// rolled back.
void Transaction::onDetach() noexcept {
    for (Query* q : queries_) {
        q->unprepare();
    }
    rollback();
}

void Transaction::onConnectionGone() noexcept {
    // Clearing connection_ makes the destructor skip unregisterTransaction and makes connection()
    // throw.
    onDetach();
    connection_ = nullptr;
}

}  // namespace ov::db
