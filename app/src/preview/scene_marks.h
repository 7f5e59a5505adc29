#pragma once
// Marks from scene versions: two versions of a Roblox or glTF scene, or
// the three sides of its clash, read into scene graphs and compared thing
// by thing through fingerprints of each thing's own content, into one
// marks::Marks per drawn side.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/preview/marks/marks.h"
#include "scene/graph/scene_graph.h"

namespace tarnel::app::preview::marks {

// Above this weight a version's graph is not kept: its things are still
// marked, but no paths are listed and a clash is not merged.
inline constexpr std::uint64_t kGraphBudget = 100663296;
inline constexpr std::size_t kLongestPath = 240;

using Fingerprint = std::array<std::uint8_t, 16>;
using Bytes = std::span<const std::uint8_t>;
using MarkMap = std::unordered_map<scene::graph::EntityId, Mark>;

struct VersionThing {
  std::optional<std::size_t> parent;
  std::vector<scene::graph::EntityId> refs;  // glTF only
  scene::graph::EntityId id;
  Fingerprint fingerprint{};
  Spot spot;
  bool shown = false;
  bool drawable = false;
};

struct Version {
  std::vector<VersionThing> things;
  std::optional<scene::graph::SceneGraph> graph;
  std::unordered_map<scene::graph::EntityId, std::size_t> index;

  // Kind 1 or 2 (Roblox) or 6 or 7 (glTF); no bytes for a side where the
  // file is absent. Nothing when the bytes are no scene.
  static std::optional<Version> read(std::uint8_t kind, std::optional<Bytes> bytes);
  Marks marked(const MarkMap& map, const std::vector<std::string>& paths) const;
};

std::uint64_t weight(const scene::graph::PropValue& value);

// (older side, newer side)
std::optional<std::pair<Marks, Marks>> between(std::string_view path, std::optional<Bytes> older,
                                               std::optional<Bytes> newer);
// (mine, theirs)
std::optional<std::pair<Marks, Marks>> clash(std::string_view path, std::optional<Bytes> base,
                                             std::optional<Bytes> mine, std::optional<Bytes> theirs);

}  // namespace tarnel::app::preview::marks
