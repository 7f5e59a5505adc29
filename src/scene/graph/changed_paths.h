#pragma once
// Which parts of a scene differ between an earlier and a later version, as
// part paths and as the target texts that holds store: a file path, or a
// file path, "#" and a part path, or that followed by "#" and a property part.

#include <string>
#include <string_view>
#include <vector>

#include "scene/graph/scene_graph.h"

namespace tarnel::scene::graph {

// The outermost changed paths in segment order; exactly one empty path
// (the whole scene) when the order of the top level changed.
std::vector<std::string> changed_paths(const SceneGraph& earlier, const SceneGraph& later);
// One target per changed path, in the same order.
std::vector<std::string> lock_targets(std::string_view file, const SceneGraph& earlier, const SceneGraph& later);
// Finer targets in byte order: an entity that changed only in its properties
// gives one target per changed property.
std::vector<std::string> modified_targets(std::string_view file, const SceneGraph& earlier, const SceneGraph& later);

// Cut at every "/", segments compared in byte order, a path before those
// inside it.
bool segment_less(std::string_view a, std::string_view b);
// Whether `inner` lies inside `outer`.
bool lies_inside(std::string_view inner, std::string_view outer);

}  // namespace tarnel::scene::graph
