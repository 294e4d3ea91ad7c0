// libFuzzer target for the booking platform's documents (ReadPlatformRoot,
// ReadPlatformCancellations, ReadPlatformCountries), each given the same input.
//
// Besides "no crash, no leak, no undefined behaviour" every input is held to what the readers
// promise: a document is read or refused with PlatformDocumentError (nothing else escapes, and
// the reason is valid UTF-8), reading is deterministic, and a document read agrees member by
// member with nlohmann's own tree of the same text: texts as written (a number for a text
// re-parses to the same number) and valid UTF-8, integers equal to the JSON integer, reals to
// the JSON number, date-times real and given exactly when the member is a non-empty string,
// objects and arrays present exactly when the document has them. A broken promise aborts with
// a message naming it and the member's path, so libFuzzer keeps the input as a reproducer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform_objects.h"

namespace {

using nlohmann::json;
using namespace ov;

// The "%.*s" precision takes each view's length, so neither text needs a terminating null; abort()
// then ends the run on the spot.
[[noreturn]] void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_platform_document: %.*s: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The detail defaults to empty, so checks without a member path print only the broken promise.
void Require(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) {
        Fail(what, detail);
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool ValidUtf8(std::string_view s) {
    // Each step moves i past one whole sequence of n bytes, so a continuation byte is never taken
    // as a lead byte.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte alone fixes the length. 0xC0 and 0xC1 could start only overlong two-byte
        // forms, and 0xF5 to 0xFF only code points beyond U+10FFFF, so these give 0, as do stray
        // continuation bytes 0x80 to 0xBF. For example, C3 gives n = 2.
        const std::size_t n = b < 0x80                 ? 1
                              : b >= 0xC2 && b <= 0xDF ? 2
                              : b >= 0xE0 && b <= 0xEF ? 3
                              : b >= 0xF0 && b <= 0xF4 ? 4
                                                       : 0;
        // A sequence cut off by the end of the text is refused before any byte past s is read.
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for n = 2, 0x0F for n = 3, 0x07
        // for n = 4. For example, C3 & 0x1F = 0x03.
        std::uint32_t cp = n == 1 ? b : b & (0x7Fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits. For C3 A9: (0x03 << 6) | 0x29 = 0xE9, that is
            // U+00E9.
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Overlong two-byte forms were already refused by the lead byte. This catches the three-
        // and four-byte ones (E0 80 80 gives 0), F4 90 and above (past U+10FFFF), and ED A0 to ED
        // BF, which encode surrogates.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n;
    }
    return true;
}

// One JSON object of the document beside the record read from it: check(name, value) holds
// the value read to the member `name`, by the value's type.
class Member {
public:
    // object_ is held by reference, so the json passed in must outlive this Member. path_ is the
    // dotted path of the object, empty at the root.
    Member(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

    // An absent or null member must give an empty text, and a string member must match byte for
    // byte. A number member is accepted only if the text re-parses to that number, so 42 may be
    // read as "42". Booleans, arrays and objects fail.
    void check(const char* name, const std::string& v) const {
        Require(ValidUtf8(v), "text is not valid UTF-8", where(name));
        const json* m = find(name);
        if (m == nullptr) {
            Require(v.empty(), "text without its member", where(name));
        } else if (m->is_string()) {
            Require(v == m->get_ref<const std::string&>(), "text differs from the document",
                    where(name));
        } else {
            Require(m->is_number(), "text read from a member of another type", where(name));
            SameNumber(v, *m, where(name));
        }
    }
    // An absent member must read as 0. nlohmann keeps non-negative integers as unsigned and
    // negative ones as signed, and each is compared in 64 bits, so a document value such as
    // 4294967296 that a reader wrapped to 0 is caught. Reals are refused by the is_number_integer
    // check.
    void check(const char* name, std::int32_t v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(v == 0, "integer without its member", where(name));
            return;
        }
        Require(m->is_number_integer(), "integer read from a member of another type", where(name));
        Require(m->is_number_unsigned() ? m->get<std::uint64_t>() == static_cast<std::uint64_t>(v)
                                        : m->get<std::int64_t>() == v,
                "integer differs from the document", where(name));
    }
    // Integers and reals alike are taken as double and compared exactly, so a rounded or truncated
    // reading fails.
    void check(const char* name, double v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(v == 0, "number without its member", where(name));
            return;
        }
        Require(m->is_number(), "number read from a member of another type", where(name));
        Require(m->get<double>() == v, "number differs from the document", where(name));
    }
    // Only a JSON true or false counts as a boolean; 0 and 1 are members of another type. An
    // absent member must read as false.
    void check(const char* name, bool v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(!v, "true without its member", where(name));
            return;
        }
        Require(m->is_boolean(), "boolean read from a member of another type", where(name));
        Require(m->get<bool>() == v, "boolean differs from the document", where(name));
    }
    // Absent, null and the empty string all mean "no date-time". Any other member must be a string
    // that gives a present, valid() value.
    void check(const char* name, const PlatformDateTime& v) const {
        const json* m = find(name);
        if (m == nullptr || (m->is_string() && m->get_ref<const std::string&>().empty())) {
            Require(!v, "date-time without its member", where(name));
            return;
        }
        Require(m->is_string(), "date-time read from a member of another type", where(name));
        Require(v.has_value() && v->valid(), "date-time missing or impossible", where(name));
        const auto& s = m->get_ref<const std::string&>();
        // A ten-character text is taken as a date alone. It must print back as the same text and
        // carry the default db::Time. Longer texts are held only to validity.
        if (s.size() == 10) {
            Require(v->date.toString() == s && v->time == db::Time{},
                    "a date alone is not its midnight", where(name));
        }
    }
    // An absent member must give no texts. Otherwise the member must be an array of the same
    // length, and each element is held to the same rules as a single text, numbers included.
    void check(const char* name, const std::vector<std::string>& v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(v.empty(), "texts without their member", where(name));
            return;
        }
        Require(m->is_array() && m->size() == v.size(), "texts differ from the document",
                where(name));
        for (std::size_t i = 0; i < v.size(); ++i) {
            const std::string at = where(name) + "[" + std::to_string(i) + "]";
            Require(ValidUtf8(v[i]), "text is not valid UTF-8", at);
            const json& e = (*m)[i];
            if (e.is_string()) {
                Require(v[i] == e.get_ref<const std::string&>(), "text differs", at);
            } else {
                Require(e.is_number(), "text read from an element of another type", at);
                SameNumber(v[i], e, at);
            }
        }
    }
    // An optional record is present exactly when the member is a JSON object. Its members are then
    // walked recursively, with this member's path as their prefix.
    template <class T>
    void check(const char* name, const std::optional<T>& v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(!v, "object without its member", where(name));
            return;
        }
        Require(m->is_object() && v.has_value(), "object differs from the document", where(name));
        Walk(Member(*m, where(name)), *v);
    }
    // The member must be an array of objects, one per record, checked in order by Elements.
    template <class T>
    void check(const char* name, const std::vector<T>& v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(v.empty(), "objects without their member", where(name));
            return;
        }
        Elements(*m, v, where(name));
    }

    // Static so that Exercise can use it for documents whose top level is itself an array. Each
    // element's path gets "[i]" appended, for example "[0].customer.person".
    template <class T>
    static void Elements(const json& array, const std::vector<T>& v, const std::string& path) {
        Require(array.is_array() && array.size() == v.size(), "array differs from the document",
                path);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const std::string at = path + "[" + std::to_string(i) + "]";
            Require(array[i].is_object(), "object read from an element of another type", at);
            Walk(Member(array[i], at), v[i]);
        }
    }

