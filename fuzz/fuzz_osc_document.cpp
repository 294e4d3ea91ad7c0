// Fuzz target for the reading step of the OSC shop's order document (XML text to order lines,
// no database). Besides crashes and sanitizer findings it checks what every accepted document
// must give: the same result when read twice, no more lines than product elements, texts within
// their column widths, and prices that either compute or report an overflow.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "booking/order_records.h"
#include "core/clock.h"
#include "core/locale.h"
#include "core/text_functions.h"
#include "shop/orders_osc.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void Append(std::string& out, std::string_view text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

std::string DateText(const std::optional<ov::db::Date>& date) {
    return date ? std::to_string(date->year) + "-" + std::to_string(date->month) + "-" +
                      std::to_string(date->day)
                : "-";
}

// Everything the reading step puts into a batch, as one text.
std::string Describe(const ov::TOrdersOSC& batch, const ov::OscDocumentInfo& info) {
    std::string out = std::to_string(info.orders) + "/" + std::to_string(info.products) + "/" +
                      std::to_string(info.organisationCustomers.size()) + "\n";
    for (int i = 0; i < batch.OrdersCount(); ++i) {
        const ov::TOrder& o = batch.GetOrder(i);
        const ov::TCustomer& p = o.Participant();
        out += std::to_string(o.OrderId()) + "|" + std::to_string(o.ProductId()) + "|" +
               std::to_string(o.ModelNumber()) + "|" + std::to_string(o.Quantity()) + "|" +
               std::to_string(o.AddonPerson()) + "|" + std::to_string(o.Lunch()) + "|" +
               std::to_string(o.PriceNoDiscount().raw()) + "|" +
               std::to_string(o.PriceAddonPerson().raw()) + "|" +
               std::to_string(o.PriceLunch().raw()) + "|" +
               std::to_string(o.EarlyBirdDiscount().raw()) + "|" +
               std::to_string(o.QuantityDiscount().raw()) + "|" + DateText(o.Beginning()) + "|" +
               DateText(o.ParticipantBirthday()) + "|";
        for (const std::string* text :
             {&o.ModelName(), &o.Level(), &o.Comment(), &p.LastName(), &p.FirstName(), &p.Street(),
              &p.City(), &p.Zip(), &p.Country(), &p.Phone(), &p.Mobile(), &p.EMail(), &p.Sex(),
              &p.Accommodation()}) {
            Append(out, *text);
        }
        out += "\n";
    }
    return out;
}

struct Outcome {
    bool accepted = false;
    std::string text;  // the description, or the refusal's message
};

Outcome Read(std::string_view document) {
    ov::FormatSettings formats;
    ov::FixedClock clock{{{2026, 12, 17}, {10, 5, 9, 0}}};
    const ov::TagContext context{formats, clock};
    ov::TOrdersOSC batch;
    Outcome outcome;
    try {
        const ov::OscDocumentInfo info = ov::ReadOscDocument(document, context, batch);
        Check(batch.OrdersCount() <= info.products);
        outcome.accepted = true;
        outcome.text = Describe(batch, info);
    } catch (const ov::OscDocumentError& e) {
        outcome.text = e.what();
        Check(!outcome.text.empty());
        return outcome;
    }
    for (int i = 0; i < batch.OrdersCount(); ++i) {
        ov::TOrder& o = batch.GetOrder(i);
        const ov::TCustomer& p = o.Participant();
        Check(o.Barcode().empty());
        Check(ov::Utf16Length(o.Comment()) <= 250);
        Check(ov::Utf16Length(p.LastName()) <= 50 && ov::Utf16Length(p.FirstName()) <= 50);
        Check(ov::Utf16Length(p.Street()) <= 100 && ov::Utf16Length(p.City()) <= 50);
        Check(ov::Utf16Length(p.Zip()) <= 10 && ov::Utf16Length(p.EMail()) <= 60);
        try {
            ov::ApplyOscPrices(o, ov::db::Currency::fromUnits(20));
        } catch (const std::overflow_error&) {
            // Amounts near the currency range cannot carry VAT: reported, not wrapped.
        }
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const Outcome first = Read(document);
    const Outcome second = Read(document);
    Check(first.accepted == second.accepted);
    Check(first.text == second.text);
    return 0;
}
