// The platform's customers who accept or refuse advertising set the advertising flag of the
// participants with their e-mail address. The update runs on a connection of its own with the
// role REPLICATION, in committed batches, so that a long list neither holds one huge
// transaction nor is lost entirely by a late failure.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/datamod.h"
#include "core/db/connection.h"
#include "core/db/query.h"
#include "core/settings.h"
#include "core/text_functions.h"
#include "platform/platform_exchanges.h"
#include "platform/platform_import.h"

namespace ov {
namespace {

// Reads the platform's advertisement document, two lists of e-mail addresses, and sets the
// advertising flag of matching participants: 1 for "accepts", 0 for "not_accepts".
// ImportAdvertisement fetches the document, parses it, then runs the two updates in that order.
// Each update opens its own REPLICATION connection. CheckKadenzosAdvertisement catches any
// failure, shows it as a timed warning, logs it and returns false. FetchKadenzosAdvertisement runs
// the check only when one of the two Kadenzos export settings is on.
constexpr const char* kTask = "Tf_emailHandler.CheckKadenzosAdvertisement";

std::vector<std::string> AddressList(const nlohmann::json& document, const char* member) {
    std::vector<std::string> list;
    const auto it = document.find(member);
    // A missing or null member is an empty list, so that list updates nothing.
    if (it == document.end() || it->is_null()) {
        return list;
    }
    // A wrong shape throws before any update runs, so a bad document changes no flag.
    if (!it->is_array()) {
        throw std::runtime_error(std::string("the advertisement document's \"") + member +
                                 "\" is no array");
    }
    for (const auto& address : *it) {
        if (!address.is_string()) {
            throw std::runtime_error(std::string("the advertisement document's \"") + member +
                                     "\" holds an element that is no text");
        }
        list.push_back(address.get<std::string>());
    }
    return list;
}

}  // namespace

PlatformAdvertisement ReadPlatformAdvertisement(std::string_view AJson) {
    // With exceptions off, invalid JSON parses to a discarded value, which is no object and so
    // ends here.
    const auto document = nlohmann::json::parse(AJson, nullptr, false);
    if (!document.is_object()) {
        throw std::runtime_error("the advertisement document is no JSON object");
    }
    return {AddressList(document, "accepts"), AddressList(document, "not_accepts")};
}

std::vector<std::size_t> UpdateAdvertisementFlags(Tdm_data& dm,
                                                  const std::vector<std::string>& AEmails,
                                                  int AValue, const std::string& ASql,
                                                  std::size_t ABatchRows) {
    std::vector<std::size_t> batches;
    // With 0, `++rows` would never equal ABatchRows, and the whole list would commit as one batch.
    if (ABatchRows == 0) {
        throw std::invalid_argument("UpdateAdvertisementFlags: a batch needs at least one row");
    }
    const auto connection = dm.CreateDefaultConnection("REPLICATION");
    db::Query q(*connection);
    q.setSql(ASql);
    q.prepare();
    const auto werbung = q.param("werbung");
    const auto email = q.param("email");
    std::size_t rows = 0;
    try {
        for (const auto& address : AEmails) {
            // A blank address would hit every participant without one.
            const std::string_view trimmed = Trim(address);
            // Skipped addresses do not count toward a batch.
            if (trimmed.empty()) {
                continue;
            }
            q.set(werbung, AValue);
            q.set(email, trimmed);
            q.execute();
            // Example: five non-blank addresses with ABatchRows 2 commit after the 2nd and 4th
            // rows, and the tail commits 1, giving batches {2, 2, 1}.
            if (++rows == ABatchRows) {
                q.transaction().commit();
                batches.push_back(rows);
                rows = 0;
            }
        }
        if (rows > 0) {
            q.transaction().commit();
            batches.push_back(rows);
        }
    } catch (const std::exception&) {
        // Only the batch not yet committed is undone; earlier batches stay in place.
        q.transaction().rollback();
        throw;
    }
    return batches;
}

void TPlatformImport::ImportAdvertisement() {
    const std::string text = GetAdvertisement();
    if (text.empty()) {
        return;  // 204: nothing to do
    }
    const PlatformAdvertisement lists = ReadPlatformAdvertisement(text);
    // If the "accepts" update throws, the "not_accepts" update is not run.
    UpdateAdvertisementFlags(dm_, lists.accepts, 1, kAdvertisementFlagSql);
    UpdateAdvertisementFlags(dm_, lists.notAccepts, 0, kAdvertisementFlagSql);
}

bool CheckKadenzosAdvertisement(Tdm_data& dm) {
    try {
        TPlatformImport import(dm);
        import.ImportAdvertisement();
        return true;
    } catch (const std::exception& e) {
        // The error is reported here and not rethrown, so the caller sees only false.
        dm.TimeMessage(std::string(kTask) + " " + e.what(), DlgType::Warning, Buttons::Ok, 5000,
                       mrOk);
        dm.LogDebugMsg(kTask, e.what());
        return false;
    }
}

void FetchKadenzosAdvertisement(Tdm_data& dm) {
    const bool journal = VarToBool(
        dm.GetSettingFromSkischool("ONLINE_SHOP", "EcommerceKadenzosExportJournal", false));
    const bool participants = VarToBool(
        dm.GetSettingFromSkischool("ONLINE_SHOP", "EcommerceKadenzosExportParticipant", false));
    // Both settings default to false, so with neither set nothing is fetched.
    if (journal || participants) {
        CheckKadenzosAdvertisement(dm);
    }
}

}  // namespace ov
