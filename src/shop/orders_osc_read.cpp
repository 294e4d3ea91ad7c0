// The reading step of the OSC order document: XML text to order lines, without the database.

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/record_functions.h"
#include "core/text_functions.h"
#include "shop/orders_osc.h"

namespace ov {
namespace {

// libxml2 sets up its tables on first use; doing it once before any reader keeps two threads
// from racing on it.
void InitLibXml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct ReaderDeleter {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderDeleter>;

std::string_view View(const xmlChar* text) {
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text));
}

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimXmlBlanks(std::string_view text) {
    while (!text.empty() && IsXmlBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsXmlBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The first parser error, kept for the refusal; later ones follow from it.
struct ErrorSink {
    std::string message;
    int line = 0;
};

void OnStructuredError(void* userData, xmlErrorPtr error) {
    auto* sink = static_cast<ErrorSink*>(userData);
    // Warnings (an unusual namespace URI, say) do not make a document unreadable.
    if (sink == nullptr || error == nullptr || error->level < XML_ERR_ERROR ||
        !sink->message.empty()) {
        return;
    }
    sink->message = error->message != nullptr ? std::string(TrimXmlBlanks(error->message))
                                              : std::string("unknown XML error");
    sink->line = error->line;
}

// The value of the attribute `id` of the element the reader stands on, read as a whole
// number: 0 when it is missing or no number.
std::int32_t IdAttribute(xmlTextReaderPtr reader) {
    xmlChar* value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("id"));
    if (value == nullptr) {
        return 0;
    }
    const std::int32_t id = ReadIntegerText(View(value)).value_or(0);
    xmlFree(value);
    return id;
}

class DocumentReader {
public:
    DocumentReader(const TagContext& context, TOrdersOSC& batch)
        : context_(context), batch_(batch) {}

    void startElement(xmlTextReaderPtr reader, std::string_view name) {
        flushText();
        if (SameText(name, "order")) {
            ++info_.orders;
            batch_.SetOrderID(IdAttribute(reader));
            comment_.clear();
        } else if (SameText(name, "customer")) {
            finishCustomer();
            batch_.Customer().Clear();
            target_ = Target::Customer;
            customerOpen_ = true;
        } else if (SameText(name, "product")) {
            ++info_.products;
            // A product left open without its end is dropped, never half-appended.
            line_ = std::make_unique<TOrder>();
            line_->SetOrderId(batch_.OrderID());
            line_->Participant().Clear();
            line_->SetProductId(IdAttribute(reader));
            target_ = Target::Line;
        } else if (SameText(name, "lunch")) {
            if (target_ == Target::Line && line_) {
                line_->SetLunch(true);
            }
        }
        open_.emplace_back(name);
    }

    void endElement(std::string_view name) {
        flushText();
        if (!open_.empty()) {
            open_.pop_back();
        }
        if (SameText(name, "product")) {
            if (line_) {
                finishLine();
            }
            target_ = Target::None;
        } else if (SameText(name, "customer")) {
            finishCustomer();
            target_ = line_ ? Target::Line : Target::None;
        } else if (SameText(name, "order")) {
            if (!comment_.empty()) {
                const std::string comment = CutText(comment_, 250);
                for (int i = 0; i < batch_.OrdersCount(); ++i) {
                    TOrder& order = batch_.GetOrder(i);
                    if (order.OrderId() == batch_.OrderID()) {
                        order.SetComment(comment);
                    }
                }
                comment_.clear();
            }
        }
    }

    void text(std::string_view content) { text_.append(content); }

    OscDocumentInfo finish() {
        flushText();
        finishCustomer();
        return std::move(info_);
    }

private:
    enum class Target { None, Customer, Line };

    // The text of the innermost open element, given to the current record once the element's
    // text is complete (a child element or the end tag follows).
    void flushText() {
        if (text_.empty()) {
            return;
        }
        const std::string_view content = TrimXmlBlanks(text_);
        if (!content.empty() && !open_.empty()) {
            const std::string& name = open_.back();
            if (target_ == Target::Customer) {
                batch_.Customer().AssignValue(name, content, context_);
            } else if (target_ == Target::Line && line_) {
                line_->AssignValue(name, content, context_);
            }
            if (SameText(name, "comment")) {
                comment_ = content;
            }
        }
        text_.clear();
    }

    void finishCustomer() {
        if (customerOpen_ && !batch_.Customer().CustomerOrganisationName().empty()) {
            info_.organisationCustomers.push_back(batch_.Customer());
        }
        customerOpen_ = false;
    }

    void finishLine() {
        TOrder& line = *line_;
        TCustomer& p = line.Participant();
        const TCustomer& c = batch_.Customer();
        p.SetLastName(line.ParticipantLastName());
        p.SetFirstName(line.ParticipantFirstName());
        p.SetStreet(c.Street());
        p.SetCity(c.City());
        p.SetZip(c.Zip());
        p.SetCountry(c.Country());
        p.SetPhone(c.Phone());
        p.SetMobile(c.Mobile());
        p.SetEMail(c.EMail());
        p.SetSex(c.Sex());
        p.SetTitle(c.Title());
        p.SetAccommodation(c.Accommodation());
        batch_.AddOrder(std::move(line_));
    }

    const TagContext& context_;
    TOrdersOSC& batch_;
    OscDocumentInfo info_;
    Target target_ = Target::None;
    std::unique_ptr<TOrder> line_;
    bool customerOpen_ = false;
    std::string comment_;
    std::string text_;
    std::vector<std::string> open_;
};

}  // namespace

OscDocumentInfo ReadOscDocument(std::string_view AText, const TagContext& AContext,
                                TOrdersOSC& ABatch) {
    // A shop with nothing pending may answer with nothing at all.
    if (TrimXmlBlanks(AText).empty()) {
        return {};
    }
    InitLibXml();
    if (AText.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw OscDocumentError("OSC order document too large");
    }
    // No entity substitution, no DTD loading, no network: the document is data, nothing in
    // it may make the parser fetch or expand anything.
    Reader reader(xmlReaderForMemory(AText.data(), static_cast<int>(AText.size()), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOCDATA));
    if (!reader) {
        throw OscDocumentError("OSC order document: the XML reader could not be created");
    }
    ErrorSink errors;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), OnStructuredError, &errors);

    DocumentReader document(AContext, ABatch);
    int rc = 0;
    while ((rc = xmlTextReaderRead(reader.get())) == 1) {
        switch (xmlTextReaderNodeType(reader.get())) {
            case XML_READER_TYPE_ELEMENT: {
                const std::string name(View(xmlTextReaderConstName(reader.get())));
                const bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
                document.startElement(reader.get(), name);
                if (empty) {
                    document.endElement(name);
                }
                break;
            }
            case XML_READER_TYPE_END_ELEMENT:
                document.endElement(View(xmlTextReaderConstName(reader.get())));
                break;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_CDATA:
                document.text(View(xmlTextReaderConstValue(reader.get())));
                break;
            default:
                break;
        }
    }
    if (rc != 0 || !errors.message.empty()) {
        std::string msg = "OSC order document is not well-formed XML";
        if (!errors.message.empty()) {
            msg += " (line " + std::to_string(errors.line) + "): " + errors.message;
        }
        throw OscDocumentError(msg);
    }
    return document.finish();
}

}  // namespace ov
