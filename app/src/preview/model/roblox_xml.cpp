// The XML form: a root "roblox" element, "Item" elements with a "class"
// attribute, each with a "Properties" child whose elements carry a "name".
// Only the frame, size, shape, colour and transparency are read.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "app/preview/model/roblox_part.h"
#include "app/preview/model/roblox_read.h"
#include "text/text.h"

namespace tarnel::app::preview::model::roblox {
namespace {

constexpr std::size_t kMaxNodes = 40'000'000;
constexpr std::size_t kMaxSpots = 1'000'000;
// An instance at or above this transparency is left out altogether. One just below it, such as
// 0.98, is drawn like an opaque one, since Part has no field for transparency.
constexpr double kInvisible = 0.99;
// Shared by the counting pass and the tree build, so both parse under the same rules. libxml2 may
// not fetch from the network and prints no messages; a failure shows only as a null result or a
// negative read step.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Frees the tree on every way out of xml(). The keys of Spots and the nodes walked by read_items
// point into this tree, so it has to outlive both. A null doc from a failed parse is fine, as
// xmlFreeDoc ignores null.
struct Document {
  xmlDocPtr doc = nullptr;
  ~Document() { xmlFreeDoc(doc); }
};

std::string_view name_of(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

bool is_element(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && name_of(node) == name;
}

// libxml2 returns an allocated copy that has to go back through xmlFree once it is in the string.
// A missing attribute and an empty one both come out as empty text.
std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

std::optional<std::string> text_of(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

// The result is a view into the caller's text, which must outlive it. Characters can be several
// bytes long, so both ends are found by decoding whole characters. Text that is all blank comes
// out empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty()) {
    const auto c = text::char_at(text, 0);
    if (!text::is_space(c.c)) break;
    text.remove_prefix(c.length);
  }
  // Trailing blanks: walk forward, remembering where the last non-blank ended.
  std::size_t end = 0, at = 0;
  while (at < text.size()) {
    const auto c = text::char_at(text, at);
    at += c.length;
    if (!text::is_space(c.c)) end = at;
  }
  return text.substr(0, end);
}

// Read straight into the wanted width, so a float is rounded once.
template <typename Real>
std::optional<Real> decimal(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars accepts a "-" itself, so without this test "--5" would lose one sign above, parse
  // as -5 and be negated to 5.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  if (text::equal_ignoring_ascii_case(text, "inf") || text::equal_ignoring_ascii_case(text, "infinity")) {
    return negative ? -std::numeric_limits<Real>::infinity() : std::numeric_limits<Real>::infinity();
  }
  if (text::equal_ignoring_ascii_case(text, "nan")) return std::numeric_limits<Real>::quiet_NaN();
  Real v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // For a number out of range from_chars still moves end past all of its characters. Trailing text
  // as in "1.5x" is therefore refused here, while "1e60" read as a float goes on to the range
  // handling below.
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Beyond the range: zero for a tiny value, else an infinity.
    const auto e = text.find_first_of("eE");
    const bool tiny = e == std::string_view::npos ? text.starts_with("0") || text.starts_with(".")
                                                  : e + 1 < text.size() && text[e + 1] == '-';
    v = tiny ? Real(0) : std::numeric_limits<Real>::infinity();
  } else if (error != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Takes plain decimal digits up to 4294967295; a larger number or a minus sign gives nothing
// rather than wrapping round.
std::optional<std::uint32_t> whole(std::string_view text) {
  text = trimmed(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The first child element of that name decides: if its text is not a number the result is nothing,
// even when a later child of the same name would parse.
std::optional<float> child_float(const xmlNode* node, std::string_view name) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (!is_element(c, name)) continue;
    const auto text = text_of(c);
    if (!text) return std::nullopt;
    return decimal<float>(*text);
  }
  return std::nullopt;
}

// The document's nodes are counted on a stream before any tree is built,
// and a document type declaration is refused there.
bool within_limits(std::string_view text) {
  xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), int(text.size()), nullptr, nullptr, kParseOptions);
  if (!reader) return false;
  std::size_t nodes = 0;
  bool fine = true;
  int step = 0;
  while ((step = xmlTextReaderRead(reader)) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
      fine = false;
      break;
    }
    // A closing tag belongs to an element already counted, so "<a>b</a>" adds two: the element and
    // its text. Exactly kMaxNodes nodes still pass.
    if (type != XML_READER_TYPE_END_ELEMENT && ++nodes > kMaxNodes) {
      fine = false;
      break;
    }
  }
  xmlFreeTextReader(reader);
  // The reader returns 0 at a proper end of the document and -1 on a parse error, so malformed
  // text is refused here before the tree is built.
  return fine && step == 0;
}

using Spots = std::unordered_map<const xmlNode*, marks::Spot>;

// Gives each Item its spot from its parent's spot, its index among the parent's Item children and
// its class. The explicit stack keeps deep nesting off the call stack. Later siblings are expanded
// first, which does no harm because the index is fixed while the parent's children are listed.
Spots places(const xmlNode* root) {
  Spots spots;
  std::vector<std::pair<const xmlNode*, std::optional<marks::Spot>>> stack = {{root, std::nullopt}};
  while (!stack.empty()) {
    // Taken by value, because pop_back destroys the entry and the loop below pushes onto the same
    // vector.
    const auto [node, spot] = stack.back();
    stack.pop_back();
    std::size_t i = 0;
    for (const xmlNode* c = node->children; c; c = c->next) {
      if (!is_element(c, "Item")) continue;
      // Too many Items drops all the spots, not just the surplus; the parts are then still read
      // and drawn without them.
      if (spots.size() >= kMaxSpots) return {};
      const marks::Spot child = marks::Spot::child(spot, i++, attribute(c, "class"));
      spots.emplace(c, child);
      stack.emplace_back(c, child);
    }
  }
  return spots;
}

