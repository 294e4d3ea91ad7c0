// A demo booking platform for scripts/demo, on 127.0.0.1 only, plain HTTP on an ephemeral port
// (as the demo shop: the demo runs without certificates).
//
//     ov_demo_platform BOOKINGS_JSON CONFIRMATIONS_FILE USER PASSWORD [PARTNER_FILE]
//         prints the port on the first line of stdout, then serves until it is terminated;
//         the school's EcommerceURL is then http://127.0.0.1:PORT/interfaces
//
// POST /auth/token/ takes {"username":..,"password":..} (application/json) and answers
// {"token":..} for USER and PASSWORD, 401 for another login. Every other route wants that
// token in "x-authentication-token" (401 otherwise):
// GET /interfaces/api/ov_ski/bookings/ answers the content of BOOKINGS_JSON (read at each
// request); POST /interfaces/api/ov_ski/bookings/ appends the confirmation it receives as one
// line to CONFIRMATIONS_FILE. The cancellations, countries and advertisement routes answer
// cancellations.json, countries.json and advertisement.json of BOOKINGS_JSON's folder (an empty
// list, or two empty lists, when the file is missing); POST
// /interfaces/api/ov_ski/bookings/cancellation/ appends its confirmation to CONFIRMATIONS_FILE
// too, and a confirmed cancellation is left out of later answers, as the platform does.
//
// The partner routes (contacts, bookings and deleted participants) append every body they
// receive as one line to PARTNER_FILE (partner_export.txt beside CONFIRMATIONS_FILE when it is
// not given) and answer that every row was processed: {"processed":[ids],"not_processed":[]}
// with the rows' ovsports_id (contacts) or journal_id (bookings).

#include <httplib.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "demo_server.h"

namespace {

constexpr const char* kJson = "application/json";

// A new token per start: a token of an earlier demo run is not accepted.
std::string NewToken() {
    std::random_device random;
    std::ostringstream token;
    token << "demo-";
    for (int i = 0; i < 4; ++i) {
        token << std::hex << random();
    }
    return token.str();
}

// The document of `name` beside the bookings document, `fallback` when there is none.
std::string SideDocument(const std::string& bookingsFile, const char* name, const char* fallback) {
    const auto file = std::filesystem::path(bookingsFile).parent_path() / name;
    return std::filesystem::exists(file) ? ov::demo::ReadFile(file.string()) : fallback;
}

// The cancellations the platform still offers: those not confirmed yet.
class Cancellations {
public:
    explicit Cancellations(std::string file) : file_(std::move(file)) {}

    std::string pending() const {
        auto list = nlohmann::json::parse(SideDocument(file_, "cancellations.json", "[]"));
        const std::lock_guard lock(mutex_);
        nlohmann::json open = nlohmann::json::array();
        for (auto& c : list) {
            const auto& id = c["id"];
            if (!confirmed_.contains(id.is_string() ? id.get<std::string>() : id.dump())) {
                open.push_back(std::move(c));
            }
        }
        return open.dump(2);
    }
    void confirm(const nlohmann::json& ids) {
        const std::lock_guard lock(mutex_);
        for (const auto& id : ids) {
            if (id.is_string()) {
                confirmed_.insert(id.get<std::string>());
            }
        }
    }

private:
    std::string file_;
    mutable std::mutex mutex_;
    std::set<std::string> confirmed_;
};

// The partner's answer to a body of contacts or bookings: every row processed.
std::string Processed(const nlohmann::json& rows, const char* idMember) {
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& row : rows) {
        if (row.is_object() && row.contains(idMember)) {
            ids.push_back(row[idMember]);
        }
    }
    return nlohmann::json{{"processed", ids}, {"not_processed", nlohmann::json::array()}}.dump();
}

void Append(const std::string& file, const std::string& body) {
    std::ofstream out(file, std::ios::app);
    out << body << '\n';
}

