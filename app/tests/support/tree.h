#pragma once
// Reading a view's element tree in tests: an element by id, and the words
// a person would read in it.

#include <string>
#include <string_view>
#include <vector>

#include "app/ui/element.h"

namespace tarnel::app::tree {

inline const ui::Element* find(const ui::Element& root, std::string_view id) {
  if (root.id == id) return &root;
  for (const auto& child : root.children) {
    if (const auto* found = find(child, id)) return found;
  }
  return nullptr;
}

inline bool has(const ui::Element& root, std::string_view id) { return find(root, id) != nullptr; }

// The element's own text, or "<absent>" when no element has the id.
inline std::string text_of(const ui::Element& root, std::string_view id) {
  const auto* found = find(root, id);
  return found ? found->text : "<absent>";
}

// The ids of the element's children in order (of a menu: its entries);
// none when no element has the id.
inline std::vector<std::string> child_ids(const ui::Element& root, std::string_view id) {
  std::vector<std::string> ids;
  if (const auto* found = find(root, id)) {
    for (const auto& child : found->children) ids.push_back(child.id);
  }
  return ids;
}

inline bool disabled(const ui::Element& root, std::string_view id) {
  const auto* found = find(root, id);
  return found && found->attrs.contains("disabled");
}

// Every text of the tree, in order, one space between.
inline std::string words(const ui::Element& root) {
  std::string out = root.text;
  for (const auto& child : root.children) {
    const std::string inner = words(child);
    if (inner.empty()) continue;
    if (!out.empty()) out += ' ';
    out += inner;
  }
  return out;
}

inline std::string words_of(const ui::Element& root, std::string_view id) {
  const auto* found = find(root, id);
  return found ? words(*found) : std::string{};
}

}  // namespace tarnel::app::tree
