#pragma once

// The exchange with an OSC shop: fetch its pending orders (OSCshopURL +
// "addons_ov/pending_orders.php"), store them as reservations, and tell the shop order by order
// ("addons_ov/orders_status.php?order_id=N") which ones were taken. Both requests are POSTs with
// an empty body, over HTTP 1.0, without authentication and without a proxy; TLS is verified as
// for every other peer.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/task_report.h"

namespace ov {

class Tdm_data;

// The cycle task. Never throws: every failure is shown as the import's self-closing warning
// (and noted in the status log) and reported. Its counts: orderLines (lines the document held,
// lunch lines not counted), ordersStored (orders whose every row was stored), ordersConfirmed
// (status requests the shop answered) and linesFailed (rows not stored, each a failure shown as
// a warning); lines not stored fail the step.
TaskReport CheckOnlineOrdersOSC(Tdm_data& dm);

// Handles one order document: connects the main connection (role ski), parses, saves,
// confirms the saved orders one by one, disconnects and keeps a copy (INI saveFiles) when an
// order was saved. Without a database connection it warns and returns. Errors of the document,
// of the database and of a status request reach the caller; the copy is written first unless
// the document could not be read. The rows that failed are shown before any error.
void ProcessOrdersOSC(Tdm_data& dm, std::string_view AText, TaskReport& AReport);

// One status request for the order. Errors (also an error status) reach the caller.
void ConfirmOrderStatusOSC(Tdm_data& dm, std::string_view AOrderId);

// Writes the document into the attachment folder of the month as ob_<...>_yyyymmdd_hhnnss.xml
// and returns the file's path.
std::filesystem::path SaveXmlCopy(Tdm_data& dm, std::string_view AText);

}  // namespace ov
