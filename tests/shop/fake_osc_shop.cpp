/*
 * Fakes a shop's two order endpoints over HTTP. pending_orders returns an XML list of the orders
 * not yet marked, and orders_status marks an order id unless a failure status has been set for
 * that id. One mutex guards all the state, because the handlers run on server threads while the
 * test calls the setters and accessors. A fixed document, once set, replaces the generated XML.
 */
#include "shop/fake_osc_shop.h"

#include <utility>

namespace ov::test {

FakeOscShop::FakeOscShop() {
    server_.on("POST", "/shop/addons_ov/pending_orders.php",
               [this](const httplib::Request&, httplib::Response& res) {
                   // document() takes mutex_ itself, so it must be called before this lock is
                   // taken.
                   const std::string body = document();
                   std::lock_guard lock(mutex_);
                   ++pendingRequests_;
                   res.status = pendingStatus_;
                   res.set_content(body, "text/xml; charset=utf-8");
               });
    server_.on("POST", "/shop/addons_ov/orders_status.php",
               [this](const httplib::Request& req, httplib::Response& res) {
                   const std::string id = req.get_param_value("order_id");
                   std::lock_guard lock(mutex_);
                   statusRequests_.push_back(id);
                   // A failing id gets its set status and is not marked, so it stays pending and
                   // stays in the generated document.
                   if (const auto it = failing_.find(id); it != failing_.end()) {
                       res.status = it->second;
                       res.set_content("status failed", "text/plain");
                       return;
                   }
                   marked_.insert(id);
                   res.set_content("ok", "text/plain");
               });
}

void FakeOscShop::addOrder(int id, std::string innerXml) {
    addOrder(std::to_string(id), std::move(innerXml));
}

void FakeOscShop::addOrder(const std::string& idAttribute, std::string innerXml) {
    std::lock_guard lock(mutex_);
    orders_.push_back({idAttribute, std::move(innerXml)});
}

void FakeOscShop::setDocument(std::string text) {
    std::lock_guard lock(mutex_);
    fixedDocument_ = std::move(text);
}

// A status of 0 removes the failure for this id; any other value sets it or replaces it.
void FakeOscShop::failStatusFor(const std::string& orderId, int status) {
    std::lock_guard lock(mutex_);
    if (status == 0) {
        failing_.erase(orderId);
    } else {
        failing_[orderId] = status;
    }
}

std::vector<std::string> FakeOscShop::statusRequests() const {
    std::lock_guard lock(mutex_);
    return statusRequests_;
}

// Lists the ids in the order they were added, leaving out the ones marked by a successful status
// request.
std::vector<std::string> FakeOscShop::pending() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& o : orders_) {
        if (!marked_.contains(o.idAttribute)) {
            ids.push_back(o.idAttribute);
        }
    }
    return ids;
}

std::size_t FakeOscShop::pendingRequests() const {
    std::lock_guard lock(mutex_);
    return pendingRequests_;
}

std::string FakeOscShop::document() const {
    std::lock_guard lock(mutex_);
    // The fixed text is returned as it is, whatever orders have been added or marked.
    if (fixedDocument_) {
        return *fixedDocument_;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orders>\n";
    for (const auto& o : orders_) {
        if (marked_.contains(o.idAttribute)) {
            continue;
        }
        // An empty id attribute produces an order element with no id attribute at all.
        xml += o.idAttribute.empty() ? "<order>" : "<order id=\"" + o.idAttribute + "\">";
        xml += o.innerXml + "</order>\n";
    }
    return xml + "</orders>\n";
}

}  // namespace ov::test
