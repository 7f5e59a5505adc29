#pragma once
// Which entries of two versions of a glTF file are the same entry. The ids
// of the outline follow names and content, so naming, renaming or editing
// an entry would read as deleting it and adding another. Here an entry of a
// later version takes the id of the base's entry it stands for: the entry
// of the same unique name; else the one with the same parent and the same
// anchoring content; else the one at the same place in the list, counted
// from the nearest entries already matched, under the same parent. Names
// only break ties. What matches nothing is new, and gets an id that no
// entry of the base has and that follows its parent and whole content, so
// that two versions adding different things never share one.

#include <cstdint>
#include <span>

#include "scene/gltf/outline.h"

namespace tarnel::scene::gltf {

// The later version's outline with its entries' ids replaced by those of the
// base entries they stand for: in the graph (ids, parents, references and
// the names made from ids), the id table and the places.
SceneResult<Outline> matched_to(const Outline& base, Outline later);

// The graph of `bytes` with its entries named as in `base`'s graph.
SceneResult<graph::SceneGraph> read_graph_against(std::span<const std::uint8_t> base,
                                                  std::span<const std::uint8_t> bytes);

}  // namespace tarnel::scene::gltf
