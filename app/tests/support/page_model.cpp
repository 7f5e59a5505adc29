/*
 * Replays a list of patches on an in-memory element tree, so the result can be compared with the
 * tree they should produce. Each patch either creates a node or first finds the parent of an
 * existing one, then edits that parent's children. Creating and moving share one insertion
 * routine. The first patch that cannot apply stops the run with a reason, and the patches before
 * it stay applied.
 */
#include "support/page_model.h"

#include <algorithm>

namespace tarnel::app::testing {

bool PageModel::apply(const std::vector<ui::Patch>& patches) {
  for (const auto& patch : patches) {
    if (!apply_one(patch)) return false;
  }
  return true;
}

// Depth-first search that skips the mount itself, so whatever id the mount carries never matches;
// only the empty id reaches it, through `find`.
ui::Element* PageModel::find_in(ui::Element& element, const std::string& id) {
  if (&element != &mount_ && element.id == id) return &element;
  for (auto& child : element.children) {
    if (auto* found = find_in(child, id)) return found;
  }
  return nullptr;
}

ui::Element* PageModel::find(const std::string& id) {
  if (id.empty()) return &mount_;
  return find_in(mount_, id);
}

ui::Element* PageModel::parent_of(ui::Element& element, const std::string& id) {
  for (auto& child : element.children) {
    if (child.id == id) return &element;
    if (auto* found = parent_of(child, id)) return found;
  }
  return nullptr;
}

bool PageModel::insert(const std::string& parent, const std::optional<std::string>& before, ui::Element node) {
  ui::Element* holder = find(parent);
  if (!holder) {
    fault_ = "no parent " + parent;
    return false;
  }
  // Without a `before` the node goes last.
  auto at = holder->children.end();
  if (before) {
    at = std::find_if(holder->children.begin(), holder->children.end(),
                      [&](const ui::Element& child) { return child.id == *before; });
    if (at == holder->children.end()) {
      fault_ = "no sibling " + *before + " under " + parent;
      return false;
    }
  }
  holder->children.insert(at, std::move(node));
  return true;
}

bool PageModel::apply_one(const ui::Patch& patch) {
  using Op = ui::Patch::Op;
  if (patch.op == Op::Create) {
    for (const auto& id : ui::repeated_ids(*patch.node)) fault_ = "repeated " + id;
    if (!fault_.empty()) return false;
    if (find(patch.id)) {
      fault_ = "made twice: " + patch.id;
      return false;
    }
    return insert(patch.parent, patch.before, *patch.node);
  }
  ui::Element* holder = parent_of(mount_, patch.id);
  if (!holder) {
    fault_ = "unknown id " + patch.id;
    return false;
  }
  // Always finds a child, since `parent_of` returned the element that directly holds this id.
  auto it = std::find_if(holder->children.begin(), holder->children.end(),
                         [&](const ui::Element& child) { return child.id == patch.id; });
  switch (patch.op) {
    case Op::Remove: holder->children.erase(it); return true;
    case Op::Move: {
      // Taken out before the target is looked up, so positions are those without it: moving a
      // before c in a, b, c leaves b, c, then b, a, c.
      ui::Element moved = std::move(*it);
      holder->children.erase(it);
      return insert(patch.parent, patch.before, std::move(moved));
    }
    case Op::Text: it->text = patch.value; return true;
    case Op::SetAttr: it->attrs[patch.name] = patch.value; return true;
    case Op::RemoveAttr: it->attrs.erase(patch.name); return true;
    case Op::Create: break;
  }
  return false;
}

}  // namespace tarnel::app::testing
