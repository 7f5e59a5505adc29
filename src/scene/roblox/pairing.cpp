#include "scene/roblox/pairing.h"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "scene/graph/part_path.h"
#include "scene/roblox/knit.h"

namespace tarnel::scene::roblox {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;
using graph::SceneGraph;

// Only content-made ids move when content does; a UniqueId stays put.
bool made_from_content(const EntityId& id) { return id.text().starts_with("a:"); }

// What equal content means for pairing: the properties, leaving references
// aside, since their targets may be renamed themselves.
std::string content_key(const Entity& e) {
  Bytes bytes;
  for (const auto& [name, value] : e.props) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    if (holds_ref(value)) {
      bytes.push_back(0xFF);
    } else {
      value.encode(bytes);
    }
  }
  return std::string(bytes.begin(), bytes.end());
}

using GroupKey = std::pair<std::string_view, std::string_view>;  // class, name
using Groups = std::map<GroupKey, std::vector<const Entity*>>;
using ByClass = std::map<std::string_view, std::vector<const Entity*>>;

void append(std::vector<const Entity*>& to, const std::vector<const Entity*>& list) {
  to.insert(to.end(), list.begin(), list.end());
}

// The ids of one child list, to ask whether an id stands in it: sorted
// pointers order by the head each id holds in itself, where a hash set
// would copy every id and hash its text.
class SortedIds {
 public:
  explicit SortedIds(const std::vector<EntityId>& list) {
    ids_.reserve(list.size());
    for (const EntityId& id : list) ids_.push_back(&id);
    std::sort(ids_.begin(), ids_.end(), [](const EntityId* a, const EntityId* b) { return *a < *b; });
  }
  bool contains(const EntityId& id) const {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id, [](const EntityId* a, const EntityId& b) { return *a < b; });
    return it != ids_.end() && **it == id;
  }

 private:
  std::vector<const EntityId*> ids_;
};

class Pairer {
 public:
  Pairer(const SceneGraph& base, const SceneGraph& side) : base_(base), side_(side) {}

  Pairing run() {
    // Only parents whose children differ from the base's can hold added
    // things. A parent the base holds is paired at once; one the side added
    // only once it was itself paired with a base thing, whose id it takes.
    std::unordered_set<EntityId> differing;
    for (const auto& [parent, list] : side_.child_lists) {
      if (list != base_.children(parent)) differing.insert(parent);
    }
    std::deque<std::pair<std::optional<EntityId>, std::optional<EntityId>>> ready;
    if (side_.top != base_.top) ready.emplace_back(std::nullopt, std::nullopt);
    std::vector<EntityId> held(differing.begin(), differing.end());
    std::sort(held.begin(), held.end());  // the order of the unpaired groups reported
    for (const EntityId& parent : held) {
      if (base_.contains(parent)) ready.emplace_back(parent, parent);
    }
    while (!ready.empty()) {
      auto [side_parent, final_parent] = std::move(ready.front());
      ready.pop_front();
      for (const auto& [from, to] : pair_children(side_parent, final_parent)) {
        if (differing.contains(from)) ready.emplace_back(from, to);
      }
    }
    return std::move(out_);
  }

