/*
 * Lets a test write a scene graph as a braced list. Each `E` becomes an `Entity`, and the entities
 * are built into a `SceneGraph` in the order written.
 */
#pragma once
// Small graphs written out in tests: entities by id, parent and name.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/graph/scene_graph.h"

namespace tarnel::scene::graph::testing {

struct E {
  E(std::string id_, std::optional<std::string> parent_ = {}, std::string name_ = {},
    std::vector<std::pair<std::string, PropValue>> props_ = {})
      : id(std::move(id_)), parent(std::move(parent_)), name(std::move(name_)), props(std::move(props_)) {}
  // Left implicit so that a bare string in the list stands for an entity with no parent, name or
  // properties.
  E(const char* id_) : E(std::string(id_)) {}

  std::string id;
  std::optional<std::string> parent;
  std::string name;  // the id when empty
  std::vector<std::pair<std::string, PropValue>> props;
};

// All entities get "Thing" as their second argument, so tests built on this cannot tell entities
// apart by it.
inline Entity entity_of(const E& e) {
  Entity out(EntityId(e.id), "Thing", e.name.empty() ? e.id : e.name,
             e.parent ? std::optional<EntityId>(EntityId(*e.parent)) : std::nullopt);
  for (const auto& [k, v] : e.props) out.props.set(k, v);
  return out;
}

inline SceneGraph graph_of(std::initializer_list<E> list) {
  std::vector<Entity> entities;
  for (const E& e : list) entities.push_back(entity_of(e));
  auto g = SceneGraph::build(std::move(entities));
  // A failed build marks the test as failed but does not stop it; the caller goes on with an empty
  // graph.
  EXPECT_TRUE(g.has_value()) << g.error();
  return g ? std::move(*g) : SceneGraph{};
}

inline std::vector<EntityId> id_list(std::initializer_list<std::string_view> texts) {
  std::vector<EntityId> out;
  for (auto t : texts) out.emplace_back(t);
  return out;
}

}  // namespace tarnel::scene::graph::testing
