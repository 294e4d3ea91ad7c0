#pragma once

// The in-memory records every booking source fills on its way into the school database: one
// ordering customer per booking and one order line per booked item, each line with its own
// participant. They hold no database or network handles; the readers of the documents and
// the writers of participants and reservations work on them.
//
// Text lengths are UTF-16 code units as in record_functions.h. A date that is "not given"
// (the original program's 0) is std::nullopt; the setters turn an impossible date and the
// original day 0 (kZeroDate) into nullopt as well, so no such value reaches a statement.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/db/types.h"
#include "core/locale.h"
#include "core/record_functions.h"

namespace ov {

// What a streaming document reader hands to the records besides the text: the regional date
// format and the clock that completes dates written without a year.
struct TagContext {
    const FormatSettings& formats;
    const Clock& clock;
};

// A record that a streaming parser fills element by element.
class TTagType {
public:
    virtual ~TTagType() = default;

    virtual void Clear() = 0;
    // Takes the text content of the element named `AIdent` (compared case-sensitively);
    // unknown elements are ignored, unreadable values become 0 and never raise.
    virtual void AssignValue(std::string_view AIdent, std::string_view AContent,
                             const TagContext& AContext) = 0;

protected:
    TTagType() = default;
    TTagType(const TTagType&) = default;
    TTagType(TTagType&&) = default;
    TTagType& operator=(const TTagType&) = default;
    TTagType& operator=(TTagType&&) = default;
};

class TCustomer;

// Finds or creates the organisation row for the customer's organisation name and returns its
// id (0 = none). It needs the database, so the record only calls it: whoever stores
// participants binds it.
using OrganisationResolver = std::function<std::int32_t(const TCustomer&)>;

// A person: the ordering customer of a booking or the participant of an order line. Text
// setters trim, turn "null" into empty and cut to the column width (TrimCut).
class TCustomer final : public TTagType {
public:
    // Every field empty or 0; `Werbung` is false until Clear sets it.
    TCustomer() = default;

    // Empties every person field and sets `Werbung` to true. The organisation id becomes 0,
    // which also empties the organisation name. The tax number is emptied too: the original
    // program kept it, and because a batch reuses its customer record for every booking, the
    // next customer without a tax number was stored with the previous one's.
    void Clear() override;

    // The content loses one pair of enclosing quotes (' or "), then: name (split into first
    // and last name, stored as split), Street (50), City (45), Zip (10), Country, Phone (40),
    // Mobile (40), Sex (first character), EMail (60), accomodation (50), firma (organisation
    // name); the numbers are the units kept before the setter's own rule applies.
    void AssignValue(std::string_view AIdent, std::string_view AContent,
                     const TagContext& AContext) override;

    // "true" or "false" in any case set `Werbung`; anything else, also empty, sets the default.
    void HandleMarketingAgreement(std::string_view AMarketingAgreement,
                                  bool ADefaultMarketingAgreement);

    // Called when an organisation name is first taken; without one the name is only kept.
    void SetOrganisationResolver(OrganisationResolver AResolver);
    const OrganisationResolver& GetOrganisationResolver() const { return FOrganisationResolver; }

