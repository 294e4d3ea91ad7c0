#pragma once

// The booking platform's documents as plain records: the pending bookings (reservations and
// sales with their customer, items, persons and payments), the cancellations and the
// countries. The readers fill them from JSON without the database, so that the import works
// on records only and a fuzz target can drive the readers alone.
//
// A date-time the document does not give (absent or null) is std::nullopt. A given one is
// held as UTC wall-clock time: the offset the text carries is applied, a text without one is
// taken as UTC, and no local time zone is ever involved.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "booking/coupon_product.h"
#include "core/db/types.h"

namespace ov {

using PlatformDateTime = std::optional<db::Timestamp>;

// A free name/value pair ("additional_properties", "item_additional_properties").
struct TPlatformAdditionalData {
    std::string ID;     // id
    std::string Value;  // value

    bool operator==(const TPlatformAdditionalData&) const = default;
};

struct TPlatformAddress {
    std::int32_t ID = 0;      // id
    std::string Line1;        // line_1
    std::string Line2;        // line_2
    std::string PostCode;     // postcode
    std::string City;         // city
    std::string CountryCode;  // country_code
    bool Active = false;      // active_state

    bool operator==(const TPlatformAddress&) const = default;
};

struct TPlatformMeasures {
    double WeightInKg = 0;   // weight_in_kg
    double HeightInCm = 0;   // height_in_cm
    double ShoeSizeEur = 0;  // shoe_size_eur

    bool operator==(const TPlatformMeasures&) const = default;
};

struct TPlatformOrganization {
    std::string VATNumber;                    // vat_number
    double Discount = 0;                      // discount
    double Commission = 0;                    // commission
    std::string Name;                         // name
    std::string AdditionalName1;              // additional_name_1
    std::string AdditionalName2;              // additional_name_2
    std::string ShortName;                    // short_name
    std::string Email;                        // email
    std::string PhoneHome;                    // phone_home
    std::string PhoneMobile;                  // phone_mobile
    std::string Language;                     // language
    std::vector<TPlatformAddress> Addresses;  // addresses

    bool operator==(const TPlatformOrganization&) const = default;
};

// Its name is the name of its organisation.
struct TPlatformAccommodation {
    bool ActiveState = false;                           // active_state
    std::optional<TPlatformOrganization> Organization;  // organization

    bool operator==(const TPlatformAccommodation&) const = default;
};

struct TPlatformPerson {
    std::int32_t ID = 0;                                            // id
    std::vector<TPlatformAddress> Addresses;                        // addresses
    std::optional<TPlatformMeasures> Measures;                      // measures
    std::string Titles;                                             // titles
    std::string InternalName;                                       // internal_name
    std::string PhoneHome;                                          // phone_home
    std::string PhoneMobile;                                        // phone_mobile
    std::string Email;                                              // email
    std::string Language;                                           // language
    std::string LastName;                                           // last_name
    std::string FirstName;                                          // first_name
    PlatformDateTime BirthDate;                                     // birth_date
    std::string Gender;                                             // gender
    std::optional<TPlatformAccommodation> Accommodation;            // accommodation
    std::vector<TPlatformAdditionalData> ItemAdditionalProperties;  // item_additional_properties

    bool operator==(const TPlatformPerson&) const = default;
};

struct TPlatformCustomer {
    std::int32_t ID = 0;                                  // id
    std::optional<TPlatformPerson> Person;                // person
    bool AcceptsAdvertisement = false;                    // accepts_advertisement
    std::string PrimaryPhone;                             // primary_phone
    bool ActiveState = false;                             // active_state
    std::optional<TPlatformOrganization> Organization;    // organization
    std::optional<TPlatformAccommodation> Accommodation;  // accommodation

    bool operator==(const TPlatformCustomer&) const = default;
};

// Three kinds of the same shape.
struct TPlatformSport {
    std::int32_t ID = 0;  // id
    std::string Name;     // name

    bool operator==(const TPlatformSport&) const = default;
};
struct TPlatformLevel {
    std::int32_t ID = 0;  // id
    std::string Name;     // name

    bool operator==(const TPlatformLevel&) const = default;
};
struct TPlatformMeetingPoint {
    std::int32_t ID = 0;  // id
    std::string Name;     // name

    bool operator==(const TPlatformMeetingPoint&) const = default;
};

struct TPlatformEventDate {
    PlatformDateTime FromDate;  // from_date
    PlatformDateTime EndDate;   // end_date

    bool operator==(const TPlatformEventDate&) const = default;
};

struct TPlatformEvent {
    std::vector<TPlatformEventDate> EventDates;  // event_dates
    std::string ExternalID;                      // external_id
    PlatformDateTime StartDay;                   // startday

    bool operator==(const TPlatformEvent&) const = default;
};

struct TPlatformPaymentMethod {
    std::int32_t ID = 0;                       // id
    std::string Name;                          // name
    bool ActiveState = false;                  // active_state
    std::vector<std::string> PaymentProvider;  // payment_provider
    std::int32_t SortOrder = 0;                // sort_order
    std::string Creator;                       // creator

