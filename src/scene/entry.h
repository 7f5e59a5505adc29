#pragma once
// The two ways into every scene format: read a file into a SceneGraph, and
// merge three versions of one file. The kind (from `kind_of`) chooses the
// family of formats; within a family the reader tells the forms apart by the
// bytes themselves. Errors and clashes of the formats come back unchanged.

#include <cstdint>
#include <span>

#include "scene/graph/scene_conflict.h"
#include "scene/graph/scene_graph.h"
#include "scene/error.h"

namespace tarnel::scene {

SceneResult<graph::SceneGraph> read_graph(std::uint8_t kind, std::span<const std::uint8_t> bytes);
// A later version's graph whose things carry the ids they have in `base`,
// for the formats whose ids do not survive an edit by themselves (glTF
// names its entries by name and content); for the others, read_graph.
SceneResult<graph::SceneGraph> read_graph_against(std::uint8_t kind, std::span<const std::uint8_t> base,
                                                  std::span<const std::uint8_t> bytes);

// Base, ours, theirs.
SceneResult<graph::SceneMerge> merge_file(std::uint8_t kind, std::span<const std::uint8_t> base,
                                          std::span<const std::uint8_t> ours, std::span<const std::uint8_t> theirs);

}  // namespace tarnel::scene