private:
    // Absent and null alike: the empty value.
    const json* find(const char* name) const {
        // A null member counts as absent, so a reader may map null to the empty value of any type.
        const auto it = object_.find(name);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    // At the root the bare name is the path; below it, names are joined with dots.
    std::string where(const char* name) const { return path_.empty() ? name : path_ + "." + name; }
    // A number given for a text: the text is that number as written.
    static void SameNumber(const std::string& text, const json& number, const std::string& at) {
        // With a null callback and allow_exceptions false, parse returns a discarded value instead
        // of throwing, so a text that is not JSON fails the check and does not escape as an
        // exception.
        const json again = json::parse(text, nullptr, false);
        Require(!again.is_discarded() && again.is_number() && again == number,
                "number for a text not kept as written", at + ": " + text);
    }

    // This reference binds to the document tree or one of its sub-objects, which Exercise keeps
    // alive for the whole Walk.
    const json& object_;
    std::string path_;
};

// A record's field and the document member it is read from.
template <class Record, class Value>
struct Field {
    const char* name;
    // This is a pointer to a data member. Walk reads it as v.*member, and the member's type Value
    // picks the Member::check overload.
    Value Record::*member;
};

// F deduces Record and Value from the member pointer, so the tables below need no template
// arguments.
template <class Record, class Value>
constexpr Field<Record, Value> F(const char* name, Value Record::*member) {
    return {name, member};
}