struct Reading {
  Colour colour = kDefaultColour;
  std::optional<std::uint32_t> shape;
  double transparency = 0;
  std::optional<std::pair<std::array<float, 3>, std::array<float, 9>>> frame;
  std::optional<std::array<float, 3>> size;
};

// Both the element's type and its lowercased "name" must match, so "Size" and "size" are the same
// property. When a property is repeated, the later readable one replaces the earlier.
void read_property(const xmlNode* p, Reading& r) {
  const std::string name = text::ascii_lower(attribute(p, "name"));
  if (is_element(p, "CoordinateFrame") && name == "cframe") {
    static constexpr const char* kFields[] = {"X", "Y", "Z", "R00", "R01", "R02", "R10", "R11", "R12", "R20", "R21", "R22"};
    std::array<float, 12> v;
    for (std::size_t i = 0; i < 12; ++i) {
      const auto f = child_float(p, kFields[i]);
      // One missing or unreadable field abandons the whole frame and leaves r.frame as it was, so
      // a half-read frame is never stored.
      if (!f) return;
      v[i] = *f;
    }
    r.frame = {{v[0], v[1], v[2]}, {v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]}};
  } else if (is_element(p, "Vector3") && name == "size") {
    const auto x = child_float(p, "X"), y = child_float(p, "Y"), z = child_float(p, "Z");
    r.size = x && y && z ? std::optional<std::array<float, 3>>({*x, *y, *z}) : std::nullopt;
  } else if (is_element(p, "token") && name == "shape") {
    const auto text = text_of(p);
    r.shape = text ? whole(*text) : std::nullopt;
  } else if (is_element(p, "Color3uint8") && name == "color3uint8") {
    const auto text = text_of(p);
    if (const auto v = text ? whole(*text) : std::nullopt) {
      // The casts keep the low three bytes as red, green and blue and drop the top one: 4288914085
      // is 0xFFA3A2A5 and gives 163, 162, 165.
      r.colour = {std::uint8_t(*v >> 16), std::uint8_t(*v >> 8), std::uint8_t(*v)};
    }
  } else if (is_element(p, "float") && name == "transparency") {
    const auto text = text_of(p);
    r.transparency = (text ? decimal<double>(*text) : std::nullopt).value_or(0.0);
  }
}

// Adds the Item's part; false once there are too many.
bool read_item(const xmlNode* item, const Spots& spots, std::vector<Part>& parts) {
  const xmlNode* properties = nullptr;
  for (const xmlNode* c = item->children; c && !properties; c = c->next) {
    if (is_element(c, "Properties")) properties = c;
  }
  if (!properties) return true;
  Reading r;
  for (const xmlNode* p = properties->children; p; p = p->next) {
    if (p->type == XML_ELEMENT_NODE) read_property(p, r);
  }
  // An Item without a complete frame and size is not a drawable part. That is no error, so reading
  // goes on with the next Item.
  if (!r.frame || !r.size) return true;
  const std::uint8_t shape = shape_of(attribute(item, "class"), r.shape);
  // A not-a-number transparency compares false here, so such a part is drawn.
  if (shape == kNotDrawn || r.transparency >= kInvisible) return true;
  const auto spot = spots.find(item);
  parts.push_back({r.frame->first, r.frame->second, *r.size, r.colour, shape,
                   spot == spots.end() ? std::nullopt : std::optional<marks::Spot>(spot->second)});
  // Only drawn parts count. The part that passes the limit has already been added, but the false
  // result makes xml() discard the list.
  return parts.size() <= kMaxParts;
}

// Every Item in document order, an Item inside another after it.
bool read_items(const xmlNode* node, const Spots& spots, std::vector<Part>& parts) {
  std::vector<const xmlNode*> stack = {node};
  while (!stack.empty()) {
    const xmlNode* at = stack.back();
    stack.pop_back();
    if (is_element(at, "Item") && !read_item(at, spots, parts)) return false;
    std::vector<const xmlNode*> children;
    for (const xmlNode* c = at->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) children.push_back(c);
    }
    // Pushed in reverse so that the first child is popped first, which keeps document order and
    // visits a child's whole subtree before its next sibling.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return true;
}

}  // namespace

std::optional<Model> xml(std::span<const std::uint8_t> bytes, bool with_spots) {
  static std::once_flag ready;
  std::call_once(ready, [] { xmlInitParser(); });
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The libxml2 calls take the length as an int, so this bound must come before the casts here and
  // in within_limits.
  if (!text::is_utf8(text) || text.size() > std::size_t(std::numeric_limits<int>::max())) return std::nullopt;
  if (!within_limits(text)) return std::nullopt;
  Document document{xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, kParseOptions)};
  if (!document.doc || document.doc->intSubset) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(document.doc);
  if (!root || name_of(root) != "roblox") return std::nullopt;
  const Spots spots = with_spots ? places(root) : Spots{};
  std::vector<Part> parts;
  if (!read_items(root, spots, parts)) return std::nullopt;
  return finish(parts, with_spots);
}

}  // namespace tarnel::app::preview::model::roblox
