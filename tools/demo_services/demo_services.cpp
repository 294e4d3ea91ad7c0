// The demo's SMS gateway and benchmark service for scripts/demo, on 127.0.0.1 only, plain HTTP
// on an ephemeral port (the demo runs without certificates).
//
//     ov_demo_services KEYFIGURES_JSON RECORD_FILE SMS_LOGIN SMS_PASSWORD BENCH_USER BENCH_PASSWORD
//         prints the port on the first line of stdout, then serves until it is terminated
//
// SMS gateway (WebSMS): POST /xml_interface/ takes the request document; with the account
// SMS_LOGIN / SMS_PASSWORD it answers Code 2000 and a transfer id, otherwise Code 4019. The
// document goes to RECORD_FILE with the password masked, followed by the message text decoded.
//
// Benchmark service: POST /oauth/signin/ takes {"username":..,"password":..} and answers
// {"token":..} for BENCH_USER / BENCH_PASSWORD; every /api/ route wants "Authorization: Bearer
// TOKEN". The city is known (cityId 7), the organization is unknown until it is registered
// (organizationId 42), the currency is 1, the key-figure definitions are KEYFIGURES_JSON, and a
// key figure has samples once some were posted. Every /api/ request goes to RECORD_FILE as
// "METHOD PATH" with its body.

#include <httplib.h>

#include <cctype>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "demo_server.h"

