/*
 * Sends scene bytes to the reader or merger of their format family, chosen by the kind number
 * alone. Both forms of a family go to the same function, and results and errors pass through
 * untouched. A kind with no family ends in the error from unknown_kind, so a new family needs a
 * branch in read_graph and in merge_file.
 */
#include "scene/entry.h"

#include <string>

#include "scene/godot/merge.h"
#include "scene/godot/read.h"
#include "scene/gltf/identity.h"
#include "scene/gltf/merge.h"
#include "scene/gltf/outline.h"
#include "scene/roblox/document.h"
#include "scene/roblox/merge.h"
#include "scene/unity/merge.h"
#include "scene/unity/outline.h"

namespace tarnel::scene {

namespace {

// The numbers must agree with the ones kind_of gives, since a mismatch would send bytes to the
// wrong family.
constexpr std::uint8_t kRobloxBinary = 1;
constexpr std::uint8_t kRobloxXml = 2;
constexpr std::uint8_t kGodotScene = 3;
constexpr std::uint8_t kGodotResource = 4;
constexpr std::uint8_t kUnity = 5;
constexpr std::uint8_t kGltfText = 6;
constexpr std::uint8_t kGltfBinary = 7;

// Kind 0 (not a scene) and numbers no kind has.
SceneError unknown_kind(std::uint8_t kind) {
  return SceneError::not_yet("a scene of kind " + std::to_string(kind));
}

}  // namespace

SceneResult<graph::SceneGraph> read_graph(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
  if (kind == kRobloxBinary || kind == kRobloxXml) return roblox::read_graph(bytes);
  if (kind == kGodotScene || kind == kGodotResource) return godot::read_graph(bytes);
  if (kind == kUnity) return unity::read_graph(bytes);
  if (kind == kGltfText || kind == kGltfBinary) return gltf::read_graph(bytes);
  return std::unexpected(unknown_kind(kind));
}

SceneResult<graph::SceneGraph> read_graph_against(std::uint8_t kind, std::span<const std::uint8_t> base,
                                                  std::span<const std::uint8_t> bytes) {
  // Only glTF needs the base, to carry its ids over; for other kinds base goes unused, and unknown
  // ones fail inside read_graph.
  if (kind == kGltfText || kind == kGltfBinary) return gltf::read_graph_against(base, bytes);
  return read_graph(kind, bytes);
}

SceneResult<graph::SceneMerge> merge_file(std::uint8_t kind, std::span<const std::uint8_t> base,
                                          std::span<const std::uint8_t> ours, std::span<const std::uint8_t> theirs) {
  if (kind == kRobloxBinary || kind == kRobloxXml) return roblox::merge(base, ours, theirs);
  if (kind == kGodotScene || kind == kGodotResource) return godot::merge(base, ours, theirs);
  if (kind == kUnity) return unity::merge(base, ours, theirs);
  if (kind == kGltfText || kind == kGltfBinary) return gltf::merge(base, ours, theirs);
  return std::unexpected(unknown_kind(kind));
}

}  // namespace tarnel::scene
