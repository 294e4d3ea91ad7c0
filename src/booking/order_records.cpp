/*
 * Parses and tidies the booking records declared in order_records.h. The customer and order-line
 * readers take de-quoted element text, cut it to widths and read numbers and dates leniently.
 * Every date setter passes through NormaliseDate, so an impossible or zero date becomes nullopt. A
 * customer's organisation name is write-once and is turned into an id by a resolver that the
 * storing side binds, which TOrder::Clear carries across the reset. TOrders owns its lines through
 * unique_ptr, and TOrdersOV::MergeContactData fills a participant's missing contact fields from
 * the batch's customer.
 */
#include "booking/order_records.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "core/text_functions.h"

namespace ov {
namespace {

// "null" in any case is what a document writes for a missing value.
bool HasValue(std::string_view value) {
    // Only a four-unit text can be "null"; any other length has a value exactly when it is
    // non-empty, so "" is missing and "nul" counts as a value.
    if (value.size() != 4) {
        return !value.empty();
    }
    // A folded copy is needed because the view can't be changed; the unsigned char cast keeps
    // std::tolower defined for bytes above 127.
    std::string lower(value);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower != "null";
}

// One pair of enclosing quotes, as the XML writer of the OSC shop sometimes adds them.
std::string_view TrimQuotes(std::string_view text) {
    // Both ends must hold the same quote character: 'x' loses its quotes, while a mixed pair or a
    // lone quote stays as it is.
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
        text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

std::optional<db::Date> NormaliseDate(std::optional<db::Date> date) {
    // A nullopt passes through unchanged; a given date that is invalid or equals kZeroDate is
    // dropped, so callers see either a real date or none.
    if (date && (!date->valid() || *date == kZeroDate)) {
        return std::nullopt;
    }
    return date;
}

std::optional<db::Date> ReadLocalDate(std::string_view text, const TagContext& context) {
    // The regional reading may use the clock to complete a missing year, and its result is
    // normalised like every stored date.
    return NormaliseDate(TryStrToDate(text, context.formats, context.clock));
}

// The number the leading digits of `text` form; 0 without a leading digit or beyond 32 bits.
std::int32_t LeadingNumber(std::string_view text) {
    // The 64-bit accumulator lets the overflow test run before the value could wrap: "12 Personen"
    // gives 12, "x3" gives 0, and "3000000000" returns 0 at its tenth digit.
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return 0;
        }
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

// --- TCustomer ---

void TCustomer::Clear() {
    FLastName.clear();
    FFirstName.clear();
    FStreet.clear();
    FCity.clear();
    FZip.clear();
    FCountry.clear();
    FLanguage.clear();
    FPhone.clear();
    FMobile.clear();
    FSex.clear();
    FTitle.clear();
    FEMail.clear();
    FAccommodation.clear();
    FAdditionalProperties.clear();
    FLangProfilStr.clear();
    FTaxNumber.clear();
    FBirthday.reset();
    FWeight = 0;
    FHeight = 0;
    FShoeSize = 0;
    FLangProfilKey = 0;
    // The setter is used rather than a plain assignment, so the organisation name is emptied too
    // and a new name is accepted again.
    SetCustomerOrganisationID(0);
    FWerbung = true;
}

void TCustomer::AssignValue(std::string_view AIdent, std::string_view AContent,
                            const TagContext& /*AContext*/) {
    // Utf16Left cuts to the element's width before the setter's own TrimCut, so the narrower limit
    // wins: City keeps 45 units, not the setter's 50. Unknown identifiers fall through all
    // branches and change nothing.
    const std::string_view content = TrimQuotes(AContent);
    if (AIdent == "name") {
        // The name parts are assigned directly, so they bypass SetFirstName/SetLastName and with
        // them the setters' trimming and 50-unit cut.
        TFullName name = SplitFullName(content);
        FFirstName = std::move(name.FirstName);
        FLastName = std::move(name.LastName);
    } else if (AIdent == "Street") {
        SetStreet(Utf16Left(content, 50));
    } else if (AIdent == "City") {
        SetCity(Utf16Left(content, 45));
    } else if (AIdent == "Zip") {
        SetZip(Utf16Left(content, 10));
    } else if (AIdent == "Country") {
        SetCountry(content);
    } else if (AIdent == "Phone") {
        SetPhone(Utf16Left(content, 40));
    } else if (AIdent == "Mobile") {
        SetMobile(Utf16Left(content, 40));
    } else if (AIdent == "Sex") {
        // Only one unit is kept, and SetSex stores it without trimming.
        SetSex(Utf16Left(content, 1));
    } else if (AIdent == "EMail") {
        SetEMail(Utf16Left(content, 60));
    } else if (AIdent == "accomodation") {
        SetAccommodation(Utf16Left(content, 50));
    } else if (AIdent == "firma") {
        // No cut is applied here; the write-once setter keeps only the first non-empty firma and
        // resolves it at that moment.
        SetCustomerOrganisationName(content);
    }
}

void TCustomer::HandleMarketingAgreement(std::string_view AMarketingAgreement,
                                         bool ADefaultMarketingAgreement) {
    // FoldCase lets "TRUE" or "True" match as well; values such as "yes" or "1" fall to the
    // default.
    const std::string folded = FoldCase(AMarketingAgreement);
    if (folded == "true") {
        FWerbung = true;
    } else if (folded == "false") {
        FWerbung = false;
    } else {
        FWerbung = ADefaultMarketingAgreement;
    }
}

void TCustomer::SetOrganisationResolver(OrganisationResolver AResolver) {
    FOrganisationResolver = std::move(AResolver);
}

void TCustomer::SetAccommodation(std::string_view AValue) {
    FAccommodation = TrimCut(AValue, 255);
}

void TCustomer::SetBirthday(std::optional<db::Date> AValue) {
    FBirthday = NormaliseDate(AValue);
}

void TCustomer::SetCity(std::string_view AValue) {
    FCity = TrimCut(AValue, 50);
}

void TCustomer::SetCountry(std::string_view AValue) {
    FCountry = TrimCut(AValue, 3);
}

void TCustomer::SetCustomerOrganisationID(std::int32_t AValue) {
    FCustomerOrganisationID = AValue;
    // Only 0 resets the name; any other id leaves the held name in place.
    if (AValue == 0) {
        FCustomerOrganisationName.clear();
    }
}

void TCustomer::SetCustomerOrganisationName(std::string_view AValue) {
    // Empty input never counts as a name, and any held name, even "NULL", blocks every later one.
    if (AValue.empty() || !FCustomerOrganisationName.empty()) {
        return;
    }
    FCustomerOrganisationName = AValue;
    // Without a resolver the id is left unchanged.
    if (FOrganisationResolver) {
        // The resolver receives the record with the new name already stored, which is why the
        // assignment comes first.
        FCustomerOrganisationID = FOrganisationResolver(*this);
    }
}

void TCustomer::SetEMail(std::string_view AValue) {
    FEMail = TrimCut(AValue, 60);
}

void TCustomer::SetFirstName(std::string_view AValue) {
    FFirstName = TrimCut(AValue, 50);
}

void TCustomer::SetLanguage(std::string_view AValue) {
    FLanguage = TrimCut(AValue, 2);
}

void TCustomer::SetLastName(std::string_view AValue) {
    FLastName = TrimCut(AValue, 50);
}

void TCustomer::SetMobile(std::string_view AValue) {
    FMobile = TrimCut(AValue, 50);
}

void TCustomer::SetPhone(std::string_view AValue) {
    FPhone = TrimCut(AValue, 50);
}

void TCustomer::SetStreet(std::string_view AValue) {
    FStreet = TrimCut(AValue, 100);
}

void TCustomer::SetTitle(std::string_view AValue) {
    FTitle = TrimCut(AValue, 255);
}

void TCustomer::SetZip(std::string_view AValue) {
    FZip = TrimCut(AValue, 10);
}

void TCustomer::SetTaxNumber(std::string_view AValue) {
    FTaxNumber = TrimCut(AValue, 64);
}

// --- TPlatformInstructor ---

void TPlatformInstructor::SetFirstName(std::string_view AValue) {
    FFirstName = TrimCut(AValue, 50);
}

void TPlatformInstructor::SetLastName(std::string_view AValue) {
    FLastName = TrimCut(AValue, 50);
}

// --- TOrder ---

TOrder TOrder::CreateFrom(const TOrder& AObject) {
    // This is a fresh line, so the instructor, shop and customer ids, voucher data and extra
    // persons all stay at their defaults.
    TOrder order;
    order.FOrderId = AObject.FOrderId;
    order.FProductId = AObject.FProductId;
    order.FModelNumber = AObject.FModelNumber;
    order.FModelName = AObject.FModelName;
    order.FParticipantLastName = AObject.FParticipantLastName;
    order.FParticipantFirstName = AObject.FParticipantFirstName;
    order.FPrice = AObject.FPrice;
    order.FPriceNoDiscount = AObject.FPriceNoDiscount;
    order.FEarlyBirdDiscount = AObject.FEarlyBirdDiscount;
    order.FQuantityDiscount = AObject.FQuantityDiscount;
    order.FQuantity = AObject.FQuantity;
    order.FBeginning = AObject.FBeginning;
    order.FNumberDays = AObject.FNumberDays;
    order.FAddonPerson = AObject.FAddonPerson;
    order.FPriceAddonPerson = AObject.FPriceAddonPerson;
    order.FLevel = AObject.FLevel;
    order.FParticipantBirthday = AObject.FParticipantBirthday;
    order.FLunch = AObject.FLunch;
    order.FPriceLunch = AObject.FPriceLunch;

    // The participant's fields pass through the setters and are cut to the column widths again.
    // Mobile, sex, title, birthday, tax number, organisation and the resolver are not carried
    // over.
    const TCustomer& from = AObject.FParticipant;
    TCustomer& to = order.FParticipant;
    to.SetLastName(from.LastName());
    to.SetFirstName(from.FirstName());
    to.SetStreet(from.Street());
    to.SetCity(from.City());
    to.SetZip(from.Zip());
    to.SetCountry(from.Country());
    to.SetLanguage(from.Language());
    to.SetPhone(from.Phone());
    to.SetEMail(from.EMail());
    to.SetAccommodation(from.Accommodation());
    return order;
}

void TOrder::Clear() {
    // The line is rebuilt from a default record and moved in, so every field not listed here
    // returns to its default. A new field added to TOrder is reset unless it is added to this
    // list.
    TOrder cleared;
    cleared.FInstructorId = FInstructorId;
    cleared.FIsPlatform = FIsPlatform;
    cleared.FMeetingTime = std::move(FMeetingTime);
    cleared.FSkidataIdentifications = std::move(FSkidataIdentifications);
    cleared.FSkidataReferenceNr = std::move(FSkidataReferenceNr);
    cleared.FRXWBarcode = std::move(FRXWBarcode);
    cleared.FIssuedCouponCode = std::move(FIssuedCouponCode);
    cleared.FUsedCouponCode = std::move(FUsedCouponCode);
    cleared.FCouponProduct = FCouponProduct;
    cleared.FCouponType = FCouponType;
    cleared.FAdditionalPersons = std::move(FAdditionalPersons);
    // The defaults are 0, so a cleared line differs from a default-constructed one in these two
    // ids.
    cleared.FLevelId = -1;
    cleared.FSportId = -1;
    // The participant is rebuilt empty, so its resolver must be copied back; without it,
    // organisation names would be kept but never resolved to an id.
    cleared.FParticipant.SetOrganisationResolver(FParticipant.GetOrganisationResolver());
    *this = std::move(cleared);
}

void TOrder::AssignValue(std::string_view AIde, std::string_view AContent,
                         const TagContext& AContext) {
    const std::string_view content = TrimQuotes(AContent);
    if (AIde == "model") {
        // An unreadable model number becomes 0 instead of raising.
        FModelNumber = ReadIntegerText(content).value_or(0);
    } else if (AIde == "name") {
        FModelName = content;
    } else if (AIde == "products_price_net") {
        FPriceNoDiscount = ReadDecimalText(content);
    } else if (AIde == "earlybird_discount") {
        FEarlyBirdDiscount = ReadDecimalText(content);
    } else if (AIde == "quantity_discount") {
        FQuantityDiscount = ReadDecimalText(content);
    } else if (AIde == "FQuantity") {
        FQuantity = ReadIntegerText(content).value_or(0);
    } else if (AIde == "FBeginning") {
        // The regional format is tried first; ParseIsoDate runs only when that reading fails or
        // normalises to nullopt.
        FBeginning = ReadLocalDate(content, AContext);
        if (!FBeginning) {
            FBeginning = ParseIsoDate(content);
        }
    } else if (AIde == "FAddonPerson") {
        // Content shorter than two units leaves the previous count untouched rather than setting
        // 0: "2 Personen" gives 2, while "5" is ignored.
        if (Utf16Length(content) >= 2) {
            FAddonPerson = LeadingNumber(content);
        }
    } else if (AIde == "addonPerson_price_net") {
        FPriceAddonPerson = ReadDecimalText(content);
    } else if (AIde == "FLevel") {
        FLevel = content;
    } else if (AIde == "participant") {
        // This fills the line's own participant-name fields, not the FParticipant record.
        TFullName name = SplitFullName(content);
        FParticipantFirstName = std::move(name.FirstName);
        FParticipantLastName = std::move(name.LastName);
    } else if (AIde == "birthday") {
        FParticipantBirthday = ReadLocalDate(content, AContext);
    } else if (AIde == "lunch_price_net") {
        FPriceLunch = ReadDecimalText(content);
    }
}

void TOrder::AddAdditionalPerson(std::int32_t AAdditionalPersonId,
                                 std::string_view AAdditionalProperties) {
    // Ids of 0 or below are dropped without notice; duplicate ids are kept.
    if (AAdditionalPersonId > 0) {
        FAdditionalPersons.push_back({AAdditionalPersonId, std::string(AAdditionalProperties)});
    }
}

void TOrder::SetAccountDate(std::optional<db::Date> AValue) {
    FAccountDate = NormaliseDate(AValue);
}

void TOrder::SetBeginning(std::optional<db::Date> AValue) {
    FBeginning = NormaliseDate(AValue);
}

// --- TOrders ---

int TOrders::AddOrder(std::unique_ptr<TOrder> AOrder) {
    if (!AOrder) {
        throw std::invalid_argument("TOrders.AddOrder: no order line given");
    }
    FOrders.push_back(std::move(AOrder));
    // This is the index of the line just appended: with three lines already held, it returns 3.
    return static_cast<int>(FOrders.size()) - 1;
}

TOrder& TOrders::GetOrder(int AIndex) {
    // The const overload holds the bounds check; the object reached here is non-const, so the cast
    // only restores the caller's own access.
    return const_cast<TOrder&>(std::as_const(*this).GetOrder(AIndex));
}

const TOrder& TOrders::GetOrder(int AIndex) const {
    if (AIndex < 0 || AIndex >= OrdersCount()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(AIndex) + ")");
    }
    return *FOrders[static_cast<std::size_t>(AIndex)];
}

void TOrders::Sort() {
    // Only the unique_ptrs move, so references obtained from GetOrder stay valid after sorting.
    std::stable_sort(FOrders.begin(), FOrders.end(),
                     [](const std::unique_ptr<TOrder>& a, const std::unique_ptr<TOrder>& b) {
                         return a->ShopId() < b->ShopId();
                     });
}

void TOrdersOV::MergeContactData(TOrder& AOrder) const {
    TCustomer& p = AOrder.Participant();
    const TCustomer& c = Customer();
    // A customer value is copied only when the participant's is missing and the customer's is
    // present, through the participant's setter so the width cuts apply. For example, a
    // participant City of "NULL" and a customer City of "Linz" give "Linz".
    const auto merge = [](const std::string& own, const std::string& customers, auto set) {
        if (!HasValue(own) && HasValue(customers)) {
            set(customers);
        }
    };
    merge(p.LastName(), c.LastName(), [&p](const std::string& v) { p.SetLastName(v); });
    merge(p.FirstName(), c.FirstName(), [&p](const std::string& v) { p.SetFirstName(v); });
    merge(p.Street(), c.Street(), [&p](const std::string& v) { p.SetStreet(v); });
    merge(p.City(), c.City(), [&p](const std::string& v) { p.SetCity(v); });
    merge(p.Zip(), c.Zip(), [&p](const std::string& v) { p.SetZip(v); });
    merge(p.Country(), c.Country(), [&p](const std::string& v) { p.SetCountry(v); });
    merge(p.Phone(), c.Phone(), [&p](const std::string& v) { p.SetPhone(v); });
    merge(p.Mobile(), c.Mobile(), [&p](const std::string& v) { p.SetMobile(v); });
    merge(p.EMail(), c.EMail(), [&p](const std::string& v) { p.SetEMail(v); });
    merge(p.Sex(), c.Sex(), [&p](const std::string& v) { p.SetSex(v); });
    merge(p.Title(), c.Title(), [&p](const std::string& v) { p.SetTitle(v); });
    merge(p.Accommodation(), c.Accommodation(),
          [&p](const std::string& v) { p.SetAccommodation(v); });
    // The organisation is handled apart from the other fields because its name is write-once and
    // setting it triggers the resolver.
    if (!HasValue(p.CustomerOrganisationName()) && HasValue(c.CustomerOrganisationName())) {
        // A "NULL" name would block the write-once name; the customer's replaces it.
        if (!p.CustomerOrganisationName().empty()) {
            // Resetting the id to 0 empties the held placeholder name, so the next call accepts
            // the customer's name and resolves it.
            p.SetCustomerOrganisationID(0);
        }
        p.SetCustomerOrganisationName(c.CustomerOrganisationName());
    }
}

}  // namespace ov
