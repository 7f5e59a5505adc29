// Taking a merged graph into a Godot document, and settling it into the
// shape its written text reads back as.
#include <algorithm>
#include <unordered_set>

#include "scene/godot/document.h"
#include "scene/godot/node_path.h"
#include "scene/godot/tag_keys.h"
#include "scene/godot/text.h"
#include "scene/godot/value_writer.h"

namespace tarnel::scene::godot {

namespace {

using graph::EntityId;
using graph::PropValue;

template <typename Map, typename Keep>
void keep_only(Map& map, Keep&& keep) {
  std::erase_if(map, [&](const auto& entry) { return !keep(entry.first); });
}

// The "Variant" with each followed node path made to lead to its node again,
// or nothing when every path still does.
std::optional<PropValue> settled_value(const PropValue& value, const std::string& holder_path,
                                       const std::unordered_map<EntityId, std::string>& paths) {
  const PropValue::Named* variant = value.if_named();
  if (!variant || variant->name != kVariant) return std::nullopt;
  std::vector<PropValue> fields = variant->values;
  bool changed = false;
  for (PropValue& field : fields) {
    const PropValue::Named* record = field.if_named();
    if (!record || record->name != kNodePathRecord || record->values.size() != 2) continue;
    const std::string* kept = record->values[0].if_text();
    const PropValue::Ref* target = record->values[1].if_ref();
    if (!kept || !target) continue;
    auto target_path = paths.find(target->id);
    if (target_path == paths.end()) continue;
    std::string fitting = fitting_node_path(holder_path, target_path->second, *kept);
    if (fitting == *kept) continue;
    field = PropValue::named(std::string(kNodePathRecord), {PropValue::text(std::move(fitting)), record->values[1]});
    changed = true;
  }
  if (!changed) return std::nullopt;
  return PropValue::named(std::string(kVariant), std::move(fields));
}

bool implied(const graph::Entity& e) { return e.props.find(kImplied) != nullptr; }

// The nodes that are written or hold a written node; every other node is
// an implied one that only [connection] and [editable] sections name.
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

// For each implied node that only sections name, its place in the order in
// which reading the written file makes them: section by section as written,
// the holder's path before the target's, each path from the top down.
std::unordered_map<EntityId, std::size_t> named_by_sections(const Document& doc,
                                                            const std::unordered_set<EntityId>& holding) {
  std::unordered_map<EntityId, std::size_t> made;
  auto make_path_to = [&](const EntityId& id) {
    std::vector<const graph::Entity*> chain;
    for (const graph::Entity* e = doc.graph.get(id); e && chain.size() <= doc.graph.entities.size();
         e = e->parent ? doc.graph.get(*e->parent) : nullptr) {
      chain.push_back(e);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (implied(**it) && !holding.contains((*it)->id)) made.try_emplace((*it)->id, made.size());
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

// Implied nodes are not written: reading the file makes them again, each
// one that holds a written node just before the first such node, which
// depth-first order already gives, and the others after all their
// siblings, in the order sections name them.
void place_implied_as_read(Document& doc) {
  const std::unordered_set<EntityId> holding = holding_written(doc.graph);
  const std::unordered_map<EntityId, std::size_t> made = named_by_sections(doc, holding);
  auto rank = [&](const EntityId& id) {
    if (holding.contains(id)) return std::size_t{0};
    auto it = made.find(id);
    return it == made.end() ? made.size() + 1 : it->second + 1;
  };
  std::vector<std::pair<EntityId, std::vector<EntityId>>> reordered;
  for (const auto& [parent, children] : doc.graph.child_lists) {
    std::vector<EntityId> order = children;
    std::stable_sort(order.begin(), order.end(), [&](const EntityId& a, const EntityId& b) { return rank(a) < rank(b); });
    if (order != children) reordered.emplace_back(parent, std::move(order));
  }
  for (const auto& [parent, order] : reordered) {
    for (std::size_t i = 0; i < order.size(); ++i) (void)doc.graph.place(order[i], i);
  }
}

}  // namespace

void Document::apply(graph::SceneGraph next, std::span<const Document* const> sources) {
  std::unordered_set<EntityId> covered;
  for (const auto& [id, e] : graph.entities) covered.insert(id);
  auto in_next = [&](const EntityId& id) { return next.contains(id); };
  keep_only(ext_ids, in_next);
  keep_only(line_orders, in_next);
  keep_only(spellings, [&](const Spot& s) { return s.kind == Spot::Kind::Head || next.contains(s.id); });
  for (const Document* source : sources) {
    auto wanted = [&](const EntityId& id) { return next.contains(id) && !covered.contains(id); };
    for (const auto& [id, text] : source->ext_ids) {
      if (wanted(id)) ext_ids.insert_or_assign(id, text);
    }
    for (const auto& [id, order] : source->line_orders) {
      if (wanted(id)) line_orders.insert_or_assign(id, order);
    }
    for (const auto& [spot, spelling] : source->spellings) {
      if (spot.kind != Spot::Kind::Head && wanted(spot.id)) spellings.insert_or_assign(spot, spelling);
    }
    for (const auto& [id, e] : source->graph.entities) covered.insert(id);
  }
  graph = std::move(next);
}

void Document::settle() {
  std::vector<EntityId> exts, subs, resources, nodes;
  for (const EntityId& id : graph.top) {
    switch (godot_spot_kind(id)) {
      case SpotKind::ExtResource: exts.push_back(id); break;
      case SpotKind::SubResource: subs.push_back(id); break;
      case SpotKind::Resource: resources.push_back(id); break;
      case SpotKind::Node: nodes.push_back(id); break;
    }
  }
  std::vector<EntityId> order = std::move(exts);
  for (auto* part : {&subs, &resources, &nodes}) {
    if (part == &subs) *part = used_first(graph, subs);
    order.insert(order.end(), part->begin(), part->end());
  }

  const std::unordered_map<EntityId, std::string> paths = scene_paths(graph);

  std::vector<std::tuple<EntityId, std::string, PropValue>> changes;
  for (const auto& [id, e] : graph.entities) {
    auto holder = paths.find(id);
    if (holder == paths.end()) continue;
    for (const auto& [name, value] : e.props) {
      if (auto settled = settled_value(value, holder->second, paths)) changes.emplace_back(id, name, std::move(*settled));
    }
  }
  for (auto& [id, name, value] : changes) (void)graph.set_prop(id, std::move(name), std::move(value));
  for (std::size_t i = 0; i < order.size(); ++i) (void)graph.place(order[i], i);
  place_implied_as_read(*this);
}

}  // namespace tarnel::scene::godot