int Usage() {
    std::cerr << "usage: ov_demo_platform BOOKINGS_JSON CONFIRMATIONS_FILE USER PASSWORD "
                 "[PARTNER_FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc != 5 && argc != 6) {
            return Usage();
        }
        const std::string bookingsFile = argv[1];
        const std::string confirmationsFile = argv[2];
        const std::string user = argv[3];
        const std::string password = argv[4];
        const std::string partnerFile =
            argc == 6
                ? argv[5]
                : (std::filesystem::path(confirmationsFile).parent_path() / "partner_export.txt")
                      .string();
        const std::string token = NewToken();

        httplib::Server server;
        server.set_pre_routing_handler(
            [&token](const httplib::Request& req, httplib::Response& res) {
                if (req.path == "/auth/token/" ||
                    req.get_header_value("x-authentication-token") == token) {
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                res.status = 401;
                res.set_content(R"({"detail":"authentication token missing or invalid"})", kJson);
                return httplib::Server::HandlerResponse::Handled;
            });
        server.Post("/auth/token/", [&](const httplib::Request& req, httplib::Response& res) {
            const auto login = nlohmann::json::parse(req.body, nullptr, false);
            if (!login.is_object() || !login.contains("username") || !login.contains("password")) {
                res.status = 400;
                res.set_content(R"({"detail":"username and password required"})", kJson);
                return;
            }
            if (login["username"] != user || login["password"] != password) {
                res.status = 401;
                res.set_content(R"({"detail":"invalid credentials"})", kJson);
                return;
            }
            res.set_content(nlohmann::json{{"token", token}}.dump(), kJson);
        });
        server.Get("/interfaces/api/ov_ski/bookings/",
                   [&bookingsFile](const httplib::Request&, httplib::Response& res) {
                       res.set_content(ov::demo::ReadFile(bookingsFile), kJson);
                   });
        server.Post("/interfaces/api/ov_ski/bookings/",
                    [&confirmationsFile](const httplib::Request& req, httplib::Response& res) {
                        if (!nlohmann::json::parse(req.body, nullptr, false).is_object()) {
                            res.status = 400;
                            res.set_content(R"({"detail":"a JSON object is expected"})", kJson);
                            return;
                        }
                        Append(confirmationsFile, req.body);
                        res.set_content(R"({"detail":"confirmed"})", kJson);
                    });
        Cancellations cancellations(bookingsFile);
        server.Get("/interfaces/api/ov_ski/bookings/cancellation/",
                   [&cancellations](const httplib::Request&, httplib::Response& res) {
                       res.set_content(cancellations.pending(), kJson);
                   });
        server.Post(
            "/interfaces/api/ov_ski/bookings/cancellation/",
            [&](const httplib::Request& req, httplib::Response& res) {
                const auto body = nlohmann::json::parse(req.body, nullptr, false);
                if (!body.is_object() || !body.contains("success") || !body["success"].is_array()) {
                    res.status = 400;
                    res.set_content(R"({"detail":"{\"success\": [...]} is expected"})", kJson);
                    return;
                }
                cancellations.confirm(body["success"]);
                Append(confirmationsFile, req.body);
                res.set_content(R"({"detail":"confirmed"})", kJson);
            });
        server.Get("/config/countries/",
                   [&bookingsFile](const httplib::Request&, httplib::Response& res) {
                       res.set_content(SideDocument(bookingsFile, "countries.json", "[]"), kJson);
                   });
        server.Get("/interfaces/api/ov_ski/advertisement/",
                   [&bookingsFile](const httplib::Request&, httplib::Response& res) {
                       res.set_content(SideDocument(bookingsFile, "advertisement.json",
                                                    R"({"accepts":[],"not_accepts":[]})"),
                                       kJson);
                   });

        // The partner routes take an object with one array: contacts, or bookings.
        const auto partnerRoute = [&](const char* member, const char* idMember) {
            return [&partnerFile, member, idMember](const httplib::Request& req,
                                                    httplib::Response& res) {
                const auto body = nlohmann::json::parse(req.body, nullptr, false);
                if (!body.is_object() || !body.contains(member) || !body[member].is_array()) {
                    res.status = 400;
                    res.set_content(nlohmann::json{{"detail", std::string("{\"") + member +
                                                                  "\": [...]} is expected"}}
                                        .dump(),
                                    kJson);
                    return;
                }
                Append(partnerFile, req.body);
                res.set_content(Processed(body[member], idMember), kJson);
            };
        };
        server.Post("/interfaces/api/ov_ski/kadenzos/contacts/",
                    partnerRoute("contacts", "ovsports_id"));
        server.Post("/interfaces/api/ov_ski/kadenzosimport/",
                    partnerRoute("bookings", "journal_id"));
        server.Post("/interfaces/api/ov_ski/kadenzos/contacts/delete/",
                    [&partnerFile](const httplib::Request& req, httplib::Response& res) {
                        if (!nlohmann::json::parse(req.body, nullptr, false).is_array()) {
                            res.status = 400;
                            res.set_content(R"({"detail":"a list of ids is expected"})", kJson);
                            return;
                        }
                        Append(partnerFile, req.body);
                        res.set_content(R"({"detail":"deleted"})", kJson);
                    });

        return ov::demo::ServeOnLoopback(server, "ov_demo_platform");
    } catch (const std::exception& e) {
        std::cerr << "ov_demo_platform: " << e.what() << '\n';
        return 1;
    }
}
