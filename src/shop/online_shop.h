#pragma once

// The exchange with the school's own web shop: fetch the open orders, store them as
// reservations, and tell the shop which bookings were stored. A booking is confirmed only when
// the writer returned its UUID, so a booking the agent could not store comes again next cycle;
// the writer's insert-or-update key makes that repetition harmless.

#include <functional>
#include <string>
#include <string_view>

#include "core/task_report.h"
#include "shop/shop_settings.h"

namespace ov {

class Tdm_data;

// The cycle task. Never throws: every failure is reported as the warning and status-log lines
// of the shop import and in the report, whose counts are orderLines (lines the document held),
// bookingsStored (bookings whose every line was stored), bookingsConfirmed (0 when the
// confirmation failed), rowsInserted, rowsUpdated (rows an earlier import had made, written
// again), linesFailed and, when there were any, linesTakenOver (left alone: the school had
// taken the row over). The shop settings are read first; `AExportEvents` runs with them after
// a successful import when the INI switch exportEventsOV is on, and its report's counts join
// these (a failed export fails the step unless the import already did).
TaskReport CheckOnlineOrdersOV(
    Tdm_data& dm, const std::function<TaskReport(const ShopSettings&)>& AExportEvents = {});

// Handles one order document on the open main connection: parse, store, confirm, keep a copy.
// Counts go to `AReport` as they become known, and the failures of the persons and lines are
// shown as they are reported; an error while storing or confirming reaches the caller (after
// the copy was written).
void ProcessShopOrders(Tdm_data& dm, const ShopSettings& shop, std::string_view AText,
                       TaskReport& AReport);

// Posts the stored booking UUIDs (a compact JSON array) to the shop. Errors reach the caller,
// an error status as net::HttpProtocolError.
void ConfirmShopOrders(Tdm_data& dm, const ShopSettings& shop, std::string_view AUuidsJson);

}  // namespace ov