// The members of each record kind, in the document's names.
constexpr auto Fields(const TPlatformAdditionalData&) {
    using R = TPlatformAdditionalData;
    // The argument serves only to select the overload by record type. Members of a record that are
    // missing from its table are not compared at all.
    return std::tuple{F("id", &R::ID), F("value", &R::Value)};
}

constexpr auto Fields(const TPlatformAddress&) {
    using R = TPlatformAddress;
    // In every table, the JSON name on the left is what the document uses; the record's field on
    // the right may be named differently.
    return std::tuple{F("id", &R::ID),
                      F("line_1", &R::Line1),
                      F("line_2", &R::Line2),
                      F("postcode", &R::PostCode),
                      F("city", &R::City),
                      F("country_code", &R::CountryCode),
                      F("active_state", &R::Active)};
}

constexpr auto Fields(const TPlatformMeasures&) {
    using R = TPlatformMeasures;
    return std::tuple{F("weight_in_kg", &R::WeightInKg), F("height_in_cm", &R::HeightInCm),
                      F("shoe_size_eur", &R::ShoeSizeEur)};
}

constexpr auto Fields(const TPlatformOrganization&) {
    using R = TPlatformOrganization;
    // "addresses" is a list of nested records, so it is checked element by element through
    // Elements.
    return std::tuple{F("vat_number", &R::VATNumber),
                      F("discount", &R::Discount),
                      F("commission", &R::Commission),
                      F("name", &R::Name),
                      F("additional_name_1", &R::AdditionalName1),
                      F("additional_name_2", &R::AdditionalName2),
                      F("short_name", &R::ShortName),
                      F("email", &R::Email),
                      F("phone_home", &R::PhoneHome),
                      F("phone_mobile", &R::PhoneMobile),
                      F("language", &R::Language),
                      F("addresses", &R::Addresses)};
}

constexpr auto Fields(const TPlatformAccommodation&) {
    using R = TPlatformAccommodation;
    return std::tuple{F("active_state", &R::ActiveState), F("organization", &R::Organization)};
}

constexpr auto Fields(const TPlatformPerson&) {
    using R = TPlatformPerson;
    // The member types here vary, and each entry is dispatched to the check overload for its own
    // field's type.
    return std::tuple{F("id", &R::ID),
                      F("addresses", &R::Addresses),
                      F("measures", &R::Measures),
                      F("titles", &R::Titles),
                      F("internal_name", &R::InternalName),
                      F("phone_home", &R::PhoneHome),
                      F("phone_mobile", &R::PhoneMobile),
                      F("email", &R::Email),
                      F("language", &R::Language),
                      F("last_name", &R::LastName),
                      F("first_name", &R::FirstName),
                      F("birth_date", &R::BirthDate),
                      F("gender", &R::Gender),
                      F("accommodation", &R::Accommodation),
                      F("item_additional_properties", &R::ItemAdditionalProperties)};
}

constexpr auto Fields(const TPlatformCustomer&) {
    using R = TPlatformCustomer;
    return std::tuple{F("id", &R::ID),
                      F("person", &R::Person),
                      F("accepts_advertisement", &R::AcceptsAdvertisement),
                      F("primary_phone", &R::PrimaryPhone),
                      F("active_state", &R::ActiveState),
                      F("organization", &R::Organization),
                      F("accommodation", &R::Accommodation)};
}

// Sports, levels and meeting points: three kinds of the same shape.
template <class Named>
requires std::is_same_v<Named, TPlatformSport> || std::is_same_v<Named, TPlatformLevel> ||
    std::is_same_v<Named, TPlatformMeetingPoint>
constexpr auto Fields(const Named&) {
    // These three types share one table because each has an ID and a Name field.
    return std::tuple{F("id", &Named::ID), F("name", &Named::Name)};
}

constexpr auto Fields(const TPlatformEventDate&) {
    using R = TPlatformEventDate;
    return std::tuple{F("from_date", &R::FromDate), F("end_date", &R::EndDate)};
}

constexpr auto Fields(const TPlatformEvent&) {
    using R = TPlatformEvent;
    return std::tuple{F("event_dates", &R::EventDates), F("external_id", &R::ExternalID),
                      F("startday", &R::StartDay)};
}

