/*
 * Turns a parsed bookings document into stored order lines. ImportPlatformBookings passes the
 * sales array, then the reservations array, to ImportPlatformObjects, which runs Migrate for each
 * booking into one TOrdersOV batch and then saves that batch. Migrate fills the batch's shared
 * customer record and one TOrder per item. It stores customers, participants, meeting points and
 * instructors through the ParticipantStorage inside one commit per booking, and moves the lines
 * into the batch only when that commit succeeds. Overloads chosen at compile time settle what
 * differs between reservations and sales, and one PlatformImportLookups object caches database
 * answers for the whole document.
 */
#include "platform/platform_import.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "booking/participant_storage.h"
#include "booking/reservation_lookups.h"
#include "core/datamod.h"
#include "core/db/query.h"
#include "core/db/sql_parse.h"
#include "core/db/transaction.h"
#include "core/messages.h"
#include "core/record_functions.h"
#include "core/settings.h"

namespace ov {

namespace {

// Separates the parts of a line's comment and of a person's additional properties.
constexpr const char* kCrLf = "\r\n";
// Partner rows of this type carry a voucher id in IdTyp (see SetPartnerAndVoucher).
constexpr const char* kPartnerVoucherType = "VP";

// Empty for a missing date-time, so setters receive no date rather than a made-up one.
std::optional<db::Date> DatePart(const PlatformDateTime& ADateTime) {
    if (!ADateTime) {
        return std::nullopt;
    }
    return ADateTime->date;
}

// A date-time the document does not give is the original program's day 0, midnight.
std::string TimeOfDay(const PlatformDateTime& ADateTime) {
    return ADateTime ? FormatTimeOfDay(*ADateTime) : std::string("00:00");
}

// Empty when there is no accommodation or it has no organization; callers check the accommodation
// first, so an accommodation without organization sets an empty name.
std::string NameOf(const std::optional<TPlatformAccommodation>& AAccommodation) {
    if (AAccommodation && AAccommodation->Organization) {
        return AAccommodation->Organization->Name;
    }
    return {};
}

// The document's numbers are 32-bit; their difference must not overflow in between.
std::int32_t Difference(std::int32_t a, std::int32_t b) {
    // The subtraction runs in 64 bits before narrowing; e.g. Difference(3, 1) = 2 and
    // Difference(0, 7) = -7.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(a) - b);
}

// The course type the platform names as text. A text that is no whole number cannot be
// booked on any course type, and storing it as 0 would hide the booking from the school.
std::int32_t CourseTypeOf(const std::string& AExternalId) {
    // An empty result means the text is not a whole number.
    const auto value = ReadIntegerText(AExternalId);
    if (!value) {
        throw std::invalid_argument("'" + AExternalId + "' ist kein gültiger Integerwert");
    }
    return *value;
}

// Only the first address is used; an empty list leaves the record's address fields as they were.
void SetFirstAddress(TCustomer& ACustomer, const std::vector<TPlatformAddress>& AAddresses) {
    if (AAddresses.empty()) {
        return;
    }
    const TPlatformAddress& a = AAddresses.front();
    ACustomer.SetStreet(a.Line1);
    ACustomer.SetCity(a.City);
    ACustomer.SetZip(a.PostCode);
    ACustomer.SetCountry(a.CountryCode);
}

// Names, address, language and phones of a customer or an extra person.
void SetContact(TCustomer& c, const TPlatformPerson& p) {
    c.SetLastName(p.LastName);
    c.SetFirstName(p.FirstName);
    SetFirstAddress(c, p.Addresses);
    c.SetLanguage(p.Language);
    c.SetPhone(p.PhoneHome);
    c.SetMobile(p.PhoneMobile);
}

void SetPersonal(TCustomer& c, const TPlatformPerson& p) {
    // The gender is stored upper-cased.
    c.SetSex(db::upperAscii(p.Gender));
    c.SetEMail(p.Email);
    c.SetTitle(p.Titles);
    c.SetBirthday(DatePart(p.BirthDate));
}

// A person takes precedence over an organization; an organization-only customer gets the
// organization name as last name. With neither, only the advertising flag and the accommodation
// are set.
void FillCustomer(TCustomer& c, const TPlatformCustomer& pc, const TPlatformObject& AObject) {
    if (pc.Person) {
        SetContact(c, *pc.Person);
        // Resolved at once, by the names and address set so far.
        if (pc.Organization) {
            c.SetCustomerOrganisationName(pc.Organization->Name);
        }
        SetPersonal(c, *pc.Person);
        // The tax number is only taken on the person branch.
        c.SetTaxNumber(AObject.TaxNumber);
    } else if (pc.Organization) {
        const TPlatformOrganization& o = *pc.Organization;
        c.SetLastName(o.Name);
        SetFirstAddress(c, o.Addresses);
        c.SetLanguage(o.Language);
        c.SetPhone(o.PhoneHome);
        c.SetMobile(o.PhoneMobile);
        c.SetCustomerOrganisationName(o.Name);
        c.SetEMail(o.Email);
    }
    c.SetWerbung(pc.AcceptsAdvertisement);
    if (pc.Accommodation) {
        c.SetAccommodation(NameOf(pc.Accommodation));
    }
}

// Clears the order's participant record first, because the batch reuses nothing per line but the
// record may hold defaults. Measures go to the order here, not to the person record as in
// FromPlatformPerson, and the advertising flag is the customer's, passed in.
void FillParticipant(TOrder& AOrder, const TPlatformPerson& p, bool AAdvertising) {
    TCustomer& c = AOrder.Participant();
    c.Clear();
    c.SetLastName(p.LastName);
    c.SetFirstName(p.FirstName);
    c.SetBirthday(DatePart(p.BirthDate));
    if (p.Accommodation) {
        c.SetAccommodation(NameOf(p.Accommodation));
    }
    c.SetLanguage(p.Language);
    c.SetEMail(p.Email);
    c.SetMobile(p.PhoneMobile);
    c.SetPhone(p.PhoneHome);
    c.SetSex(db::upperAscii(p.Gender));
    SetFirstAddress(c, p.Addresses);
    if (p.Measures) {
        AOrder.SetParticipantBodyHeight(p.Measures->HeightInCm);
        AOrder.SetParticipantBodyWeight(p.Measures->WeightInKg);
        AOrder.SetParticipantShoeSize(p.Measures->ShoeSizeEur);
    }
    c.SetWerbung(AAdvertising);
}

// Example: item note "A", object note "B" and one datum with ID "x" and value "1" give
// "A\r\nB\r\nx: 1"; with only the object note "B" the result is "B".
std::string CommentOf(const TPlatformItem& AItem, const TPlatformObject& AObject) {
    std::string comment = AItem.Note;
    if (!AItem.Note.empty() && !AObject.Note.empty()) {
        comment += kCrLf;
    }
    comment += AObject.Note;
    for (const TPlatformAdditionalData& data : AItem.AdditionalData) {
        comment.append(kCrLf).append(data.ID).append(": ").append(data.Value);
    }
    return comment;
}

// Comma-joined fragments from AdditionalDataJson; this function adds no enclosing brackets, and no
// data gives an empty string.
std::string AdditionalDataOf(const TPlatformItem& AItem) {
    std::string json;
    for (const TPlatformAdditionalData& data : AItem.AdditionalData) {
        if (!json.empty()) {
            json += ',';
        }
        json += AdditionalDataJson(data);
    }
    return json;
}

// Without an event the beginning is the item's creation date; otherwise the first two event dates
// fill the first and second time slots, and any further dates are ignored.
void SetEvent(TOrder& AOrder, const TPlatformItem& AItem) {
    if (!AItem.Event) {
        AOrder.SetBeginning(DatePart(AItem.Created));
        return;
    }
    const TPlatformEvent& event = *AItem.Event;
    AOrder.SetBeginning(DatePart(event.StartDay));
    if (!event.ExternalID.empty()) {
        AOrder.SetEventId(event.ExternalID);
    }
    const auto& dates = event.EventDates;
    if (!dates.empty()) {
        AOrder.SetFrom1(TimeOfDay(dates[0].FromDate));
        AOrder.SetTo1(TimeOfDay(dates[0].EndDate));
    }
    if (dates.size() >= 2) {
        AOrder.SetFrom2(TimeOfDay(dates[1].FromDate));
        AOrder.SetTo2(TimeOfDay(dates[1].EndDate));
    }
}

// ---- what differs between a reservation and a sale ----

const std::vector<TPlatformItem>& ItemsOf(const TPlatformReservation& r) {
    return r.ReservationItems;
}
const std::vector<TPlatformItem>& ItemsOf(const TPlatformSale& s) {
    return s.SaleItems;
}

// A reservation is accounted on its reservation date, a sale on its receipt date.
void SetAccount(TOrder& AOrder, const TPlatformReservation& r) {
    AOrder.SetAccountDate(DatePart(r.ReservationDate));
}
void SetAccount(TOrder& AOrder, const TPlatformSale& s) {
    AOrder.SetAccountDate(DatePart(s.ReceiptDate));
    // A sale's payment reference is the note of its first payment, discount or not.
    if (!s.Payments.empty()) {
        AOrder.SetPaymentReference(s.Payments.front().Note);
    }
}

// A reservation's add-on points at its main item with the sign turned, as the reservation
// writer keys reservations (negative shop ids).
std::int32_t MainItemOf(const TPlatformReservation&, const TPlatformItem& AItem) {
    // Example: ReservationItemMain 7 gives -7, and 0 stays 0 for an item that is no add-on.
    return Difference(0, AItem.ReservationItemMain);
}
std::int32_t MainItemOf(const TPlatformSale&, const TPlatformItem& AItem) {
    return AItem.SaleItemMain;
}

void SetPayment(TOrder& AOrder, const TPlatformReservation&) {
    // Every reservation line gets the fixed method "reservation".
    AOrder.SetPaymentMethod("reservation");
}
void SetPayment(TOrder& AOrder, const TPlatformSale& s) {
    // A sale without payments gets "Invoice" only when IsInvoice is set; otherwise the method
    // stays unset.
    if (s.Payments.empty()) {
        if (s.IsInvoice) {
            AOrder.SetPaymentMethod("Invoice");
        }
        return;
    }
    // The first payment that is not a discount names the method; one without a payment method
    // gives an empty name, and a sale with only discounts leaves the method unset.
    for (const TPlatformPayment& payment : s.Payments) {
        if (payment.PaymentType != "discount") {
            const std::string name = payment.PaymentMethod ? payment.PaymentMethod->Name : "";
            AOrder.SetPaymentMethod(name);
            AOrder.SetUsedPaymentMethod(name);
            return;
        }
    }
}

// ---- one booking ----

void SetPartnerAndVoucher(TOrder& AOrder, PlatformImportLookups& ALookups,
                          const TPlatformObject& AObject) {
    // Vermittler gives an empty row for ids below 1. The voucher row supplies the voucher id only
    // when its type is kPartnerVoucherType; otherwise the voucher id is 0.
    const TVermittler& voucher = ALookups.Vermittler(AObject.VoucherId);
    AOrder.SetVoucherId(voucher.Typ() == kPartnerVoucherType ? voucher.IdTyp() : 0);
    const TVermittler& partner = ALookups.Vermittler(AObject.PartnerId);
    AOrder.SetPartnerId(partner.Id());
    // The partner row fills the voucher id only when the voucher gave none. Example: VoucherId 0
    // and a partner of type "VP" with IdTyp 12 give voucher id 12.
    if (AOrder.VoucherId() == 0 && partner.Typ() == kPartnerVoucherType) {
        AOrder.SetVoucherId(partner.IdTyp());
    }
}

void AddAdditionalPersons(TOrder& AOrder, const TPlatformItem& AItem,
                          PlatformImportLookups& ALookups, ParticipantStorage& AStorage) {
    // Each extra person becomes a fresh record; a known language code also sets the language
    // profile key and name, and the stored id is added to the line together with the record's
    // properties.
    for (const TPlatformPerson& person : AItem.AdditionalPersons) {
        TCustomer record;
        record.Clear();
        FromPlatformPerson(record, &person);
        if (!record.Language().empty()) {
            const auto& category = ALookups.LanguageCategoryOf(record.Language());
            record.SetLangProfilKey(category.id);
            record.SetLangProfilStr(category.name);
        }
        AOrder.AddAdditionalPerson(AStorage.Save(record), record.AdditionalProperties());
    }
}

// A booking without customer would make a person without any name, which the school can
// neither find nor tell apart; its lines are stored without customer instead.
void ReportMissingCustomer(Tdm_data& dm, const TPlatformObject& AObject) {
    // The message is logged and also shown as a warning that closes itself.
    const std::string msg = "Buchung " + AObject.ReferenceNumber +
                            " ohne Kunde: die Buchung wird ohne Kunden gespeichert (Kunden-ID 0).";
    dm.LogDebugMsg("TOrdersOV.MigratePlatformObject", msg);
    dm.TimeMessage(msg, DlgType::Warning, Buttons::Ok, 5000, mrOk);
}

// Object is TPlatformReservation or TPlatformSale; ItemsOf, SetAccount, MainItemOf and SetPayment
// pick the overload for each.
template <class Object>
void Migrate(PlatformImportLookups& ALookups, ParticipantStorage& AStorage,
             const PlatformMergeSettings& ASettings, TOrdersOV& ABatch, const Object& AObject) {
    // Every person, place and instructor of the booking in one commit; its lines refer to
    // those rows, so they reach the batch only once the rows are committed. A booking whose
    // rows cannot be stored is left out whole and comes again (the storage keeps the failure).
    ParticipantStorage::Booking booking(AStorage);
    // The booking's lines wait here until the commit below decides whether they reach the batch.
    std::vector<std::unique_ptr<TOrder>> lines;
    // The batch's single customer record is reused for every booking, so clearing it keeps fields
    // of the previous booking out of this one.
    TCustomer& customer = ABatch.Customer();
    customer.Clear();
    customer.SetOrganisationResolver(AStorage.Resolver());
    // The customer and every participant of this booking share this group id.
    const std::int32_t groupId = AStorage.NewGroupId();
    std::int32_t customerId = 0;
    if (AObject.Customer) {
        FillCustomer(customer, *AObject.Customer, AObject);
        // The customer is saved with parent 0; its id becomes every line's customer id and stays 0
        // without a customer.
        customerId = AStorage.SaveInGroup(customer, groupId, 0);
        if (AObject.IsFamily) {
            AStorage.AssignFamilyId(customerId);
        }
    } else {
        ReportMissingCustomer(ALookups.dm(), AObject);
    }
    // Participants take the customer's advertising choice, false without a customer.
    const bool advertising = AObject.Customer && AObject.Customer->AcceptsAdvertisement;

    for (const TPlatformItem& item : ItemsOf(AObject)) {
        auto line = std::make_unique<TOrder>();
        TOrder& order = *line;
        order.Participant().SetOrganisationResolver(AStorage.Resolver());
        order.SetIsPlatform(true);
        order.SetUuid(AObject.ReferenceNumber);
        order.SetOrderCode(AObject.Barcode);
        SetAccount(order, AObject);
        order.SetBarcode(item.Barcode);
        // Must come before the merge check below, which reads the voucher id set here.
        SetPartnerAndVoucher(order, ALookups, AObject);
        order.SetOrderId(0);
        order.SetProductId(0);
        if (item.Person) {
            FillParticipant(order, *item.Person, advertising);
        }
        // The merge is switched on by the setting, and on voucher lines (voucher id 1 or more)
        // only when mergeContactDataVoucher is also set. Example: merge on, voucher 12, voucher
        // switch off gives no merge. It follows FillParticipant so that it sees the participant's
        // own values.
        if (ASettings.mergeContactData &&
            (order.VoucherId() < 1 || ASettings.mergeContactDataVoucher)) {
            ABatch.MergeContactData(order);
        }
        // Throws for a non-integer ExternalID; Migrate then leaves before the commit, so no line
        // of this booking reaches the batch, and the import ends with the error.
        order.SetModelNumber(CourseTypeOf(item.ExternalID));
        order.SetModelName(item.ArticleName);
        // A quantity of 0 counts as 1.
        order.SetQuantity(item.QuantityItem == 0 ? 1 : item.QuantityItem);
        // Persons beyond the first: QuantityPerson 3 gives 2, and 1 gives 0.
        order.SetAddonPerson(Difference(item.QuantityPerson, 1));
        // A duration of 0 falls back to the course type's usual length, read once per course type
        // by the lookups.
        order.SetNumberDays(item.QuantityDuration != 0
                                ? item.QuantityDuration
                                : ALookups.CourseDuration(order.ModelNumber()));
        order.SetComment(CommentOf(item, AObject));
        // The price before discount is price plus discount: 90 and 10 give 100.
        order.SetPriceNoDiscount(db::Currency::fromDouble(item.Price + item.Discount));
        order.SetPrice(db::Currency::fromDouble(item.Price));
        SetEvent(order, item);
        if (item.Level) {
            order.SetLevelId(item.Level->ID);
            order.SetLevel(item.Level->Name);
        }
        if (item.Sport) {
            order.SetSportId(item.Sport->ID);
            order.SetSport(item.Sport->Name);
        }
        // Reset first so that an item without a named meeting point stores 0.
        order.SetMeetingPointId(0);
        if (item.MeetingPoint && !item.MeetingPoint->Name.empty()) {
            order.SetMeetingPointId(AStorage.GetMeetingPointId(item.MeetingPoint->Name));
        }
        order.SetMeetingTime(item.MeetingTime);
        order.SetShopId(item.ID);
        order.SetAdditionalArtShop(MainItemOf(AObject, item));
        SetPayment(order, AObject);
        order.SetAdditionalDataJson(AdditionalDataOf(item));
        order.SetCustomerId(customerId);
        // The participant joins the booking's group in the same commit as its row.
        const TCustomer& participant = order.Participant();
        const bool nameless = participant.LastName().empty() && participant.FirstName().empty();
        // With a customer every participant is stored, even a nameless one; without a customer
        // only a named participant is, for the reason given at ReportMissingCustomer.
        if (AObject.Customer || !nameless) {
            order.SetParticipantId(AStorage.SaveInGroup(participant, groupId, customerId));
        }
        // The instructor's name text is split by ProcessSlName and stored; its id goes on the
        // line.
        if (!item.Instructor.empty()) {
            TPlatformInstructor instructor;
            ProcessSlName(instructor, item.Instructor);
            order.SetInstructorId(AStorage.SaveInstructor(instructor));
        }
        order.SetSkidataIdentifications(item.Identifications);
        order.SetSkidataReferenceNr(AObject.ReferenceNumber);
        order.SetUsedCouponCode(item.UsedCouponCode);
        order.SetIssuedCouponCode(item.IssuedCouponCode);
        order.SetCouponProduct(item.CouponProduct ? &*item.CouponProduct : nullptr);
        order.SetCouponType(item.CouponType);
        order.SetRXWBarcode(item.RXWBarcode);
        AddAdditionalPersons(order, item, ALookups, AStorage);
        lines.push_back(std::move(line));
    }
    // On failure the collected lines are dropped with this vector, and the storage keeps the
    // failure for TakePersonFailures.
    if (!booking.Commit(AObject.ReferenceNumber)) {
        return;
    }
    for (auto& line : lines) {
        ABatch.AddOrder(std::move(line));
    }
}

// Counts are summed, and the new failures go after those already collected, so the order met is
// kept.
void AddUp(TOrdersOV::SaveStats& ATotal, const TOrdersOV::SaveStats& AStats) {
    ATotal.linesWritten += AStats.linesWritten;
    ATotal.linesUpdated += AStats.linesUpdated;
    ATotal.linesSkipped += AStats.linesSkipped;
    ATotal.linesFailed += AStats.linesFailed;
    ATotal.statementsPrepared += AStats.statementsPrepared;
    ATotal.failures.insert(ATotal.failures.end(), AStats.failures.begin(), AStats.failures.end());
}

// The persons' failures met so far, after those already collected: storage shows nothing
// itself, the task's entry point does.
void TakePersonFailures(ParticipantStorage& AStorage, TOrdersOV::SaveStats& AStats) {
    for (std::string& failure : AStorage.TakeFailures()) {
        AStats.failures.push_back(std::move(failure));
    }
}

// One array in one batch: the reference numbers of the bookings the writer stored; none when
// the array is empty. The settings are read once for the array: each read opens a connection
// of its own.
template <class Object>
std::optional<std::vector<std::string>> ImportPlatformObjects(PlatformImportLookups& ALookups,
                                                              ParticipantStorage& AStorage,
                                                              const std::vector<Object>& AObjects,
                                                              TOrdersOV::SaveStats& AStats) {
    // An empty array reads no settings and saves no batch.
    if (AObjects.empty()) {
        return std::nullopt;
    }
    Tdm_data& dm = ALookups.dm();
    const PlatformMergeSettings settings = ReadPlatformMergeSettings(dm);
    // One batch per array, saved once after all its bookings are migrated.
    TOrdersOV batch;
    try {
        for (const Object& object : AObjects) {
            Migrate(ALookups, AStorage, settings, batch, object);
        }
    } catch (...) {
        // Taken before rethrowing, so the persons' failures up to the failing booking still reach
        // the caller.
        TakePersonFailures(AStorage, AStats);
        throw;
    }
    TakePersonFailures(AStorage, AStats);
    // A local record, so Save's counts are added exactly once, whether Save returns or throws.
    TOrdersOV::SaveStats stats;
    try {
        std::vector<std::string> saved = batch.Save(dm, "", false, &stats);
        AddUp(AStats, stats);
        return saved;
    } catch (...) {
        // The lines that failed before the commit did are still the task's to show.
        AddUp(AStats, stats);
        throw;
    }
}

void AddImportedNumbers(nlohmann::ordered_json& AResult, const char* AName,
                        const std::optional<std::vector<std::string>>& ANumbers) {
    // The member is left out both for an empty array (nullopt) and when the writer stored nothing.
    if (ANumbers && !ANumbers->empty()) {
        AResult[AName] = *ANumbers;
    }
}

}  // namespace

// ---- lookups ----

struct PlatformImportLookups::State {
    // Both the read transaction and the partner query are read-only; the partner query gets its
    // SQL now but is prepared only on the first Vermittler call.
    explicit State(db::Connection& c)
        : reads(c, db::TxOptions{.readOnly = true}),
          lookups(reads),
          partners(c, db::TxOptions{.readOnly = true}) {
        partners.setSql(kSelectVermittler);
    }

