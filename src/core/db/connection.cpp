#include "core/db/connection.h"

#include <ibase.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstring>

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

// The database string reaches the client library as UTF-8 (isc_dpb_utf8_filename), and both
// the client library and the embedded engine turn it into the "system" character set before
// they use it. They take that set from nl_langinfo(CODESET), each once, at its first such
// conversion: under LANG=C (services, cron, `check`) or before Qt has set the locale
// (`init-db`) it is ASCII, and every path with an umlaut fails with "Cannot transliterate
// character between character sets". For the duration of an attach or create the calling
// thread gets a UTF-8 character type (uselocale touches this thread only), so the conversion
// is UTF-8 to UTF-8 and the path's bytes reach the file system unchanged.
class Utf8FileNames {
public:
    Utf8FileNames() {
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
            return;
        }
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            utf8_ = newlocale(LC_CTYPE_MASK, name, nullptr);
            if (utf8_ != nullptr) {
                previous_ = uselocale(utf8_);
                return;
            }
        }
        // No UTF-8 locale on this machine: ASCII paths still work, others fail as before.
    }
    ~Utf8FileNames() {
        if (utf8_ != nullptr) {
            uselocale(previous_);
            freelocale(utf8_);
        }
    }
    Utf8FileNames(const Utf8FileNames&) = delete;
    Utf8FileNames& operator=(const Utf8FileNames&) = delete;

private:
    locale_t utf8_ = nullptr;
    locale_t previous_ = nullptr;
};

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
        const Utf8FileNames utf8;
        Ref<Firebird::IProvider> provider(master()->getDispatcher());
        attachment_ = provider->attachDatabase(&st, params.database.c_str(),
                                               dpb->getBufferLength(&st), dpb->getBuffer(&st));
        database_ = params.database;
    } catch (const Firebird::FbException& e) {
        detail::rethrow(e, "cannot connect to database '" + params.database + "'");
    }
    watchStop();
}

void Connection::setStopToken(StopToken token) {
    cancelOnStop_.reset();
    stop_ = std::move(token);
    watchStop();
}

void Connection::watchStop() {
    if (attachment_ == nullptr || !stop_.stop_possible()) {
        return;
    }
    Firebird::IAttachment* attachment = attachment_;
    cancelOnStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop_, std::function<void()>([attachment] {
            // Runs in the thread that requests the stop: the engine's cancel is meant to be
            // called beside the thread that waits. Nothing running is no error.
            try {
                Status st;
                attachment->cancelOperation(&st, fb_cancel_raise);
            } catch (...) {  // NOLINT(bugprone-empty-catch)
                // A stop callback must not throw, and the database layer has no log: a cancel
                // the engine refuses only lets the statement run to its end, and the waiting
                // thread then sees the stop request itself.
            }
        }));
}

void Connection::detach() noexcept {
    try {
        close();
    } catch (const Error&) {
        // The server may already be gone; close() has freed the handle all the same.
    }
}

void Connection::close() {
    cancelOnStop_.reset();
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
        const Utf8FileNames utf8;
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
