// Taking a merged graph into a Godot document, and settling it into the
// shape its written text reads back as.
#include <algorithm>
#include <unordered_set>

#include "scene/godot/document.h"
#include "scene/godot/implied_nodes.h"
#include "scene/godot/node_path.h"
#include "scene/godot/text.h"
#include "scene/godot/value_writer.h"

namespace tarnel::scene::godot {

namespace {

using graph::EntityId;
using graph::PropValue;

// Erases the entries whose key `keep` turns down; the mapped values are not consulted.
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
  // Only the variant's direct values are looked at. A path record nested deeper inside one of them
  // is left as it is.
  for (PropValue& field : fields) {
    const PropValue::Named* record = field.if_named();
    if (!record || record->name != kNodePathRecord || record->values.size() != 2) continue;
    const std::string* kept = record->values[0].if_text();
    const PropValue::Ref* target = record->values[1].if_ref();
    if (!kept || !target) continue;
    auto target_path = paths.find(target->id);
    // A target without a scene path gives nothing to aim at, so the kept text stands.
    if (target_path == paths.end()) continue;
    std::string fitting = fitting_node_path(holder_path, target_path->second, *kept);
    if (fitting == *kept) continue;
    // Only the text changes; the reference to the target is carried over, so the path can be
    // settled again after a later move.
    field = PropValue::named(std::string(kNodePathRecord), {PropValue::text(std::move(fitting)), record->values[1]});
    changed = true;
  }
  if (!changed) return std::nullopt;
  return PropValue::named(std::string(kVariant), std::move(fields));
}

}  // namespace

// Brings the side tables in line with the new graph: entries of entities that are gone are
// dropped, and those of entities new to this document are taken from the sources. The order of
// `sources` matters, because the first one whose graph has the entity supplies its entries.
void Document::apply(graph::SceneGraph next, std::span<const Document* const> sources) {
  std::unordered_set<EntityId> covered;
  // Reads the old graph, which is why `next` is moved in only at the very end.
  for (const auto& [id, e] : graph.entities) covered.insert(id);
  auto in_next = [&](const EntityId& id) { return next.contains(id); };
  keep_only(ext_ids, in_next);
  keep_only(line_orders, in_next);
  // Head spellings are not tied to the entities of `next`, so they are kept here, and they are
  // never taken from a source.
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
    // Comes after the three loops, since `wanted` would otherwise refuse this source's own
    // entries. Having the entity is enough to cover it, even if the source has no entry for it, so
    // later sources cannot fill the gap.
    for (const auto& [id, e] : source->graph.entities) covered.insert(id);
  }
  graph = std::move(next);
}

// Regroups the top level as external resources, subresources, resources and nodes, and refits the
// node paths. Apart from the subresources, which used_first arranges, each group keeps its order.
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

  // Changes are collected first and applied afterwards, so that the entities and properties are
  // not altered while being walked.
  std::vector<std::tuple<EntityId, std::string, PropValue>> changes;
  for (const auto& [id, e] : graph.entities) {
    auto holder = paths.find(id);
    if (holder == paths.end()) continue;
    for (const auto& [name, value] : e.props) {
      if (auto settled = settled_value(value, holder->second, paths)) changes.emplace_back(id, name, std::move(*settled));
    }
  }
  for (auto& [id, name, value] : changes) (void)graph.set_prop(id, std::move(name), std::move(value));
  // Placing in rising order means that positions 0 to i-1 are already final when entity i is put
  // in its place.
  for (std::size_t i = 0; i < order.size(); ++i) (void)graph.place(order[i], i);
  settle_implied_nodes(*this);
}

}  // namespace tarnel::scene::godot