    const std::string& Accommodation() const { return FAccommodation; }
    void SetAccommodation(std::string_view AValue);  // 255
    const std::optional<db::Date>& Birthday() const { return FBirthday; }
    void SetBirthday(std::optional<db::Date> AValue);
    const std::string& City() const { return FCity; }
    void SetCity(std::string_view AValue);  // 50
    const std::string& Country() const { return FCountry; }
    void SetCountry(std::string_view AValue);  // 3
    std::int32_t CustomerOrganisationID() const { return FCustomerOrganisationID; }
    // 0 also empties the organisation name, so that a new name is accepted again.
    void SetCustomerOrganisationID(std::int32_t AValue);
    const std::string& CustomerOrganisationName() const { return FCustomerOrganisationName; }
    // Write-once: a non-empty name is taken, as it stands, only while no name is held; it is
    // then resolved to the organisation id at once. The name stays even when the resolution
    // finds no organisation (id 0), so a second name for the same person is still ignored.
    void SetCustomerOrganisationName(std::string_view AValue);
    const std::string& EMail() const { return FEMail; }
    void SetEMail(std::string_view AValue);  // 60
    const std::string& FirstName() const { return FFirstName; }
    void SetFirstName(std::string_view AValue);  // 50
    const std::string& Language() const { return FLanguage; }
    void SetLanguage(std::string_view AValue);  // 2
    const std::string& LastName() const { return FLastName; }
    void SetLastName(std::string_view AValue);  // 50
    const std::string& Mobile() const { return FMobile; }
    void SetMobile(std::string_view AValue);  // 50
    const std::string& Phone() const { return FPhone; }
    void SetPhone(std::string_view AValue);  // 50
    const std::string& Sex() const { return FSex; }
    void SetSex(std::string_view AValue) { FSex = AValue; }
    const std::string& Street() const { return FStreet; }
    void SetStreet(std::string_view AValue);  // 100
    const std::string& Title() const { return FTitle; }
    void SetTitle(std::string_view AValue);  // 255
    bool Werbung() const { return FWerbung; }
    void SetWerbung(bool AValue) { FWerbung = AValue; }
    const std::string& Zip() const { return FZip; }
    void SetZip(std::string_view AValue);  // 10
    const std::string& TaxNumber() const { return FTaxNumber; }
    void SetTaxNumber(std::string_view AValue);  // 64
    double Weight() const { return FWeight; }
    void SetWeight(double AValue) { FWeight = AValue; }
    double Height() const { return FHeight; }
    void SetHeight(double AValue) { FHeight = AValue; }
    double ShoeSize() const { return FShoeSize; }
    void SetShoeSize(double AValue) { FShoeSize = AValue; }
    // Lines "name: value" joined by CR LF.
    const std::string& AdditionalProperties() const { return FAdditionalProperties; }
    void SetAdditionalProperties(std::string_view AValue) { FAdditionalProperties = AValue; }
    std::int32_t LangProfilKey() const { return FLangProfilKey; }
    void SetLangProfilKey(std::int32_t AValue) { FLangProfilKey = AValue; }
    const std::string& LangProfilStr() const { return FLangProfilStr; }
    void SetLangProfilStr(std::string_view AValue) { FLangProfilStr = AValue; }

private:
    std::string FAccommodation;
    std::optional<db::Date> FBirthday;
    std::string FCity;
    std::string FCountry;
    std::int32_t FCustomerOrganisationID = 0;
    std::string FCustomerOrganisationName;
    std::string FEMail;
    std::string FFirstName;
    std::string FLanguage;
    std::string FLastName;
    std::string FMobile;
    std::string FPhone;
    std::string FSex;
    std::string FStreet;
    std::string FTitle;
    bool FWerbung = false;
    std::string FZip;
    std::string FTaxNumber;
    double FWeight = 0;
    double FHeight = 0;
    double FShoeSize = 0;
    std::string FAdditionalProperties;
    std::int32_t FLangProfilKey = 0;
    std::string FLangProfilStr;

    OrganisationResolver FOrganisationResolver;
};

// An instructor named by the booking platform.
class TPlatformInstructor {
public:
    const std::string& FirstName() const { return FFirstName; }
    void SetFirstName(std::string_view AValue);  // 50
    const std::string& LastName() const { return FLastName; }
    void SetLastName(std::string_view AValue);  // 50

private:
    std::string FFirstName;
    std::string FLastName;
};

// An extra person of an order line.
struct TOSAdditionalPerson {
    std::int32_t ParticipantId = 0;
    std::string AdditionalProperties;
};

// The platform's description of a sold voucher product; the platform document owns it.
class TCouponProduct;

// One order line with its participant.
class TOrder final : public TTagType {
public:
    // Every field 0, empty or false; the participant is an empty record.
    TOrder() = default;
    // Copies are explicit and partial (see CreateFrom); moving keeps everything.
    TOrder(const TOrder&) = delete;
    TOrder& operator=(const TOrder&) = delete;
    TOrder(TOrder&&) = default;
    TOrder& operator=(TOrder&&) = default;
    ~TOrder() override = default;

    // A new line that takes over the product, price, date and participant data of `AObject`
    // (the OSC line fields and the participant's name, address and contact through its
    // setters), nothing else: the line of a second product of the same order starts from it.
    static TOrder CreateFrom(const TOrder& AObject);

    // Zero, empty and false again, except the instructor, the platform flag, the meeting
    // time, the access-card data, the external barcode, the voucher fields and the extra
    // persons; LevelId and SportId become -1. The participant becomes an empty record that
    // keeps its organisation resolver: the original program released it and left the line
    // without one, so the next access to the participant failed.
    void Clear() override;

