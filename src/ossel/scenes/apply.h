#pragma once
// Settling a scene clash by parts: one file in which the chosen side wins
// wherever the two sides clash, while everything only one side changed is
// kept. The other side's graph is changed, clash by clash, until it agrees
// with the chosen side's at every clash; the file is then written anew in
// the other side's form and merged with the chosen file as a clean merge.
//
// Nothing is a normal answer (a file that does not read as a scene of its
// kind, a change the graph refuses, clashes that keep coming back): the
// caller then keeps the chosen file whole. Nothing is stored here.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/bytes.h"
#include "scene/graph/scene_conflict.h"
#include "scene/graph/scene_graph.h"

namespace tarnel::ossel::scenes {

// At most this many merges may find clashes before settling gives up.
inline constexpr int kMaxClashingMerges = 8;

// `kind` is scene::kind_of of the path; `theirs_wins` chooses theirs.
std::optional<platform::Bytes> apply_scene_changes(std::uint8_t kind,
                                                   std::span<const std::uint8_t> base,
                                                   std::span<const std::uint8_t> mine,
                                                   std::span<const std::uint8_t> theirs,
                                                   bool theirs_wins);

// The other file rewritten so that it holds what `graph` holds, in its own
// form; nothing for a kind outside 1 to 7 or a file that cannot be.
std::optional<platform::Bytes> scene_by_kind(std::uint8_t kind, scene::graph::SceneGraph graph,
                                             std::span<const std::uint8_t> base,
                                             std::span<const std::uint8_t> chosen,
                                             std::span<const std::uint8_t> other);

// Changes `other` so that it agrees with `chosen` on one clash; false when
// it cannot.
bool agree(const scene::graph::SceneConflict& clash, const scene::graph::SceneGraph& base,
           const scene::graph::SceneGraph& chosen, scene::graph::SceneGraph& other);

// Copies an entity that `other` lacks from `chosen`, with the parents it
// needs and everything under it that `other` lacks; false when it cannot.
bool bring_back(const scene::graph::EntityId& id, const scene::graph::SceneGraph& chosen,
                scene::graph::SceneGraph& other);

}  // namespace tarnel::ossel::scenes
