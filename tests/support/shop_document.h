#pragma once

// Generated web-shop order documents (the bookings as the shop's JSON sends them) of any size,
// for the import's crash tests and its benchmark.
//
// Persons are chosen so that a re-import finds every one of them again: names with birthday,
// or names with a full address (taken from the customer where the participant has none).
// Every tenth booking books for the customer in person, every twenty-fifth names an
// organisation; every kind of person and place appears within the first twenty-five bookings,
// so that a small document prepares the same statements as a large one.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ov::test {

struct ShopDocumentShape {
    // Surnames "<name><n>", uuids "<NAME>-<n>", e-mails "<name><n>@example.org".
    std::string name = "Bench";
    // Put before the meeting places and organisations, so that they are the document's own.
    std::string placePrefix;
    std::int64_t firstShopId = 1;
    // Lines of booking b (from 0).
    std::function<long(long)> linesOf = [](long) { return 3L; };
    // Body height, shoe size, three articles, discounts, ability names and comments, as most
    // real orders carry them; without, only what the import needs.
    bool everyField = true;
};

// The bookings, one JSON object each; the lines' shop ids count up from firstShopId.
std::vector<nlohmann::json> ShopBookings(long bookings, const ShopDocumentShape& shape = {});

// All of them as one order document (a JSON array).
std::string ShopDocument(long bookings, const ShopDocumentShape& shape = {});

}  // namespace ov::test
