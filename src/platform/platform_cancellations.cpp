// Cancellations made on the platform: an open reservation is closed, a journal entry is
// counter-booked with a refund, and the platform learns of each only once it is committed.
//
// A counter-booking is four statements; they share one transaction, because a counter-booking
// without its payment, or one whose cancelled entry is still open, is worse than none: the
// next run would book it again.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/datamod.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/locale.h"
#include "core/main_connection.h"
#include "platform/platform_exchanges.h"
#include "platform/platform_import.h"

namespace ov {
namespace {

constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";
constexpr const char* kReservationLog = "Tf_emailHandler_cancelReservationEntry.Message";
constexpr const char* kJournalLog = "Tf_emailHandler_cancelJournalEntry.Message";

// The columns a counter-booking takes over from the entry it cancels.
constexpr const char* kCopiedColumns =
    "test, vorgang, kurstyp, teilnehmer, kondition, rechnung, bezahlt, voucher_nr, final, von, "
    "bis, anzahl, personen, filiale, card_id, verkaufskanal, invalid_rec, nettoposition, "
    "zahlungsmittel";

std::string CounterBookingSql() {
    const std::string columns = kCopiedColumns;
    return "INSERT INTO journal (" + columns +
           ", datum, preis_o_rabatt, rabatt, storno, bemerkung, hauptartikel)\n"
           "SELECT " +
           columns +
           ", CAST(:datum AS TIMESTAMP), -COALESCE(preis_o_rabatt, 0) + COALESCE(rabatt, 0), 0, "
           "1,\n"
           "  CAST(:bemerkung AS VARCHAR(1000)), CAST(:hauptartikel AS INTEGER)\n"
           "FROM journal WHERE j_id = :j_id\n"
           "RETURNING j_id, preis_o_rabatt, zahlungsmittel";
}

// "<reason> :: (Platform Cancellation: <date> <time>)", the date as the document gives it.
std::string CancellationRemark(const Tdm_data& dm, const TPlatformCancellation& ACancellation) {
    std::string when;
    if (ACancellation.CancelDate) {
        const auto& fs = dm.formatSettings;
        when = FormatDateTime(fs.shortDateFormat + " " + fs.longTimeFormat,
                              *ACancellation.CancelDate, fs);
    }
    return ACancellation.CancelReason + " :: (Platform Cancellation: " + when + ")";
}

// The distinct non-empty ids of the document, in document order. An empty id would match
// every reservation that never had a barcode.
std::vector<std::string> CollectPlatformIds(const std::vector<TPlatformCancellation>& AList) {
    std::vector<std::string> ids;
    std::set<std::string, std::less<>> seen;
    for (const auto& c : AList) {
        if (!c.PlatformId.empty() && seen.insert(c.PlatformId).second) {
            ids.push_back(c.PlatformId);
        }
    }
    return ids;
}

// Runs `sql` once for each of `AIds` as its parameter `param`, all in one transaction, and
// hands every row to `row` with the id it was selected by.
template <class Row>
void ForEachRowOfIds(Tdm_data& dm, const char* sql, std::string_view param,
                     const std::vector<std::string>& AIds, Row&& row) {
    db::Transaction tx(dm.ib_db);
    db::Query q(tx, sql);
    const auto p = q.param(param);
    for (const auto& id : AIds) {
        q.set(p, id);
        for (q.open(); !q.eof(); q.next()) {
            row(q, id);
        }
        q.close();
    }
    tx.commit();
}

std::vector<std::int32_t> OpenReservations(Tdm_data& dm, const std::vector<std::string>& AIds) {
    std::vector<std::int32_t> resIds;
    ForEachRowOfIds(dm,
                    "SELECT res_id FROM reservierung WHERE barcode = :barcode AND uebernommen <> 1 "
                    "ORDER BY res_id",
                    "barcode", AIds, [&resIds](const db::Query& q, const std::string&) {
                        resIds.push_back(q.field(0u).asInt());
                    });
    return resIds;
}

struct OpenJournalEntry {
    std::int32_t jId = 0;
    std::string fremdId;
};

std::vector<OpenJournalEntry> OpenJournalEntries(Tdm_data& dm,
                                                 const std::vector<std::string>& AIds) {
    std::vector<OpenJournalEntry> rows;
    ForEachRowOfIds(dm,
                    "SELECT j_id, fremd_id FROM journal WHERE fremd_id = :fremd_id AND storno_dat "
                    "IS NULL ORDER BY j_id",
                    "fremd_id", AIds, [&rows](const db::Query& q, const std::string&) {
                        rows.push_back({q.field(0u).asInt(), q.field(1u).asString()});
                    });
    return rows;
}

// The ids whose journal entry is cancelled already (an earlier run, or the school itself):
// nothing is left to book, but the platform offers a cancellation until it is confirmed. A run
// that ended between a counter-booking's commit and the confirmation leaves exactly these.
std::vector<std::string> CancelledJournalIds(Tdm_data& dm, const std::vector<std::string>& AIds) {
    std::vector<std::string> done;
    ForEachRowOfIds(dm,
                    "SELECT FIRST 1 j_id FROM journal WHERE fremd_id = :fremd_id AND storno_dat IS "
                    "NOT NULL",
                    "fremd_id", AIds,
                    [&done](const db::Query&, const std::string& id) { done.push_back(id); });
    return done;
}

}  // namespace

int FindCancellation(const std::vector<TPlatformCancellation>& AList,
                     std::string_view APlatformId) {
    for (std::size_t i = 0; i < AList.size(); ++i) {
        if (AList[i].PlatformId == APlatformId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool cancelReservationEntry(Tdm_data& dm, const std::vector<std::int32_t>& AResIds,
                            std::vector<std::string>& AConfirmed) {
    try {
        db::Transaction tx(dm.ib_db);
        {
            db::Query close(tx, "UPDATE reservierung SET uebernommen = 1 WHERE res_id = :res_id");
            const auto resId = close.param("res_id");
            for (const auto id : AResIds) {
                close.set(resId, id);
                close.execute();
            }
        }
        tx.commit();
        db::Query closed(tx,
                         "SELECT barcode FROM reservierung WHERE res_id = :res_id AND "
                         "uebernommen = 1");
        const auto resId = closed.param("res_id");
        for (const auto id : AResIds) {
            closed.set(resId, id);
            for (closed.open(); !closed.eof(); closed.next()) {
                AConfirmed.push_back(closed.field(0u).asString());
            }
            closed.close();
        }
        tx.commit();
        return true;
    } catch (const std::exception&) {
        dm.LogDebugMsg(kReservationLog, "Cancel reservations failed...");
        throw;
    }
}

bool cancelJournalEntry(Tdm_data& dm, const TPlatformCancellation& ACancellation) {
    const std::string failed =
        "Cancel journal entry with id=" + std::to_string(ACancellation.Id) + " failed...";
    try {
        const LocalDateTime now = dm.clock().now();
        db::Transaction tx(dm.ib_db);
        db::Query insert(tx, CounterBookingSql());
        insert.set("datum", now);
        insert.set("bemerkung", CancellationRemark(dm, ACancellation));
        insert.set("hauptartikel", ACancellation.Id);
        insert.set("j_id", ACancellation.Id);
        insert.execute();
        const auto newId = insert.field(0u).get<std::int64_t>();
        if (!newId || *newId < 0) {
            tx.rollback();
            dm.LogDebugMsg(kJournalLog, failed);
            return false;
        }
        const auto means = insert.field(2u).get<std::int64_t>();
        const db::Currency refund = insert.field(1u).asCurrency();

        db::Query valid(tx, "UPDATE journal SET invalid_rec = 0 WHERE j_id = :j_id");
        valid.set("j_id", *newId);
        valid.execute();

        db::Query payment(tx, "EXECUTE PROCEDURE insert_zahlung(:j_id, :zahlungsmittel, :betrag)");
        payment.set("j_id", *newId);
        payment.set("zahlungsmittel", means);
        payment.set("betrag", refund);
        payment.execute();

        db::Query stamp(tx,
                        "UPDATE journal SET storno_dat = :heute, rueckgabe = :jetzt\n"
                        "WHERE j_id = :j_id AND storno_dat IS NULL");
        stamp.set("heute", now.date);
        stamp.set("jetzt", now);
        stamp.set("j_id", ACancellation.Id);
        stamp.execute();

        tx.commit();
        return true;
    } catch (const std::exception&) {
        // The transaction's end rolls back whatever of the four statements ran.
        dm.LogDebugMsg(kJournalLog, failed);
        throw;
    }
}

PlatformCancellationResult CheckCancellations(Tdm_data& dm) {
    PlatformCancellationResult result;
    if (!dm.ConnectDB("ski")) {
        dm.TimeMessage(kNoDatabase, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        result.connected = false;
        return result;
    }
    const MainConnection connection(dm);
    std::string text;
    {
        TPlatformImport import(dm);
        text = import.GetCancellations();
    }
    if (text.empty()) {
        return result;
    }
    std::vector<TPlatformCancellation> list = ReadPlatformCancellations(text);
    result.cancellations = list.size();
    const std::vector<std::string> ids = CollectPlatformIds(list);

    std::vector<std::string>& confirmed = result.confirmed;
    try {
        if (!ids.empty()) {
            // Read before this run cancels anything, so that each id is confirmed once.
            const auto alreadyCancelled = CancelledJournalIds(dm, ids);
            const auto resIds = OpenReservations(dm, ids);
            if (!resIds.empty()) {
                cancelReservationEntry(dm, resIds, confirmed);
                result.reservationsClosed = confirmed.size();
            }
            const auto openEntries = OpenJournalEntries(dm, ids);
            for (const auto& row : openEntries) {
                const int found = FindCancellation(list, row.fremdId);
                if (found < 0) {
                    continue;
                }
                auto& cancellation = list[static_cast<std::size_t>(found)];
                cancellation.Id = row.jId;
                if (cancelJournalEntry(dm, cancellation)) {
                    confirmed.push_back(row.fremdId);
                    ++result.journalCancelled;
                }
            }
            const auto isOpen = [&openEntries](const std::string& id) {
                return std::any_of(openEntries.begin(), openEntries.end(),
                                   [&id](const OpenJournalEntry& e) { return e.fremdId == id; });
            };
            for (const auto& id : alreadyCancelled) {
                // An id with an entry still open is confirmed only with that entry's booking.
                if (!isOpen(id) &&
                    std::find(confirmed.begin(), confirmed.end(), id) == confirmed.end()) {
                    confirmed.push_back(id);
                }
            }
        }
    } catch (const std::exception&) {
        // What was committed is not selected again: the platform must learn of it now or
        // never. The task's own error is the one that counts.
        try {
            ConfirmCancellations(dm, confirmed);
        } catch (const std::exception& confirmError) {
            dm.LogException(confirmError);
        }
        throw;
    }
    ConfirmCancellations(dm, confirmed);
    return result;
}

}  // namespace ov
