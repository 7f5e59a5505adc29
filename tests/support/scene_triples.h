#pragma once
// Checks of a three-way file merge made from scripted, independent edits of
// one real file: it must merge without an error or a clash, follow the
// three-way rule for every field of every entity and for the order of
// children, and give one side's bytes back where the other changed nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"
#include "scene/graph/scene_graph.h"

namespace tarnel::testing {

struct SceneTriple {
  std::string what;
  platform::Bytes base, ours, theirs;
};

// Merges the triple through the scene entry point as given and with the
// sides swapped, and gives the merged file as given. With
// `ids_stable` the readers give every thing the same id in all versions it
// stands in, and the rule is checked id by id on the graph read back.
std::optional<platform::Bytes> expect_three_way_merge(std::uint8_t kind, const SceneTriple& triple, bool ids_stable);

// The differences between a merged graph and the three it came from where
// it breaks the three-way rule, one line each; empty when it keeps it. A
// field both sides changed differently is left alone: the merge clashes.
std::string three_way_breaches(const scene::graph::SceneGraph& base, const scene::graph::SceneGraph& ours,
                               const scene::graph::SceneGraph& theirs, const scene::graph::SceneGraph& merged);

}  // namespace tarnel::testing
