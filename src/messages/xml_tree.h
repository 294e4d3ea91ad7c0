#pragma once

// The little of libxml2's tree interface the gateways need, with owning handles. Every answer
// is parsed without network access, without entity expansion and without messages on the
// console.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov::messages::xml {

struct DocFree {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

inline const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}
inline const xmlChar* X(const std::string& s) {
    return X(s.c_str());
}

// A new document with version 1.0; std::bad_alloc when libxml2 has no memory.
Doc NewDoc();

// A child element `name` of `parent` holding `text` (escaped as needed), in namespace `ns`.
xmlNode* AddText(xmlNode* parent, xmlNs* ns, const char* name, const std::string& text);

// The document written indented in `encoding`, with its declaration.
std::string Write(xmlDoc* doc, const char* encoding);

// The parsed answer; nullptr for an empty text or one that is no well-formed XML.
Doc Parse(std::string_view text);

// The first element named `localName` (any namespace) below and including `node`, depth
// first in document order; nullptr when there is none.
xmlNode* FindFirst(xmlNode* node, std::string_view localName);

// The text content of `node` (all text below it).
std::string Content(const xmlNode* node);

// The text of the first element `localName` below `node`, or nullopt.
std::optional<std::string> FirstText(xmlNode* node, std::string_view localName);

}  // namespace ov::messages::xml
