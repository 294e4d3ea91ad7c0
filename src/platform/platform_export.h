#pragma once

// The partner export (Kadenzo, reached through the booking platform): per record kind the
// rows of the school database not yet sent go out in one request, and the tracking table of
// the kind records which of them the partner took (success 1) or refused (success 0). A row
// with a tracking row is never selected again. Deleted participants are reported apart.
//
// The request is plain-ASCII JSON: every text from the database passes EscapeJSONText, and
// the writer then only puts a backslash before each double quote, so no character is
// escaped twice. The rows are therefore kept as JSON text, never as a JSON value that a
// writer would escape again.
//
// Everything runs on the data module's main connection, which the caller has opened with
// the role "ski"; every value reaches the database as a statement parameter.
//
// The confirmation of platform cancellations posts through SendData too; it lives with the
// cancellations (platform_cancellations*).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task_report.h"

namespace ov {

class Tdm_data;

// The record kinds, in this order.
enum class TKadenzosType { participant, hotel, supplier, voucher, employee, journal, reservation };

// The identifier of the kind ("participant"); error messages show it.
std::string KadenzosTypeName(TKadenzosType AType);

// The selected rows of one kind: each element is the JSON text of one object, members in
// the order the partner expects.
struct KadenzosRows {
    std::vector<std::string> rows;
    // The ids the rows carry (ovsports_id, journal_id), in row order: only these may be
    // recorded from the answer.
    std::vector<std::int64_t> ids;
    // Rows dropped because building them failed.
    std::vector<std::string> dropped;

    bool empty() const { return rows.empty(); }
    // "[row,row,...]"
    std::string ArrayText() const;
};

// The value of a JSON text member as the partner gets it: EscapeJSONText, then a backslash
// before each double quote, in double quotes.
std::string KadenzosJSONText(std::string_view text);

class TPlatformExport {
public:
    // One kind: select, send, record. Never raises: an error ends in the self-closing
    // warning "Fehler bei Export zu Kadenzo: \r\n" + kind + "\r\n" + cause, and in the report.
    static TaskReport ExportKadenzos(Tdm_data& dm, TKadenzosType AType);

    // Reports the participant ids up to gen_tn_id that have neither a participant nor a
    // reported row, 5000 per request; each chunk is recorded after it went out. Raises when a
    // request fails (later chunks are not sent).
    static TaskReport ExportDeletedParticipants(Tdm_data& dm);

    // One POST of `ARequest` (JSON text) to the platform's interface address + `ARoute`, with
    // a fresh token; returns the answer's body. Raises "TPlatformExport.SendData " + route +
    // " " + cause on any failure (a failing token request raises its own error).
    static std::string SendData(Tdm_data& dm, const std::string& ARequest,
                                const std::string& ARoute);

    // Re-sends the participants whose languages changed since the last completed cycle
    // (tray "Update Languages Participants"); connects and disconnects the main connection
    // itself. Never raises: errors end in a warning and the report.
    static TaskReport ExportRemappedLanguages(Tdm_data& dm);

    // The selections: nullopt when no row qualifies.
    static std::optional<KadenzosRows> SelectParticipants(Tdm_data& dm, bool ALanguageRemap);
    static std::optional<KadenzosRows> SelectEmployees(Tdm_data& dm);
    static std::optional<KadenzosRows> SelectHotels(Tdm_data& dm);
    static std::optional<KadenzosRows> SelectSuppliers(Tdm_data& dm);
    static std::optional<KadenzosRows> SelectJournalBookings(Tdm_data& dm);
    static std::optional<KadenzosRows> SelectReservationBookings(Tdm_data& dm);
    // The participant ids up to gen_tn_id with neither a participant nor a reported row,
    // ascending, in chunks of at most 5000. An error of the selection is rolled back and
    // ignored: the chunks collected before it are returned.
    static std::vector<std::vector<std::int64_t>> SelectDeletedParticipants(Tdm_data& dm);

    // Records the ids as reported (kept where already there), in batches of `ABatchSize`
    // parameter rows, one commit at the end. An error rolls back and is ignored (the ids are
    // reported again next time); false then.
    static bool MarkDeletedParticipants(Tdm_data& dm, const std::vector<std::int64_t>& AIds,
                                        int ABatchSize);

    // True when the database has the language tables SPRACHE and JOURNAL_SPRACHE (the new
    // language model); otherwise languages are categories of the profile tree SLKAT.
    static bool HasLanguageTables(Tdm_data& dm);
};

}  // namespace ov
