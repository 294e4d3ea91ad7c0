#pragma once

// An OSC shop with the agent's two add-on scripts, on 127.0.0.1 over HTTPS (test CA):
// "addons_ov/pending_orders.php" answers with an XML document of every order not yet marked,
// "addons_ov/orders_status.php?order_id=N" marks order N as taken. Every status request is
// recorded, also one that is made to fail.
//
//     FakeOscShop shop;
//     shop.addOrder(77, R"(<customer>...</customer><product id="5">...</product>)");
//     dm.OSCshopURL = shop.baseUrl();  dm.caFile = shop.caFile();
//     ... CheckOnlineOrdersOSC(dm) ...
//     EXPECT_EQ(shop.statusRequests(), std::vector<std::string>{"77"});

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/fake_server.h"

namespace ov::test {

class FakeOscShop {
public:
    FakeOscShop();

    // An order with the given inner XML; `id` "" leaves the attribute out.
    void addOrder(int id, std::string innerXml);
    void addOrder(const std::string& idAttribute, std::string innerXml);
    // Answers the pending-orders request with exactly this text instead of the orders.
    void setDocument(std::string text);
    // Status requests for this order id answer with an error status (and mark nothing);
    // status 0 lets them succeed again.
    void failStatusFor(const std::string& orderId, int status = 500);
    void setPendingStatus(int status) { pendingStatus_ = status; }

    // "https://127.0.0.1:PORT/shop/": what OSCshopURL holds.
    std::string baseUrl() const { return server_.url("/shop/"); }
    const std::filesystem::path& caFile() const { return server_.caFile(); }

    // The order ids of the status requests received, in order.
    std::vector<std::string> statusRequests() const;
    // Ids of the orders still pending.
    std::vector<std::string> pending() const;
    std::size_t pendingRequests() const;
    FakeServer& server() { return server_; }

    // The document the pending-orders script sends now.
    std::string document() const;

private:
    struct Order {
        std::string idAttribute;
        std::string innerXml;
    };

    mutable std::mutex mutex_;
    std::vector<Order> orders_;
    std::set<std::string> marked_;
    std::map<std::string, int> failing_;
    std::optional<std::string> fixedDocument_;
    std::vector<std::string> statusRequests_;
    std::size_t pendingRequests_ = 0;
    int pendingStatus_ = 200;
    FakeServer server_;  // last: stopped first, while the state above still exists
};

}  // namespace ov::test
