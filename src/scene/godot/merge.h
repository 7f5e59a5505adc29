#pragma once
// Three-way merge of a Godot text scene or resource. The scenes merge entity
// by entity, with unique names demanded among siblings because Godot names
// nodes by their paths; what the graph does not hold (the first tag, the
// text between places, the order of [connection] and [editable] sections)
// merges here. The result is written from ours' document, so whatever ours
// wrote keeps its text and a node only theirs has keeps the text theirs'
// file gave it. The written file is read again before it is given out.

#include <cstdint>
#include <span>

#include "scene/godot/document.h"
#include "scene/graph/scene_conflict.h"

namespace tarnel::scene::godot {

// Base, ours, theirs. A side equal to base byte for byte gives the other
// side's bytes without reading anything.
SceneResult<graph::SceneMerge> merge(std::span<const std::uint8_t> base, std::span<const std::uint8_t> ours,
                                     std::span<const std::uint8_t> theirs);

}  // namespace tarnel::scene::godot