    // The OSC shop's product elements: model, name, products_price_net, earlybird_discount,
    // quantity_discount, FQuantity, FBeginning, FAddonPerson, addonPerson_price_net, FLevel,
    // participant, birthday, lunch_price_net (content de-quoted first). Amounts are read by
    // ReadDecimalText, whole numbers by ReadIntegerText (0 when unreadable), dates in the
    // regional short format. FAddonPerson is read only from a content of at least two
    // characters ("2 Personen"), as the number its leading digits form: the original
    // program took only the first character and made 12 persons into 1.
    void AssignValue(std::string_view AIde, std::string_view AContent,
                     const TagContext& AContext) override;

    // Appends an extra person when the id is greater than 0.
    void AddAdditionalPerson(std::int32_t AAdditionalPersonId,
                             std::string_view AAdditionalProperties);

    const std::optional<db::Date>& AccountDate() const { return FAccountDate; }
    void SetAccountDate(std::optional<db::Date> AValue);
    std::int32_t AdditionalArtShop() const { return FAdditionalArtShop; }
    void SetAdditionalArtShop(std::int32_t AValue) { FAdditionalArtShop = AValue; }
    const std::string& AdditionalDataJson() const { return FAdditionalDataJson; }
    void SetAdditionalDataJson(std::string_view AValue) { FAdditionalDataJson = AValue; }
    const std::string& AdditionalDataJsonDetail() const { return FAdditionalDataJsonDetail; }
    void SetAdditionalDataJsonDetail(std::string_view AValue) {
        FAdditionalDataJsonDetail = AValue;
    }
    std::int32_t AddonPerson() const { return FAddonPerson; }
    void SetAddonPerson(std::int32_t AValue) { FAddonPerson = AValue; }
    const std::string& Barcode() const { return FBarcode; }
    void SetBarcode(std::string_view AValue) { FBarcode = AValue; }
    const std::optional<db::Date>& Beginning() const { return FBeginning; }
    void SetBeginning(std::optional<db::Date> AValue);
    const std::string& Comment() const { return FComment; }
    void SetComment(std::string_view AValue) { FComment = AValue; }
    bool Coupon() const { return FCoupon; }
    void SetCoupon(bool AValue) { FCoupon = AValue; }
    std::int32_t CustomerId() const { return FCustomerId; }
    void SetCustomerId(std::int32_t AValue) { FCustomerId = AValue; }
    db::Currency EarlyBirdDiscount() const { return FEarlyBirdDiscount; }
    void SetEarlyBirdDiscount(db::Currency AValue) { FEarlyBirdDiscount = AValue; }
    const std::string& EventId() const { return FEventId; }
    void SetEventId(std::string_view AValue) { FEventId = AValue; }
    const std::string& From1() const { return FFrom1; }
    void SetFrom1(std::string_view AValue) { FFrom1 = AValue; }
    const std::string& From2() const { return FFrom2; }
    void SetFrom2(std::string_view AValue) { FFrom2 = AValue; }
    std::int32_t InstructorId() const { return FInstructorId; }
    void SetInstructorId(std::int32_t AValue) { FInstructorId = AValue; }
    bool IsPlatform() const { return FIsPlatform; }
    void SetIsPlatform(bool AValue) { FIsPlatform = AValue; }
    const std::string& Level() const { return FLevel; }
    void SetLevel(std::string_view AValue) { FLevel = AValue; }
    std::int32_t LevelId() const { return FLevelId; }
    void SetLevelId(std::int32_t AValue) { FLevelId = AValue; }
    bool Lunch() const { return FLunch; }
    void SetLunch(bool AValue) { FLunch = AValue; }
    std::int32_t MeetingPointId() const { return FMeetingPointId; }
    void SetMeetingPointId(std::int32_t AValue) { FMeetingPointId = AValue; }
    const std::string& MeetingTime() const { return FMeetingTime; }
    void SetMeetingTime(std::string_view AValue) { FMeetingTime = AValue; }
    const std::string& ModelName() const { return FModelName; }
    void SetModelName(std::string_view AValue) { FModelName = AValue; }
    std::int32_t ModelNumber() const { return FModelNumber; }
    void SetModelNumber(std::int32_t AValue) { FModelNumber = AValue; }
    std::int32_t NumberDays() const { return FNumberDays; }
    void SetNumberDays(std::int32_t AValue) { FNumberDays = AValue; }
    const std::string& OrderCode() const { return FOrderCode; }
    void SetOrderCode(std::string_view AValue) { FOrderCode = AValue; }
    std::int32_t OrderId() const { return FOrderId; }
    void SetOrderId(std::int32_t AValue) { FOrderId = AValue; }
    // The participant can be changed but not replaced.
    TCustomer& Participant() { return FParticipant; }
    const TCustomer& Participant() const { return FParticipant; }
    const std::optional<db::Date>& ParticipantBirthday() const { return FParticipantBirthday; }
    double ParticipantBodyHeight() const { return FParticipantBodyHeight; }
    void SetParticipantBodyHeight(double AValue) { FParticipantBodyHeight = AValue; }
    double ParticipantBodyWeight() const { return FParticipantBodyWeight; }
    void SetParticipantBodyWeight(double AValue) { FParticipantBodyWeight = AValue; }
    const std::string& ParticipantFirstName() const { return FParticipantFirstName; }
    std::int32_t ParticipantId() const { return FParticipantId; }
    void SetParticipantId(std::int32_t AValue) { FParticipantId = AValue; }
    const std::string& ParticipantLastName() const { return FParticipantLastName; }
    double ParticipantShoeSize() const { return FParticipantShoeSize; }
    void SetParticipantShoeSize(double AValue) { FParticipantShoeSize = AValue; }
    std::int32_t PartnerId() const { return FPartnerId; }
    void SetPartnerId(std::int32_t AValue) { FPartnerId = AValue; }
    const std::string& PaymentMethod() const { return FPaymentMethod; }
    void SetPaymentMethod(std::string_view AValue) { FPaymentMethod = AValue; }
    const std::string& PaymentReference() const { return FPaymentReference; }
    void SetPaymentReference(std::string_view AValue) { FPaymentReference = AValue; }
    db::Currency Price() const { return FPrice; }
    void SetPrice(db::Currency AValue) { FPrice = AValue; }
    db::Currency PriceAddonPerson() const { return FPriceAddonPerson; }
    void SetPriceAddonPerson(db::Currency AValue) { FPriceAddonPerson = AValue; }
    db::Currency PriceLunch() const { return FPriceLunch; }
    db::Currency PriceNoDiscount() const { return FPriceNoDiscount; }
    void SetPriceNoDiscount(db::Currency AValue) { FPriceNoDiscount = AValue; }
    std::int32_t ProductId() const { return FProductId; }
    void SetProductId(std::int32_t AValue) { FProductId = AValue; }
    std::int32_t Quantity() const { return FQuantity; }
    void SetQuantity(std::int32_t AValue) { FQuantity = AValue; }
    db::Currency QuantityDiscount() const { return FQuantityDiscount; }
    void SetQuantityDiscount(db::Currency AValue) { FQuantityDiscount = AValue; }
    const std::string& SepaReference() const { return FSepaReference; }
    void SetSepaReference(std::string_view AValue) { FSepaReference = AValue; }
    std::int32_t ShopId() const { return FShopId; }
    void SetShopId(std::int32_t AValue) { FShopId = AValue; }
    const std::vector<std::string>& SkidataIdentifications() const {
        return FSkidataIdentifications;
    }
    void SetSkidataIdentifications(std::vector<std::string> AValue) {
        FSkidataIdentifications = std::move(AValue);
    }
    const std::string& SkidataReferenceNr() const { return FSkidataReferenceNr; }
    void SetSkidataReferenceNr(std::string_view AValue) { FSkidataReferenceNr = AValue; }
    const std::string& Sport() const { return FSport; }
    void SetSport(std::string_view AValue) { FSport = AValue; }
    std::int32_t SportId() const { return FSportId; }
    void SetSportId(std::int32_t AValue) { FSportId = AValue; }
    const std::string& To1() const { return FTo1; }
    void SetTo1(std::string_view AValue) { FTo1 = AValue; }
    const std::string& To2() const { return FTo2; }
    void SetTo2(std::string_view AValue) { FTo2 = AValue; }
    const std::string& UsedPaymentMethod() const { return FUsedPaymentMethod; }
    void SetUsedPaymentMethod(std::string_view AValue) { FUsedPaymentMethod = AValue; }
    const std::string& Uuid() const { return FUuid; }
    void SetUuid(std::string_view AValue) { FUuid = AValue; }
    std::int32_t VoucherId() const { return FVoucherId; }
    void SetVoucherId(std::int32_t AValue) { FVoucherId = AValue; }
    const std::vector<TOSAdditionalPerson>& AdditionalPersons() const { return FAdditionalPersons; }
    const std::string& IssuedCouponCode() const { return FIssuedCouponCode; }
    void SetIssuedCouponCode(std::string_view AValue) { FIssuedCouponCode = AValue; }
    const std::string& UsedCouponCode() const { return FUsedCouponCode; }
    void SetUsedCouponCode(std::string_view AValue) { FUsedCouponCode = AValue; }
    // Not owned: it must outlive the line's use.
    const TCouponProduct* CouponProduct() const { return FCouponProduct; }
    void SetCouponProduct(const TCouponProduct* AValue) { FCouponProduct = AValue; }
    std::int32_t CouponType() const { return FCouponType; }
    void SetCouponType(std::int32_t AValue) { FCouponType = AValue; }
    const std::string& RXWBarcode() const { return FRXWBarcode; }
    void SetRXWBarcode(std::string_view AValue) { FRXWBarcode = AValue; }

private:
    std::optional<db::Date> FAccountDate;
    std::int32_t FAdditionalArtShop = 0;
    std::string FAdditionalDataJson;
    std::string FAdditionalDataJsonDetail;
    std::int32_t FAddonPerson = 0;
    std::string FBarcode;
    std::optional<db::Date> FBeginning;
    std::string FComment;
    bool FCoupon = false;
    std::int32_t FCustomerId = 0;
    db::Currency FEarlyBirdDiscount;
    std::string FEventId;
    std::string FFrom1;
    std::string FFrom2;
    std::int32_t FInstructorId = 0;
    bool FIsPlatform = false;
    std::string FLevel;
    std::int32_t FLevelId = 0;
    bool FLunch = false;
    std::int32_t FMeetingPointId = 0;
    std::string FMeetingTime;
    std::string FModelName;
    std::int32_t FModelNumber = 0;
    std::int32_t FNumberDays = 0;
    std::string FOrderCode;
    std::int32_t FOrderId = 0;
    TCustomer FParticipant;
    std::optional<db::Date> FParticipantBirthday;
    double FParticipantBodyHeight = 0;
    double FParticipantBodyWeight = 0;
    std::string FParticipantFirstName;
    std::int32_t FParticipantId = 0;
    std::string FParticipantLastName;
    double FParticipantShoeSize = 0;
    std::int32_t FPartnerId = 0;
    std::string FPaymentMethod;
    std::string FPaymentReference;
    db::Currency FPrice;
    db::Currency FPriceAddonPerson;
    db::Currency FPriceLunch;
    db::Currency FPriceNoDiscount;
    std::int32_t FProductId = 0;
    std::int32_t FQuantity = 0;
    db::Currency FQuantityDiscount;
    std::string FSepaReference;
    std::int32_t FShopId = 0;
    std::vector<std::string> FSkidataIdentifications;
    std::string FSkidataReferenceNr;
    std::string FSport;
    std::int32_t FSportId = 0;
    std::string FTo1;
    std::string FTo2;
    std::string FUsedPaymentMethod;
    std::string FUuid;
    std::int32_t FVoucherId = 0;
    std::vector<TOSAdditionalPerson> FAdditionalPersons;
    std::string FIssuedCouponCode;
    std::string FUsedCouponCode;
    const TCouponProduct* FCouponProduct = nullptr;
    std::int32_t FCouponType = 0;
    std::string FRXWBarcode;
};

// One import batch: the current ordering customer (reused and cleared for every booking) and
// the order lines, which the batch owns. A line keeps its address while the batch lives, also
// when more lines are added or the lines are sorted.
class TOrders {
public:
    TOrders() = default;
    TOrders(const TOrders&) = delete;
    TOrders& operator=(const TOrders&) = delete;
    TOrders(TOrders&&) = default;
    TOrders& operator=(TOrders&&) = default;
    virtual ~TOrders() = default;

