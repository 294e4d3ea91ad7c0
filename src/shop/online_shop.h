#pragma once

// The exchange with the school's own web shop: fetch the open orders, store them as
// reservations, and tell the shop which bookings were stored. A booking is confirmed only when
// the writer returned its UUID, so a booking the agent could not store comes again next cycle;
// the writer's insert-or-update key makes that repetition harmless.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shop/shop_settings.h"

namespace ov {

class Tdm_data;

// What one import did, for the cycle's summary.
struct ShopImportResult {
    int lines = 0;      // order lines the document held
    int bookings = 0;   // bookings whose every line was stored
    int confirmed = 0;  // bookings the shop was told about (0 when the confirmation failed)
    int linesFailed = 0;
    int rowsInserted = 0;    // reservation rows made by this import
    int rowsUpdated = 0;     // reservation rows an earlier import had made, written again
    int linesTakenOver = 0;  // left alone: the school had already taken the row over
    bool failed = false;     // a warning was shown: no connection, HTTP or network error
    std::string error;       // one line for the summary; never a secret
    std::string copyFile;
};

// The cycle task. Never throws: every failure is reported as the warning and status-log lines
// of the shop import and in the result. The shop settings are read first; `AExportEvents` runs
// with them after a successful import when the INI switch exportEventsOV is on.
ShopImportResult CheckOnlineOrdersOV(
    Tdm_data& dm, const std::function<void(const ShopSettings&)>& AExportEvents = {});

// Handles one order document on the open main connection: parse, store, confirm, keep a copy.
// Counts go to `AResult` as they become known; an error while storing or confirming reaches
// the caller (after the copy was written).
void ProcessShopOrders(Tdm_data& dm, const ShopSettings& shop, std::string_view AText,
                       ShopImportResult& AResult);

// Posts the stored booking UUIDs (a compact JSON array) to the shop. Errors reach the caller,
// an error status as net::HttpProtocolError.
void ConfirmShopOrders(Tdm_data& dm, const ShopSettings& shop, std::string_view AUuidsJson);

}  // namespace ov
