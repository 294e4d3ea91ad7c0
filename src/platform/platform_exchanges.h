#pragma once

// The booking platform's smaller exchanges: cancellations carried into the school database and
// confirmed, the countries' languages for the language table, and the customers' advertisement
// opt-ins for the participants' advertising flag.
//
// Every value of a platform document reaches the database as a statement parameter; lists of
// barcodes or addresses are run as rows of one prepared statement, never as statement text, so
// their length is not bounded by the engine's limit on an IN list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform_objects.h"

namespace ov {

class Tdm_data;

// ---- cancellations (platform_cancellations.cpp) ----

// Index of the first cancellation whose PlatformId is exactly `APlatformId`; -1 for none.
int FindCancellation(const std::vector<TPlatformCancellation>& AList, std::string_view APlatformId);

// Closes the open reservations of these ids (uebernommen = 1) in one transaction and, after
// its commit, appends the barcodes of the closed rows to `AConfirmed`. Errors pass on after a
// debug line; nothing of them stays then.
bool cancelReservationEntry(Tdm_data& dm, const std::vector<std::int32_t>& AResIds,
                            std::vector<std::string>& AConfirmed);

// Counter-books the journal entry `ACancellation.Id` on the data module's main connection: the
// copy with the negative amount, its validation, its refund payment and the stamps of the
// cancelled entry run in one transaction, committed together or not at all. False (rolled
// back, debug line) when the entry does not exist; any other error passes on after the debug
// line, rolled back.
bool cancelJournalEntry(Tdm_data& dm, const TPlatformCancellation& ACancellation);

struct PlatformCancellationResult {
    bool connected = true;               // false: no database, a warning was shown
    std::size_t cancellations = 0;       // elements of the document
    std::size_t reservationsClosed = 0;  // barcodes confirmed from closed reservations
    std::size_t journalCancelled = 0;    // journal entries counter-booked
    std::vector<std::string> confirmed;  // what went to the platform, in order
};

// The cancellation task: reads the platform's cancellations, closes open reservations,
// counter-books journal entries and confirms what was committed. Errors of the platform, the
// document or the database pass on; what was committed before an error is confirmed first.
PlatformCancellationResult CheckCancellations(Tdm_data& dm);

// ---- posting to the platform (platform_post.cpp) ----

// One POST of `AData` to the interface address + `ARoute`, with a token of its own; returns
// the answer's text. A status other than 200 and every failure raise
// "TPlatformExport.SendData <route> <cause>" after their debug lines; a failing token request
// raises unchanged.
std::string PlatformSendData(Tdm_data& dm, const nlohmann::ordered_json& AData,
                             const std::string& ARoute);
// {"success": [...]} with the ids as strings, in order, to the cancellations route; nothing
// when the list is empty.
void ConfirmCancellations(Tdm_data& dm, const std::vector<std::string>& AIds);

// ---- countries (platform_countries.cpp) ----

// The language-table task: every language of every country becomes a row of SPRACHE (NAME,
// upper-case ABK), matched by NAME, each committed on its own. False (after a warning) without
// a database; a language that cannot be written raises
// "Fehler beim Einfügen einer Sprache in Funktion: CheckCountries! (<name>)".
bool CheckCountries(Tdm_data& dm);

// ---- advertisement opt-ins (platform_advertisement.cpp) ----

// Runs CheckKadenzosAdvertisement when a partner export (journal or participants) is on.
void FetchKadenzosAdvertisement(Tdm_data& dm);
// The advertisement task; never raises: a failure is a warning and a debug line. True when it
// went through.
bool CheckKadenzosAdvertisement(Tdm_data& dm);

// The statement both kinds of opt-in run.
inline constexpr const char* kAdvertisementFlagSql =
    "update teilnehmer set werbung = :werbung where email = :email and werbung is distinct "
    "from :werbung";
inline constexpr std::size_t kAdvertisementBatchRows = 5000;

// Sets `AValue` with `ASql` for every address (trimmed; blank ones are left out) on a
// connection of its own with the role REPLICATION, in batches of at most `ABatchRows`
// parameter rows, each committed. Returns the number of rows of each committed batch. An
// error rolls back its batch and passes on; the batches before it stay.
std::vector<std::size_t> UpdateAdvertisementFlags(Tdm_data& dm,
                                                  const std::vector<std::string>& AEmails,
                                                  int AValue, const std::string& ASql,
                                                  std::size_t ABatchRows = kAdvertisementBatchRows);

// The advertisement document's two lists. An absent or null member is an empty list; any other
// shape (no object, a member that is no array, an element that is no text) raises before
// anything is written.
struct PlatformAdvertisement {
    std::vector<std::string> accepts;
    std::vector<std::string> notAccepts;
};
PlatformAdvertisement ReadPlatformAdvertisement(std::string_view AJson);

}  // namespace ov
