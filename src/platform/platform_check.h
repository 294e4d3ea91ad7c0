#pragma once

// The booking platform's import as the agent runs it: the check cycle's step and the two
// items of the tray's menus. Each connects and disconnects the main connection itself and
// shows what went wrong as the school knows it (self-closing warnings); the report says what
// it did.

#include <filesystem>
#include <vector>

#include "core/task_report.h"

namespace ov {

class Tdm_data;

// The cycle step: fetches the pending bookings, stores them and confirms exactly the bookings
// stored. A failure of the document, of its storage or of the confirmation is shown, logged
// and ends the step with a copy of the document in Attach/yyyy/mm/Platform/ (also after a
// success when saveFiles is on). A failing token request or GET is thrown to the cycle,
// without a copy. Counts: orderLines, bookingsStored, bookingsConfirmed, rowsInserted,
// rowsUpdated, linesFailed (linesTakenOver when there are any).
TaskReport CheckPlatformBookings(Tdm_data& dm);

// The test item "Platform-JSON": stores the bookings documents of the files in order, with a
// token of its own per file; nothing is confirmed and no copy is kept. A file that cannot be
// read, or whose document or storage fails, is shown as a warning and the next one follows; a
// failing token request is thrown and ends the item.
TaskReport ImportPlatformJsonFiles(Tdm_data& dm, const std::vector<std::filesystem::path>& files);

// The debug item "Test Platform Authentication": requests a token; a failure is shown as a
// warning and fails the report. The caller says "Finished".
TaskReport TestPlatformAuthentication(Tdm_data& dm);

}  // namespace ov
