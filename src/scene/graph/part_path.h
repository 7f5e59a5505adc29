#pragma once
// Part paths: the names on the way from the top of a scene down to one
// entity, each escaped so that a segment never holds "/" or "#" and is never
// empty; property parts: one property name, escaped so it never holds "#".
// Holds, change marks and clash texts name the parts of a scene with them.

#include <map>
#include <string>
#include <string_view>

#include "scene/graph/entity.h"
#include "scene/graph/flat_map.h"

namespace tarnel::scene::graph {

struct SceneGraph;

// "%" as "%25", "/" as "%2F", "#" as "%23"; the empty name as "%00".
std::string escape_path_segment(std::string_view name);

// The entity's part path, top first; empty when the graph lacks the id. A
// walk up a loop of parents stops after one name more than there are
// entities; a missing ancestor ends the path at the highest one found.
std::string path_of(const SceneGraph& graph, const EntityId& id);
// The same over a bare map of entities (the merge names entities this way
// before they form a graph).
std::string path_of(const FlatMap<EntityId, Entity>& entities, const EntityId& id);

// "#" as "%23", "%" as "%25", the empty name as "%00"; "/" stays.
std::string encode_prop(std::string_view name);
std::string decode_prop(std::string_view part);

// How a three-way merge names an entity: its path in base; else the lesser
// of its paths in ours and theirs; else the one side's; else the id's text.
std::string path_in_merge(const EntityId& id, const SceneGraph& base, const SceneGraph& ours,
                          const SceneGraph& theirs);

}  // namespace tarnel::scene::graph
