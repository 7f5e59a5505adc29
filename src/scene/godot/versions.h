#pragma once
// The three versions of one Godot file that a merge compares, read so that
// each node has one id in all three.
//
// Godot writes unique_ids only from some version on, and a file saved again
// by such a version gains one on every node at once. Were those taken as
// ids in one version while another names the same node by its path, no
// node would match its base, and deletions on one side would come back
// from the other. So a unique_id is a node's id only where no version has,
// at a path where that unique_id stands, a node without one; every other
// node goes by its path. For the same reason a unique_id that some
// versions of a node have and others lack is bookkeeping, not a change.

#include <array>
#include <cstdint>
#include <span>

#include "scene/godot/document.h"
#include "scene/godot/read.h"

namespace tarnel::scene::godot {

struct Versions {
  Document base, ours, theirs;
};

// Reads base, then ours, then theirs; the first failure is given out.
SceneResult<Versions> parse_versions(std::span<const std::uint8_t> base,
                                     std::span<const std::uint8_t> ours,
                                     std::span<const std::uint8_t> theirs);

// The unique_ids that name nodes of a graph read or merged under that rule,
// for reading a file written from it back with the same ids.
UniqueIds unique_ids_taken(const graph::SceneGraph& graph);

// Copies of the three graphs (base, ours, theirs) for the scene merge, in
// which a node that lacks a unique_id in some version has in every version
// the one ours gives it, else the one theirs gives it, else base's.
std::array<graph::SceneGraph, 3> graphs_to_merge(const Versions& versions);

}  // namespace tarnel::scene::godot
