/*
 * Finds elements in a drawn view by a depth-first walk and builds problem values for tests. The
 * readers share that walk, so where an id repeats they all see its first match, a parent before
 * its children. The pointers lead into the tree passed in, which must outlive them.
 */
#pragma once
// Reading a view's frame as a person would see it: an element by id, its
// words, and whether it is there and enabled.

#include <optional>
#include <string>
#include <string_view>

#include "app/ui/element.h"

namespace tarnel::app::views::join {

inline const ui::Element* find(const ui::Element& root, std::string_view id) {
  if (root.id == id) return &root;
  for (const auto& child : root.children) {
    if (const ui::Element* found = find(child, id)) return found;
  }
  return nullptr;
}

inline bool has(const ui::Element& root, std::string_view id) { return find(root, id) != nullptr; }

inline bool enabled(const ui::Element& root, std::string_view id) {
  const ui::Element* found = find(root, id);
  // A missing element counts as not enabled, and the attribute counts by its presence, whatever
  // its value.
  return found && !found->attrs.contains("disabled");
}

inline std::string text_of(const ui::Element& root, std::string_view id) {
  const ui::Element* found = find(root, id);
  // The marker names the id, so a missing element is told apart from one with empty text.
  return found ? found->text : "<none: " + std::string(id) + ">";
}

inline std::optional<double> bar_of(const ui::Element& root, std::string_view id) {
  const ui::Element* found = find(root, id);
  if (!found || !found->attrs.contains("value")) return std::nullopt;
  // Throws if the value does not start with a number.
  return std::stod(found->attrs.at("value"));
}

}  // namespace tarnel::app::views::join

#include <vector>

#include "app/work/work.h"

namespace tarnel::app::views::join {

inline work::Problem problem(std::string message, std::vector<std::string> hints = {}) {
  work::Problem problem;
  problem.message = std::move(message);
  problem.hints = std::move(hints);
  return problem;
}

}  // namespace tarnel::app::views::join