 private:
  // The renames made among the children of one parent.
  std::vector<std::pair<EntityId, EntityId>> pair_children(const std::optional<EntityId>& side_parent,
                                                           const std::optional<EntityId>& final_parent) {
    made_.clear();
    const std::vector<EntityId>& side_list = side_.siblings(side_parent);
    const std::vector<EntityId>& base_list = base_.siblings(final_parent);
    // Most children stand in both lists; only the others are looked up.
    const SortedIds in_base(base_list);
    const SortedIds in_side(side_list);
    Groups added;
    // The cheap tests first: looking an id up in a whole graph costs most.
    for (const EntityId& id : side_list) {
      if (!made_from_content(id) || in_base.contains(id)) continue;
      const Entity* e = side_.get(id);
      if (e && !base_.contains(id)) added[{e->class_name, e->name}].push_back(e);
    }
    if (added.empty()) return {};
    Groups vanished;
    for (const EntityId& id : base_list) {
      if (!made_from_content(id) || in_side.contains(id)) continue;
      const Entity* e = base_.get(id);
      if (e && !side_.contains(id)) vanished[{e->class_name, e->name}].push_back(e);
    }
    // What no name pairs, by class: candidates for a rename.
    ByClass gone, fresh;
    for (auto& [key, list] : vanished) {
      auto same_name = added.find(key);
      if (same_name == added.end()) {
        append(gone[key.first], list);
      } else {
        pair_group(final_parent, key, list, same_name->second, gone[key.first], fresh[key.first]);
      }
    }
    for (const auto& [key, list] : added) {
      if (!vanished.contains(key)) append(fresh[key.first], list);
    }
    // A renamed thing takes an id made from its new name, and its children
    // ids made from that: of one class, a thing no name paired is paired
    // with a thing of another name, where their contents are equal.
    for (const auto& [class_name, list] : gone) {
      if (auto renamed = fresh.find(class_name); renamed != fresh.end())
        pair_equal_content(list, renamed->second);
    }
    return std::move(made_);
  }

  void rename(const EntityId& from, const EntityId& to) {
    out_.renames.emplace(from, to);
    made_.emplace_back(from, to);
  }

  // Each vanished thing with the first added one of equal content; gives
  // back what is left of each side, in order.
  std::pair<std::vector<const Entity*>, std::vector<const Entity*>> pair_equal_content(
      const std::vector<const Entity*>& gone, const std::vector<const Entity*>& fresh) {
    std::unordered_map<std::string, std::deque<std::size_t>> by_content;
    for (std::size_t i = 0; i < fresh.size(); ++i) by_content[content_key(*fresh[i])].push_back(i);
    std::vector<bool> taken(fresh.size(), false);
    std::vector<const Entity*> left;
    for (const Entity* v : gone) {
      auto same = by_content.find(content_key(*v));
      if (same == by_content.end() || same->second.empty()) {
        left.push_back(v);
        continue;
      }
      const std::size_t i = same->second.front();
      same->second.pop_front();
      taken[i] = true;
      rename(fresh[i]->id, v->id);
    }
    std::vector<const Entity*> rest;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (!taken[i]) rest.push_back(fresh[i]);
    }
    return {std::move(left), std::move(rest)};
  }

  // Equal content first, then the rest in order when as many vanished as
  // were added. What one side alone has left over goes to `left_gone` or
  // `left_fresh`.
  void pair_group(const std::optional<EntityId>& parent, const GroupKey& key,
                  const std::vector<const Entity*>& gone, const std::vector<const Entity*>& fresh,
                  std::vector<const Entity*>& left_gone, std::vector<const Entity*>& left_fresh) {
    const auto [left, rest] = pair_equal_content(gone, fresh);
    if (left.empty() || rest.empty()) {
      append(left_gone, left);
      append(left_fresh, rest);
      return;
    }
    if (left.size() == rest.size()) {
      for (std::size_t i = 0; i < left.size(); ++i) rename(rest[i]->id, left[i]->id);
      return;
    }
    UnpairedGroup group{parent, std::string(key.first), std::string(key.second), {}};
    for (const Entity* v : left) group.vanished.push_back(v->id);
    out_.unpaired.push_back(std::move(group));
  }

  const SceneGraph& base_;
  const SceneGraph& side_;
  Pairing out_;
  std::vector<std::pair<EntityId, EntityId>> made_;
};

graph::Entity* entity_in(SceneGraph& g, const EntityId& id) {
  auto it = g.entities.find(id);
  return it == g.entities.end() ? nullptr : &it->second;
}

EntityId renamed(const EntityId& id, const std::map<EntityId, EntityId>& renames) {
  auto it = renames.find(id);
  return it == renames.end() ? id : it->second;
}

}  // namespace

Pairing pair_with_base(const SceneGraph& base, const SceneGraph& side) { return Pairer(base, side).run(); }

