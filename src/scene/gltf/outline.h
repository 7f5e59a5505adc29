#pragma once
// A glTF document seen as a scene graph: the document, one entity per list
// and one per entry of the thirteen lists; nodes hang under their parent
// node, or under the one scene that owns them, or under "nodes". The bytes
// of each bufferView of a .glb's BIN chunk become a content id, so moving
// data inside the buffer changes nothing in the graph. The side tables let
// the combiner write a merged graph back as glTF.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cas/types.h"
#include "scene/gltf/document.h"
#include "scene/gltf/members.h"
#include "scene/graph/scene_graph.h"

namespace tarnel::scene::gltf {

// One bufferView that lies in the BIN chunk.
struct View {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  cas::ChunkRef chunk_ref;
  friend bool operator==(const View&, const View&) = default;
};

struct Outline {
  graph::SceneGraph graph;
  IdTable ids;
  std::vector<std::optional<View>> views;  // one per bufferView
  std::vector<std::string> foreign_extensions;  // sorted, without repeats
  std::map<graph::EntityId, std::pair<std::size_t, std::size_t>> places;  // id to (list, index)
  // Lengths of the lights, variants and packets lists that extensions keep
  // at the top level.
  std::array<std::size_t, 3> own_lists{};
};

SceneResult<Outline> outline(const Document& doc);
SceneResult<graph::SceneGraph> to_graph(const Document& doc);
// parse, then to_graph.
SceneResult<graph::SceneGraph> read_graph(std::span<const std::uint8_t> bytes);

// The member names of every "extensions" object anywhere in the value.
std::set<std::string> extensions_in(const Json& value);
bool known_extension(std::string_view name);

// The property a bufferView of the BIN chunk carries instead of its offsets.
inline constexpr std::string_view kBytesProp = "%bytes";
graph::PropValue chunk_record(const cas::ChunkRef& ref);
// The content id and length of a chunk record, when the value is one.
std::optional<std::pair<cas::Hash32, std::uint64_t>> chunk_ref_of(const graph::PropValue* value);

inline constexpr std::string_view kDocumentId = "glTF";

}  // namespace tarnel::scene::gltf
