#include "scene/graph/forest_positions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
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

namespace {

// Sorting the ids' heads beside them reads an id's text only on a tie.
bool names_exactly_by_sorting(const std::vector<EntityId>& list, std::span<const std::size_t> group,
                              const Entities& entities) {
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

// Each member's head in a small open table, each entry of the list taking
// one member out: no sort, and an id's text is read only on a tie of heads.
// Heads alike in many ids (long ids with a common start) would make long
// probes: past a few steps the answer comes from sorting instead.
enum class Answer { No, Yes, Unsure };

Answer names_exactly_by_table(const std::vector<EntityId>& list, std::span<const std::size_t> group,
                              const Entities& entities) {
  constexpr std::size_t kLongestProbe = 16;
  constexpr std::uint32_t kFree = 0, kTaken = 1;  // what a slot's member number 0 and 1 stand for
  std::size_t width = 16;
  while (width < 2 * group.size()) width *= 2;
  struct Slot {
    std::uint64_t head;
    std::uint32_t member;  // kFree, kTaken, or 2 + the member's place in the group
  };
  std::vector<Slot> slots(width, Slot{0, kFree});
  const auto spot = [width](std::uint64_t head) {
    return static_cast<std::size_t>((head * 0x9E3779B97F4A7C15ull) >> 32) & (width - 1);
  };
  const auto first = entities.begin();
  const auto id_at = [&](std::uint32_t member) -> const EntityId& {
    return first[static_cast<std::ptrdiff_t>(group[member - 2])].first;
  };
  for (std::size_t m = 0; m < group.size(); ++m) {
    const std::uint64_t head = id_at(static_cast<std::uint32_t>(m + 2)).head();
    std::size_t at = spot(head);
    for (std::size_t step = 0; slots[at].member != kFree; ++step, at = (at + 1) & (width - 1)) {
      if (step == kLongestProbe) return Answer::Unsure;
    }
    slots[at] = {head, static_cast<std::uint32_t>(m + 2)};
  }
  for (const EntityId& id : list) {
    const std::uint64_t head = id.head();
    std::size_t at = spot(head);
    for (std::size_t step = 0;; ++step, at = (at + 1) & (width - 1)) {
      const Slot& slot = slots[at];
      if (slot.member == kFree || step > kLongestProbe) return Answer::No;
      if (slot.member != kTaken && slot.head == head && id_at(slot.member) == id) break;
    }
    slots[at].member = kTaken;
  }
  return Answer::Yes;
}

}  // namespace

bool names_exactly(const std::vector<EntityId>& list, std::span<const std::size_t> group, const Entities& entities) {
  if (list.size() != group.size()) return false;
  // The table counts each member once, which a group in id order is.
  const bool ascending = std::adjacent_find(group.begin(), group.end(), std::greater_equal<>()) == group.end();
  if (ascending && group.size() < (std::size_t{1} << 31)) {
    const Answer a = names_exactly_by_table(list, group, entities);
    if (a != Answer::Unsure) return a == Answer::Yes;
  }
  return names_exactly_by_sorting(list, group, entities);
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
