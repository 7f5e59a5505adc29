#pragma once
// SceneGraph: the entities of one scene as an ordered forest: which stand at
// the top level and in which order, and for each entity the ordered list of
// the entities directly inside it.
//
// Every reader ends in `build`; the edits keep a well-formed graph
// well-formed and check before they change anything, so a refused edit
// leaves the graph as it was. A graph belongs to one caller at a time.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/graph/entity.h"
#include "scene/graph/error.h"
#include "scene/graph/flat_map.h"
#include "scene/graph/id_index.h"

namespace tarnel::scene::graph {

using Entities = FlatMap<EntityId, Entity>;
using ChildLists = FlatMap<EntityId, std::vector<EntityId>>;

// Inserting an entity or a child list may move the others: hold ids, not
// pointers, across an edit that adds.
struct SceneGraph {
  std::vector<EntityId> top;  // in document order
  Entities entities;          // by id
  ChildLists child_lists;     // by parent; never an empty list

  // Entities in document order; a child may come before its parent. Fails
  // on a repeated id, then on a missing parent, then on a cycle (naming the
  // smallest id the walk from the top cannot reach).
  static GraphResult<SceneGraph> build(std::vector<Entity> list);

  // Depth first: each top-level entity followed by everything inside it.
  // Never more than one entry past the number of entities, whatever the lists.
  std::vector<const Entity*> in_order() const;
  bool is_forest() const;
  // Whether every Ref in every property names an entity of the graph.
  bool all_refs_closed() const;
  // The same with an index of exactly this graph's entities, for a caller
  // that holds one already.
  bool is_forest(const IdIndex<const Entity>& by_id) const;
  // The entity at a part path (names escaped as path segments), the first
  // match in sibling order at each level.
  std::optional<EntityId> find(std::string_view path) const;

  const Entity* get(const EntityId& id) const;
  bool contains(const EntityId& id) const { return entities.contains(id); }
  // Empty when it has none, also for an unknown id.
  const std::vector<EntityId>& children(const EntityId& id) const;
  // The parent's child list, or `top` when no parent is given.
  const std::vector<EntityId>& siblings(const std::optional<EntityId>& parent) const;

  // With no position, or one past the end, the entity goes last.
  GraphResult<void> add(Entity entity, std::optional<std::size_t> position = {});
  GraphResult<void> place(const EntityId& id, std::size_t position);
  GraphResult<void> reparent(const EntityId& id, const std::optional<EntityId>& new_parent,
                             std::optional<std::size_t> position = {});
  GraphResult<void> rename(const EntityId& id, std::string_view name);
  GraphResult<void> set_class(const EntityId& id, std::string_view class_name);
  GraphResult<void> set_prop(const EntityId& id, std::string name, PropValue value);
  GraphResult<std::optional<PropValue>> remove_prop(const EntityId& id, std::string_view name);
  // The removed entity first, then everything inside it depth first. Refs
  // elsewhere that pointed into it are left as they are.
  GraphResult<std::vector<Entity>> remove_subtree(const EntityId& id);

  void detach(const EntityId& id, const std::optional<EntityId>& parent);
  void attach(const EntityId& id, const std::optional<EntityId>& parent,
              std::optional<std::size_t> position);

  friend bool operator==(const SceneGraph&, const SceneGraph&) = default;

 private:
  Entity* get_mut(const EntityId& id);
};

// Indexes for walks that look up every entity or child list of a graph.
IdIndex<const Entity> index_entities(const SceneGraph& g);
IdIndex<const std::vector<EntityId>> index_child_lists(const SceneGraph& g);

}  // namespace tarnel::scene::graph
