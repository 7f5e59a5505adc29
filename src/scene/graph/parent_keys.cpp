/*
 * Gathers the child-list ids of several graphs into one sorted array without duplicates, then
 * finds ids in it by binary search. Building and searching must share one order: head first, the
 * full id on ties.
 */
#include "scene/graph/parent_keys.h"

#include <algorithm>

#include "scene/graph/scene_graph.h"

namespace tarnel::scene::graph {

// Each graph's lists are sorted already: one merge per graph, no sort.
ParentKeys::ParentKeys(std::initializer_list<const SceneGraph*> graphs) {
  std::size_t total = 0;
  for (const SceneGraph* g : graphs) total += g->child_lists.size();
  keys_.reserve(total);
  for (const SceneGraph* g : graphs) {
    const auto middle = keys_.size();
    for (const auto& [id, list] : g->child_lists) keys_.push_back({id.head(), &id});
    std::inplace_merge(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(middle), keys_.end(), less);
  }
  // The merges leave equal ids side by side, and being stable they put the earliest graph's key
  // first, so that pointer is the one kept.
  keys_.erase(std::unique(keys_.begin(), keys_.end(),
                          [](const Key& a, const Key& b) { return a.head == b.head && *a.id == *b.id; }),
              keys_.end());
}

std::optional<std::size_t> ParentKeys::find(const EntityId& id) const {
  const Key probe{id.head(), &id};
  auto it = std::lower_bound(keys_.begin(), keys_.end(), probe, less);
  if (it == keys_.end() || it->head != probe.head || *it->id != id) return std::nullopt;
  return static_cast<std::size_t>(it - keys_.begin());
}

}  // namespace tarnel::scene::graph
