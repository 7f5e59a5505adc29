/*
 * Reads attribute values and style properties out of a libxml2 tree, and indexes its elements by
 * id. property builds on the other helpers: it looks up the attribute, then lets the style text,
 * split by declarations, override it. Values are copied out of the tree, but the index keeps
 * pointers to its nodes, so it must not outlive the document.
 */
#include "app/preview/svg_cost/xml.h"

#include <optional>

#include "app/preview/svg_cost/svg_cost.h"

namespace tarnel::app::preview::svg_cost {

std::string value_of(const xmlAttr* a) {
  std::string out;
  // A value can be spread over several child nodes, so their contents are joined; without children
  // it is an empty string.
  for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
    if (c->content != nullptr) out += reinterpret_cast<const char*>(c->content);
  }
  return out;
}

bool is_element(const xmlNode* n) { return n != nullptr && n->type == XML_ELEMENT_NODE; }

bool is_svg(const xmlNode* n) {
  if (!is_element(n)) return false;
  return n->ns == nullptr || n->ns->href == nullptr ||
         std::string_view(reinterpret_cast<const char*>(n->ns->href)) == svg_namespace;
}

const xmlAttr* attribute(const xmlNode* n, std::string_view local) {
  for (const xmlAttr* a = n->properties; a != nullptr; a = a->next)
    if (name_of(a) == local) return a;
  return nullptr;
}

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::pair<std::string, std::string>> declarations(std::string_view style) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!style.empty()) {
    const auto end = style.find(';');
    const std::string_view one = style.substr(0, end);
    style = end == std::string_view::npos ? std::string_view{} : style.substr(end + 1);
    const auto colon = one.find(':');
    if (colon == std::string_view::npos) continue;
    // The pairs own their text, because property() passes in a temporary string that may be gone
    // while it loops over them.
    out.emplace_back(std::string(trimmed(one.substr(0, colon))), std::string(trimmed(one.substr(colon + 1))));
  }
  return out;
}

std::optional<std::string> property(const xmlNode* n, std::string_view name) {
  std::optional<std::string> found;
  if (const xmlAttr* own = attribute(n, name)) found = std::string(trimmed(value_of(own)));
  if (const xmlAttr* style = attribute(n, "style")) {
    // A later declaration wins over an earlier one and over the attribute: fill="red" with
    // style="fill:blue;fill:green" gives green.
    for (auto& [key, value] : declarations(value_of(style)))
      if (key == name) found = value;
  }
  return found;
}

namespace {

void index_into(const xmlNode* n, Index& index) {
  for (; n != nullptr; n = n->next) {
    if (!is_element(n)) continue;
    // Elements sharing an id are all kept, in document order, since a parent is recorded before
    // its children.
    for (const xmlAttr* a = n->properties; a != nullptr; a = a->next)
      if (name_of(a) == "id") index[value_of(a)].push_back(n);
    index_into(n->children, index);
  }
}

}  // namespace

Index id_index(const xmlDoc* doc) {
  Index index;
  index_into(xmlDocGetRootElement(doc), index);
  return index;
}

}  // namespace tarnel::app::preview::svg_cost
