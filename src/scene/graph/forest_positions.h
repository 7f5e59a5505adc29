#pragma once
// Forest checks over positions in a graph's entity store. A position is an
// entity's index in `SceneGraph::entities`, which is in id order, so a walk
// that knows each entity's parent by position never looks an id up: at a
// million entities a lookup by id costs a cache miss or more, and the
// checks after a merge or a read would make one per entity.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "scene/graph/entity.h"
#include "scene/graph/flat_map.h"

namespace tarnel::scene::graph {

struct SceneGraph;

// What a parent position holds for an entity at the top level, and for one
// whose parent the store lacks.
inline constexpr std::size_t kTopLevel = static_cast<std::size_t>(-1);
inline constexpr std::size_t kNowhere = static_cast<std::size_t>(-2);

// The first position of an entity whose parents never reach the top level
// (a loop of parents, or a parent the store lacks on the way up); none when
// all reach it.
std::optional<std::size_t> first_unreached(std::span<const std::size_t> parent_at);

// Whether the list names exactly the entities at these positions (in id
// order), each once, in any order.
bool names_exactly(const std::vector<EntityId>& list, std::span<const std::size_t> group,
                   const FlatMap<EntityId, Entity>& entities);

// Whether the graph is a forest, the same answer as `SceneGraph::is_forest`,
// given where each entity's parent stands. Each child list is compared with
// the entities that name its owner as parent, sorted, in place of looking
// every child up.
bool is_forest_at(const SceneGraph& g, std::span<const std::size_t> parent_at);

}  // namespace tarnel::scene::graph
