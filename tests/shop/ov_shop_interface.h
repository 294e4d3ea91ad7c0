#pragma once

// The OV web shop as the tests' fake shops serve it: its paths, the school's login, and the
// requests it received.

#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/db/connection.h"
#include "net/fake_server.h"
#include "shop/online_shop.h"
#include "support/agent_fixture.h"

namespace ov::test {

inline constexpr const char* kOvOrdersPath = "/interface/orders/get_orders_json";
inline constexpr const char* kOvConfirmPath = "/interface/orders/confirm_export";

// Points the school's web-shop settings at `domain` with this login; the password is stored
// enciphered with the default key, as the school's application stores it.
inline void WriteShopLogin(db::Connection& conn, const std::string& domain, const std::string& user,
                           const std::string& password) {
    WriteShopSetting(conn, "ShopDomain", domain);
    WriteShopSetting(conn, "userInterface", user);
    WriteShopSetting(conn, "pwdInterface", Encipher(password, kDefaultShopPasswordKey));
}

// The requests `server` received for `path`, in order.
inline std::vector<RecordedRequest> RequestsTo(const FakeServer& server, const std::string& path) {
    std::vector<RecordedRequest> found;
    for (auto& r : server.requests()) {
        if (r.path == path) {
            found.push_back(r);
        }
    }
    return found;
}

}  // namespace ov::test
