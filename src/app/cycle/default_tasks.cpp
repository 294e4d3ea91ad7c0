#include "app/cycle/default_tasks.h"

#include "core/net/pop3_client.h"
#include "core/sync/buffered_file.h"
#include "core/sync/maintenance.h"
#include "shop/online_events.h"
#include "shop/online_shop.h"
#include "shop/online_shop_osc.h"

namespace ov {

CycleTasks DefaultCycleTasks(Tdm_data& dm) {
    CycleTasks tasks;
    tasks.MaintenanceSql = [&dm](StepResult& r) {
        const MaintenanceResult m = MaintenanceSql(dm);
        if (!m.refused.empty()) {
            r.state = StepResult::State::Failed;
            r.outcome = m.refused;
            return;
        }
        if (!m.ran) {
            r.state = StepResult::State::Skipped;
            r.outcome = "no maintenance.sql";
            return;
        }
        r.counts["statements"] = static_cast<std::int64_t>(m.statements);
        if (!m.error.empty()) {
            r.state = StepResult::State::Failed;
            r.outcome = m.error;
        }
    };
    tasks.CheckOnlineOrdersOV = [&dm](StepResult& r) {
        EventsExportResult events;
        const ShopImportResult s =
            CheckOnlineOrdersOV(dm, [&dm, &events] { events = handleEventsExport(dm); });
        r.counts["orders"] = s.lines;
        r.counts["bookings"] = s.bookings;
        r.counts["confirmed"] = s.confirmed;
        r.counts["failedLines"] = s.linesFailed;
        if (events.ran) {
            r.counts["eventsKnown"] = events.known;
            r.counts["eventsLocal"] = events.local;
            r.counts["eventsSent"] = events.sent;
        }
        if (s.failed || !s.error.empty()) {
            r.state = StepResult::State::Failed;
            r.outcome = s.error;
        } else if (s.linesFailed > 0) {
            r.state = StepResult::State::Failed;
            r.outcome = std::to_string(s.linesFailed) + " line(s) not stored";
        } else if (events.failed || (!events.ran && !events.error.empty())) {
            r.state = StepResult::State::Failed;
            r.outcome = "event export: " + events.error;
        }
    };
    tasks.CheckOnlineOrdersOSC = [&dm](StepResult& r) {
        const OscImportResult s = CheckOnlineOrdersOSC(dm);
        r.counts["lines"] = s.lines;
        r.counts["orders"] = s.orders;
        r.counts["confirmed"] = s.confirmed;
        r.counts["failedLines"] = s.linesFailed;
        if (s.failed) {
            r.state = StepResult::State::Failed;
            r.outcome = s.error;
        } else if (s.linesFailed > 0) {
            r.state = StepResult::State::Failed;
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
    const auto part = std::filesystem::path(file.string() + ".part");
    {
        BufferedFile out(part, part.string());  // owner-only
        out.buffer() = summary.toJson().dump(2) + "\n";
        out.finish();
    }
    std::filesystem::rename(part, file);
}

}  // namespace ov
