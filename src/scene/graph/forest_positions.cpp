#include "scene/graph/forest_positions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "scene/graph/scene_graph.h"

namespace tarnel::scene::graph {

std::optional<std::size_t> first_unreached(std::span<const std::size_t> parent_at) {
  enum : std::uint8_t { Unknown, OnChain, Reaches, Never };
  const std::size_t n = parent_at.size();
  std::vector<std::uint8_t> state(n, Unknown);
  std::vector<std::size_t> chain;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t end = Reaches;
    for (std::size_t at = i;; at = parent_at[at]) {
      if (at >= n) {
        end = at == kTopLevel ? Reaches : Never;
        break;
      }
      if (state[at] == OnChain) {
        end = Never;
        break;
      }
      if (state[at] != Unknown) {
        end = state[at];
        break;
      }
      state[at] = OnChain;
      chain.push_back(at);
    }
    for (std::size_t at : chain) state[at] = end;
    chain.clear();
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (state[i] == Never) return i;
  }
  return std::nullopt;
}

namespace {

// The entities under each parent position, each group in id order: one
// counting pass and one filling pass. The top level is the last group.
struct Groups {
  std::vector<std::size_t> start;  // n + 2 bounds
  std::vector<std::size_t> members;

  std::span<const std::size_t> of(std::size_t group) const {
    return {members.data() + start[group], start[group + 1] - start[group]};
  }
};

Groups group_by_parent(std::span<const std::size_t> parent_at) {
  const std::size_t n = parent_at.size();
  auto group_of = [n](std::size_t parent) { return parent == kTopLevel ? n : parent; };
  Groups g;
  g.start.assign(n + 2, 0);
  for (std::size_t p : parent_at) ++g.start[group_of(p) + 1];
  for (std::size_t i = 1; i < g.start.size(); ++i) g.start[i] += g.start[i - 1];
  g.members.resize(n);
  std::vector<std::size_t> next(g.start.begin(), g.start.end() - 1);
  for (std::size_t i = 0; i < n; ++i) g.members[next[group_of(parent_at[i])]++] = i;
  return g;
}

}  // namespace

// Sorting the ids' heads beside them reads an id's text only on a tie.
bool names_exactly(const std::vector<EntityId>& list, std::span<const std::size_t> group, const Entities& entities) {
  if (list.size() != group.size()) return false;
  struct Key {
    std::uint64_t head;
    const EntityId* id;
  };
  std::vector<Key> sorted(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) sorted[i] = {list[i].head(), &list[i]};
  std::sort(sorted.begin(), sorted.end(),
            [](const Key& a, const Key& b) { return a.head != b.head ? a.head < b.head : *a.id < *b.id; });
  const auto first = entities.begin();
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (*sorted[i].id != first[static_cast<std::ptrdiff_t>(group[i])].first) return false;
  }
  return true;
}

// With every entity named once, in its own parent's list or at the top,
// and no loop of parents, the walk from the top meets each entity exactly
// once: what `SceneGraph::is_forest` asks, without a lookup per child.
bool is_forest_at(const SceneGraph& g, std::span<const std::size_t> parent_at) {
  const std::size_t n = g.entities.size();
  if (parent_at.size() != n) return false;
  for (std::size_t p : parent_at) {
    if (p != kTopLevel && p >= n) return false;
  }
  const Groups groups = group_by_parent(parent_at);
  if (!names_exactly(g.top, groups.of(n), g.entities)) return false;
  auto owner = g.entities.begin();
  for (const auto& [parent, list] : g.child_lists) {
    owner = g.entities.lower_bound_from(owner, parent);
    if (owner == g.entities.end() || owner->first != parent || list.empty()) return false;
    const auto at = static_cast<std::size_t>(owner - g.entities.begin());
    if (!names_exactly(list, groups.of(at), g.entities)) return false;
  }
  // Every entity inside another is in some list, then, only when no group
  // is left without one.
  std::size_t inside = 0;
  for (const auto& [parent, list] : g.child_lists) inside += list.size();
  if (inside + g.top.size() != n) return false;
  return !first_unreached(parent_at);
}

}  // namespace tarnel::scene::graph
