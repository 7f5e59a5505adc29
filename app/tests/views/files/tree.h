#pragma once
// Reading a view's element tree in tests: an element by id, its words and
// whether it is disabled.

#include <string>
#include <vector>

#include "app/ui/element.h"

namespace tarnel::app::views::files::testing {

inline const ui::Element* find(const ui::Element& root, const std::string& id) {
  if (root.id == id) return &root;
  for (const auto& child : root.children) {
    if (const ui::Element* found = find(child, id)) return found;
  }
  return nullptr;
}

inline bool has(const ui::Element& root, const std::string& id) { return find(root, id) != nullptr; }

inline std::string text_of(const ui::Element& root, const std::string& id) {
  const ui::Element* found = find(root, id);
  return found ? found->text : "<no " + id + ">";
}

inline bool disabled(const ui::Element& root, const std::string& id) {
  const ui::Element* found = find(root, id);
  return found && found->attrs.contains("disabled");
}

inline std::string attr_of(const ui::Element& root, const std::string& id, const std::string& name) {
  const ui::Element* found = find(root, id);
  if (!found) return "<no " + id + ">";
  auto value = found->attrs.find(name);
  return value == found->attrs.end() ? "" : value->second;
}

// The ids of the children of `id`, in order.
inline std::vector<std::string> children_of(const ui::Element& root, const std::string& id) {
  std::vector<std::string> ids;
  if (const ui::Element* found = find(root, id)) {
    for (const auto& child : found->children) ids.push_back(child.id);
  }
  return ids;
}

}  // namespace tarnel::app::views::files::testing