namespace {

constexpr const char* kJson = "application/json";

class Recorder {
public:
    explicit Recorder(std::string file) : file_(std::move(file)) {}
    void line(const std::string& text) {
        const std::lock_guard lock(mutex_);
        std::ofstream out(file_, std::ios::app);
        out << text << '\n';
    }

private:
    std::string file_;
    std::mutex mutex_;
};

// The content of the first <name> element, empty when there is none.
std::string Element(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name;
    auto start = xml.find(open);
    if (start == std::string::npos || (start = xml.find('>', start)) == std::string::npos) {
        return {};
    }
    const auto end = xml.find("</" + name + ">", start);
    return end == std::string::npos ? std::string() : xml.substr(start + 1, end - start - 1);
}

// The text element holds the Windows-1252 bytes as hex; shown as UTF-8 (right for the Latin-1
// range, which the demo texts keep to).
std::string DecodeHexText(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const auto byte = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::string WebSmsAnswer(const std::string& code, const std::string& description,
                         const std::string& transferId) {
    std::string answer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Code>" + code +
                         "</Code><CodeDescription>" + description + "</CodeDescription>";
    if (!transferId.empty()) {
        answer += "<TransferID>" + transferId + "</TransferID>";
    }
    return answer + "</Response>";
}

int Usage() {
    std::cerr << "usage: ov_demo_services KEYFIGURES_JSON RECORD_FILE SMS_LOGIN SMS_PASSWORD "
                 "BENCH_USER BENCH_PASSWORD\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc != 7) {
            return Usage();
        }
        const std::string keyfiguresFile = argv[1];
        Recorder record(argv[2]);
        const std::string smsLogin = argv[3];
        const std::string smsPassword = argv[4];
        const std::string benchUser = argv[5];
        const std::string benchPassword = argv[6];
        const std::string token = "demo-benchmark-token";
        constexpr int kOrganizationId = 42;

        std::mutex mutex;
        bool registered = false;
        std::set<std::string> keyfiguresWithSamples;
        int smsCount = 0;

        httplib::Server server;
        server.Post("/xml_interface/", [&](const httplib::Request& req, httplib::Response& res) {
            const std::string pass = Element(req.body, "AccountPass");
            std::string shown = req.body;
            if (const auto at = shown.find("<AccountPass>" + pass + "</AccountPass>");
                !pass.empty() && at != std::string::npos) {
                shown.replace(at, pass.size() + 13, "<AccountPass>****");
            }
            record.line(shown);
            record.line("-- message text: " + DecodeHexText(Element(req.body, "Text")));
            const std::lock_guard lock(mutex);
            if (Element(req.body, "AccountLogin") != smsLogin || pass != smsPassword) {
                res.set_content(WebSmsAnswer("4019", "authentication failed", ""), "text/xml");
                return;
            }
            res.set_content(WebSmsAnswer("2000", "OK", "demo-" + std::to_string(++smsCount)),
                            "text/xml");
        });

        server.Post("/oauth/signin/", [&](const httplib::Request& req, httplib::Response& res) {
            const auto login = nlohmann::json::parse(req.body, nullptr, false);
            const bool ok = login.is_object() && login.value("username", "") == benchUser &&
                            login.value("password", "") == benchPassword;
            record.line("POST /oauth/signin/ (user " +
                        (login.is_object() ? login.value("username", "?") : std::string("?")) +
                        (ok ? ", accepted)" : ", refused)"));
            if (!ok) {
                res.status = 401;
                res.set_content(R"({"detail":"invalid credentials"})", kJson);
                return;
            }
            res.set_content(nlohmann::json{{"token", token}}.dump(), kJson);
        });
        server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
            if (!req.path.starts_with("/api/")) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (req.get_header_value("Authorization") != "Bearer " + token) {
                res.status = 401;
                res.set_content(R"({"detail":"bearer token missing or invalid"})", kJson);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // After the handler: the body has been read by then.
        server.set_post_routing_handler([&](const httplib::Request& req, httplib::Response&) {
            if (!req.path.starts_with("/api/")) {
                return;
            }
            std::string line = req.method + " " + req.path;
            for (const auto& [name, value] : req.params) {
                line += (line.find('?') == std::string::npos ? "?" : "&") + name + "=" + value;
            }
            record.line(req.body.empty() ? line : line + " " + req.body);
        });
        server.Get("/api/locations/city/find",
                   [](const httplib::Request& req, httplib::Response& res) {
                       res.set_content(nlohmann::json{{"cityId", 7},
                                                      {"name", req.get_param_value("name")},
                                                      {"zip", req.get_param_value("zip")}}
                                           .dump(),
                                       kJson);
                   });
        server.Get("/api/organization/find", [&](const httplib::Request&, httplib::Response& res) {
            const std::lock_guard lock(mutex);
            if (!registered) {
                res.status = 404;
                res.set_content(R"({"detail":"no such organization"})", kJson);
                return;
            }
            res.set_content(nlohmann::json{{"organizationId", kOrganizationId}}.dump(), kJson);
        });
        server.Get("/api/currency/findFirst", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"currencyId":1})", kJson);
        });
        server.Post("/api/organization/", [&](const httplib::Request&, httplib::Response& res) {
            const std::lock_guard lock(mutex);
            registered = true;
            res.set_content(nlohmann::json{{"organizationId", kOrganizationId}}.dump(), kJson);
        });
        server.Patch(
            R"(/api/organization/(\d+))",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", kJson); });
        server.Get("/api/keyfigure/",
                   [&keyfiguresFile](const httplib::Request&, httplib::Response& res) {
                       res.set_content(ov::demo::ReadFile(keyfiguresFile), kJson);
                   });
        server.Get(R"(/api/organization/(\d+)/keyfigure/(\d+)/sample/hasSamples/)",
                   [&](const httplib::Request& req, httplib::Response& res) {
                       const std::lock_guard lock(mutex);
                       res.set_content(
                           keyfiguresWithSamples.contains(req.matches[2].str()) ? "true" : "false",
                           kJson);
                   });
        server.Post(R"(/api/organization/(\d+)/keyfigure/(\d+)/sample/)",
                    [&](const httplib::Request& req, httplib::Response& res) {
                        const auto samples = nlohmann::json::parse(req.body, nullptr, false);
                        if (!samples.is_array()) {
                            res.status = 400;
                            res.set_content(R"({"detail":"a list of samples is expected"})", kJson);
                            return;
                        }
                        const std::lock_guard lock(mutex);
                        keyfiguresWithSamples.insert(req.matches[2].str());
                        res.set_content(nlohmann::json{{"created", samples.size()}}.dump(), kJson);
                    });

        return ov::demo::ServeOnLoopback(server, "ov_demo_services");
    } catch (const std::exception& e) {
        std::cerr << "ov_demo_services: " << e.what() << '\n';
        return 1;
    }
}
