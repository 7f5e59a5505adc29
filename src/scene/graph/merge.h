#pragma once
// The three-way merge of scene graphs: entity by entity, then field by field
// and property by property, repairing what the combination breaks (parents
// one side deleted, loops of parents, references to deleted things) and
// merging the order inside each parent. It never fails: what it cannot
// combine becomes a SceneConflict and the merge goes on with ours' side of
// it; when the combination is no scene the graph given back is a copy of ours.

#include <initializer_list>
#include <string>
#include <vector>

#include "scene/graph/scene_conflict.h"
#include "scene/graph/scene_graph.h"

namespace tarnel::scene::graph {

struct SceneMergeResult {
  SceneGraph graph;
  std::vector<SceneConflict> conflicts;  // in the order found
};

// `unique_names` demands that no parent holds two things of one name.
SceneMergeResult merge_scene_with(const SceneGraph& base, const SceneGraph& ours, const SceneGraph& theirs,
                                  bool unique_names);

// The entity's path in the first of the graphs that holds it, else the id.
std::string path_in_sides(const EntityId& id, std::initializer_list<const SceneGraph*> sides);

}  // namespace tarnel::scene::graph
