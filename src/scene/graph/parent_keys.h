#pragma once
// ParentKeys: the ids that own a child list in any of a few graphs, sorted,
// each packed beside its first eight bytes. Every parent an entity of a
// merge names comes from one of the versions merged, where it owns a list,
// so looking a parent up among these keys, far fewer than the entities and
// packed close, costs a few cached steps where a search of the whole
// combination would miss the cache at most of its steps.
//
// It points at the graphs' keys: the graphs must outlive it unchanged.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "scene/graph/entity_id.h"

namespace tarnel::scene::graph {

struct SceneGraph;

class ParentKeys {
 public:
  explicit ParentKeys(std::initializer_list<const SceneGraph*> graphs);

  std::size_t size() const { return keys_.size(); }
  const EntityId& operator[](std::size_t at) const { return *keys_[at].id; }
  // The key's place among the keys, or none.
  std::optional<std::size_t> find(const EntityId& id) const;

 private:
  struct Key {
    std::uint64_t head;
    const EntityId* id;
  };
  static bool less(const Key& a, const Key& b) { return a.head != b.head ? a.head < b.head : *a.id < *b.id; }

  std::vector<Key> keys_;
};

}  // namespace tarnel::scene::graph
