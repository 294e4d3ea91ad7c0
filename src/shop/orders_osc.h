#pragma once

// The OSC shop's order document and the reservations made from it.
//
// The document is read in two steps. ReadOscDocument turns the XML text into order lines without
// the database (participants filled from the ordering customer, net prices, comments), so a
// document that is not well-formed is refused before anything is written and the reader can be
// exercised on its own; ParseXML then resolves the organisations the customers name and prices
// every line with the VAT rate of its course type.
//
// The document (encoding as its declaration says, UTF-8 without one): elements named order,
// customer, product, lunch and comment are recognised in any case, wherever they stand; the
// name of the root element does not matter. `order` carries the order id and `product` the
// product id in an attribute `id`. The text of every other element inside `customer` or
// `product` goes to TCustomer::AssignValue or TOrder::AssignValue under the element's own name,
// trimmed of the blanks and line breaks around it. A `lunch` element inside a product books
// lunch care for that line; the text of a `comment` anywhere inside an order becomes the
// comment of every line of that order. Entities other than the predefined ones and character
// references are not expanded (their text is left out), and no external entity, DTD or network
// resource is loaded. An empty answer holds no orders.
//
// Writing: one reservation row per line plus a lunch-care row after every line that booked
// lunch, numbered per order (barcode SO<order id>-<n>). An order is written as a whole or not at
// all: when one of its rows fails, the order's other rows are taken back and the order is not
// reported as saved, so the shop offers it again and nothing is confirmed that was not stored.
// The rows are plain inserts: an order the shop sends again after its status request was lost
// is written a second time, visibly, for the school to sort out.

#include <cstdint>
#include <memory>
#include <optional>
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
class Transaction;
class Query;
}  // namespace db

// The batch of the OSC shop.
class TOrdersOSC : public TOrders {
public:
    // The OSC order currently parsed.
    std::int32_t OrderID() const { return FOrderID; }
    void SetOrderID(std::int32_t AValue) { FOrderID = AValue; }

private:
    std::int32_t FOrderID = 0;
};

// Why a document was refused: not well-formed XML (with the parser's line and reason).
class OscDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the reading step found besides the lines.
struct OscDocumentInfo {
    int orders = 0;    // order elements met
    int products = 0;  // product elements met (each gives one line)
    // A copy of the ordering customer for every customer element that named an organisation
    // (firma), in document order, for the organisation lookup that needs the database.
    std::vector<TCustomer> organisationCustomers;
};

// Appends one line per product element to `ABatch` and leaves the last customer element's data
// in the batch's customer record. Prices are the document's net values. Throws
// OscDocumentError for a document that is not well-formed; the batch then holds what was read
// before the fault and must be discarded.
OscDocumentInfo ReadOscDocument(std::string_view AText, const TagContext& AContext,
                                TOrdersOSC& ABatch);

// The gross prices of a line for a VAT rate in percent: PriceNoDiscount becomes
// (net + add-on person) with VAT, the add-on person price its gross value, Price the gross
// price less the early-bird and then the quantity discount (each only when above 0). Every
// step is exact and rounded once to four places, ties to even. std::overflow_error beyond the
// currency range.
void ApplyOscPrices(TOrder& AOrder, db::Currency AVatPercent);

// The VAT rate of a course type as the shop lines are priced, the duration and the lunch
// course type, on one transaction with each statement prepared once.
class OscCourseTypes {
public:
    explicit OscCourseTypes(db::Transaction& ATransaction);
    ~OscCourseTypes();
    OscCourseTypes(const OscCourseTypes&) = delete;
    OscCourseTypes& operator=(const OscCourseTypes&) = delete;

    // ust_satz_N of the first share ust_teil_N (N = 1 to 4) that is 100, else ust_satz_1;
    // 20 for a course type that does not exist. Remembered per course type.
    db::Currency VatPercent(std::int32_t ACourseTypeId);
    // `dauer` of the course type, 0 when there is none.
    std::int32_t GetNumDays(std::int32_t ACourseTypeId);
    // The valuelist entry KT_ID_LUNCH_OSC when it is a positive whole number, else the first
    // (by name) active course type sold per day as lunch care; nullopt when there is none.
    std::optional<std::int32_t> LunchCourseType();

private:
    struct Statements;
    std::unique_ptr<Statements> st_;
};

// The VAT rate a lunch line is priced with.
inline constexpr db::Currency kOscLunchVat = db::Currency::fromUnits(20);

// ---- the batch operations of TOrdersOSC, on the data module's main connection (open) ----

// Reads the document (ReadOscDocument), resolves the organisations it names (participant
// storage) and prices every line with its course type's VAT rate. True when done; the errors
// of the document and of the database reach the caller, and nothing has been written then
// but organisation rows.
bool ParseXML(Tdm_data& dm, TOrdersOSC& ABatch, std::string_view AText);

struct OscSaveStats {
    int linesWritten = 0;  // rows of the orders that were saved, lunch rows included
    int linesFailed = 0;   // rows refused by the database or without a usable order id
    int ordersFailed = 0;
    // One text per failed row, in order, for the task to show: Save shows nothing itself.
    std::vector<std::string> failures;
};

// Adds the lunch lines, numbers the lines and writes them in one transaction, order by order.
// `ASavedOrderIds` becomes the ids (decimal text, in the order first met) of the orders whose
// every row was written. An order without a positive id is not written: nothing could tell
// the shop it was taken. A failed row goes to `AStats->failures` (filled before the commit) and
// is noted in the status log; when the final commit fails the list is emptied and the error
// reaches the caller.
void Save(Tdm_data& dm, TOrdersOSC& ABatch, std::vector<std::string>& ASavedOrderIds,
          OscSaveStats* AStats = nullptr);

// The `dauer` of a course type on the main connection, 0 when there is none.
std::int32_t GetNumDays(Tdm_data& dm, std::int32_t ACourseId);

// One self-closing information box listing every line: order id / product id: participant
// -> course type (article).
void DebugOutput(const Tdm_data& dm, const TOrdersOSC& ABatch);

}  // namespace ov
