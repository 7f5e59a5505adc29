#pragma once
// Three-way merge of glTF files (.gltf and .glb) and the settling of a scene
// clash part by part. Only what the merge changed is rewritten: members keep
// their order, numbers their text, the text its indentation and line ends.

#include <cstdint>
#include <span>

#include "scene/gltf/combine.h"
#include "scene/graph/scene_conflict.h"

namespace tarnel::scene::gltf {

// The .glb length field is 32 bits.
inline constexpr std::uint64_t kMaxGlbBytes = std::uint64_t{1} << 32;

// Base, ours, theirs. When a side changed nothing (byte for byte) the other
// side's bytes come back as they are, once all three parsed.
SceneResult<graph::SceneMerge> merge(std::span<const std::uint8_t> base, std::span<const std::uint8_t> ours,
                                     std::span<const std::uint8_t> theirs);
SceneResult<graph::SceneMerge> merge_documents(const Document& base, const Document& ours, const Document& theirs);
// Writes a graph of the caller's choosing (one whose clashes it settled)
// over the three versions it came from.
SceneResult<Combined> apply(const graph::SceneGraph& merged, const Document& base, const Document& ours,
                            const Document& theirs);

}  // namespace tarnel::scene::gltf
