#pragma once
// Entity: one thing in a scene, with its class, name, place and properties.
// The entities directly inside it are kept by the SceneGraph, not here.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/graph/entity_id.h"
#include "scene/graph/interned.h"
#include "scene/graph/prop_value.h"

namespace tarnel::scene::graph {

// Property name to value, ordered by the names' bytes, one value per name.
// A sorted vector: scenes hold millions of entities with a few properties
// each, and a node per property would cost more than the values. Copies
// share the vector until one of them changes, because a merge and the
// versions of one scene copy millions of entities and change a few.
class Props {
 public:
  using Pair = std::pair<std::string, PropValue>;
  using const_iterator = std::vector<Pair>::const_iterator;

  const PropValue* find(std::string_view name) const;
  // Puts the value under the name, replacing any value already there.
  void set(std::string name, PropValue value);
  // The removed value, or nothing when there was none.
  std::optional<PropValue> remove(std::string_view name);

  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  // For code that builds many values in name order, or changes values in
  // place. The vector is this Props' own from here until it is copied.
  std::vector<Pair>& pairs();
  // For walks over millions of entities, some entries ahead, each once the
  // one before has come: `prefetch` asks for the shared block (its counts
  // and the vector), `prefetch_pairs` for the pairs it points at, and
  // `prefetch_values` for the items of the lists and maps among them.
  void prefetch() const noexcept;
  void prefetch_pairs() const noexcept;
  void prefetch_values() const noexcept;

  friend bool operator==(const Props& a, const Props& b) { return a.pairs_ == b.pairs_ || a.list() == b.list(); }

 private:
  // Inline: walks over millions of entities ask for their pairs' ends at every step.
  const std::vector<Pair>& list() const {
    static const std::vector<Pair> kNone;
    return pairs_ ? *pairs_ : kNone;
  }

  std::shared_ptr<std::vector<Pair>> pairs_;  // absent while empty
};

struct Entity {
  Interned class_name;  // few names, repeated by millions of entities
  std::string name;
  EntityId id;
  std::optional<EntityId> parent;  // absent at the top level
  Props props;

  Entity() = default;
  Entity(EntityId id_, std::string_view class_name_, std::string_view name_,
         std::optional<EntityId> parent_)
      : class_name(class_name_), name(name_), id(std::move(id_)), parent(std::move(parent_)) {}

  friend bool operator==(const Entity&, const Entity&) = default;
};

}  // namespace tarnel::scene::graph
