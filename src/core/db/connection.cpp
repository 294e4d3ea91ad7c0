#include "core/db/connection.h"

#include <ibase.h>

#include <algorithm>

#include "core/db/fb_internal.h"
#include "core/db/transaction.h"

namespace ov::db {

using detail::master;
using detail::Ref;
using detail::Status;

namespace {

// Database parameter block for an attach or create.
Ref<Firebird::IXpbBuilder> makeDpb(const ConnectParams& p, bool embedded) {
    Status st;
    Ref<Firebird::IXpbBuilder> dpb(
        detail::util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0));
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    if (!p.user.empty()) {
        dpb->insertString(&st, isc_dpb_user_name, p.user.c_str());
    }
    if (!p.password.empty()) {
        dpb->insertString(&st, isc_dpb_password, p.password.c_str());
    }
    if (!p.role.empty()) {
        dpb->insertString(&st, isc_dpb_sql_role_name, p.role.c_str());
    }
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
    // A plain path must never quietly become a network attach (or the reverse): the
    // provider is fixed by the form of the database string.
    dpb->insertString(&st, isc_dpb_config,
                      embedded ? "Providers = Engine12" : "Providers = Remote");
    return dpb;
}

}  // namespace

bool isRemoteDatabase(const std::string& database) {
    if (database.rfind("inet://", 0) == 0 || database.rfind("inet4://", 0) == 0 ||
        database.rfind("inet6://", 0) == 0) {
        return true;
    }
    const auto colon = database.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    // "C:\..." is a drive letter, and "/path:x" or "./path:x" a local path, not a host.
    const char first = database[0];
    return colon > 1 && first != '/' && first != '.' && first != '\\';
}

Connection::~Connection() {
    detach();
    for (Transaction* t : transactions_) {
        t->onConnectionGone();
    }
}

void Connection::attach(const ConnectParams& params) {
    detach();
    const bool embedded = !isRemoteDatabase(params.database);
    try {
        Status st;
        auto dpb = makeDpb(params, embedded);
        Ref<Firebird::IProvider> provider(master()->getDispatcher());
        attachment_ = provider->attachDatabase(&st, params.database.c_str(),
                                               dpb->getBufferLength(&st), dpb->getBuffer(&st));
        database_ = params.database;
    } catch (const Firebird::FbException& e) {
        detail::rethrow(e, "cannot connect to database '" + params.database + "'");
    }
}

void Connection::detach() noexcept {
    try {
        close();
    } catch (const Error&) {
        // The server may already be gone; close() has freed the handle all the same.
    }
}

void Connection::close() {
    if (attachment_ == nullptr) {
        return;
    }
    for (Transaction* t : transactions_) {
        t->onDetach();
    }
    try {
        Status st;
        attachment_->detach(&st);
        attachment_ = nullptr;  // detach released it
    } catch (const Firebird::FbException& e) {
        attachment_->release();
        attachment_ = nullptr;
        detail::rethrow(e, "cannot detach from database '" + database_ + "'");
    }
}

void Connection::createDatabase(const ConnectParams& params, int pageSize) {
    const bool embedded = !isRemoteDatabase(params.database);
    try {
        Status st;
        auto dpb = makeDpb(params, embedded);
        dpb->insertInt(&st, isc_dpb_page_size, pageSize);
        dpb->insertString(&st, isc_dpb_set_db_charset, "UTF8");
        Ref<Firebird::IProvider> provider(master()->getDispatcher());
        Firebird::IAttachment* att = provider->createDatabase(
            &st, params.database.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
        att->detach(&st);
    } catch (const Firebird::FbException& e) {
        detail::rethrow(e, "cannot create database '" + params.database + "'");
    }
}

Firebird::IAttachment* Connection::handle() const {
    if (attachment_ == nullptr) {
        throw Error("not connected to a database");
    }
    return attachment_;
}

void Connection::registerTransaction(Transaction* t) {
    transactions_.push_back(t);
}

void Connection::unregisterTransaction(Transaction* t) noexcept {
    transactions_.erase(std::remove(transactions_.begin(), transactions_.end(), t),
                        transactions_.end());
}

}  // namespace ov::db
