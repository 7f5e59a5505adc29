#pragma once
// Small readers over libxml2's tree shared by the two walks.

#include <libxml/tree.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::preview::svg_cost {

inline std::string_view name_of(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }
inline std::string_view name_of(const xmlAttr* a) { return reinterpret_cast<const char*>(a->name); }

// An attribute's value, its text children joined.
std::string value_of(const xmlAttr* a);
// True for an element in the SVG namespace or in none.
bool is_svg(const xmlNode* n);
bool is_element(const xmlNode* n);
// The value of the attribute with this local name, in any namespace.
const xmlAttr* attribute(const xmlNode* n, std::string_view local);
// A property from the style attribute, else from the attribute itself.
std::optional<std::string> property(const xmlNode* n, std::string_view name);

// The declarations of a style attribute, split at ";" and at the first ":".
std::vector<std::pair<std::string, std::string>> declarations(std::string_view style);
std::string_view trimmed(std::string_view s);

// Every element carrying an "id" attribute, by id, in document order.
using Index = std::map<std::string, std::vector<const xmlNode*>, std::less<>>;
Index id_index(const xmlDoc* doc);

// Counting that saturates at the largest value instead of overflowing.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// A budget of work units; `take` fails once it would go below zero.
class Budget {
 public:
  explicit Budget(std::uint64_t units) : left_(units) {}
  bool take(std::uint64_t n) {
    if (n > left_) {
      left_ = 0;
      return false;
    }
    left_ -= n;
    return true;
  }
  std::uint64_t left() const { return left_; }

 private:
  std::uint64_t left_;
};

}  // namespace tarnel::app::preview::svg_cost
