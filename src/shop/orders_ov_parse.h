#pragma once

// The web shop's order document, read in two steps. ReadShopDocument turns the JSON text into
// records without the database, so a malformed document is refused before anything is written
// (the shop offers it again next cycle) and the reader can be exercised on its own;
// TOrdersOV::ParseJson then stores the persons and fills the batch. The reading half
// (ReadShopDocument, ComputeLinePrices) is orders_ov_read.cpp, which builds without the
// database client; the fuzz target links it alone.
//
// Member types are taken leniently where the shop's intent is plain: a number where text is
// expected is read as its JSON text, numbers may come as text (decimal comma or point), a
// missing or null number is 0. A member that is an object or an array where a single value
// belongs, an integer beyond 32 bits (also the whole part of a quantity) or an amount beyond
// the currency range refuses the document with ShopDocumentError: guessing there could book
// the wrong course or price.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "booking/order_records.h"
#include "core/db/types.h"

namespace ov {

class Tdm_data;
namespace db {
class Connection;
class Query;
class Transaction;
}  // namespace db

// Why a document was refused; names the booking, the line and the member.
class ShopDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The school settings the reading depends on (their defaults when the table has no row).
struct ShopDocumentSettings {
    bool mergeContactData = true;          // ONLINE_BOOKING / mergeContactData
    bool mergeContactDataVoucher = false;  // ONLINE_BOOKING / mergeContactDataVoucher
    bool acceptingAdvertising = true;      // ADVANCED_DB / accepting_advertising
};

// Read once per import. A value that is no boolean keeps the default and is noted in the
// status log: a mistyped setting must not stop every import.
ShopDocumentSettings ReadShopDocumentSettings(Tdm_data& dm);

// One booked article before storing: the line (participant filled, ids 0) and the meeting
// place's name, which only the database turns into an id.
struct ShopLine {
    std::unique_ptr<TOrder> order;
    std::string meetingPlace;
};

// One booking: its ordering customer (organisation name kept, not yet resolved), the partner
// id the document names (not yet checked) and its lines.
struct ShopBooking {
    TCustomer customer;
    std::int32_t partnerId = 0;
    std::vector<ShopLine> lines;
};

// Throws ShopDocumentError for text that is not JSON, JSON that is not an array of booking
// objects, `details` that is not an array of objects and members of an unusable type.
std::vector<ShopBooking> ReadShopDocument(std::string_view AText,
                                          const ShopDocumentSettings& ASettings);

struct LinePrices {
    db::Currency price;
    db::Currency priceNoDiscount;
};

// Net price × quantity, VAT added, discount taken off (on net and then with VAT); every
// intermediate rounded to four places, ties to even. std::overflow_error beyond the currency
// range.
LinePrices ComputeLinePrices(db::Currency ANetPrice, db::Currency AQuantity,
                             db::Currency AVatPercent, db::Currency ADiscountPercent);

}  // namespace ov
