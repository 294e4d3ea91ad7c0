#include "app/cycle/default_tasks.h"

#include <system_error>

#include "core/net/pop3_client.h"
#include "core/sync/buffered_file.h"
#include "core/sync/maintenance.h"
#include "mail/transfer.h"
#include "platform/platform_check.h"
#include "platform/platform_exchanges.h"
#include "shop/online_events.h"
#include "shop/online_shop.h"
#include "shop/online_shop_osc.h"
#include "statistics/key_figures.h"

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
        r.take(CheckOnlineOrdersOV(
            dm, [&dm](const ShopSettings& shop) { return handleEventsExport(dm, shop); }));
    };
    tasks.CheckPlatformBookings = [&dm](TaskReport& r) { r.take(CheckPlatformBookings(dm)); };
    tasks.CheckOnlineOrdersOSC = [&dm](TaskReport& r) { r.take(CheckOnlineOrdersOSC(dm)); };
    tasks.CheckKeyFigures = [&dm](TaskReport& r) { r.take(KeyFiguresReport(CheckKeyFigures(dm))); };
    tasks.CheckCancellations = [&dm](TaskReport& r) {
        const PlatformCancellationResult c = CheckCancellations(dm);
        if (!c.connected) {
            r.fail("no database connection: " + dm.lastConnectError());
            return;
        }
        r.counts["cancellations"] = static_cast<std::int64_t>(c.cancellations);
        r.counts["reservationsClosed"] = static_cast<std::int64_t>(c.reservationsClosed);
        r.counts["journalCancelled"] = static_cast<std::int64_t>(c.journalCancelled);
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
    tasks.FetchKadenzosAdvertisement = [&dm] { FetchKadenzosAdvertisement(dm); };
    tasks.CheckTransfer = [&dm](TaskReport& r) { r.take(mail::CheckTransfer(dm)); };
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
