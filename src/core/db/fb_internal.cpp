#include "core/db/fb_internal.h"

#include <ibase.h>

#include <vector>

namespace ov::db::detail {

Firebird::IMaster* master() {
    // The client library owns this process-wide object; we only ever read the pointer.
    static Firebird::IMaster* const m = Firebird::fb_get_master_interface();
    return m;
}

Firebird::IUtil* util() {
    return master()->getUtilInterface();
}

void rethrow(const Firebird::FbException& e, const std::string& context) {
    Firebird::IStatus* status = e.getStatus();
    std::vector<char> buf(4096);
    util()->formatStatus(buf.data(), static_cast<unsigned>(buf.size()), status);
    std::string message(buf.data());
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    for (char& c : message) {
        if (c == '\n') {
            c = ' ';  // one line per error: logs keep their line format
        }
    }
    const ISC_STATUS* errors = status->getErrors();
    long code = 0;
    if (errors != nullptr && errors[0] == isc_arg_gds) {
        code = static_cast<long>(errors[1]);
    }
    char sqlState[6] = {};
    if (errors != nullptr) {
        fb_sqlstate(sqlState, errors);
    }
    throw Error(context.empty() ? message : context + ": " + message, code, sqlState);
}

}  // namespace ov::db::detail