    bool operator==(const TPlatformPaymentMethod&) const = default;
};

struct TPlatformPayment {
    std::int32_t ID = 0;                                  // id
    std::optional<TPlatformPaymentMethod> PaymentMethod;  // payment_method
    PlatformDateTime PaymentDate;                         // payment_date
    std::string PaymentType;                              // payment_type
    std::string RequestedPaymentMethod;                   // requested_payment_method
    double Price = 0;                                     // price
    double Tax = 0;                                       // tax
    std::string Note;                                     // note
    PlatformDateTime Created;                             // created
    PlatformDateTime Modified;                            // modified

    bool operator==(const TPlatformPayment&) const = default;
};

// One booked article.
struct TPlatformItem {
    std::int32_t ID = 0;                                  // id
    std::optional<TPlatformEvent> Event;                  // event
    std::optional<TPlatformMeetingPoint> MeetingPoint;    // meeting_point
    std::optional<TPlatformLevel> Level;                  // level
    std::optional<TPlatformSport> Sport;                  // sport
    std::optional<TPlatformPerson> Person;                // person: the participant
    std::vector<TPlatformPerson> AdditionalPersons;       // additional_persons
    std::string Barcode;                                  // barcode
    std::string Note;                                     // note
    double Price = 0;                                     // price (after discount)
    double Discount = 0;                                  // discount
    std::string ArticleName;                              // article_name
    std::string MeetingTime;                              // meeting_time
    std::int32_t QuantityItem = 0;                        // quantity_item
    std::int32_t QuantityDuration = 0;                    // quantity_duration (days)
    std::int32_t QuantityPerson = 0;                      // quantity_person
    std::string ExternalID;                               // external_id: the course type, as text
    PlatformDateTime Created;                             // created
    std::vector<TPlatformAdditionalData> AdditionalData;  // additional_properties
    std::string Instructor;                               // instructor: full name
    std::int32_t ReservationItemMain = 0;                 // reservation_item_main
    std::int32_t SaleItemMain = 0;                        // sale_item_main
    std::vector<std::string> Identifications;             // identifications (Skidata)
    std::string UsedCouponCode;                           // used_coupon_code
    std::string IssuedCouponCode;                         // issued_coupon_code
    // An order line points at it (TOrder::CouponProduct): the document must outlive the
    // batch that stores its lines.
    std::optional<TCouponProduct> CouponProduct;  // coupon_product
    std::int32_t CouponType = 0;                  // coupon_type
    std::string RXWBarcode;                       // er_barcode

    bool operator==(const TPlatformItem&) const = default;
};

// What every booking-like element carries.
struct TPlatformObject {
    std::optional<TPlatformCustomer> Customer;  // customer: the ordering customer
    std::string Note;                           // note
    std::string ReferenceNumber;                // reference_number: the key it is confirmed by
    std::string Barcode;                        // barcode
    std::int32_t VoucherId = 0;                 // voucher_id: sales partner of a voucher
    std::int32_t PartnerId = 0;                 // partner_id
    bool IsFamily = false;                      // is_family
    std::string TaxNumber;                      // tax_number

    bool operator==(const TPlatformObject&) const = default;
};

struct TPlatformReservation : TPlatformObject {
    std::vector<TPlatformItem> ReservationItems;  // reservation_items
    PlatformDateTime ReservationDate;             // reservation_date

    bool operator==(const TPlatformReservation&) const = default;
};

struct TPlatformSale : TPlatformObject {
    std::vector<TPlatformItem> SaleItems;    // sale_items
    std::vector<TPlatformPayment> Payments;  // payments
    PlatformDateTime ReceiptDate;            // receipt_date
    bool IsInvoice = false;                  // is_invoice

    bool operator==(const TPlatformSale&) const = default;
};

// The bookings document.
struct TPlatformRoot {
    std::vector<TPlatformReservation> Reservations;  // reservations
    std::vector<TPlatformSale> Sales;                // sales

    bool operator==(const TPlatformRoot&) const = default;
};

// One element of the cancellations document.
struct TPlatformCancellation : TPlatformObject {
    std::int32_t Id = 0;          // not in the document: the journal entry it hits
    std::string PlatformId;       // id: the cancelled item's barcode (a number or a text)
    PlatformDateTime CancelDate;  // cancel_date
    std::string CancelReason;     // cancel_reason

    bool operator==(const TPlatformCancellation&) const = default;
};

struct TPlatformLanguage : TPlatformObject {
    std::string LanguageName;  // name
    std::string isoShort;      // iso639_1
    std::string isoLong;       // iso639_2

    bool operator==(const TPlatformLanguage&) const = default;
};

// One element of the countries document.
struct TPlatformCountry : TPlatformObject {
    std::string CountryName;                   // name
    std::vector<TPlatformLanguage> Languages;  // languages

    bool operator==(const TPlatformCountry&) const = default;
};

// A document the readers refuse: not JSON, a top level of the wrong kind, or a member whose
// value cannot be read. what() names the member's path in the document where there is one.
class PlatformDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bookings document: a JSON object. Throws PlatformDocumentError.
TPlatformRoot ReadPlatformRoot(std::string_view json);
// The cancellations and countries documents: JSON arrays of objects. Throw
// PlatformDocumentError.
std::vector<TPlatformCancellation> ReadPlatformCancellations(std::string_view json);
std::vector<TPlatformCountry> ReadPlatformCountries(std::string_view json);

// {"id":"<ID>","value":"<Value>"}: compact, both members strings, in this order.
std::string AdditionalDataJson(const TPlatformAdditionalData& data);

}  // namespace ov