    // Read-only and read committed: it sees every commit at once and costs no transaction
    // per read. Before the queries that use it, so that it outlives them.
    db::Transaction reads;
    ReservationLookups lookups;
    // Prepared by PrepareOnce on the first language code that has a category.
    std::optional<db::Query> categoryName;
    db::Query partners;  // its own transactions (ReadVermittler)
    // Statements prepared here; the ReservationLookups count their own, and StatementsPrepared
    // adds both.
    int prepared = 0;
    // Nothing is erased from these caches, and unordered_map keeps element references valid across
    // inserts, so the references the lookups return live as long as this object.
    std::unordered_map<std::int32_t, std::int32_t> durations;
    std::unordered_map<std::string, LanguageCategory> categories;
    std::unordered_map<std::int32_t, TVermittler> partnersById;
};

// The state works on the data module's main connection.
PlatformImportLookups::PlatformImportLookups(Tdm_data& dm)
    : dm_(dm), st_(std::make_unique<State>(dm.ib_db)) {}

PlatformImportLookups::~PlatformImportLookups() = default;

// Results of 0 are cached too, so a course type without a duration is queried only once.
std::int32_t PlatformImportLookups::CourseDuration(std::int32_t ACourseTypeId) {
    const auto found = st_->durations.find(ACourseTypeId);
    if (found != st_->durations.end()) {
        return found->second;
    }
    const std::int32_t days = st_->lookups.GetCourseDuration(ACourseTypeId);
    st_->durations.emplace(ACourseTypeId, days);
    return days;
}

// A code without a category is cached as id 0 and an empty name; the name query runs only for a
// positive id.
const PlatformImportLookups::LanguageCategory& PlatformImportLookups::LanguageCategoryOf(
    const std::string& ACode) {
    const auto found = st_->categories.find(ACode);
    if (found != st_->categories.end()) {
        return found->second;
    }
    LanguageCategory category;
    category.id = st_->lookups.GetLanguageCategoryId(ACode);
    if (category.id > 0) {
        db::Query& q = PrepareOnce(st_->categoryName, st_->reads,
                                   "SELECT name FROM slkat WHERE slk_id = :id", st_->prepared);
        q.set("id", category.id);
        q.open();
        if (!q.eof()) {
            category.name = q.field(0u).asString();
        }
        // Closed after each read so the same prepared statement can be opened for the next code.
        q.close();
    }
    return st_->categories.emplace(ACode, std::move(category)).first->second;
}

// Ids of 0 or below return this shared empty row without a query and without a cache entry.
const TVermittler& PlatformImportLookups::Vermittler(std::int32_t AId) {
    static const TVermittler kNone;
    if (AId <= 0) {
        return kNone;
    }
    const auto found = st_->partnersById.find(AId);
    if (found != st_->partnersById.end()) {
        return found->second;
    }
    // Prepared once, on the first id above 0, and counted once.
    if (!st_->partners.prepared()) {
        st_->partners.prepare();
        ++st_->prepared;
    }
    // The row is cached even when ReadVermittler finds none, so a missing id is read only once.
    return st_->partnersById.emplace(AId, ReadVermittler(st_->partners, AId)).first->second;
}

int PlatformImportLookups::StatementsPrepared() const {
    return st_->prepared + st_->lookups.StatementsPrepared();
}

// ---- settings ----

PlatformMergeSettings ReadPlatformMergeSettings(Tdm_data& dm) {
    // When a setting is absent the defaults are merge on and merge on voucher lines off, matching
    // the struct's defaults.
    PlatformMergeSettings s;
    s.mergeContactData = VarToBool(
        dm.GetSettingFromSkischool("ONLINE_BOOKING", "mergeContactData", db::Value{}), true);
    s.mergeContactDataVoucher = VarToBool(
        dm.GetSettingFromSkischool("ONLINE_BOOKING", "mergeContactDataVoucher", db::Value{}),
        false);
    return s;
}

// ---- conversion ----

void FromPlatformPerson(TCustomer& ACustomer, const TPlatformPerson* APlatformPerson) {
    // A null person leaves the record untouched.
    if (APlatformPerson == nullptr) {
        return;
    }
    const TPlatformPerson& p = *APlatformPerson;
    SetContact(ACustomer, p);
    SetPersonal(ACustomer, p);
    if (p.Accommodation) {
        ACustomer.SetAccommodation(NameOf(p.Accommodation));
    }
    // Unlike FillParticipant, the measures are stored on the person record itself.
    if (p.Measures) {
        ACustomer.SetWeight(p.Measures->WeightInKg);
        ACustomer.SetHeight(p.Measures->HeightInCm);
        ACustomer.SetShoeSize(p.Measures->ShoeSizeEur);
    }
    // Appends to the properties the record already holds: "a: 1" and a datum "b" with value "2"
    // give "a: 1\r\nb: 2".
    std::string properties = ACustomer.AdditionalProperties();
    for (const TPlatformAdditionalData& data : p.ItemAdditionalProperties) {
        if (!properties.empty()) {
            properties += kCrLf;
        }
        properties.append(data.ID).append(": ").append(data.Value);
    }
    ACustomer.SetAdditionalProperties(properties);
}

void MigratePlatformObject(PlatformImportLookups& ALookups, ParticipantStorage& AStorage,
                           const PlatformMergeSettings& ASettings, TOrdersOV& ABatch,
                           const TPlatformReservation& AReservation) {
    Migrate(ALookups, AStorage, ASettings, ABatch, AReservation);
}

void MigratePlatformObject(PlatformImportLookups& ALookups, ParticipantStorage& AStorage,
                           const PlatformMergeSettings& ASettings, TOrdersOV& ABatch,
                           const TPlatformSale& ASale) {
    Migrate(ALookups, AStorage, ASettings, ABatch, ASale);
}

void MigratePlatformObject(Tdm_data& dm, ParticipantStorage& AStorage, TOrdersOV& ABatch,
                           const TPlatformReservation& AReservation) {
    // These overloads build new lookups and read the settings on every call, so nothing is cached
    // across bookings; the import itself uses the overloads taking lookups.
    PlatformImportLookups lookups(dm);
    Migrate(lookups, AStorage, ReadPlatformMergeSettings(dm), ABatch, AReservation);
}

void MigratePlatformObject(Tdm_data& dm, ParticipantStorage& AStorage, TOrdersOV& ABatch,
                           const TPlatformSale& ASale) {
    PlatformImportLookups lookups(dm);
    Migrate(lookups, AStorage, ReadPlatformMergeSettings(dm), ABatch, ASale);
}

// ---- the document ----

nlohmann::ordered_json ImportPlatformBookings(Tdm_data& dm, const TPlatformRoot& APlatformRoot,
                                              TOrdersOV::SaveStats* AStats) {
    // Collects the counts and failures of both arrays.
    TOrdersOV::SaveStats stats;
    // Also when the second array fails: the first one's lines are stored.
    const auto report = [&] {
        // Used on success and on error alike, so the caller receives the partial counts.
        if (AStats != nullptr) {
            *AStats = stats;
        }
    };
    try {
        // One storage and one set of lookups for the whole document: their statements are
        // prepared once, whatever the number of bookings.
        ParticipantStorage storage(dm);
        PlatformImportLookups lookups(dm);
        nlohmann::ordered_json result = nlohmann::ordered_json::object();
        // Sales come first; if they throw, the reservations are not imported at all. ordered_json
        // keeps "receipt_numbers" before "reservation_numbers".
        AddImportedNumbers(result, "receipt_numbers",
                           ImportPlatformObjects(lookups, storage, APlatformRoot.Sales, stats));
        AddImportedNumbers(
            result, "reservation_numbers",
            ImportPlatformObjects(lookups, storage, APlatformRoot.Reservations, stats));
        report();
        return result;
    } catch (const std::exception& e) {
        report();
        throw std::runtime_error(std::string("Fehler beim Import der Buchungen\r\n") + e.what());
    }
}

nlohmann::ordered_json TPlatformImport::Import(const TPlatformRoot& APlatformRoot,
                                               TOrdersOV::SaveStats* AStats) {
    // Imports with the data module the object was built with; the token plays no part in the
    // import.
    return ImportPlatformBookings(dm_, APlatformRoot, AStats);
}

}  // namespace ov
