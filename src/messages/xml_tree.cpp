/*
 * Wraps libxml2 for the gateway documents: NewDoc and AddText build a tree, Write turns it into a
 * string in a chosen encoding, Parse reads an answer into an owned Doc, and FindFirst, Content and
 * FirstText pull text out by local name. The parser is initialised once, before the first new
 * document or parse. Buffers that libxml2 allocates for output are released with xmlFree through
 * an owning pointer.
 */
#include "messages/xml_tree.h"

#include <climits>
#include <mutex>
#include <new>

namespace ov::messages::xml {

namespace {

// libxml2 must be set up once before threads use it.
void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct XmlFree {
    void operator()(xmlChar* p) const noexcept { xmlFree(p); }
};

}  // namespace

Doc NewDoc() {
    InitOnce();
    Doc doc(xmlNewDoc(X("1.0")));
    if (!doc) {
        throw std::bad_alloc();
    }
    return doc;
}

xmlNode* AddText(xmlNode* parent, xmlNs* ns, const char* name, const std::string& text) {
    xmlNode* node = xmlNewTextChild(parent, ns, X(name), X(text));
    if (node == nullptr) {
        throw std::bad_alloc();
    }
    return node;
}

std::string Write(xmlDoc* doc, const char* encoding) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, encoding, 1);
    // Ownership is taken before the check, so the buffer is freed even when this throws.
    const std::unique_ptr<xmlChar, XmlFree> owned(mem);
    if (mem == nullptr || size < 0) {
        throw std::bad_alloc();
    }
    return std::string(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size));
}

Doc Parse(std::string_view text) {
    InitOnce();
    // xmlReadMemory takes an int length, so a text longer than INT_MAX is refused here rather than
    // truncated by the cast.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return nullptr;
    }
    return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

xmlNode* FindFirst(xmlNode* node, std::string_view localName) {
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            // An element's name holds no prefix, so "soap:Body" matches "Body".
            if (std::string_view(reinterpret_cast<const char*>(n->name)) == localName) {
                return n;
            }
            // Descends into children before moving to the next sibling, which gives document
            // order.
            if (xmlNode* hit = FindFirst(n->children, localName)) {
                return hit;
            }
        }
    }
    return nullptr;
}

std::string Content(const xmlNode* node) {
    const std::unique_ptr<xmlChar, XmlFree> text(xmlNodeGetContent(node));
    return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

std::optional<std::string> FirstText(xmlNode* node, std::string_view localName) {
    if (node == nullptr) {
        return std::nullopt;
    }
    // Only the children are searched, so `node` itself never matches.
    const xmlNode* hit = FindFirst(node->children, localName);
    if (hit == nullptr) {
        return std::nullopt;
    }
    return Content(hit);
}

}  // namespace ov::messages::xml
