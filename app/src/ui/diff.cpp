/*
 * Compares two element trees and lists the patches that turn the old one into the new one; it also
 * writes trees and patches as JSON. Differ walks both trees together, pairing children by id and
 * kind, and recurses into each pair. Removals are gathered apart from the other changes and diff()
 * puts them first. The list is meant to be applied in order, because a `before` names a sibling
 * that the earlier patches have already put in place. On request the walk also notes which ids
 * went, which came, and whether siblings share one.
 */
#include "app/ui/diff.h"

#include <algorithm>
#include <unordered_map>

namespace tarnel::app::ui {

namespace {

Patch patch(Patch::Op op, std::string id) {
  Patch p;
  p.op = op;
  p.id = std::move(id);
  return p;
}

Patch placed(Patch::Op op, std::string id, std::string parent, std::optional<std::string> before) {
  Patch p = patch(op, std::move(id));
  p.parent = std::move(parent);
  p.before = std::move(before);
  return p;
}

Patch valued(Patch::Op op, std::string id, std::string name, std::string value) {
  Patch p = patch(op, std::move(id));
  p.name = std::move(name);
  p.value = std::move(value);
  return p;
}

// The views point into the nodes' own ids, so the trees must outlive the lists.
void ids_of(const Element& node, std::vector<std::string_view>& ids) {
  ids.push_back(node.id);
  for (const auto& child : node.children) ids_of(child, ids);
}

struct Differ {
  std::vector<Patch> removals;
  std::vector<Patch> changes;
  IdChanges* ids = nullptr;

  void remove(const Element& node) {
    removals.push_back(patch(Patch::Op::Remove, node.id));
    if (ids) ids_of(node, ids->removed);
  }

  void create(const std::string& parent, const std::optional<std::string>& before, const Element& node) {
    // The patch carries the whole subtree, so the nodes below get no patches of their own; their
    // ids are still all noted.
    Patch made = placed(Patch::Op::Create, node.id, parent, before);
    made.node = node;
    changes.push_back(std::move(made));
    if (ids) ids_of(node, ids->made);
  }

  // Both nodes must have the same id and kind. diff() and children() check that before they call,
  // as no patch here could change either.
  void element(const Element& old_node, const Element& new_node) {
    if (old_node.text != new_node.text) {
      changes.push_back(valued(Patch::Op::Text, new_node.id, "", new_node.text));
    }
    attributes(old_node, new_node);
    // A list both frames share is the same subtree: nothing under it changed.
    if (!old_node.children.shares(new_node.children)) children(old_node, new_node);
  }

  void attributes(const Element& old_node, const Element& new_node) {
    for (const auto& [name, value] : new_node.attrs) {
      auto found = old_node.attrs.find(name);
      if (found == old_node.attrs.end() || found->second != value) {
        changes.push_back(valued(Patch::Op::SetAttr, new_node.id, name, value));
      }
    }
    for (const auto& [name, value] : old_node.attrs) {
      if (!new_node.attrs.contains(name)) {
        changes.push_back(valued(Patch::Op::RemoveAttr, new_node.id, name, ""));
      }
    }
  }

  // The new children are placed from the last to the first, each before
  // the one placed just now, so everything after the current child is
  // already in its final order. The longest run of kept children that are
  // already in order stays where it is; every other kept child moves.
  void children(const Element& old_node, const Element& new_node) {
    if (same_places(old_node.children, new_node.children)) {
      // Nothing to remove, make or move: the walk below would only compare
      // each child with its old self, last first.
      for (std::size_t i = new_node.children.size(); i-- > 0;) element(old_node.children[i], new_node.children[i]);
      return;
    }
    std::unordered_map<std::string_view, std::size_t> old_index;
    for (std::size_t i = 0; i < old_node.children.size(); ++i) old_index.emplace(old_node.children[i].id, i);
    std::unordered_map<std::string_view, Kind> new_kind;
    for (const auto& child : new_node.children) {
      // emplace refuses a second child with the same id: the first one's kind stays in the map and
      // the repeat is reported to the caller.
      if (!new_kind.emplace(child.id, child.kind).second && ids) ids->repeated = true;
    }

    for (const auto& child : old_node.children) {
      auto kept = new_kind.find(child.id);
      // A child whose kind changed counts as removed here and is created afresh in the walk below,
      // under the same id.
      if (kept == new_kind.end() || kept->second != child.kind) remove(child);
    }

    std::vector<std::size_t> kept_old;  // old indices of the kept children, in new order
    for (const auto& child : new_node.children) {
      auto old = old_index.find(child.id);
      if (old != old_index.end() && old_node.children[old->second].kind == child.kind) kept_old.push_back(old->second);
    }
    // With old children a b c d and new ones d a b c, kept_old is 3, 0, 1, 2. The longest rising
    // run is 0, 1, 2, so a, b and c stay and a single Move puts d before a.
    const std::vector<bool> stays = in_longest_run(kept_old);

    std::optional<std::string> before;
    std::size_t kept_at = kept_old.size();
    for (auto it = new_node.children.rbegin(); it != new_node.children.rend(); ++it) {
      const Element& child = *it;
      auto old = old_index.find(child.id);
      // This must be the same test as in the loop that filled kept_old; otherwise kept_at would
      // slip and read the answer for another child.
      if (old != old_index.end() && old_node.children[old->second].kind == child.kind) {
        --kept_at;
        if (!stays[kept_at]) changes.push_back(placed(Patch::Op::Move, child.id, new_node.id, before));
        element(old_node.children[old->second], child);
      } else {
        create(new_node.id, before, child);
      }
      before = child.id;
    }
  }

