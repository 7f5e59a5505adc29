#pragma once
// Writing a merged scene graph back as a glTF document. Lists are renumbered
// and every reference rewritten; a .glb's BIN chunk is taken over from the
// side whose binary data the merge kept, or rebuilt from the three versions'
// bytes; the written document is outlined again and must read back as the
// merged graph. What the result cannot hold is refused rather than written
// wrongly.

#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "scene/gltf/document.h"
#include "scene/gltf/outline.h"
#include "scene/graph/scene_conflict.h"

namespace tarnel::scene::gltf {

// One version prepared for combining. Borrows its document.
struct Side {
  Outline outline;
  std::array<const Json::Array*, kListCount> lists{};  // null where the document lacks the list
  const Document* doc = nullptr;

  static SceneResult<Side> make(const Document& doc);

  // (bufferView id, view) for the views of the BIN chunk.
  std::vector<std::pair<graph::EntityId, View>> views() const;
  // The buffer that owns the BIN chunk, if any.
  std::optional<graph::EntityId> bin_buffer() const;
  // The entry's JSON object in this version.
  const Json::Object* object_of(const graph::EntityId& id) const;
};

// The combined document, or the clashes found while writing it.
using Combined = std::variant<Document, std::vector<graph::SceneConflict>>;

SceneResult<Combined> combine(const graph::SceneGraph& merged, const Side& base, const Side& ours,
                              const Side& theirs);

// Whether the written document's outline is the merged graph, entry k of
// each written list standing for entry k of the outline's.
bool same_scene(const graph::SceneGraph& merged, const IdTable& written, const Outline& reread);

// Whether the id is missing or not in the first place (the BIN buffer must be).
bool outside_first_place(const std::optional<graph::EntityId>& id,
                         const std::unordered_map<graph::EntityId, std::size_t>& index);

}  // namespace tarnel::scene::gltf