    // Takes ownership and returns the line's index; a null line is refused with
    // std::invalid_argument, because every later step expects a line at every index.
    int AddOrder(std::unique_ptr<TOrder> AOrder);
    // std::out_of_range for an index outside the list.
    TOrder& GetOrder(int AIndex);
    const TOrder& GetOrder(int AIndex) const;
    int OrdersCount() const { return static_cast<int>(FOrders.size()); }
    // By ShopId, ascending; lines with equal ShopId keep their order.
    void Sort();

    TCustomer& Customer() { return FCustomer; }
    const TCustomer& Customer() const { return FCustomer; }
    const std::string& Comment() const { return FComment; }
    void SetComment(std::string_view AValue) { FComment = AValue; }

private:
    std::string FComment;
    TCustomer FCustomer;
    std::vector<std::unique_ptr<TOrder>> FOrders;
};

// The batch of the school's own web shop and of the booking platform. Its reading of the
// order document, the storing of its lines and the participant groups are built on the
// database layer and are added where that layer is available. ParseJson is the web shop's
// own reading and is defined in src/shop (orders_ov_parse.cpp); a batch of another source
// never calls it.
class Tdm_data;
class ParticipantStorage;
namespace db {
class Connection;
}  // namespace db

class TOrdersOV : public TOrders {
public:
    // ---- the web shop's order document (src/shop/orders_ov_parse.cpp) ----
    // Reads the whole document first (ReadShopDocument) and only then stores the persons
    // through `AStorage` and appends one line per booked article. True when every booking
    // was taken; `ANumberBookings` is then the number of lines in the batch. False, with
    // `ANumberBookings` 0 and the reason in the status and error logs, for a document that
    // is no array of bookings or holds a member of an unusable type (nothing is written
    // then), and for a database error while storing (the lines stored so far remain).
    bool ParseJson(Tdm_data& dm, ParticipantStorage& AStorage, std::string_view AText,
                   int& ANumberBookings);

