/*
 * Decides whether the school's daily dynamic-pricing housekeeping is due, and if so runs the
 * stored procedure and records the time. checkDynamicPricingHousekeeping opens its own connection,
 * reads the three settings in one query, asks DynamicPricingDue, then runs the procedure and
 * writes the new timestamp. Every failure goes through one report lambda that shows a warning and
 * fills DynamicPricingCheck. parseIso reads back the timestamp format that this same code writes.
 */
#include "app/cycle/dynamic_pricing.h"

#include <stdexcept>

#include "core/date_functions.h"

namespace ov {
namespace {

// "2026-12-16T10:00:00.000Z" and its shorter forms.
LocalDateTime parseIso(std::string text) {
    // Strips the trailing UTC designator that the writer below appends to a local time, so the
    // value parses as local time again.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        text.pop_back();
    }
    try {
        return db::Timestamp::parse(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("dynamicPricingLastCalcISO '" + text +
                                    "' is not an ISO 8601 date and time");
    }
}

}  // namespace

bool DynamicPricingDue(std::optional<int> useDynamicPricing, std::optional<int> mode,
                       const std::string& lastCalcIso, const LocalDateTime& now) {
    // An unset optional compares unequal to 1, so a missing setting means not due.
    if (useDynamicPricing != 1 || mode != 1) {
        return false;
    }
    // Never recorded before: due at once.
    if (lastCalcIso.empty()) {
        return true;
    }
    const std::int64_t ms = MillisecondsBetween(parseIso(lastCalcIso), now);
    // Division truncates toward zero: 23 h 59 min gives 0 (not due), 24 h gives 1 (due), and a
    // stored time 25 h ahead of now gives -1 (due).
    return ms / 86'400'000 != 0;  // whole days, either direction
}

DynamicPricingCheck checkDynamicPricingHousekeeping(Tdm_data& dm) {
    DynamicPricingCheck result;
    // Shows the message for 5000 ms and returns a copy of `result`, so each failure path can
    // return it directly.
    const auto report = [&dm, &result](DynamicPricingCheck::Outcome outcome,
                                       const std::exception& e) {
        dm.TimeMessage(e.what(), DlgType::Warning, Buttons::Ok, 5000, mrOk);
        result.outcome = outcome;
        result.problem = e.what();
        return result;
    };
    std::unique_ptr<db::Connection> conn;
    try {
        conn = dm.CreateDefaultConnection("ski");
    } catch (const std::exception& e) {
        // Reported like a failed read, so the rest of the cycle still runs when the database
        // is away.
        return report(DynamicPricingCheck::Outcome::CouldNotCheck, e);
    }
    bool due = false;
    {
        db::Query q(*conn);
        try {
            // Three scalar sub-selects over the one-row RDB$DATABASE bring all three settings back
            // in a single row.
            q.setSql(
                "SELECT\n"
                "\t(SELECT CAST(VAL AS INT) AS use_dynamic_pricing FROM APP_SETTINGS as2 WHERE "
                "SECTION = 'OPTIONEN_VERKAUF' AND IDENT = 'dynamicPricing'),\n"
                "\t(SELECT CAST(VAL AS INT) AS dynamic_pricing_mode FROM APP_SETTINGS as2 WHERE "
                "SECTION = 'OPTIONEN_VERKAUF' AND IDENT = 'dynamicPricingMode'),\n"
                "\t(SELECT VAL AS last_calc_dynamic_pricing FROM APP_SETTINGS as2 WHERE SECTION = "
                "'OPTIONEN_VERKAUF' AND IDENT = 'dynamicPricingLastCalcISO')\n"
                "FROM RDB$DATABASE");
            q.open();
            due = DynamicPricingDue(q.field(0u).get<int>(), q.field(1u).get<int>(),
                                    q.field(2u).asString(), dm.clock().now());
            // The read transaction is committed before the procedure runs on the same connection.
            q.transaction().commit();
        } catch (const std::exception& e) {
            // Ended before the warning, which waits for its box to close.
            q.transaction().rollback();
            return report(DynamicPricingCheck::Outcome::CouldNotCheck, e);  // not due
        }
    }
    // Not due: the outcome stays NotDue and nothing is written.
    if (!due) {
        return result;
    }
    // The procedure runs before the timestamp is written. If the write then fails, the stored time
    // stays old and the next check runs the procedure again.
    try {
        db::RunSql(*conn, "EXECUTE PROCEDURE SP_DYNAMIC_PRICING_HOUSEKEEPING;");
    } catch (const std::exception& e) {
        return report(DynamicPricingCheck::Outcome::Failed, e);
    }
    try {
        db::Query q(*conn);
        q.setSql(
            "UPDATE OR INSERT INTO APP_SETTINGS (SECTION, IDENT, VAL, ID_APP_SCOPE)\n"
            "VALUES('OPTIONEN_VERKAUF', 'dynamicPricingLastCalcISO', :pVal, 1)\n"
            "MATCHING (SECTION, IDENT, ID_APP_SCOPE)");
        // The local time with a UTC designator: the reading side ignores the zone, so the
        // pair stays consistent.
        q.set("pVal", DateTimeToISO(dm.clock().now()) + "Z");
        q.execute();
        q.transaction().commit();
    } catch (const std::exception& e) {
        return report(DynamicPricingCheck::Outcome::Failed, e);
    }
    result.outcome = DynamicPricingCheck::Outcome::Done;
    return result;
}

}  // namespace ov
