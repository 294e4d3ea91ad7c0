/*
 * Reads the shop's connection settings from the app_settings table one key at a time, giving each
 * missing or empty value its default. After that read is committed, it makes sure the order
 * parameters carry the version placeholder, and that check may write a replacement on a separate
 * transaction. The stored password is then deciphered with the INI's key, or with the default key,
 * and handed to the data module as a secret.
 */
#include "shop/shop_settings.h"

#include <stdexcept>
#include <string_view>

#include "core/datamod.h"
#include "core/db/query.h"
#include "core/db/transaction.h"

namespace ov {
namespace {

constexpr const char* kSection = "ONLINE_SHOP";

// An installation may use another key than the default; anything but four printable ASCII
// characters would decipher to garbage, so it is ignored with a note.
KeyArr ShopPasswordKey(Tdm_data& dm) {
    KeyArr key = kDefaultShopPasswordKey;
    const std::string text = dm.defaultIni->readString(kSection, "passwordKey", "");
    if (text.empty()) {
        return key;
    }
    if (text.size() != key.size()) {
        dm.LogDebugMsg("LoadShopSettings", "INI ONLINE_SHOP passwordKey ignored: not 4 characters");
        return key;
    }
    // Only characters from 0x21 to 0x7e are accepted, so a space is rejected. Each character is
    // widened into the key one at a time.
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x21 || c > 0x7e) {
            dm.LogDebugMsg("LoadShopSettings",
                           "INI ONLINE_SHOP passwordKey ignored: not printable ASCII");
            // A bad character falls back to the whole default key, not to a partly overwritten
            // one.
            return kDefaultShopPasswordKey;
        }
        key[i] = static_cast<char16_t>(c);
    }
    return key;
}

}  // namespace

ShopSettings ReadShopSettings(Tdm_data& dm) {
    ShopSettings s;
    auto q = dm.CreateDataSet();
    // A transaction left open on the new data set is committed first, so the reads below start in
    // a fresh transaction.
    if (q->transaction().active()) {
        q->transaction().commit();
    }
    q->setSql(
        "SELECT val\n"
        "FROM app_settings\n"
        "WHERE section = 'ONLINE_SHOP' AND ident = :ident");
    // The same statement is reopened for each key. A missing row and an empty value both give the
    // default, so user and password end up empty when they are not stored.
    const auto read = [&q](const char* ident, const char* defaultValue) {
        q->set("ident", ident);
        q->open();
        std::string value = q->eof() ? "" : q->field(0u).valueOr("");
        q->close();
        return value.empty() ? std::string(defaultValue) : value;
    };
    std::string enciphered;
    s.user = read("userInterface", "");
    enciphered = read("pwdInterface", "");
    s.domain = read("ShopDomain", "");
    s.urlImportOrders = read("urlImportOrders", "interface/orders/get_orders_json");
    s.paramsImportOrders = read("paramsImportOrders", "for_ov_skischule=True&ov_import_version=%s");
    s.urlConfirmOrders = read("urlConfirmOrders", "interface/orders/confirm_export");
    s.paramsConfirmOrders = read("paramsConfirmOrders", "order_uuids_json=%s&commit=True");
    auto& e = s.events;
    e.urlImportContingent = read("urlImportContingentOV", "interface/events/get_all_events_json");
    e.paramsImportContingent = read("paramsImportContingentOV", "only_contingent=True");
    e.urlDeleteEvent = read("urlDeleteEvent", "interface/events/del_event");
    e.paramsDeleteEvent = read("paramsDeleteEvent", "external_id=%s&commit=True");
    e.urlExportEvents = read("urlExportEvent", "interface/events/add_or_edit_event");
    e.paramsExportEvents = read("paramsExportEvents", "event_json=%s&commit=True");
    q->transaction().commit();
    // After the reading transaction: the replacement is written on a transaction of its own.
    CheckParamsImportOrdersShopOV(dm, s.paramsImportOrders);
    try {
        s.password = Decipher(enciphered, ShopPasswordKey(dm));
    } catch (const std::invalid_argument&) {
        s.password.clear();
        dm.LogDebugMsg("LoadShopSettings",
                       "ONLINE_SHOP pwdInterface cannot be deciphered; sent as empty");
    }
    dm.RememberSecret("ONLINE_SHOP pwdInterface", s.password);
    return s;
}

// Text that already contains the placeholder is left unchanged. Any other text is replaced as a
// whole, not appended to, so other parameters it held are dropped.
void CheckParamsImportOrdersShopOV(Tdm_data& dm, std::string& params) {
    constexpr std::string_view kVersionParam = "&ov_import_version=%s";
    if (params.find(kVersionParam) != std::string::npos) {
        return;
    }
    params = "for_ov_skischule=true&ov_import_version=%s";
    auto q = dm.CreateDataSet();
    try {
        q->setSql(
            "UPDATE OR INSERT INTO app_settings (section, ident, val)\n"
            "VALUES ('ONLINE_SHOP', 'paramsImportOrders', "
            "'for_ov_skischule=true&ov_import_version=%s')\n"
            "MATCHING (section, ident)");
        q->execute();
        q->transaction().commit();
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch)
        // The caller goes on with the replaced text; the next import tries to store it again.
        // The query's transaction is rolled back when the query goes, at the end of this call.
    }
}

}  // namespace ov
