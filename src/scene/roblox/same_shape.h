#pragma once
// Whether two scene graphs hold the same scene with ids that may differ: the
// check a merger makes after writing a merged scene and reading the file
// back, since a reader may give the things new ids.
//
// Things are matched by their place in the depth-first order, never by id:
// same class, name, parent place, and properties whose references name
// things at the same places. Equal answers therefore also mean equal
// top-level and child order. It never fails and changes nothing.

#include "scene/graph/scene_graph.h"

namespace tarnel::scene::roblox {

bool same_shape(const graph::SceneGraph& a, const graph::SceneGraph& b);

}  // namespace tarnel::scene::roblox
