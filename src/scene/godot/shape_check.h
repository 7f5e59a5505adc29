#pragma once
// The check that a merged Godot file, read again, is the scene that was
// combined. The reader may give things other ids than the merge did (a
// renamed node without a unique_id gets a new path id), so the two graphs
// are compared by the places of their things, not by ids.

#include "scene/graph/scene_graph.h"

namespace tarnel::scene::godot {

bool reads_back_as_combined(const graph::SceneGraph& reread, const graph::SceneGraph& combined);

}  // namespace tarnel::scene::godot
