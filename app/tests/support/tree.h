#pragma once
// Reading a view's element tree in tests: an element by id, and the words
// a person would read in it.

#include <string>
#include <string_view>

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
