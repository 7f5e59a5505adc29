#pragma once
// IdIndex: finds what belongs to an id in one flat table. The graph keeps
// its entities sorted by id, and a binary search over a million of them
// misses the cache at most of its twenty steps, while the walks over a
// whole graph (its order, its checks, the merge) look every entity up more
// than once. An index built once for such a walk reads one slot and, when
// two ids share a hash, their text.
//
// It holds pointers to the ids and to the values, which must stay where
// they are while the index is used: nothing may be added to the graph's
// stores meanwhile.
// Copies of the ids would cost two atomic counts per entity.

#include <cstddef>
#include <functional>
#include <vector>

#include "scene/graph/entity_id.h"

namespace tarnel::scene::graph {

template <typename T>
class IdIndex {
 public:
  explicit IdIndex(std::size_t expected = 0) { reserve(expected); }

  // Keeps the first value given for an id; `value` is never null.
  void insert(const EntityId& id, T* value) {
    if ((count_ + 1) * 2 > slots_.size()) reserve(count_ + 1);
    place(Slot{&id, std::hash<EntityId>()(id), value});
  }

  T* find(const EntityId& id) const {
    if (slots_.empty()) return nullptr;
    const std::size_t hash = std::hash<EntityId>()(id);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      const Slot& slot = slots_[at];
      if (!slot.value) return nullptr;
      if (slot.hash == hash && *slot.id == id) return slot.value;
    }
  }
  bool contains(const EntityId& id) const { return find(id) != nullptr; }
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    const EntityId* id = nullptr;
    std::size_t hash = 0;
    T* value = nullptr;  // null: a free slot
  };

  std::size_t mask() const { return slots_.size() - 1; }

  // At most half full, so that probes stay short.
  void reserve(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(size);
    count_ = 0;
    for (Slot& slot : old) {
      if (slot.value) place(slot);
    }
  }

  void place(Slot slot) {
    for (std::size_t at = slot.hash & mask();; at = (at + 1) & mask()) {
      Slot& here = slots_[at];
      if (!here.value) {
        here = slot;
        ++count_;
        return;
      }
      if (here.hash == slot.hash && *here.id == *slot.id) return;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace tarnel::scene::graph
