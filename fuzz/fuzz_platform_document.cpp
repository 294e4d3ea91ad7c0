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
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform_objects.h"

namespace {

using nlohmann::json;
using namespace ov;

[[noreturn]] void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_platform_document: %.*s: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void Require(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) {
        Fail(what, detail);
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80                 ? 1
                              : b >= 0xC2 && b <= 0xDF ? 2
                              : b >= 0xE0 && b <= 0xEF ? 3
                              : b >= 0xF0 && b <= 0xF4 ? 4
                                                       : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        std::uint32_t cp = n == 1 ? b : b & (0x7Fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n;
    }
    return true;
}

// One JSON object of the document beside the record read from it.
class Member {
public:
    Member(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

    void text(const char* name, const std::string& v) const {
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
    void integer(const char* name, std::int32_t v) const {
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
    void real(const char* name, double v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(v == 0, "number without its member", where(name));
            return;
        }
        Require(m->is_number(), "number read from a member of another type", where(name));
        Require(m->get<double>() == v, "number differs from the document", where(name));
    }
    void boolean(const char* name, bool v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(!v, "true without its member", where(name));
            return;
        }
        Require(m->is_boolean(), "boolean read from a member of another type", where(name));
        Require(m->get<bool>() == v, "boolean differs from the document", where(name));
    }
    void date(const char* name, const PlatformDateTime& v) const {
        const json* m = find(name);
        if (m == nullptr || (m->is_string() && m->get_ref<const std::string&>().empty())) {
            Require(!v, "date-time without its member", where(name));
            return;
        }
        Require(m->is_string(), "date-time read from a member of another type", where(name));
        Require(v.has_value() && v->valid(), "date-time missing or impossible", where(name));
        const auto& s = m->get_ref<const std::string&>();
        if (s.size() == 10) {
            Require(v->date.toString() == s && v->time == db::Time{},
                    "a date alone is not its midnight", where(name));
        }
    }
    void texts(const char* name, const std::vector<std::string>& v) const {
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
    template <class T>
    void object(const char* name, const std::optional<T>& v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(!v, "object without its member", where(name));
            return;
        }
        Require(m->is_object() && v.has_value(), "object differs from the document", where(name));
        Walk(Member(*m, where(name)), *v);
    }
    template <class T>
    void objects(const char* name, const std::vector<T>& v) const {
        const json* m = find(name);
        if (m == nullptr) {
            Require(v.empty(), "objects without their member", where(name));
            return;
        }
        Elements(*m, v, where(name));
    }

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
        const auto it = object_.find(name);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    std::string where(const char* name) const { return path_.empty() ? name : path_ + "." + name; }
    // A number given for a text: the text is that number as written.
    static void SameNumber(const std::string& text, const json& number, const std::string& at) {
        const json again = json::parse(text, nullptr, false);
        Require(!again.is_discarded() && again.is_number() && again == number,
                "number for a text not kept as written", at + ": " + text);
    }

    const json& object_;
    std::string path_;
};

void Walk(const Member& m, const TPlatformAdditionalData& v) {
    m.text("id", v.ID);
    m.text("value", v.Value);
    const json written = json::parse(AdditionalDataJson(v));
    Require(written == json{{"id", v.ID}, {"value", v.Value}}, "additional data written back");
}

void Walk(const Member& m, const TPlatformAddress& v) {
    m.integer("id", v.ID);
    m.text("line_1", v.Line1);
    m.text("line_2", v.Line2);
    m.text("postcode", v.PostCode);
    m.text("city", v.City);
    m.text("country_code", v.CountryCode);
    m.boolean("active_state", v.Active);
}

void Walk(const Member& m, const TPlatformMeasures& v) {
    m.real("weight_in_kg", v.WeightInKg);
    m.real("height_in_cm", v.HeightInCm);
    m.real("shoe_size_eur", v.ShoeSizeEur);
}

void Walk(const Member& m, const TPlatformOrganization& v) {
    m.text("vat_number", v.VATNumber);
    m.real("discount", v.Discount);
    m.real("commission", v.Commission);
    m.text("name", v.Name);
    m.text("additional_name_1", v.AdditionalName1);
    m.text("additional_name_2", v.AdditionalName2);
    m.text("short_name", v.ShortName);
    m.text("email", v.Email);
    m.text("phone_home", v.PhoneHome);
    m.text("phone_mobile", v.PhoneMobile);
    m.text("language", v.Language);
    m.objects("addresses", v.Addresses);
}

void Walk(const Member& m, const TPlatformAccommodation& v) {
    m.boolean("active_state", v.ActiveState);
    m.object("organization", v.Organization);
}

void Walk(const Member& m, const TPlatformPerson& v) {
    m.integer("id", v.ID);
    m.objects("addresses", v.Addresses);
    m.object("measures", v.Measures);
    m.text("titles", v.Titles);
    m.text("internal_name", v.InternalName);
    m.text("phone_home", v.PhoneHome);
    m.text("phone_mobile", v.PhoneMobile);
    m.text("email", v.Email);
    m.text("language", v.Language);
    m.text("last_name", v.LastName);
    m.text("first_name", v.FirstName);
    m.date("birth_date", v.BirthDate);
    m.text("gender", v.Gender);
    m.object("accommodation", v.Accommodation);
    m.objects("item_additional_properties", v.ItemAdditionalProperties);
}

void Walk(const Member& m, const TPlatformCustomer& v) {
    m.integer("id", v.ID);
    m.object("person", v.Person);
    m.boolean("accepts_advertisement", v.AcceptsAdvertisement);
    m.text("primary_phone", v.PrimaryPhone);
    m.boolean("active_state", v.ActiveState);
    m.object("organization", v.Organization);
    m.object("accommodation", v.Accommodation);
}

template <class Named>
void WalkNamed(const Member& m, const Named& v) {
    m.integer("id", v.ID);
    m.text("name", v.Name);
}
void Walk(const Member& m, const TPlatformSport& v) {
    WalkNamed(m, v);
}
void Walk(const Member& m, const TPlatformLevel& v) {
    WalkNamed(m, v);
}
void Walk(const Member& m, const TPlatformMeetingPoint& v) {
    WalkNamed(m, v);
}

void Walk(const Member& m, const TPlatformEventDate& v) {
    m.date("from_date", v.FromDate);
    m.date("end_date", v.EndDate);
}

void Walk(const Member& m, const TPlatformEvent& v) {
    m.objects("event_dates", v.EventDates);
    m.text("external_id", v.ExternalID);
    m.date("startday", v.StartDay);
}

void Walk(const Member& m, const TCouponProduct& v) {
    m.integer("id", v.ID);
    m.text("name", v.Name);
    m.integer("durationDays", v.DurationDays);
    m.integer("durationHalfDays", v.DurationHalfDays);
    m.real("durationHours", v.DurationHours);
    m.integer("nextDays", v.NextDays);
    m.integer("amountPersons", v.AmountPersons);
    m.integer("amountPieces", v.AmountPieces);
}

void Walk(const Member& m, const TPlatformPaymentMethod& v) {
    m.integer("id", v.ID);
    m.text("name", v.Name);
    m.boolean("active_state", v.ActiveState);
    m.texts("payment_provider", v.PaymentProvider);
    m.integer("sort_order", v.SortOrder);
    m.text("creator", v.Creator);
}

void Walk(const Member& m, const TPlatformPayment& v) {
    m.integer("id", v.ID);
    m.object("payment_method", v.PaymentMethod);
    m.date("payment_date", v.PaymentDate);
    m.text("payment_type", v.PaymentType);
    m.text("requested_payment_method", v.RequestedPaymentMethod);
    m.real("price", v.Price);
    m.real("tax", v.Tax);
    m.text("note", v.Note);
    m.date("created", v.Created);
    m.date("modified", v.Modified);
}

void Walk(const Member& m, const TPlatformItem& v) {
    m.integer("id", v.ID);
    m.object("event", v.Event);
    m.object("meeting_point", v.MeetingPoint);
    m.object("level", v.Level);
    m.object("sport", v.Sport);
    m.object("person", v.Person);
    m.objects("additional_persons", v.AdditionalPersons);
    m.text("barcode", v.Barcode);
    m.text("note", v.Note);
    m.real("price", v.Price);
    m.real("discount", v.Discount);
    m.text("article_name", v.ArticleName);
    m.text("meeting_time", v.MeetingTime);
    m.integer("quantity_item", v.QuantityItem);
    m.integer("quantity_duration", v.QuantityDuration);
    m.integer("quantity_person", v.QuantityPerson);
    m.text("external_id", v.ExternalID);
    m.date("created", v.Created);
    m.objects("additional_properties", v.AdditionalData);
    m.text("instructor", v.Instructor);
    m.integer("reservation_item_main", v.ReservationItemMain);
    m.integer("sale_item_main", v.SaleItemMain);
    m.texts("identifications", v.Identifications);
    m.text("used_coupon_code", v.UsedCouponCode);
    m.text("issued_coupon_code", v.IssuedCouponCode);
    m.object("coupon_product", v.CouponProduct);
    m.integer("coupon_type", v.CouponType);
    m.text("er_barcode", v.RXWBarcode);
}

void WalkObject(const Member& m, const TPlatformObject& v) {
    m.object("customer", v.Customer);
    m.text("note", v.Note);
    m.text("reference_number", v.ReferenceNumber);
    m.text("barcode", v.Barcode);
    m.integer("voucher_id", v.VoucherId);
    m.integer("partner_id", v.PartnerId);
    m.boolean("is_family", v.IsFamily);
    m.text("tax_number", v.TaxNumber);
}

void Walk(const Member& m, const TPlatformReservation& v) {
    WalkObject(m, v);
    m.objects("reservation_items", v.ReservationItems);
    m.date("reservation_date", v.ReservationDate);
}

void Walk(const Member& m, const TPlatformSale& v) {
    WalkObject(m, v);
    m.objects("sale_items", v.SaleItems);
    m.objects("payments", v.Payments);
    m.date("receipt_date", v.ReceiptDate);
    m.boolean("is_invoice", v.IsInvoice);
}

void Walk(const Member& m, const TPlatformRoot& v) {
    m.objects("reservations", v.Reservations);
    m.objects("sales", v.Sales);
}

void Walk(const Member& m, const TPlatformCancellation& v) {
    WalkObject(m, v);
    Require(v.Id == 0, "journal entry set while reading");
    m.text("id", v.PlatformId);
    m.date("cancel_date", v.CancelDate);
    m.text("cancel_reason", v.CancelReason);
}

void Walk(const Member& m, const TPlatformLanguage& v) {
    WalkObject(m, v);
    m.text("name", v.LanguageName);
    m.text("iso639_1", v.isoShort);
    m.text("iso639_2", v.isoLong);
}

void Walk(const Member& m, const TPlatformCountry& v) {
    WalkObject(m, v);
    m.text("name", v.CountryName);
    m.objects("languages", v.Languages);
}

// Reads the text twice with `read`: both reads agree, and what was read agrees with the
// document; a refusal comes only as PlatformDocumentError with a readable reason.
template <class Read>
void Exercise(std::string_view text, Read read, const char* which) {
    using Result = decltype(read(text));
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
    Require(firstWhy == secondWhy && first == second, "two reads of the same text differ", which);
    if (!first) {
        return;
    }
    const json doc = json::parse(text, nullptr, false);
    Require(!doc.is_discarded(), "a document nlohmann refuses was read", which);
    if constexpr (std::is_same_v<Result, TPlatformRoot>) {
        Require(doc.is_object(), "a bookings document that is no object was read");
        Walk(Member(doc, ""), *first);
    } else {
        Member::Elements(doc, *first, "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Exercise(text, ReadPlatformRoot, "bookings");
    Exercise(text, ReadPlatformCancellations, "cancellations");
    Exercise(text, ReadPlatformCountries, "countries");
    return 0;
}
