/*
 * Binds each task of the check cycle to the data module. Every lambda holds `dm` by reference, so
 * the returned CycleTasks must not outlive it. Most tasks hand a module's report to
 * TaskReport::take, and a few turn a false return or a missing connection into fail with a reason.
 * The three mailbox tasks share one POP3 client through a shared holder and must run in the order
 * ConnectMailbox, ProcessMailbox, DisconnectMailbox. WriteCycleSummary stores a finished
 * CycleSummary as indented JSON.
 */
#include "app/cycle/default_tasks.h"

#include "core/net/pop3_client.h"
#include "core/sync/buffered_file.h"
#include "core/sync/maintenance.h"
#include "mail/mailbox_import.h"
#include "mail/transfer.h"
#include "messages/plarvo_token.h"
#include "platform/platform_check.h"
#include "platform/platform_exchanges.h"
#include "platform/platform_export.h"
#include "shop/online_events.h"
#include "shop/online_shop.h"
#include "shop/online_shop_osc.h"
#include "statistics/key_figures.h"
#include "statistics/swiss_snowsports_export.h"

namespace ov {

CycleTasks DefaultCycleTasks(Tdm_data& dm) {
    CycleTasks tasks;
    tasks.MaintenanceSql = [&dm](TaskReport& r) {
        const MaintenanceResult m = MaintenanceSql(dm);
        // statementsRun is only counted when the script ran, so a skipped or refused script leaves
        // no count.
        if (m.ran) {
            r.counts["statementsRun"] = static_cast<std::int64_t>(m.statements);
        }
        if (!m.refused.empty() || !m.error.empty()) {
            // A script that is there but was not run, or failed, is shown as a warning.
            r.state = TaskReport::State::Failed;
            // When both a refusal and an error are set, the refusal is the outcome shown.
            r.outcome = m.refused.empty() ? m.error : m.refused;
        } else if (!m.ran) {
            r.state = TaskReport::State::Skipped;
            r.outcome = m.skipped;
        }
    };
    tasks.CheckOnlineOrdersOV = [&dm](TaskReport& r) {
        // The events export goes in as a callback, so CheckOnlineOrdersOV decides when, and for
        // which shop settings, it runs.
        r.take(CheckOnlineOrdersOV(
            dm, [&dm](const ShopSettings& shop) { return handleEventsExport(dm, shop); }));
    };
    tasks.CheckPlatformBookings = [&dm](TaskReport& r) { r.take(CheckPlatformBookings(dm)); };
    tasks.CheckOnlineOrdersOSC = [&dm](TaskReport& r) { r.take(CheckOnlineOrdersOSC(dm)); };
    tasks.ExportKadenzos = [&dm](TKadenzosType kind, TaskReport& r) {
        r.take(TPlatformExport::ExportKadenzos(dm, kind));
    };
    tasks.ExportDeletedParticipants = [&dm](TaskReport& r) {
        r.take(TPlatformExport::ExportDeletedParticipants(dm));
    };
    tasks.CheckKeyFigures = [&dm](TaskReport& r) { r.take(KeyFiguresReport(CheckKeyFigures(dm))); };
    tasks.CheckPlarvo = [&dm](TaskReport& r) { r.take(messages::CheckPlarvo(dm)); };
    tasks.CheckCancellations = [&dm](TaskReport& r) {
        const PlatformCancellationResult c = CheckCancellations(dm);
        // Without a connection no counts are written, so the report carries only the reason.
        if (!c.connected) {
            r.fail("no database connection: " + dm.lastConnectError());
            return;
        }
        r.counts["cancellations"] = static_cast<std::int64_t>(c.cancellations);
        r.counts["reservationsClosed"] = static_cast<std::int64_t>(c.reservationsClosed);
        r.counts["journalCancelled"] = static_cast<std::int64_t>(c.journalCancelled);
        // confirmed is a collection; only its size goes into the counts.
        r.counts["confirmed"] = static_cast<std::int64_t>(c.confirmed.size());
    };
    tasks.CheckCountries = [&dm](TaskReport& r) {
        if (!CheckCountries(dm)) {
            r.fail("no database connection: " + dm.lastConnectError());
        }
    };
    tasks.CheckKadenzosAdvertisement = [&dm](TaskReport& r) {
        if (!CheckKadenzosAdvertisement(dm)) {
            r.fail("the advertisement opt-ins were not imported (see the warning)");
        }
    };
    // This task takes no TaskReport, so what it does leaves nothing in the cycle summary.
    tasks.FetchKadenzosAdvertisement = [&dm] { FetchKadenzosAdvertisement(dm); };
    tasks.CheckSwissSnowsports = [&dm](TaskReport& r) {
        r.take(StatisticsExportReport(TSwissSnowsportsExport(dm).Execute()));
    };
    tasks.CheckTransfer = [&dm](TaskReport& r) { r.take(mail::CheckTransfer(dm)); };
    // The mailbox lives from ConnectMailbox to DisconnectMailbox of one cycle.
    auto mailbox = std::make_shared<std::unique_ptr<net::Pop3Client>>();
    // The shared holder is copied into all three mailbox lambdas, so every copy of the tasks sees
    // the one client that the last ConnectMailbox created.
    tasks.ConnectMailbox = [&dm, mailbox]() -> std::int64_t {
        net::Pop3Settings settings;
        settings.host = dm.popserver;
        settings.port = dm.port;
        settings.tlsMode = net::pop3TlsModeFromIndex(dm.popSSL);
        settings.user = dm.account;
        settings.password = dm.pwd;
        settings.caFile = dm.caFile;
        settings.stopToken = dm.stopToken();
        // The warning is only logged; the connection still goes ahead without encryption.
        if (settings.tlsMode == net::Pop3TlsMode::None && !settings.password.empty()) {
            dm.LogException("the mailbox password goes to " + dm.popserver +
                            " unencrypted: set ssl=1 (STARTTLS) or ssl=2 (TLS) in section [POP] "
                            "of ov_import.ini");
        }
        *mailbox = std::make_unique<net::Pop3Client>(settings);
        (*mailbox)->connect();
        return (*mailbox)->messageCount();
    };
    tasks.ProcessMailbox = [&dm, mailbox](std::int64_t messageCount, TaskReport& r) {
        // A partner school's transfer arriving in the mailbox becomes open reservations.
        const mail::TransferImport transfer = [&dm](const nlohmann::json& form,
                                                    db::Transaction& tx) {
            mail::ImportTransferJson(dm, tx, form);
        };
        // Needs the client that ConnectMailbox made earlier in the same cycle.
        TaskReport done = mail::ProcessMailbox(dm, **mailbox, messageCount, transfer);
        // map::insert keeps keys that already exist, so counts already on `r` are added only where
        // ProcessMailbox returned no value for that key.
        done.counts.insert(r.counts.begin(), r.counts.end());
        r.take(std::move(done));
    };
    tasks.DisconnectMailbox = [mailbox]() {
        // A cycle that never connected, or already disconnected, leaves the holder empty, so this
        // does nothing; reset makes the next ConnectMailbox start from a fresh client.
        if (*mailbox) {
            (*mailbox)->disconnect();
            mailbox->reset();
        }
    };
    return tasks;
}

// dump(2) indents by two spaces, and a final newline ends the file.
void WriteCycleSummary(const CycleSummary& summary, const std::filesystem::path& file) {
    // A write that failed half-way (a full disk) leaves nothing behind, and the message names
    // the file and the system's reason.
    ReplaceFileWhole(file, summary.toJson().dump(2) + "\n");
}

}  // namespace ov
