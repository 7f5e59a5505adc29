#include "scene/roblox/pairing.h"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "scene/graph/part_path.h"

namespace tarnel::scene::roblox {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;
using graph::SceneGraph;

// Only content-made ids move when content does; a UniqueId stays put.
bool made_from_content(const EntityId& id) { return id.text().starts_with("a:"); }

// Without the heap walk for the common values that cannot hold one.
bool holds_ref(const PropValue& v) {
  switch (v.tag()) {
    case PropValue::Tag::Ref:
      return true;
    case PropValue::Tag::Named:
      return std::any_of(v.if_named()->values.begin(), v.if_named()->values.end(), holds_ref);
    case PropValue::Tag::List:
      return std::any_of(v.if_list()->begin(), v.if_list()->end(), holds_ref);
    case PropValue::Tag::Map:
      return std::any_of(v.if_map()->begin(), v.if_map()->end(), [](const auto& p) { return holds_ref(p.second); });
    default:
      return false;
  }
}

// Equal properties, leaving references aside: their targets may be
// renamed themselves.
bool same_content(const Entity& a, const Entity& b) {
  if (a.props.size() != b.props.size()) return false;
  for (auto x = a.props.begin(), y = b.props.begin(); x != a.props.end(); ++x, ++y) {
    if (x->first != y->first) return false;
    if (holds_ref(x->second) && holds_ref(y->second)) continue;
    if (!(x->second == y->second)) return false;
  }
  return true;
}

using GroupKey = std::pair<std::string, std::string>;

std::map<GroupKey, std::vector<const Entity*>> group_by_name(const SceneGraph& g, const std::vector<EntityId>& ids,
                                                             auto keep) {
  std::map<GroupKey, std::vector<const Entity*>> groups;
  for (const EntityId& id : ids) {
    const Entity* e = g.get(id);
    if (e && keep(*e)) groups[{e->class_name, e->name}].push_back(e);
  }
  return groups;
}

class Pairer {
 public:
  Pairer(const SceneGraph& base, const SceneGraph& side) : base_(base), side_(side) {}

  Pairing run() {
    // Each parent's children are paired once the parent's own id is final.
    std::deque<std::pair<std::optional<EntityId>, std::optional<EntityId>>> queue{{std::nullopt, std::nullopt}};
    while (!queue.empty()) {
      auto [side_parent, final_parent] = std::move(queue.front());
      queue.pop_front();
      pair_children(side_parent, final_parent);
      for (const EntityId& child : side_.siblings(side_parent)) {
        auto renamed = out_.renames.find(child);
        queue.emplace_back(child, renamed == out_.renames.end() ? child : renamed->second);
      }
    }
    return std::move(out_);
  }

 private:
  void pair_children(const std::optional<EntityId>& side_parent, const std::optional<EntityId>& final_parent) {
    if (final_parent && !base_.contains(*final_parent)) return;
    auto added = group_by_name(side_, side_.siblings(side_parent), [&](const Entity& e) {
      return made_from_content(e.id) && !base_.contains(e.id);
    });
    if (added.empty()) return;
    auto vanished = group_by_name(base_, base_.siblings(final_parent), [&](const Entity& e) {
      return made_from_content(e.id) && !side_.contains(e.id);
    });
    for (auto& [key, gone] : vanished) {
      auto fresh = added.find(key);
      if (fresh != added.end()) pair_group(final_parent, key, gone, fresh->second);
    }
  }

  void pair_group(const std::optional<EntityId>& parent, const GroupKey& key, std::vector<const Entity*>& gone,
                  std::vector<const Entity*>& fresh) {
    std::vector<bool> taken(fresh.size(), false);
    std::vector<const Entity*> left;
    for (const Entity* v : gone) {
      std::size_t i = 0;
      while (i < fresh.size() && (taken[i] || !same_content(*v, *fresh[i]))) ++i;
      if (i < fresh.size()) {
        taken[i] = true;
        out_.renames.emplace(fresh[i]->id, v->id);
      } else {
        left.push_back(v);
      }
    }
    std::vector<const Entity*> rest;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (!taken[i]) rest.push_back(fresh[i]);
    }
    if (left.empty() || rest.empty()) return;
    if (left.size() == rest.size()) {
      for (std::size_t i = 0; i < left.size(); ++i) out_.renames.emplace(rest[i]->id, left[i]->id);
      return;
    }
    UnpairedGroup group{parent, key.first, key.second, {}};
    for (const Entity* v : left) group.vanished.push_back(v->id);
    out_.unpaired.push_back(std::move(group));
  }

  const SceneGraph& base_;
  const SceneGraph& side_;
  Pairing out_;
};

EntityId renamed(const EntityId& id, const std::map<EntityId, EntityId>& renames) {
  auto it = renames.find(id);
  return it == renames.end() ? id : it->second;
}

}  // namespace

Pairing pair_with_base(const SceneGraph& base, const SceneGraph& side) { return Pairer(base, side).run(); }

SceneResult<void> rename_things(Document& doc, const std::map<EntityId, EntityId>& renames) {
  if (renames.empty()) return {};
  SceneGraph& g = doc.graph;
  for (const auto& [from, to] : renames) {
    if (g.contains(to)) return std::unexpected(SceneError::graph(graph::GraphError::duplicate_id(to)));
  }
  // In place: a merge renames a few things of a large scene.
  auto rekey = [&](auto& map, const EntityId& from, const EntityId& to) {
    auto node = map.extract(from);
    if (!node) return false;
    node.key() = to;
    map.insert(std::move(node));
    return true;
  };
  for (const auto& [from, to] : renames) {
    if (rekey(g.entities, from, to)) g.entities.at(to).id = to;
    rekey(g.child_lists, from, to);
    rekey(doc.notes, from, to);
  }
  auto rename_in = [&](std::vector<EntityId>& list) {
    for (EntityId& id : list) id = renamed(id, renames);
  };
  rename_in(g.top);
  for (auto& [parent, list] : g.child_lists) rename_in(list);
  for (auto& [id, e] : g.entities) {
    if (e.parent) e.parent = renamed(*e.parent, renames);
    for (auto& [name, value] : e.props.pairs()) {
      if (holds_ref(value)) value.each_ref_mut([&](EntityId& ref) { ref = renamed(ref, renames); });
    }
  }
  for (Opaque& o : doc.file.opaque) rename_in(o.ids);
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
