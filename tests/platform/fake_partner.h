/*
 * Serves the partner routes of the fake platform for tests. The constructor registers one POST
 * handler per route under the interface path, and each request goes through serve, which records
 * the body under the route's constant, checks the token and content type, and then answers as
 * answer() last set. answer(), bodies() and serve share the answer, its body and the recorded
 * bodies under one mutex, so a test can change the answer or read bodies while the server's thread
 * serves.
 */
#pragma once

// The partner routes of the fake platform (contacts, deleted contacts, bookings): each wants
// the issued token, records the bodies it receives and answers as the test sets it.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fake_platform.h"

namespace ov::test {

class FakePartner {
public:
    // The route constants are both the path suffixes and the keys under which bodies() files each
    // request.
    static constexpr const char* kContacts = "/api/ov_ski/kadenzos/contacts/";
    static constexpr const char* kBookings = "/api/ov_ski/kadenzosimport/";
    static constexpr const char* kDelete = "/api/ov_ski/kadenzos/contacts/delete/";

    enum class Answer {
        Echo,      // every id sent as processed
        Body,      // the body given to answer()
        Refuse,    // 500 with an error text
        Stall,     // no answer until the client gives up
        NoObject,  // 200 with a JSON array
    };

    // Each handler captures this, so the partner has to stay in place for as long as the server
    // may call it; the platform is kept by reference for the token, the interface path and the
    // server.
    explicit FakePartner(FakePlatform& platform) : platform_(platform) {
        for (const char* route : {kContacts, kBookings, kDelete}) {
            platform.server().on("POST", platform.options().interfacePath + route,
                                 [this, route](const httplib::Request& req,
                                               httplib::Response& res) { serve(route, req, res); });
        }
    }

    // The body is only sent for Answer::Body, and the other answers ignore it; with the empty
    // default, Body answers with empty content.
    void answer(Answer a, std::string body = {}) {
        const std::lock_guard lock(mutex_);
        answer_ = a;
        body_ = std::move(body);
    }
    // Returns a copy of the bodies one route received, in arrival order, or an empty vector for a
    // route never posted to; route is the constant such as kContacts, not the full path.
    std::vector<std::string> bodies(const std::string& route) const {
        const std::lock_guard lock(mutex_);
        return bodies_.contains(route) ? bodies_.at(route) : std::vector<std::string>{};
    }

private:
    // The body is recorded and the answer copied under the lock before the token check, so refused
    // requests also appear in bodies(). The lock is released before answering, so a stall holds up
    // neither answer() nor the other routes.
    void serve(const std::string& route, const httplib::Request& req, httplib::Response& res) {
        Answer a;
        std::string body;
        {
            const std::lock_guard lock(mutex_);
            bodies_[route].push_back(req.body);
            a = answer_;
            body = body_;
        }
        // Content-Type only has to begin with application/json, so "application/json;
        // charset=utf-8" passes; a wrong token or type gives 401 whatever answer is set.
        if (req.get_header_value("x-authentication-token") != platform_.options().token ||
            req.get_header_value("Content-Type").find("application/json") != 0) {
            res.status = 401;
            res.set_content(R"({"detail":"invalid token"})", "application/json");
            return;
        }
        switch (a) {
            case Answer::Echo: {
                nlohmann::json processed = nlohmann::json::array();
                // Parsing without exceptions gives a discarded value for malformed JSON, which is
                // no object, so such a body is echoed with an empty processed list. Example:
                // {"contacts":[{"ovsports_id":5},{"journal_id":9}]} answers
                // {"processed":[5,9],"not_processed":[]}.
                const auto sent = nlohmann::json::parse(req.body, nullptr, false);
                if (sent.is_object()) {
                    for (const auto& [member, rows] : sent.items()) {
                        for (const auto& row : rows) {
                            processed.push_back(row.contains("ovsports_id") ? row["ovsports_id"]
                                                                            : row["journal_id"]);
                        }
                    }
                }
                res.set_content(nlohmann::json{{"processed", processed},
                                               {"not_processed", nlohmann::json::array()}}
                                    .dump(),
                                "application/json");
                return;
            }
            case Answer::Body:
                res.set_content(body, "application/json");
                return;
            case Answer::Refuse:
                res.status = 500;
                res.set_content("partner unavailable", "text/plain");
                return;
            case Answer::Stall:
                platform_.server().stall(std::chrono::seconds(20));
                res.set_content("{}", "application/json");
                return;
            case Answer::NoObject:
                res.set_content("[17]", "application/json");
                return;
        }
    }

    FakePlatform& platform_;
    mutable std::mutex mutex_;
    Answer answer_ = Answer::Echo;
    std::string body_;
    std::map<std::string, std::vector<std::string>> bodies_;
};

}  // namespace ov::test
