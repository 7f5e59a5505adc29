#include "scene/godot/implied_nodes.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "scene/godot/tag_keys.h"

namespace tarnel::scene::godot {

namespace {

using graph::EntityId;
using graph::PropValue;

bool implied(const graph::Entity& e) { return e.props.find(kImplied) != nullptr; }

// The nodes that are written or hold a written node.
std::unordered_set<EntityId> holding_written(const graph::SceneGraph& g) {
  std::unordered_set<EntityId> out;
  const std::vector<const graph::Entity*> order = g.in_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {  // each node after all inside it
    const graph::Entity& e = **it;
    if (godot_spot_kind(e.id) != SpotKind::Node || (implied(e) && !out.contains(e.id))) continue;
    out.insert(e.id);
    if (e.parent) out.insert(*e.parent);
  }
  return out;
}

// The node and the nodes it is inside, the topmost first.
std::vector<const graph::Entity*> path_to(const graph::SceneGraph& g, const EntityId& id) {
  std::vector<const graph::Entity*> chain;
  for (const graph::Entity* e = g.get(id); e && chain.size() <= g.entities.size();
       e = e->parent ? g.get(*e->parent) : nullptr) {
    chain.push_back(e);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Every implied node that holds no written node, numbered in the order
// reading the written file makes it: section by section as written, the
// holder's path before the target's, each path from the top down.
std::unordered_map<EntityId, std::size_t> made_by_sections(const Document& doc,
                                                           const std::unordered_set<EntityId>& holding) {
  std::unordered_map<EntityId, std::size_t> made;
  auto make_path_to = [&](const EntityId& id) {
    for (const graph::Entity* e : path_to(doc.graph, id)) {
      if (implied(*e) && !holding.contains(e->id)) made.try_emplace(e->id, made.size());
    }
  };
  for (const Entry& entry : entries_in_writing_order(doc)) {
    make_path_to(entry.holder);
    const PropValue::Named* connection = entry.property->second.if_named();
    if (connection && connection->values.size() == 4) {
      if (const PropValue::Ref* target = connection->values[1].if_ref()) make_path_to(target->id);
    }
  }
  return made;
}

// The implied nodes that hold no written node, no section names and nothing
// points at: the file has no place that would make them.
std::vector<EntityId> unmade(const graph::SceneGraph& g, const std::unordered_set<EntityId>& holding,
                             const std::unordered_map<EntityId, std::size_t>& made) {
  std::unordered_set<EntityId> pointed_at;
  for (const auto& [id, e] : g.entities) {
    for (const auto& [name, value] : e.props) {
      value.each_ref([&](const EntityId& target) {
        for (const graph::Entity* on_path : path_to(g, target)) pointed_at.insert(on_path->id);
      });
    }
  }
  std::vector<EntityId> out;  // the topmost of each unmade branch
  std::unordered_set<EntityId> inside;
  for (const graph::Entity* e : g.in_order()) {
    if (e->parent && inside.contains(*e->parent)) {
      inside.insert(e->id);
    } else if (godot_spot_kind(e->id) == SpotKind::Node && implied(*e) && !holding.contains(e->id) &&
               !made.contains(e->id) && !pointed_at.contains(e->id)) {
      inside.insert(e->id);
      out.push_back(e->id);
    }
  }
  return out;
}

}  // namespace

void settle_implied_nodes(Document& doc) {
  graph::SceneGraph& g = doc.graph;
  const std::unordered_set<EntityId> holding = holding_written(g);
  const std::unordered_map<EntityId, std::size_t> made = made_by_sections(doc, holding);
  for (const EntityId& id : unmade(g, holding, made)) (void)g.remove_subtree(id);
  auto rank = [&](const EntityId& id) {
    if (holding.contains(id)) return std::size_t{0};
    auto it = made.find(id);
    return it == made.end() ? made.size() + 1 : it->second + 1;
  };
  std::vector<std::vector<EntityId>> reordered;
  for (const auto& [parent, children] : g.child_lists) {
    std::vector<EntityId> order = children;
    std::stable_sort(order.begin(), order.end(), [&](const EntityId& a, const EntityId& b) { return rank(a) < rank(b); });
    if (order != children) reordered.push_back(std::move(order));
  }
  for (const std::vector<EntityId>& order : reordered) {
    for (std::size_t i = 0; i < order.size(); ++i) (void)g.place(order[i], i);
  }
}

}  // namespace tarnel::scene::godot