    // ---- shared by every source (order_records.cpp, reservation_lookups.cpp,
    //      reservation_writer.cpp) ----
    // Every contact value the participant lacks (empty or "null" in any case) is taken from
    // the batch's customer; birthday and language never are.
    void MergeContactData(TOrder& AOrder) const;
    // True when the reservation of that key exists and the school has taken it over
    // (uebernommen = 1). A one-off check: a loop over lines keeps a TakenOverCheck.
    static bool IsOrderAlreadyInJournal(db::Connection& AConnection, std::string_view AUUID,
                                        std::int32_t AIdShop, std::string_view AShopOrderCode);
    // One self-closing information box listing every line.
    void DebugOutput(const Tdm_data& dm) const;

    // ---- storing the lines as reservations (reservation_writer.cpp) ----
    struct SaveStats {
        int linesWritten = 0;
        int linesUpdated = 0;  // of those written: rows an earlier import had already made
        int linesSkipped = 0;  // already taken over by the school
        int linesFailed = 0;
        int statementsPrepared = 0;  // by the writer itself, whatever the number of lines
        // One text per failed line, in line order, for the task to show: the writer shows
        // nothing itself.
        std::vector<std::string> failures;
    };
    // Writes one reservation per line (insert or update by the booking key) with its extra
    // persons and external barcode, all in one transaction on the data module's main
    // connection, which must be open. Returns the UUIDs of the bookings whose every line was
    // written or had already been taken over, in the order first met. A failed line goes to
    // `AStats->failures` (filled before the commit, so also when the commit fails) and becomes
    // a to-do entry naming `AFileName` (`ACreateTodos`) or a status-log line; its booking is
    // left out. When the final commit fails nothing is returned: the error reaches the caller,
    // and no booking may be confirmed.
    std::vector<std::string> Save(Tdm_data& dm, std::string_view AFileName, bool ACreateTodos,
                                  SaveStats* AStats = nullptr);
};

// A sales partner (agent) as the table `vermittler` holds it; 0 and empty when unknown.
class TVermittler {
public:
    TVermittler() = default;
    TVermittler(std::int32_t AId, std::int32_t AIdTyp, std::string_view ATyp)
        : FId(AId), FIdTyp(AIdTyp), FTyp(ATyp) {}

    std::int32_t Id() const { return FId; }
    std::int32_t IdTyp() const { return FIdTyp; }
    const std::string& Typ() const { return FTyp; }

private:
    std::int32_t FId = 0;
    std::int32_t FIdTyp = 0;
    std::string FTyp;
};

}  // namespace ov
