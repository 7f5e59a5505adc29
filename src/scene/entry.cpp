#include "scene/entry.h"

#include <string>

#include "scene/gltf/merge.h"
#include "scene/gltf/outline.h"
#include "scene/roblox/document.h"
#include "scene/roblox/merge.h"

namespace tarnel::scene {

namespace {

constexpr std::uint8_t kRobloxBinary = 1;
constexpr std::uint8_t kRobloxXml = 2;
constexpr std::uint8_t kGltfText = 6;
constexpr std::uint8_t kGltfBinary = 7;

// Godot (3, 4) and Unity (5) files answer this too until
// their readers are wired in here.
SceneError unknown_kind(std::uint8_t kind) {
  return SceneError::not_yet("a scene of kind " + std::to_string(kind));
}

}  // namespace

SceneResult<graph::SceneGraph> read_graph(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
  if (kind == kRobloxBinary || kind == kRobloxXml) return roblox::read_graph(bytes);
  if (kind == kGltfText || kind == kGltfBinary) return gltf::read_graph(bytes);
  return std::unexpected(unknown_kind(kind));
}

SceneResult<graph::SceneMerge> merge_file(std::uint8_t kind, std::span<const std::uint8_t> base,
                                          std::span<const std::uint8_t> ours, std::span<const std::uint8_t> theirs) {
  if (kind == kRobloxBinary || kind == kRobloxXml) return roblox::merge(base, ours, theirs);
  if (kind == kGltfText || kind == kGltfBinary) return gltf::merge(base, ours, theirs);
  return std::unexpected(unknown_kind(kind));
}

}  // namespace tarnel::scene
