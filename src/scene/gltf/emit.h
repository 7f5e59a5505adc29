#pragma once
// Writing one merged entity back as a glTF object: dotted property names
// become nested members again, members keep the merged order of the three
// versions (so a merge that changed one member leaves the others where they
// were), and PropValues become JSON. What a glTF file cannot hold is refused;
// what two sides made contradictory becomes a clash and the writing goes on.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json.h"
#include "scene/graph/scene_conflict.h"
#include "scene/graph/scene_graph.h"
#include "scene/error.h"

namespace tarnel::scene::gltf {

// An entity's properties as a tree of member names.
struct Fields {
  const graph::PropValue* own_value = nullptr;
  std::map<std::string, Fields> members;  // by the names' bytes

  // Skips the chunk record; splits names at "." and unescapes each segment.
  static Fields from_props(const graph::Props& props);
};

using Members = std::vector<std::pair<std::string, Json>>;
// The same object in base, ours and theirs; absent where a version lacks it.
using Versions = std::array<const Json::Object*, 3>;

class Combine {
 public:
  explicit Combine(const graph::SceneGraph& merged) : merged_(merged) {}

  // The object's members. `extra` are members the caller computed; they take
  // the place of properties of the same name.
  SceneResult<Json::Object> emit_map(const graph::Entity& entity, const Fields& fields, const Versions& versions,
                                     Members extra, const std::string& prefix);
  SceneResult<Json> json_from(const graph::PropValue& value) const;
  // Records a BothChanged clash on the property `key` of the entity.
  void clash(const graph::Entity& entity, const std::string& key);

  std::unordered_map<graph::EntityId, std::size_t>& index() { return index_; }
  std::vector<graph::SceneConflict>& clashes() { return clashes_; }

 private:
  const graph::SceneGraph& merged_;
  std::unordered_map<graph::EntityId, std::size_t> index_;  // entry id to its place in its written list
  std::vector<graph::SceneConflict> clashes_;
};

// "a combined scene that a glTF file cannot hold as it is"
SceneError cannot_hold();

}  // namespace tarnel::scene::gltf
