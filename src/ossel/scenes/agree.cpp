// Making the other side's graph agree with the chosen side's on one clash.
// Every change is made on the other graph only; a change the graph refuses
// gives up.

#include <optional>
#include <vector>

#include "ossel/scenes/apply.h"

namespace tarnel::ossel::scenes {
namespace {

namespace graph = scene::graph;
namespace conflict = scene::graph::conflict;
using graph::EntityId;
using graph::SceneGraph;

// The id must be in the graph, as the result of get is not tested; both callers check contains
// first. None means that the entity has no parent.
std::optional<EntityId> parent_in(const SceneGraph& g, const EntityId& id) {
  return g.get(id)->parent;
}

bool same_property(const conflict::BothChanged& c, const SceneGraph& chosen, SceneGraph& other) {
  const graph::Entity* entity = chosen.get(c.id);
  if (!entity) return false;
  // A property that the chosen entity lacks counts as the chosen state too, so it is removed from
  // the other graph instead of being left as it was.
  if (const graph::PropValue* value = entity->props.find(c.property)) {
    return other.set_prop(c.id, c.property, *value).has_value();
  }
  return other.remove_prop(c.id, c.property).has_value();
}

bool same_parent(const EntityId& id, const SceneGraph& chosen, SceneGraph& other) {
  if (!chosen.contains(id)) return false;
  return other.reparent(id, parent_in(chosen, id)).has_value();
}

// Whichever way the chosen side went is repeated in the other graph: the entity is copied back
// with what it held, or removed with its subtree. When both or neither hold it, there is nothing
// to repeat and the clash counts as unsettled.
bool deleted_and_changed(const EntityId& id, const SceneGraph& chosen, SceneGraph& other) {
  const bool in_chosen = chosen.contains(id), in_other = other.contains(id);
  if (in_chosen && !in_other) return bring_back(id, chosen, other);
  if (!in_chosen && in_other) return other.remove_subtree(id).has_value();
  return false;
}

// If the chosen side kept the parent, the other graph gets it back. If the chosen side deleted it,
// the entity put there has to leave before the parent can go: one known to the base returns to its
// base parent, and one that is new is removed with all it holds.
bool put_inside_deleted(const conflict::PutInsideDeleted& c, const SceneGraph& base,
                        const SceneGraph& chosen, SceneGraph& other) {
  if (chosen.contains(c.parent)) {
    return !other.contains(c.parent) && bring_back(c.parent, chosen, other);
  }
  if (!other.contains(c.parent)) return false;
  if (base.contains(c.id)) return other.reparent(c.id, parent_in(base, c.id)).has_value();
  return other.remove_subtree(c.id).has_value();
}

bool points_at_deleted(const conflict::PointsAtDeleted& c, const SceneGraph& chosen, SceneGraph& other) {
  if (chosen.contains(c.target) && !other.contains(c.target)) return bring_back(c.target, chosen, other);
  // Stays empty both when the chosen graph lacks the holder and when the holder lacks the
  // property. Either way the other graph's property is removed below, so it no longer points at
  // the deleted target.
  std::optional<graph::PropValue> value;
  if (const graph::Entity* holder = chosen.get(c.id)) {
    if (const graph::PropValue* found = holder->props.find(c.property)) value = *found;
  }
  if (!other.contains(c.id)) return false;
  if (value) return other.set_prop(c.id, c.property, std::move(*value)).has_value();
  return other.remove_prop(c.id, c.property).has_value();
}

// Entities that one side alone has cannot be ordered by the chosen list, so the shared ones are
// placed first, in chosen order. With A, B, C chosen and C, X, B, A in the other graph, placing A
// at 0, B at 1 and C at 2 gives A, B, C, X.
bool same_order(const conflict::BothReordered& c, const SceneGraph& chosen, SceneGraph& other) {
  std::vector<EntityId> order;
  const std::vector<EntityId>& theirs = other.siblings(c.parent);
  for (const EntityId& id : chosen.siblings(c.parent)) {
    if (std::find(theirs.begin(), theirs.end(), id) != theirs.end()) order.push_back(id);
  }
  // Positions are filled from the front, so a later placement does not shift one already made. The
  // list is complete by now because placing changes the siblings it was drawn from.
  for (std::size_t at = 0; at < order.size(); ++at) {
    if (!other.place(order[at], at)) return false;
  }
  return true;
}

bool same_names(const conflict::SameNames& c, const SceneGraph& chosen, SceneGraph& other) {
  std::vector<EntityId> only_other;
  for (const EntityId& id : c.ids) {
    if (other.contains(id) && !chosen.contains(id)) only_other.push_back(id);
  }
  for (const EntityId& id : only_other) {
    if (!other.remove_subtree(id)) return false;
  }
  // Removing entities may already have ended the clash, so no names are changed in this call. If
  // some names still clash, the next round of merging finds them.
  if (!only_other.empty()) return true;
  // From here on, each listed id that the other graph holds is in the chosen graph as well, so it
  // can take its name from there.
  for (const EntityId& id : c.ids) {
    if (!other.contains(id)) continue;
    const graph::Entity* named = chosen.get(id);
    if (!named || !other.rename(id, named->name)) return false;
  }
  return true;
}

}  // namespace

// Picks the repair by the type the clash holds; a type not listed here gives false. On false the
// other graph may be partly changed, so the caller has to drop it, as apply_scene_changes does.
bool agree(const graph::SceneConflict& clash, const SceneGraph& base, const SceneGraph& chosen,
           SceneGraph& other) {
  if (const auto* c = std::get_if<conflict::BothChanged>(&clash)) return same_property(*c, chosen, other);
  if (const auto* c = std::get_if<conflict::BothRenamed>(&clash)) {
    const graph::Entity* entity = chosen.get(c->id);
    return entity && other.rename(c->id, entity->name).has_value();
  }
  if (const auto* c = std::get_if<conflict::BothChangedClass>(&clash)) {
    const graph::Entity* entity = chosen.get(c->id);
    return entity && other.set_class(c->id, entity->class_name).has_value();
  }
  if (const auto* c = std::get_if<conflict::BothMoved>(&clash)) return same_parent(c->id, chosen, other);
  if (const auto* c = std::get_if<conflict::MovedIntoEachOther>(&clash)) {
    for (const EntityId& id : c->ids) {
      if (!same_parent(id, chosen, other)) return false;
    }
    return true;
  }
  if (const auto* c = std::get_if<conflict::DeletedAndChanged>(&clash)) {
    return deleted_and_changed(c->id, chosen, other);
  }
  if (const auto* c = std::get_if<conflict::PutInsideDeleted>(&clash)) {
    return put_inside_deleted(*c, base, chosen, other);
  }
  if (const auto* c = std::get_if<conflict::PointsAtDeleted>(&clash)) return points_at_deleted(*c, chosen, other);
  if (const auto* c = std::get_if<conflict::BothReordered>(&clash)) return same_order(*c, chosen, other);
  if (const auto* c = std::get_if<conflict::SameNames>(&clash)) return same_names(*c, chosen, other);
  return false;
}

// Walks the chosen graph with a stack of its own. With A > B > C chosen and neither of the three
// in the other graph, asking for B pushes B again with A above it, adds A, then B, then C. As A
// was missing too, its other missing children come along, not just B.
bool bring_back(const EntityId& id, const SceneGraph& chosen, SceneGraph& other) {
  std::vector<EntityId> stack = {id};
  while (!stack.empty()) {
    const EntityId next = stack.back();
    stack.pop_back();
    const graph::Entity* entity = chosen.get(next);
    if (!entity) return false;
    // An entity can be on the stack twice, once waiting for its parent and once as that parent's
    // child, so it may be here already by the second time.
    if (!other.contains(next)) {
      if (entity->parent && !other.contains(*entity->parent)) {
        // The entity goes back under its parent, so that the parent is popped and added first.
        stack.push_back(next);
        stack.push_back(*entity->parent);
        continue;
      }
      if (!other.add(*entity)) return false;
    }
    const std::vector<EntityId>& inside = chosen.children(next);
    // Pushed in reverse, so that the first child is popped first and siblings are added in the
    // chosen order. A child the other graph holds elsewhere is neither moved nor searched.
    for (auto child = inside.rbegin(); child != inside.rend(); ++child) {
      if (!other.contains(*child)) stack.push_back(*child);
    }
  }
  return true;
}

}  // namespace tarnel::ossel::scenes