constexpr auto Fields(const TCouponProduct&) {
    using R = TCouponProduct;
    return std::tuple{F("id", &R::ID),
                      F("name", &R::Name),
                      F("durationDays", &R::DurationDays),
                      F("durationHalfDays", &R::DurationHalfDays),
                      F("durationHours", &R::DurationHours),
                      F("nextDays", &R::NextDays),
                      F("amountPersons", &R::AmountPersons),
                      F("amountPieces", &R::AmountPieces)};
}

constexpr auto Fields(const TPlatformPaymentMethod&) {
    using R = TPlatformPaymentMethod;
    return std::tuple{F("id", &R::ID),
                      F("name", &R::Name),
                      F("active_state", &R::ActiveState),
                      F("payment_provider", &R::PaymentProvider),
                      F("sort_order", &R::SortOrder),
                      F("creator", &R::Creator)};
}

constexpr auto Fields(const TPlatformPayment&) {
    using R = TPlatformPayment;
    return std::tuple{F("id", &R::ID),
                      F("payment_method", &R::PaymentMethod),
                      F("payment_date", &R::PaymentDate),
                      F("payment_type", &R::PaymentType),
                      F("requested_payment_method", &R::RequestedPaymentMethod),
                      F("price", &R::Price),
                      F("tax", &R::Tax),
                      F("note", &R::Note),
                      F("created", &R::Created),
                      F("modified", &R::Modified)};
}

constexpr auto Fields(const TPlatformItem&) {
    using R = TPlatformItem;
    // Note the names that differ from the fields: "additional_properties" is read into
    // AdditionalData and "er_barcode" into RXWBarcode.
    return std::tuple{F("id", &R::ID),
                      F("event", &R::Event),
                      F("meeting_point", &R::MeetingPoint),
                      F("level", &R::Level),
                      F("sport", &R::Sport),
                      F("person", &R::Person),
                      F("additional_persons", &R::AdditionalPersons),
                      F("barcode", &R::Barcode),
                      F("note", &R::Note),
                      F("price", &R::Price),
                      F("discount", &R::Discount),
                      F("article_name", &R::ArticleName),
                      F("meeting_time", &R::MeetingTime),
                      F("quantity_item", &R::QuantityItem),
                      F("quantity_duration", &R::QuantityDuration),
                      F("quantity_person", &R::QuantityPerson),
                      F("external_id", &R::ExternalID),
                      F("created", &R::Created),
                      F("additional_properties", &R::AdditionalData),
                      F("instructor", &R::Instructor),
                      F("reservation_item_main", &R::ReservationItemMain),
                      F("sale_item_main", &R::SaleItemMain),
                      F("identifications", &R::Identifications),
                      F("used_coupon_code", &R::UsedCouponCode),
                      F("issued_coupon_code", &R::IssuedCouponCode),
                      F("coupon_product", &R::CouponProduct),
                      F("coupon_type", &R::CouponType),
                      F("er_barcode", &R::RXWBarcode)};
}

// What every booking-like element carries, before its own members.
constexpr auto ObjectFields() {
    using R = TPlatformObject;
    // This takes no record argument because its tuple is joined by tuple_cat into the tables of
    // the records that carry these members.
    return std::tuple{F("customer", &R::Customer),
                      F("note", &R::Note),
                      F("reference_number", &R::ReferenceNumber),
                      F("barcode", &R::Barcode),
                      F("voucher_id", &R::VoucherId),
                      F("partner_id", &R::PartnerId),
                      F("is_family", &R::IsFamily),
                      F("tax_number", &R::TaxNumber)};
}

constexpr auto Fields(const TPlatformReservation&) {
    using R = TPlatformReservation;
    // tuple_cat puts the shared members first and the record's own members after them, which is
    // also the order in which Walk checks them.
    return std::tuple_cat(ObjectFields(), std::tuple{F("reservation_items", &R::ReservationItems),
                                                     F("reservation_date", &R::ReservationDate)});
}

constexpr auto Fields(const TPlatformSale&) {
    using R = TPlatformSale;
    return std::tuple_cat(
        ObjectFields(),
        std::tuple{F("sale_items", &R::SaleItems), F("payments", &R::Payments),
                   F("receipt_date", &R::ReceiptDate), F("is_invoice", &R::IsInvoice)});
}

