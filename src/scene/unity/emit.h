#pragma once
// Rebuilding one object's body from a combined scene: what each member
// holds comes from the combined entity's properties, in which order the
// members stand from the three versions' maps. Values the merge left alone
// keep their written text, since a text property is the member's text as
// read; the folded structural members are made anew from the graph. Where
// the combined properties cannot be one member, a clash is recorded and the
// rebuilding goes on, so one run reports every clash.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "scene/graph/scene_conflict.h"
#include "scene/graph/scene_graph.h"
#include "scene/unity/yaml.h"

namespace tarnel::scene::unity {

// An entity's properties as a tree of member names; borrows the values.
struct Fields {
  const graph::PropValue* value = nullptr;
  std::map<std::string, Fields> children;             // by the unescaped member names' bytes
  std::map<std::string, const graph::PropValue*> keyed;  // modification entries by key

  static Fields of(const graph::Props& props);
};

// What a combined object is, beyond what the graph says.
struct Head {
  std::uint32_t class_id = 0;
  std::uint8_t folded = 0;
  bool stripped = false;
  bool numbered = false;  // its m_Component entries are named by class number
};

// The same map in base, ours and theirs; null where a version lacks it.
using MemberLists = std::array<const Node::Map*, 3>;

class Combine {
 public:
  explicit Combine(const graph::SceneGraph& merged) : merged_(merged) {}

  // `prefix` is the escaped path of the map, ending in "." (empty at the top).
  SceneResult<Node::Map> emit_map(const graph::Entity& entity, const Fields& fields, const MemberLists& versions,
                                  const std::string& prefix);
  // A folded structural member made from the combined graph.
  Node made_node(const graph::Entity& entity, std::string_view name) const;
  // Records a "both changed" clash on a member path of the entity.
  void push_both_changed(const graph::Entity& entity, std::string property);

  const Head* head_of(const graph::EntityId& id) const;
  const graph::SceneGraph& merged() const { return merged_; }
  std::unordered_map<graph::EntityId, Head>& heads() { return heads_; }
  std::vector<graph::SceneConflict>& clashes() { return clashes_; }

 private:
  SceneResult<Node> emit(const graph::Entity& entity, const std::string& name, const Fields& child,
                         const MemberLists& versions, const std::string& prefix);
  SceneResult<Node> keyed_list(const Fields& child, const std::array<const Node*, 3>& nodes);
  const graph::Entity* game_object_of(const graph::Entity& e) const;
  const graph::Entity* transform_component(const graph::Entity& game_object) const;
  const graph::Entity* transform_of(const graph::Entity* x) const;
  bool is_component(const graph::EntityId& id) const;

  const graph::SceneGraph& merged_;
  std::unordered_map<graph::EntityId, Head> heads_;
  std::vector<graph::SceneConflict> clashes_;
};

// The node that writes a value; fails (not-yet) on kinds Unity's files do
// not have.
SceneResult<Node> node_from(const graph::PropValue& value);

}  // namespace tarnel::scene::unity
