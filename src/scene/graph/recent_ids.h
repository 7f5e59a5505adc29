#pragma once
// RecentIds: whether a store of entities holds an id, for a walk that asks
// about the same few ids again and again, as the references of a large
// scene do (thousands of things pointing at a handful of shared ones). A
// small table of the ids last found answers those without searching the
// store, whose binary search misses the cache at most of its steps.
//
// It points into the store, which must not change while it is used.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/graph/entity.h"
#include "scene/graph/flat_map.h"

namespace tarnel::scene::graph {

class RecentIds {
 public:
  explicit RecentIds(const FlatMap<EntityId, Entity>& entities) : entities_(entities), slots_(kSlots, nullptr) {}

  bool contains(const EntityId& id) {
    const EntityId*& slot = slots_[spread(id.head()) & (kSlots - 1)];
    if (slot && *slot == id) return true;
    auto it = entities_.find(id);
    if (it == entities_.end()) return false;
    slot = &it->first;
    return true;
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  // Ids often differ only in their last bytes: multiplying carries those
  // into the high bits, which the shift brings down.
  static std::size_t spread(std::uint64_t head) {
    return static_cast<std::size_t>((head * 0x9E3779B97F4A7C15ull) >> 40);
  }

  const FlatMap<EntityId, Entity>& entities_;
  std::vector<const EntityId*> slots_;
};

}  // namespace tarnel::scene::graph