  static bool same_places(const Children& old_children, const Children& new_children) {
    return std::ranges::equal(old_children.list(), new_children.list(), [](const Element& a, const Element& b) {
      return a.kind == b.kind && a.id == b.id;
    });
  }

  // Which items belong to one longest strictly increasing subsequence.
  static std::vector<bool> in_longest_run(const std::vector<std::size_t>& values) {
    std::vector<std::size_t> tails;         // index into values of the smallest tail of each length
    std::vector<std::ptrdiff_t> previous(values.size(), -1);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Finds the shortest run whose last value is not below this one and takes over its end, or
      // starts a longer run. For 3, 0, 1, 2 the 0 replaces the 3, then 1 and 2 extend it, leaving
      // tails at 1, 2, 3. An equal value replaces and does not extend, which keeps the run strict.
      auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                 [&](std::size_t index, std::size_t value) { return values[index] < value; });
      if (at != tails.begin()) previous[i] = static_cast<std::ptrdiff_t>(*(at - 1));
      if (at == tails.end()) {
        tails.push_back(i);
      } else {
        *at = i;
      }
    }
    std::vector<bool> stays(values.size(), false);
    // Follows the links back from the end of the longest run, marking its items. With no values it
    // starts at -1 and marks nothing.
    for (std::ptrdiff_t i = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); i >= 0; i = previous[static_cast<std::size_t>(i)]) {
      stays[static_cast<std::size_t>(i)] = true;
    }
    return stays;
  }
};

std::string_view op_name(Patch::Op op) {
  switch (op) {
    case Patch::Op::Create: return "create";
    case Patch::Op::Remove: return "remove";
    case Patch::Op::Move: return "move";
    case Patch::Op::Text: return "text";
    case Patch::Op::SetAttr: return "attr";
    case Patch::Op::RemoveAttr: return "unattr";
  }
  return "create";
}

}  // namespace

std::vector<Patch> diff(const Element* old_root, const Element& new_root) { return diff(old_root, new_root, nullptr); }

std::vector<Patch> diff(const Element* old_root, const Element& new_root, IdChanges* ids) {
  Differ differ;
  differ.ids = ids;
  // A root of another id or kind is replaced whole: a Remove for the old one, then a Create with
  // an empty parent and no `before`.
  if (!old_root || old_root->id != new_root.id || old_root->kind != new_root.kind) {
    if (old_root) differ.remove(*old_root);
    differ.create("", std::nullopt, new_root);
  } else {
    differ.element(*old_root, new_root);
  }
  // Removals must come first: a child whose kind changed has a Remove and a Create with the same
  // id, and in the other order the Remove would name the new node.
  auto patches = std::move(differ.removals);
  patches.insert(patches.end(), std::make_move_iterator(differ.changes.begin()),
                 std::make_move_iterator(differ.changes.end()));
  return patches;
}

Json to_json(const Element& element) {
  Json node = Json::obj({{"kind", Json::str(kind_name(element.kind))}, {"id", Json::str(element.id)}});
  // Empty text, attributes and children are left out, so a reader must take a missing field as
  // empty.
  if (!element.text.empty()) node.set("text", Json::str(element.text));
  if (!element.attrs.empty()) {
    Json attrs = Json::object();
    for (const auto& [name, value] : element.attrs) attrs.set(name, Json::str(value));
    node.set("attrs", std::move(attrs));
  }
  if (!element.children.empty()) {
    Json::Array children;
    children.reserve(element.children.size());
    for (const auto& child : element.children) children.push_back(to_json(child));
    node.set("children", Json::array(std::move(children)));
  }
  return node;
}

Json to_json(const std::vector<Patch>& patches) {
  Json::Array out;
  out.reserve(patches.size());
  for (const auto& patch : patches) {
    Json item = Json::obj({{"op", Json::str(op_name(patch.op))}, {"id", Json::str(patch.id)}});
    switch (patch.op) {
      case Patch::Op::Create:
        // Needs the node that Differ::create() stores in each Create patch. The fall through then
        // adds the place, which Create and Move write alike.
        item.set("node", to_json(*patch.node));
        [[fallthrough]];
      case Patch::Op::Move:
        item.set("parent", Json::str(patch.parent));
        // Null means there is no sibling to go before, so the node comes last under its parent.
        item.set("before", patch.before ? Json::str(*patch.before) : Json::null());
        break;
      case Patch::Op::Text: item.set("text", Json::str(patch.value)); break;
      case Patch::Op::SetAttr:
        item.set("name", Json::str(patch.name));
        item.set("value", Json::str(patch.value));
        break;
      case Patch::Op::RemoveAttr: item.set("name", Json::str(patch.name)); break;
      case Patch::Op::Remove: break;
    }
    out.push_back(std::move(item));
  }
  return Json::array(std::move(out));
}

}  // namespace tarnel::app::ui
