/*
 * Checks how ProxySettings become ProxyOptions. fromSettings returns options only when the proxy
 * is switched on and server, port, user and password are all non-empty, with the port parsed to an
 * int. A port text that is not a plain decimal number from 1 to 65535 throws ProxyConfigError, but
 * only when the proxy would be used. The error text never contains the password.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/proxy.h"

namespace ov::net {
namespace {

// Each case changes one field of this complete set, so any failure points to that field.
ProxySettings complete() {
    ProxySettings s;
    s.useProxy = true;
    s.server = "proxy.local";
    s.port = "3128";
    s.user = "proxyuser";
    s.password = "proxypass";
    return s;
}

TEST(ProxyRule, UsedOnlyWithServerPortUserAndPassword) {
    struct Case {
        const char* what;
        void (*change)(ProxySettings&);
        bool used;
    };
    const std::vector<Case> cases = {
        {"all set", [](ProxySettings&) {}, true},
        {"switched off", [](ProxySettings& s) { s.useProxy = false; }, false},
        {"no server", [](ProxySettings& s) { s.server.clear(); }, false},
        {"no port", [](ProxySettings& s) { s.port.clear(); }, false},
        {"no user", [](ProxySettings& s) { s.user.clear(); }, false},
        {"no password", [](ProxySettings& s) { s.password.clear(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProxySettings s = complete();
        c.change(s);
        const auto proxy = ProxyOptions::fromSettings(s);
        EXPECT_EQ(proxy.has_value(), c.used);
        if (proxy) {
            EXPECT_EQ(proxy->host, "proxy.local");
            EXPECT_EQ(proxy->port, 3128);
        }
    }
}

TEST(ProxyRule, PortThatIsNoNumberRaisesWhenTheProxyWouldBeUsed) {
    // Unlike the POP3 port, a leading space is refused here, as are zero, negative numbers and
    // values above 65535.
    for (const char* port : {"abc", "80a", " 80", "-1", "0", "70000", "99999999999"}) {
        SCOPED_TRACE(port);
        ProxySettings s = complete();
        s.port = port;
        EXPECT_THROW(ProxyOptions::fromSettings(s), ProxyConfigError);
    }
}

TEST(ProxyRule, PortIsNotCheckedForAProxyThatIsNotUsed) {
    // Without a user the proxy is unused, so the bad port text is never parsed and nothing throws.
    ProxySettings s = complete();
    s.port = "abc";
    s.user.clear();
    EXPECT_FALSE(ProxyOptions::fromSettings(s).has_value());
}

TEST(ProxyRule, ErrorDoesNotShowThePassword) {
    ProxySettings s = complete();
    s.port = "x";
    try {
        ProxyOptions::fromSettings(s);
        FAIL() << "no error";
    } catch (const ProxyConfigError& e) {
        EXPECT_EQ(std::string(e.what()).find("proxypass"), std::string::npos);
    }
}

}  // namespace
}  // namespace ov::net
