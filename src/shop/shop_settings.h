#pragma once

// What the shop tasks need to reach the school's web shop. The settings live in the school's
// settings table (section "ONLINE_SHOP") and are read afresh at the start of each shop task, so
// a change the school makes there counts from the next cycle on.

#include <string>

#include "core/cipher.h"

namespace ov {

class Tdm_data;

// The key of the shop password when the INI names none (ONLINE_SHOP "passwordKey", four
// characters): the school's application enciphers the shop password with the agent's password
// key, so both sides agree out of the box, and an installation can change it without a build.
inline constexpr KeyArr kDefaultShopPasswordKey = kPasswordKey;

// The shop's paths and parameter texts of the events export (relative to the shop's domain).
struct EventsExportSettings {
    std::string urlImportContingent;     // "urlImportContingentOV"
    std::string paramsImportContingent;  // "paramsImportContingentOV"
    std::string urlDeleteEvent;          // "urlDeleteEvent"
    std::string paramsDeleteEvent;       // "paramsDeleteEvent"
    std::string urlExportEvents;         // "urlExportEvent"
    std::string paramsExportEvents;      // "paramsExportEvents"
};

struct ShopSettings {
    std::string domain;               // "ShopDomain": the base every path below is appended to
    std::string user;                 // "userInterface"
    std::string password;             // "pwdInterface", deciphered
    std::string urlImportOrders;      // "urlImportOrders"
    std::string paramsImportOrders;   // "paramsImportOrders", with the version placeholder
    std::string urlConfirmOrders;     // "urlConfirmOrders"
    std::string paramsConfirmOrders;  // "paramsConfirmOrders"
    EventsExportSettings events;
};

// Reads the thirteen shop settings with their defaults, in one transaction on the main
// connection, which must be open. The password is deciphered; one that cannot be is taken as
// empty and noted in the status log (without it). From then on the data module masks the
// password wherever a log or message would quote it.
ShopSettings ReadShopSettings(Tdm_data& dm);

// Makes the shop's order parameters carry the program version placeholder, on the main
// connection; the replaced text is stored and handed back.
void CheckParamsImportOrdersShopOV(Tdm_data& dm, std::string& params);

}  // namespace ov
