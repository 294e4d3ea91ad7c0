#pragma once

// The exchange with an OSC shop: fetch its pending orders (OSCshopURL +
// "addons_ov/pending_orders.php"), store them as reservations, and tell the shop order by order
// ("addons_ov/orders_status.php?order_id=N") which ones were taken. Both requests are POSTs with
// an empty body, over HTTP 1.0, without authentication and without a proxy; TLS is verified as
// for every other peer.

#include <filesystem>
#include <string>
#include <string_view>

namespace ov {

class Tdm_data;

// What one import did, for the cycle's summary.
struct OscImportResult {
    int lines = 0;         // order lines the document held (lunch lines not counted)
    int orders = 0;        // orders whose every row was stored
    int confirmed = 0;     // status requests the shop answered
    int linesFailed = 0;   // rows not stored
    bool failed = false;   // a warning was shown: no connection, HTTP, document or database error
    std::string error;     // one line for the summary
    std::string copyFile;  // the copy of the document, when one was written
};

// The cycle task. Never throws: every failure is shown as the import's self-closing warning
// (and noted in the status log) and reported in the result.
OscImportResult CheckOnlineOrdersOSC(Tdm_data& dm);

// Handles one order document: connects the main connection (role ski), parses, saves,
// confirms the saved orders one by one, disconnects and keeps a copy (INI saveFiles) when an
// order was saved. Without a database connection it warns and returns. Errors of the document,
// of the database and of a status request reach the caller; the copy is written first unless
// the document could not be read.
void ProcessOrdersOSC(Tdm_data& dm, std::string_view AText, OscImportResult& AResult);

// One status request for the order. Errors (also an error status) reach the caller.
void ConfirmOrderStatusOSC(Tdm_data& dm, std::string_view AOrderId);

// Writes the document into the attachment folder of the month as ob_<...>_yyyymmdd_hhnnss.xml
// and returns the file's path.
std::filesystem::path SaveXmlCopy(Tdm_data& dm, std::string_view AText);

}  // namespace ov