constexpr auto Fields(const TPlatformRoot&) {
    using R = TPlatformRoot;
    // The bookings document is an object with only these two arrays.
    return std::tuple{F("reservations", &R::Reservations), F("sales", &R::Sales)};
}

constexpr auto Fields(const TPlatformCancellation&) {
    using R = TPlatformCancellation;
    // "id" maps to PlatformId. The separate Id field is not a document member and is held to 0 by
    // Beyond.
    return std::tuple_cat(ObjectFields(),
                          std::tuple{F("id", &R::PlatformId), F("cancel_date", &R::CancelDate),
                                     F("cancel_reason", &R::CancelReason)});
}

constexpr auto Fields(const TPlatformLanguage&) {
    using R = TPlatformLanguage;
    return std::tuple_cat(ObjectFields(),
                          std::tuple{F("name", &R::LanguageName), F("iso639_1", &R::isoShort),
                                     F("iso639_2", &R::isoLong)});
}

constexpr auto Fields(const TPlatformCountry&) {
    using R = TPlatformCountry;
    return std::tuple_cat(ObjectFields(),
                          std::tuple{F("name", &R::CountryName), F("languages", &R::Languages)});
}

// What a record promises beyond its members.
template <class T>
void Beyond(const T&) {}

void Beyond(const TPlatformAdditionalData& v) {
    // This parse throws on text that is not JSON. Nothing here catches that exception, so it ends
    // the run as well. The written object must have exactly the two members "id" and "value", with
    // the values read.
    const json written = json::parse(AdditionalDataJson(v));
    Require(written == json{{"id", v.ID}, {"value", v.Value}}, "additional data written back");
}

void Beyond(const TPlatformCancellation& v) {
    // Id is not taken from the document, so reading must leave it at 0.
    Require(v.Id == 0, "journal entry set while reading");
}

// Every member of the record's table against the document, then what it promises beyond them.
template <class T>
void Walk(const Member& m, const T& v) {
    // The fold calls check once per table entry, in table order. The first failing member aborts,
    // so later members are not reached. The table is chosen by v's static type.
    std::apply([&](const auto&... f) { (m.check(f.name, v.*f.member), ...); }, Fields(v));
    // Extra promises are checked only after every member has matched the document.
    Beyond(v);
}

// Reads the text twice with `read`: both reads agree, and what was read agrees with the
// document; a refusal comes only as PlatformDocumentError with a readable reason.
template <class Read>
void Exercise(std::string_view text, Read read, const char* which) {
    using Result = decltype(read(text));
    // An empty return means the text was read. Because a refusal must carry a non-empty reason,
    // the two outcomes cannot be confused. Exceptions other than PlatformDocumentError are not
    // caught and end the run.
    const auto once = [&](std::optional<Result>& result) -> std::string {
        try {
            result = read(text);
            return {};
        } catch (const PlatformDocumentError& e) {
            const std::string why = e.what();
            Require(!why.empty(), "refused without a reason", which);
            Require(ValidUtf8(why), "reason is not valid UTF-8", which);
            return why;
        }
    };
    std::optional<Result> first;
    std::optional<Result> second;
    const std::string firstWhy = once(first);
    const std::string secondWhy = once(second);
    // Both the reasons and the records must agree. Two refusals compare equal as two empty
    // optionals with the same reason.
    Require(firstWhy == secondWhy && first == second, "two reads of the same text differ", which);
    if (!first) {
        return;
    }
    // nlohmann parses the text only after a reader accepted it, so any text the readers accept
    // must also be JSON to nlohmann.
    const json doc = json::parse(text, nullptr, false);
    Require(!doc.is_discarded(), "a document nlohmann refuses was read", which);
    // Bookings are read from an object. The other two readers return vectors, whose documents are
    // checked as top-level arrays.
    if constexpr (std::is_same_v<Result, TPlatformRoot>) {
        Require(doc.is_object(), "a bookings document that is no object was read");
        Walk(Member(doc, ""), *first);
    } else {
        // An empty path makes element paths start with "[i]".
        Member::Elements(doc, *first, "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The same bytes go to all three readers. An input that fits one reader is usually refused by
    // the others, and each such refusal must still be a clean PlatformDocumentError.
    Exercise(text, ReadPlatformRoot, "bookings");
    Exercise(text, ReadPlatformCancellations, "cancellations");
    Exercise(text, ReadPlatformCountries, "countries");
    return 0;
}
