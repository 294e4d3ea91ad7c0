#include "app/cycle/default_tasks.h"

#include <system_error>

#include "core/net/pop3_client.h"
#include "core/sync/buffered_file.h"
#include "core/sync/maintenance.h"
#include "shop/online_events.h"
#include "shop/online_shop.h"
#include "shop/online_shop_osc.h"

namespace ov {

CycleTasks DefaultCycleTasks(Tdm_data& dm) {
    CycleTasks tasks;
    tasks.MaintenanceSql = [&dm](TaskReport& r) {
        const MaintenanceResult m = MaintenanceSql(dm);
        if (m.ran) {
            r.counts["statementsRun"] = static_cast<std::int64_t>(m.statements);
        }
        if (!m.refused.empty() || !m.error.empty()) {
            // A script that is there but was not run, or failed, is shown as a warning.
            r.state = TaskReport::State::Failed;
            r.outcome = m.refused.empty() ? m.error : m.refused;
        } else if (!m.ran) {
            r.state = TaskReport::State::Skipped;
            r.outcome = m.skipped;
        }
    };
    tasks.CheckOnlineOrdersOV = [&dm](TaskReport& r) {
        EventsExportResult events;
        const ShopImportResult s = CheckOnlineOrdersOV(
            dm,
            [&dm, &events](const ShopSettings& shop) { events = handleEventsExport(dm, shop); });
        r.counts["orderLines"] = s.lines;
        r.counts["bookingsStored"] = s.bookings;
        r.counts["bookingsConfirmed"] = s.confirmed;
        r.counts["rowsInserted"] = s.rowsInserted;
        r.counts["rowsUpdated"] = s.rowsUpdated;
        r.counts["linesFailed"] = s.linesFailed;
        if (s.linesTakenOver > 0) {
            r.counts["linesTakenOver"] = s.linesTakenOver;
        }
        if (events.ran) {
            r.counts["eventsKnown"] = events.known;
            r.counts["eventsLocal"] = events.local;
            r.counts["eventsSent"] = events.sent;
        }
        if (s.failed || !s.error.empty()) {
            r.state = TaskReport::State::Failed;
            r.outcome = s.error;
        } else if (s.linesFailed > 0) {
            r.state = TaskReport::State::Failed;
            r.outcome = std::to_string(s.linesFailed) + " line(s) not stored";
        } else if (events.failed || (!events.ran && !events.error.empty())) {
            r.state = TaskReport::State::Failed;
            r.outcome = "event export: " + events.error;
        } else if (s.lines == 0) {
            r.outcome = "no orders waiting";
        } else if (s.rowsInserted == 0 && s.rowsUpdated > 0) {
            // The shop offered bookings again whose rows are already here (a lost
            // confirmation): nothing new reached the school.
            r.outcome = "no new reservations; " + std::to_string(s.rowsUpdated) +
                        " row(s) of an earlier import updated";
        }
    };
    tasks.CheckOnlineOrdersOSC = [&dm](TaskReport& r) {
        const OscImportResult s = CheckOnlineOrdersOSC(dm);
        r.counts["orderLines"] = s.lines;
        r.counts["ordersStored"] = s.orders;
        r.counts["ordersConfirmed"] = s.confirmed;
        r.counts["linesFailed"] = s.linesFailed;
        if (s.failed) {
            r.state = TaskReport::State::Failed;
            r.outcome = s.error;
        } else if (s.linesFailed > 0) {
            r.state = TaskReport::State::Failed;
            r.outcome = std::to_string(s.linesFailed) + " line(s) not stored";
        }
    };
    // The mailbox lives from ConnectMailbox to DisconnectMailbox of one cycle; reading and
    // deleting the waiting messages comes with the mailed reservation forms.
    auto mailbox = std::make_shared<std::unique_ptr<net::Pop3Client>>();
    tasks.ConnectMailbox = [&dm, mailbox]() -> std::int64_t {
        net::Pop3Settings settings;
        settings.host = dm.popserver;
        settings.port = dm.port;
        settings.tlsMode = net::pop3TlsModeFromIndex(dm.popSSL);
        settings.user = dm.account;
        settings.password = dm.pwd;
        settings.caFile = dm.caFile;
        settings.stopToken = dm.stopToken();
        if (settings.tlsMode == net::Pop3TlsMode::None && !settings.password.empty()) {
            dm.LogException("the mailbox password goes to " + dm.popserver +
                            " unencrypted: set ssl=1 (STARTTLS) or ssl=2 (TLS) in section [POP] "
                            "of ov_import.ini");
        }
        *mailbox = std::make_unique<net::Pop3Client>(settings);
        (*mailbox)->connect();
        return (*mailbox)->messageCount();
    };
    tasks.DisconnectMailbox = [mailbox]() {
        if (*mailbox) {
            (*mailbox)->disconnect();
            mailbox->reset();
        }
    };
    return tasks;
}

void WriteCycleSummary(const CycleSummary& summary, const std::filesystem::path& file) {
    const std::string text = summary.toJson().dump(2) + "\n";
    const auto part = std::filesystem::path(file.string() + ".part");
    // A write that failed half-way (a full disk) leaves nothing behind, and the message names
    // the file and the system's reason.
    try {
        BufferedFile out(part, part.string());  // owner-only
        out.buffer() = text;
        out.finish();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        throw;
    }
    std::error_code ec;
    std::filesystem::rename(part, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        throw std::system_error(ec, "cannot replace " + file.string());
    }
}

}  // namespace ov