SceneResult<void> rename_things(Document& doc, const std::map<EntityId, EntityId>& renames) {
  if (renames.empty()) return {};
  SceneGraph& g = doc.graph;
  std::unordered_set<EntityId> targets;
  for (const auto& [from, to] : renames) {
    if (!g.contains(from))
      return std::unexpected(SceneError::graph(graph::GraphError::unknown_id(from)));
    if (g.contains(to) || !targets.insert(to).second) {
      return std::unexpected(SceneError::graph(graph::GraphError::duplicate_id(to)));
    }
  }
  // In place, touching only what names a renamed thing: a merge renames a
  // few things of a large scene. A renamed thing may sit inside another, so
  // every key moves first, then every list, and only then are the things
  // that lists name looked up. The graph's stores move every renamed entry
  // in one pass over each.
  g.entities.rename_keys(renames);
  g.child_lists.rename_keys(renames);
  doc.notes.rename_keys(renames);
  for (const auto& [from, to] : renames) {
    graph::Entity* e = entity_in(g, to);
    if (!e) return std::unexpected(SceneError::graph(graph::GraphError::unknown_id(to)));
    e->id = to;
    if (e->parent) e->parent = renamed(*e->parent, renames);
  }
  for (const auto& [from, to] : renames) {
    const std::optional<EntityId>& parent = g.get(to)->parent;
    auto kids = parent ? g.child_lists.find(*parent) : g.child_lists.end();
    if (parent && kids == g.child_lists.end()) {
      return std::unexpected(SceneError::graph(graph::GraphError::missing_parent(to, *parent)));
    }
    auto& siblings = parent ? kids->second : g.top;
    std::replace(siblings.begin(), siblings.end(), from, to);
  }
  for (const auto& [from, to] : renames) {
    auto kids = g.child_lists.find(to);
    if (kids == g.child_lists.end()) continue;
    for (const EntityId& kid : kids->second) {
      graph::Entity* k = entity_in(g, kid);
      if (!k) return std::unexpected(SceneError::graph(graph::GraphError::unknown_id(kid)));
      k->parent = to;
    }
  }
  // Asking for a thing's pairs to change makes them its own, so only things
  // holding a reference are asked.
  for (auto& [id, e] : g.entities) {
    if (std::none_of(e.props.begin(), e.props.end(), [](const auto& pair) { return holds_ref(pair.second); })) continue;
    for (auto& [name, value] : e.props.pairs()) {
      if (holds_ref(value)) value.each_ref_mut([&](EntityId& ref) { ref = renamed(ref, renames); });
    }
  }
  for (Opaque& o : doc.file.opaque) {
    for (EntityId& id : o.ids) id = renamed(id, renames);
  }
  return {};
}

std::vector<graph::SceneConflict> unpaired_clashes(const std::vector<UnpairedGroup>& ours,
                                                   const std::vector<UnpairedGroup>& theirs,
                                                   const SceneGraph& merged) {
  std::vector<graph::SceneConflict> out;
  for (const UnpairedGroup& o : ours) {
    for (const UnpairedGroup& t : theirs) {
      if (o.parent != t.parent || o.class_name != t.class_name || o.name != t.name) continue;
      const bool shared_loss = std::any_of(o.vanished.begin(), o.vanished.end(), [&](const EntityId& id) {
        return std::find(t.vanished.begin(), t.vanished.end(), id) != t.vanished.end();
      });
      if (!shared_loss) continue;
      graph::conflict::SameNames clash;
      clash.parent = o.parent;
      clash.parent_path = o.parent ? graph::path_of(merged, *o.parent) : std::string();
      clash.name = o.name;
      for (const EntityId& id : merged.siblings(o.parent)) {
        const Entity* e = merged.get(id);
        if (e && e->class_name == o.class_name && e->name == o.name) clash.ids.push_back(id);
      }
      out.push_back(std::move(clash));
    }
  }
  return out;
}

}  // namespace tarnel::scene::roblox
