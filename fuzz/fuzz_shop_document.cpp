// libFuzzer target for the web shop's order document (ReadShopDocument).
//
// Besides "no crash, no leak, no undefined behaviour" every input is held to what the reader
// promises its callers: a document is either read or refused with ShopDocumentError (nothing
// else escapes), reading is deterministic, every text is valid UTF-8, person fields fit
// their columns and are trimmed at the front, dates are real dates, and nothing the database
// assigns is set yet. A broken promise aborts with a message naming it, so libFuzzer keeps
// the input as a reproducer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"

#include "booking/order_records.h"
#include "core/db/types.h"
#include "core/record_functions.h"
#include "shop/orders_ov_parse.h"

namespace {

using ov::ShopBooking;
using ov::TCustomer;
using ov::TOrder;

// The "%.*s" precision takes the view lengths, so the texts need no terminating null.
[[noreturn]] void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_shop_document: %.*s: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void Check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) {
        Fail(what, detail);
    }
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF); returns the
// length in UTF-16 code units, or nullopt.
std::optional<std::size_t> Utf16Units(std::string_view s) {
    // This validates exactly like a strict UTF-8 check while counting UTF-16 code units. For
    // example, "a€😀" is 1 + 3 + 4 = 8 bytes but 1 + 1 + 2 = 4 units.
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        // As the lead byte is sorted, its payload bits are masked: 0x1F, 0x0F and 0x07 keep five,
        // four and three bits.
        if (b < 0x80) {
            n = 1;
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            cp = b & 0x07u;
        } else {
            return std::nullopt;
        }
        // A sequence cut off by the end of the text is refused before any byte past s is read.
        if (i + n > s.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Overlong three- and four-byte forms, code points past U+10FFFF and encoded surrogates
        // are refused. Overlong two-byte forms never get here, because C0 and C1 are not taken as
        // lead bytes.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        // Code points from U+10000 need a surrogate pair in UTF-16, so they count as two units.
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

void CheckText(const std::string& text, std::string_view field) {
    Check(Utf16Units(text).has_value(), "text is not valid UTF-8", field);
}

// A person field set through TrimCut: valid UTF-8, at most `width` UTF-16 units (0: no limit),
// no blank or control character in front, never the text "null".
void CheckPersonText(const std::string& text, std::size_t width, std::string_view field) {
    // Widths are measured in UTF-16 units, not bytes, so fifty "ä" (100 bytes) still fit a 50-unit
    // LastName column.
    const auto units = Utf16Units(text);
    Check(units.has_value(), "text is not valid UTF-8", field);
    Check(width == 0 || *units <= width, "text wider than its column", field);
    // Only the first byte is tested. Space, tab and every other byte up to 0x20 fail; lead bytes
    // of multibyte characters (0x80 and above) pass.
    Check(text.empty() || static_cast<unsigned char>(text.front()) > 0x20,
          "text not trimmed in front", field);
    Check(text != "null", "\"null\" kept as a value", field);
}

void CheckDate(const std::optional<ov::db::Date>& date, std::string_view field) {
    // An absent date passes. A present one must be valid() and must not be kZeroDate.
    Check(!date || (date->valid() && *date != ov::kZeroDate), "impossible date kept", field);
}

void CheckPerson(const TCustomer& p) {
    struct Field {
        const std::string& (TCustomer::*get)() const;
        std::size_t width;
        const char* name;
    };
    // Static, so the table is built once per process. Width 0 for CustomerOrganisationName means
    // no limit.
    static const Field kFields[] = {
        {&TCustomer::LastName, 50, "LastName"},
        {&TCustomer::FirstName, 50, "FirstName"},
        {&TCustomer::Street, 100, "Street"},
        {&TCustomer::City, 50, "City"},
        {&TCustomer::Zip, 10, "Zip"},
        {&TCustomer::Country, 3, "Country"},
        {&TCustomer::Language, 2, "Language"},
        {&TCustomer::Phone, 50, "Phone"},
        {&TCustomer::Mobile, 50, "Mobile"},
        {&TCustomer::EMail, 60, "EMail"},
        {&TCustomer::Title, 255, "Title"},
        {&TCustomer::Accommodation, 255, "Accommodation"},
        {&TCustomer::TaxNumber, 64, "TaxNumber"},
        {&TCustomer::CustomerOrganisationName, 0, "CustomerOrganisationName"},
    };
    for (const Field& f : kFields) {
        CheckPersonText((p.*f.get)(), f.width, f.name);
    }
    // Birthday and Sex are not in the table: Sex is held only to UTF-8, with no width or trimming
    // rule.
    CheckDate(p.Birthday(), "Birthday");
    CheckText(p.Sex(), "Sex");
    // Resolved only when the booking is stored.
    Check(p.CustomerOrganisationID() == 0, "organisation id set while reading");
}

void CheckLine(const ov::ShopLine& line) {
    // The order is dereferenced below, so a missing one must abort here first.
    Check(line.order != nullptr, "line without order");
    const TOrder& o = *line.order;
    CheckPerson(o.Participant());
    // The participant's sex must stay empty, while the booking's customer must be "M" or "W"
    // (checked in LLVMFuzzerTestOneInput).
    Check(o.Participant().Sex().empty(), "participant with a sex the document cannot give");
    struct Field {
        const std::string& (TOrder::*get)() const;
        const char* name;
    };
    // These order texts are held only to UTF-8, with no width or trimming rule.
    static const Field kFields[] = {
        {&TOrder::Uuid, "Uuid"},
        {&TOrder::OrderCode, "OrderCode"},
        {&TOrder::Barcode, "Barcode"},
        {&TOrder::RXWBarcode, "RXWBarcode"},
        {&TOrder::ModelName, "ModelName"},
        {&TOrder::Comment, "Comment"},
        {&TOrder::Level, "Level"},
        {&TOrder::MeetingTime, "MeetingTime"},
        {&TOrder::From1, "From1"},
        {&TOrder::To1, "To1"},
        {&TOrder::From2, "From2"},
        {&TOrder::To2, "To2"},
        {&TOrder::EventId, "EventId"},
        {&TOrder::PaymentMethod, "PaymentMethod"},
        {&TOrder::UsedPaymentMethod, "UsedPaymentMethod"},
        {&TOrder::AdditionalDataJson, "AdditionalDataJson"},
        {&TOrder::AdditionalDataJsonDetail, "AdditionalDataJsonDetail"},
        {&TOrder::PaymentReference, "PaymentReference"},
        {&TOrder::SepaReference, "SepaReference"},
    };
    for (const Field& f : kFields) {
        CheckText((o.*f.get)(), f.name);
    }
    CheckText(line.meetingPlace, "meetingPlace");
    // The meeting place, like person fields, must not keep the literal text "null".
    Check(line.meetingPlace != "null", "\"null\" kept as a meeting place");
    CheckDate(o.AccountDate(), "AccountDate");
    CheckDate(o.Beginning(), "Beginning");
    // This matches CheckAgainstJson, which expects duration_days of zero or less to be read as 0.
    Check(o.NumberDays() >= 0, "negative number of days");
    // Ids only the database hands out.
    Check(o.OrderId() == 0 && o.ProductId() == 0 && o.CustomerId() == 0 && o.ParticipantId() == 0 &&
              o.PartnerId() == 0 && o.MeetingPointId() == 0,
          "database id set while reading");
    Check(!o.IsPlatform(), "shop line marked as platform line");
}

// A second, independent look at the document the reader accepted: JSON integers of the line
// arrive unchanged or the document is refused (never wrapped round or read as 0), amounts
// beyond the currency never pass, and text members of the line are kept as written.
void CheckAgainstJson(std::string_view text, const std::vector<ShopBooking>& bookings) {
    using nlohmann::json;
    // This parse throws if nlohmann refuses the text. The exception is not caught, so a document
    // the reader accepted but nlohmann does not ends the run.
    const json doc = json::parse(text);
    Check(doc.is_array() && doc.size() == bookings.size(),
          "bookings read differ from the document");
    // The int32 limits are widened to int64 so that document values outside them can be compared
    // without overflow.
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // The JSON integer of a member, or nullopt when it is no integer; beyond 64 bits is
    // returned as the largest value, which is out of every range below.
    const auto integer = [](const json& object, const char* name) -> std::optional<std::int64_t> {
        const auto it = object.find(name);
        if (it == object.end() || !it->is_number_integer()) {
            return std::nullopt;
        }
        // For example, 18446744073709551615 becomes the int64 maximum, which every check below
        // treats as out of range.
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        return it->get<std::int64_t>();
    };
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const json& b = doc[i];
        const auto details = b.find("details");
        // A booking without "details" must give no lines.
        const std::size_t count = details == b.end() ? 0 : details->size();
        Check(count == bookings[i].lines.size(), "lines read differ from the document");
        for (std::size_t j = 0; j < count; ++j) {
            const json& l = (*details)[j];
            const TOrder& o = *bookings[i].lines[j].order;
            struct IntegerMember {
                const char* name;
                std::int64_t read;
                std::int64_t (*expected)(std::int64_t);
            };
            // "same" expects the value unchanged. duration_days is clamped at 0 from below, and
            // persons is stored less one, so persons 3 must give AddonPerson 2.
            const auto same = [](std::int64_t v) { return v; };
            const IntegerMember integers[] = {
                {"id", o.ShopId(), same},
                {"article_external_id", o.ModelNumber(), same},
                {"participant_ability_id", o.LevelId(), same},
                {"additionalart_for", o.AdditionalArtShop(), same},
                {"quantity", o.Quantity(), same},
                {"duration_days", o.NumberDays(), [](std::int64_t v) { return v > 0 ? v : 0; }},
                {"persons", o.AddonPerson(), [](std::int64_t v) { return v - 1; }},
            };
            for (const IntegerMember& m : integers) {
                if (const auto v = integer(l, m.name)) {
                    // A value outside int32 is mapped to kMax + 1, so the next check fails
                    // whenever the reader accepted it. The mapping also covers results pushed out
                    // of range, for example persons -2147483648 giving -2147483649.
                    const std::int64_t expected =
                        *v < kMin || *v > kMax ? kMax + 1 : m.expected(*v);
                    Check(expected >= kMin && expected <= kMax, "integer beyond 32 bits accepted",
                          m.name);
                    Check(m.read == expected, "integer read differs from the document", m.name);
                }
            }
            for (const char* amount :
                 {"article_price_net", "article_vat_percent", "discount_percent"}) {
                if (const auto v = integer(l, amount)) {
                    // Only integer amounts are bounded here, strictly within ±900000000000000;
                    // real amounts are not checked.
                    Check(*v > -900000000000000 && *v < 900000000000000,
                          "amount beyond the currency accepted", amount);
                }
            }
            struct TextMember {
                const char* name;
                // The references bind to the strings the order's getters return, so nothing is
                // copied.
                const std::string& read;
            };
            const TextMember texts[] = {
                {"barcode", o.Barcode()},
                {"er_barcode", o.RXWBarcode()},
                {"article_ident", o.ModelName()},
                {"from1", o.From1()},
                {"to1", o.To1()},
                {"from2", o.From2()},
                {"to2", o.To2()},
                {"participant_ability_ident", o.Level()},
            };
            for (const TextMember& m : texts) {
                const auto it = l.find(m.name);
                // Only string members are compared. Absent members and members of other types are
                // skipped.
                if (it != l.end() && it->is_string()) {
                    Check(m.read == it->get<std::string>(), "text read differs from the document",
                          m.name);
                }
            }
            // The coupon flag is compared only when the document gives a real boolean.
            if (const auto it = l.find("coupon"); it != l.end() && it->is_boolean()) {
                Check(o.Coupon() == it->get<bool>(), "coupon differs from the document");
            }
        }
    }
}

// Everything a reader hands on, as one comparable text, to see that two reads agree.
std::string Describe(const std::vector<ShopBooking>& bookings) {
    std::string s;
    // The fold appends each part and then '|', so "line" followed by an empty text cannot run
    // together with the next field.
    const auto add = [&s](const auto&... parts) { ((s += parts, s += '|'), ...); };
    const auto date = [](const std::optional<ov::db::Date>& d) {
        // "-" stands for a missing date, so an absent date and an empty field still differ by
        // position.
        return d ? d->toString() : std::string("-");
    };
    const auto person = [&](const TCustomer& p) {
        add(p.LastName(), p.FirstName(), p.Street(), p.City(), p.Zip(), p.Country(), p.Language(),
            p.Phone(), p.Mobile(), p.EMail(), p.Title(), p.Accommodation(), p.Sex(),
            p.CustomerOrganisationName(), date(p.Birthday()), p.Werbung() ? "W" : "-");
    };
    for (const ShopBooking& b : bookings) {
        add("booking", std::to_string(b.partnerId));
        person(b.customer);
        for (const ov::ShopLine& l : b.lines) {
            const TOrder& o = *l.order;
            add("line", l.meetingPlace, o.Uuid(), date(o.AccountDate()), o.OrderCode(), o.Barcode(),
                o.RXWBarcode(), std::to_string(o.VoucherId()), std::to_string(o.ModelNumber()),
                o.ModelName(), std::to_string(o.Quantity()), std::to_string(o.AddonPerson()),
                std::to_string(o.NumberDays()), o.Comment(), o.Price().toString(),
                o.PriceNoDiscount().toString(), date(o.Beginning()),
                std::to_string(o.ParticipantBodyHeight()),
                std::to_string(o.ParticipantBodyWeight()), std::to_string(o.ParticipantShoeSize()),
                o.Level(), std::to_string(o.LevelId()), o.MeetingTime(), o.From1(), o.To1(),
                o.From2(), o.To2(), o.Coupon() ? "C" : "-", std::to_string(o.ShopId()),
                std::to_string(o.AdditionalArtShop()), o.EventId(), o.PaymentMethod(),
                o.UsedPaymentMethod(), o.AdditionalDataJson(), o.AdditionalDataJsonDetail(),
                o.PaymentReference(), o.SepaReference());
            // The participant's fields follow the line they belong to.
            person(o.Participant());
        }
    }
    return s;
}

// The outcome of one read: what was read, or why it was refused.
std::string ReadOnce(std::string_view text, const ov::ShopDocumentSettings& settings,
                     std::vector<ShopBooking>* bookings) {
    try {
        std::vector<ShopBooking> read = ov::ReadShopDocument(text, settings);
        // The description is built before read is moved out, so the moved-from vector is never
        // described.
        std::string d = "read:" + Describe(read);
        if (bookings != nullptr) {
            *bookings = std::move(read);
        }
        return d;
    } catch (const ov::ShopDocumentError& e) {
        // The "read:" and "refused:" prefixes keep a read and a refusal apart even if their texts
        // happen to coincide.
        Check(*e.what() != '\0', "refused without a reason");
        return std::string("refused:") + e.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The setting that changes what is read; taken from the input so both values are explored.
    ov::ShopDocumentSettings settings;
    // For example, a 10-byte input is read with acceptingAdvertising true and an 11-byte input
    // with it false, so mutations that change the length explore both values.
    settings.acceptingAdvertising = size % 2 == 0;

    std::vector<ShopBooking> bookings;
    // On a refusal, bookings stays empty and the loop below checks nothing.
    const std::string first = ReadOnce(text, settings, &bookings);
    if (first.starts_with("read:")) {
        CheckAgainstJson(text, bookings);
    }
    for (const ShopBooking& b : bookings) {
        CheckPerson(b.customer);
        // The customer's sex must be "M" or "W", whereas a participant's must be empty
        // (CheckLine).
        Check(b.customer.Sex() == "M" || b.customer.Sex() == "W", "customer sex neither M nor W",
              b.customer.Sex());
        for (const ov::ShopLine& line : b.lines) {
            CheckLine(line);
        }
    }
    // The second read uses the same settings but keeps nothing, because only its description is
    // compared with the first.
    const std::string second = ReadOnce(text, settings, nullptr);
    Check(first == second, "two reads of the same text differ");
    return 0;
}
