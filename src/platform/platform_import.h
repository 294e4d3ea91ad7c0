#pragma once

// The booking platform's interface and the import of its bookings.
//
// Access (platform_access.cpp): the address and account come from the school's settings
// (app_settings, section ONLINE_SHOP); a token is requested once per object and sent in the
// header "x-authentication-token" with every later request. Nothing is retried and no token
// outlives its object: every task makes its own.
//
// Import (platform_import.cpp): every reservation and sale becomes order lines of one
// TOrdersOV batch per array, stored through the participant storage and the reservation
// writer; the result names exactly the bookings the writer stored, for the confirmation.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "booking/order_records.h"
#include "platform/platform_objects.h"

namespace ov {

class Tdm_data;
class ParticipantStorage;

// ---- access ----

// ONLINE_SHOP rows of app_settings; a missing row leaves its value empty.
struct PlatformSettings {
    std::string url;       // EcommerceURL, as stored
    std::string username;  // EcommerceUsername
    std::string password;  // EcommercePassword
};
// Reads them on a connection of its own (the INI's role), closed before it returns; the
// password is remembered by the data module for masking.
PlatformSettings ReadPlatformSettings(Tdm_data& dm);

// Plain replacements of every "/interfaces" in the interface address.
std::string PlatformTokenAddress(std::string_view url);  // by "/auth/token/"
std::string PlatformBaseUrl(std::string_view url);       // by nothing

// The debug menu's "Save Data" file of a GET: "Import" + the address with every '/' as '.'
// + "ResponseDataString.json", in the data folder.
std::string PlatformSaveDataFileName(std::string_view route);

// Holds a token from the moment it exists: the constructor reads the settings and requests
// it, and throws when either fails.
class TPlatformAuthentication {
public:
    explicit TPlatformAuthentication(Tdm_data& dm);

    const std::string& Token() const { return FAuthenticationToken; }
    const std::string& Url() const { return FUrl; }
    const std::string& BaseUrl() const { return FBaseUrl; }

private:
    std::string FAuthenticationToken;
    std::string FUrl;
    std::string FBaseUrl;
};

class TPlatformImport {
public:
    // Requests a token (TPlatformAuthentication); throws when that fails.
    explicit TPlatformImport(Tdm_data& dm);

    // GET of the complete address: the body of a 200 answer, empty for any other success
    // status; every failure is raised again as an error whose text begins with `ARoute`.
    std::string GetDataFromPlatform(const std::string& ARoute);
    std::string GetBookings();
    std::string GetCancellations();
    std::string GetCountries();
    std::string GetAdvertisement();
    // POST of the confirmation object's text to the bookings route; throws
    // "Fehler beim Bestätigen der Buchungen\r\n..." on any failure.
    void ConfirmBookings(const std::string& AConfirmationJSON);

    // The advertisement opt-ins: accepting addresses set the participants' werbung to 1,
    // refusing ones to 0 (platform_advertisement.cpp). Errors pass on.
    void ImportAdvertisement();

    // ---- import (platform_import.cpp) ----
    // The bookings document; throws "Fehler bei Umwandlung von Json zu Platform-Root\r\n"
    // followed by the cause.
    TPlatformRoot FillObjects(std::string_view AJson) const;
    // Stores every booking and returns the confirmation object (see ImportPlatformBookings).
    nlohmann::ordered_json Import(const TPlatformRoot& APlatformRoot,
                                  TOrdersOV::SaveStats* AStats = nullptr);

    const TPlatformAuthentication& Authentication() const { return FAuthentication; }

private:
    Tdm_data& dm_;
    TPlatformAuthentication FAuthentication;
};

// ---- import, without the platform's interface ----

// What TPlatformImport::FillObjects does.
TPlatformRoot FillPlatformObjects(std::string_view AJson);

// Sales first, then reservations, each array in one batch stored by TOrdersOV::Save on the
// data module's main connection (which must be open). The result holds "receipt_numbers" and
// then "reservation_numbers" with the reference numbers of the bookings stored, each member
// only when it is not empty. Any error throws "Fehler beim Import der Buchungen\r\n" followed
// by the cause, and nothing of the document may be confirmed then. `AStats` adds up the
// writer's counts of both batches and collects, in the order met, the failures of the persons
// (ParticipantStorage::TakeFailures) and of the lines (SaveStats::failures), also when an
// error ends the import: nothing here shows them, the caller does (ShowFailures).
nlohmann::ordered_json ImportPlatformBookings(Tdm_data& dm, const TPlatformRoot& APlatformRoot,
                                              TOrdersOV::SaveStats* AStats = nullptr);

// Appends the lines of one reservation or sale to `ABatch`, storing its customer and
// participants through `AStorage` on the way. The batch's customer record is reused for
// every booking and cleared before each.
void MigratePlatformObject(Tdm_data& dm, ParticipantStorage& AStorage, TOrdersOV& ABatch,
                           const TPlatformReservation& AReservation);
void MigratePlatformObject(Tdm_data& dm, ParticipantStorage& AStorage, TOrdersOV& ABatch,
                           const TPlatformSale& ASale);

// The school's ONLINE_BOOKING switches of the contact merge: empty contact fields of a
// participant take the customer's values ("mergeContactData"), also on a voucher line
// ("mergeContactDataVoucher").
struct PlatformMergeSettings {
    bool mergeContactData = true;
    bool mergeContactDataVoucher = false;
};
// Each value on a connection of its own; a value that is no boolean throws.
PlatformMergeSettings ReadPlatformMergeSettings(Tdm_data& dm);

// What converting one document asks the database besides the persons: the usual length of a
// course type, the language category of a language code and the sales partners. Each
// statement is prepared on first use and each answer kept for the lifetime of the object,
// so a document of many bookings costs one statement per kind and one read per distinct
// value. The reads run on the data module's main connection, which must be open.
class PlatformImportLookups {
public:
    explicit PlatformImportLookups(Tdm_data& dm);
    ~PlatformImportLookups();
    PlatformImportLookups(const PlatformImportLookups&) = delete;
    PlatformImportLookups& operator=(const PlatformImportLookups&) = delete;

    Tdm_data& dm() const { return dm_; }

    // kurstyp.dauer of the course type; 0 when it has none or does not exist.
    std::int32_t CourseDuration(std::int32_t ACourseTypeId);
    // The first language category (slkat below the language profile) whose name matches the
    // language of that code, as the reservation writer matches it; 0 and empty for none.
    struct LanguageCategory {
        std::int32_t id = 0;
        std::string name;
    };
    const LanguageCategory& LanguageCategoryOf(const std::string& ACode);
    // The partner row of the id; empty for ids below 1 and ids without a row. Database
    // errors reach the caller.
    const TVermittler& Vermittler(std::int32_t AId);

    int StatementsPrepared() const;

private:
    struct State;
    Tdm_data& dm_;
    std::unique_ptr<State> st_;
};

// MigratePlatformObject with the lookups and settings of the whole array: what the import
// itself calls.
void MigratePlatformObject(PlatformImportLookups& ALookups, ParticipantStorage& AStorage,
                           const PlatformMergeSettings& ASettings, TOrdersOV& ABatch,
                           const TPlatformReservation& AReservation);
void MigratePlatformObject(PlatformImportLookups& ALookups, ParticipantStorage& AStorage,
                           const PlatformMergeSettings& ASettings, TOrdersOV& ABatch,
                           const TPlatformSale& ASale);

// Fills a person record from a platform person (nothing when none is given). `Werbung` is
// left as the record holds it.
void FromPlatformPerson(TCustomer& ACustomer, const TPlatformPerson* APlatformPerson);

}  // namespace ov
