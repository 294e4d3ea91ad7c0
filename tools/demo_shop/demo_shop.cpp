// A demo web shop for scripts/demo, on 127.0.0.1 only, plain HTTP on an ephemeral port.
//
//     ov_demo_shop --encipher PASSWORD
//         prints PASSWORD enciphered with the shop password key, as the school's settings hold it
//     ov_demo_shop ORDERS_JSON CONFIRMATIONS_FILE USER PASSWORD [KNOWN_EVENTS_JSON EVENTS_FILE]
//         prints the port on the first line of stdout, then serves until it is terminated
//
// Every request must carry basic authentication for USER and PASSWORD (401 otherwise).
// POST /interface/orders/get_orders_json answers the content of ORDERS_JSON (read at each
// request); POST /interface/orders/confirm_export appends the received "order_uuids_json" value
// as one line to CONFIRMATIONS_FILE.
// POST /interface/events/get_all_events_json answers the events the shop knows: those of
// KNOWN_EVENTS_JSON (an array of {external_id, contingent}) and every event received since the
// start, with its last free places. POST /interface/events/add_or_edit_event takes one event
// ("event_json") and appends its text as received as one line to EVENTS_FILE. Without the two
// files the shop knows no event and keeps the received ones in memory only.

#include <httplib.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/cipher.h"
#include "demo_server.h"
#include "shop/online_shop.h"

namespace {

int Usage() {
    std::cerr << "usage: ov_demo_shop --encipher PASSWORD\n"
                 "       ov_demo_shop ORDERS_JSON CONFIRMATIONS_FILE USER PASSWORD "
                 "[KNOWN_EVENTS_JSON EVENTS_FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--encipher") {
            std::cout << ov::Encipher(argv[2], ov::kDefaultShopPasswordKey) << '\n';
            return 0;
        }
        if (argc != 5 && argc != 7) {
            return Usage();
        }
        const std::string ordersFile = argv[1];
        const std::string confirmationsFile = argv[2];
        const std::string eventsFile = argc == 7 ? argv[6] : "";
        // external_id -> free places, as the shop knows its events.
        std::map<int, int> knownEvents;
        if (argc == 7) {
            for (const auto& e : nlohmann::json::parse(ov::demo::ReadFile(argv[5]))) {
                knownEvents[e.at("external_id").get<int>()] = e.at("contingent").get<int>();
            }
        }
        std::mutex eventsMutex;
        const std::string expected =
            httplib::make_basic_authentication_header(argv[3], argv[4]).second;

        httplib::Server server;
        server.set_pre_routing_handler(
            [&expected](const httplib::Request& req, httplib::Response& res) {
                // The front page is public: the demo points the agent's internet probe at it.
                if (req.method == "GET" && req.path == "/") {
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                if (req.get_header_value("Authorization") == expected) {
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"demo shop\"");
                res.set_content("authentication required", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            });
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("OV demo shop", "text/plain");
        });
        server.Post("/interface/orders/get_orders_json",
                    [&ordersFile](const httplib::Request&, httplib::Response& res) {
                        res.set_content(ov::demo::ReadFile(ordersFile), "application/json");
                    });
        server.Post("/interface/orders/confirm_export",
                    [&confirmationsFile](const httplib::Request& req, httplib::Response& res) {
                        if (!req.has_param("order_uuids_json")) {
                            res.status = 400;
                            res.set_content("<p>order_uuids_json missing</p>", "text/html");
                            return;
                        }
                        std::ofstream out(confirmationsFile, std::ios::app);
                        out << req.get_param_value("order_uuids_json") << '\n';
                        res.set_content("ok", "text/plain");
                    });

        server.Post("/interface/events/get_all_events_json",
                    [&](const httplib::Request&, httplib::Response& res) {
                        const std::lock_guard lock(eventsMutex);
                        auto list = nlohmann::json::array();
                        for (const auto& [id, contingent] : knownEvents) {
                            list.push_back({{"external_id", id}, {"contingent", contingent}});
                        }
                        res.set_content(list.dump(), "application/json");
                    });
        server.Post("/interface/events/add_or_edit_event", [&](const httplib::Request& req,
                                                               httplib::Response& res) {
            const std::string text = req.get_param_value("event_json");
            const auto event = nlohmann::json::parse(text, nullptr, false);
            int id = 0;
            int contingent = 0;
            try {
                id = std::stoi(event.at("FExternalId").get<std::string>());
                contingent = event.at("FContingent").get<int>();
            } catch (const std::exception&) {
                res.status = 400;
                res.set_content("<p>event_json missing or not an event</p>", "text/html");
                return;
            }
            const std::lock_guard lock(eventsMutex);
            knownEvents[id] = contingent;
            if (!eventsFile.empty()) {
                std::ofstream out(eventsFile, std::ios::app);
                out << text << '\n';
            }
            res.set_content("ok", "text/plain");
        });

        return ov::demo::ServeOnLoopback(server, "ov_demo_shop");
    } catch (const std::exception& e) {
        std::cerr << "ov_demo_shop: " << e.what() << '\n';
        return 1;
    }
}
