// The order in which sub-resources are written: each after those it uses.
//
// Godot loads a file's sub-resources in the order they stand, so one that
// uses another must come after it. Resources that use each other in a
// cycle can take no such order; they keep the order they were given in, so
// that a file written, read and written again gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "scene/godot/document.h"

namespace tarnel::scene::godot {

namespace {

using graph::EntityId;
using Uses = std::vector<std::vector<std::size_t>>;

// For each place of the list, the places of the resources its properties
// refer to, in the order they are met. A repeated id has no uses of its own.
Uses uses_of(const graph::SceneGraph& graph, const std::vector<EntityId>& list,
             const std::unordered_map<EntityId, std::size_t>& place) {
  Uses uses(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const graph::Entity* e = place.at(list[i]) == i ? graph.get(list[i]) : nullptr;
    if (!e) continue;
    for (const auto& [name, value] : e->props) {
      value.each_ref([&](const EntityId& r) {
        auto it = place.find(r);
        if (it != place.end() && graph.contains(r)) uses[i].push_back(it->second);
      });
    }
  }
  return uses;
}

// The cycle each place belongs to (its strongly connected component), by
// Tarjan's walk kept on a heap stack so that a long chain of uses cannot
// overflow the call stack.
std::vector<std::size_t> cycles_of(const Uses& uses) {
  constexpr std::size_t kUnseen = SIZE_MAX;
  const std::size_t n = uses.size();
  std::vector<std::size_t> seen_at(n, kUnseen), low(n), cycle(n, kUnseen), open;
  std::vector<bool> is_open(n, false);
  std::vector<std::pair<std::size_t, std::size_t>> walk;  // (place, next use to follow)
  std::size_t clock = 0, cycles = 0;
  auto enter = [&](std::size_t v) {
    seen_at[v] = low[v] = clock++;
    open.push_back(v);
    is_open[v] = true;
    walk.emplace_back(v, 0);
  };
  for (std::size_t root = 0; root < n; ++root) {
    if (seen_at[root] != kUnseen) continue;
    enter(root);
    while (!walk.empty()) {
      const std::size_t v = walk.back().first;
      if (std::size_t& next = walk.back().second; next < uses[v].size()) {
        const std::size_t w = uses[v][next++];
        if (seen_at[w] == kUnseen) {
          enter(w);
        } else if (is_open[w]) {
          low[v] = std::min(low[v], seen_at[w]);
        }
        continue;
      }
      walk.pop_back();
      if (!walk.empty()) low[walk.back().first] = std::min(low[walk.back().first], low[v]);
      if (low[v] != seen_at[v]) continue;
      std::size_t w;
      do {
        w = open.back();
        open.pop_back();
        is_open[w] = false;
        cycle[w] = cycles;
      } while (w != v);
      ++cycles;
    }
  }
  return cycle;
}

}  // namespace

std::vector<EntityId> used_first(const graph::SceneGraph& graph,
                                 const std::vector<EntityId>& list) {
  std::unordered_map<EntityId, std::size_t> place;
  for (std::size_t i = 0; i < list.size(); ++i) place.emplace(list[i], i);
  const Uses uses = uses_of(graph, list, place);
  const std::vector<std::size_t> cycle = cycles_of(uses);
  // Depth first from each place in list order, a place written after the
  // places it uses; uses inside one cycle are not followed.
  std::vector<bool> visited(list.size(), false);
  std::vector<EntityId> out;
  for (std::size_t first = 0; first < list.size(); ++first) {
    if (place.at(list[first]) != first) continue;
    std::vector<std::pair<std::size_t, bool>> stack{{first, false}};
    while (!stack.empty()) {
      const auto [x, done] = stack.back();
      stack.pop_back();
      if (done) {
        out.push_back(list[x]);
        continue;
      }
      if (visited[x]) continue;
      visited[x] = true;
      stack.emplace_back(x, true);
      for (auto it = uses[x].rbegin(); it != uses[x].rend(); ++it) {
        if (!visited[*it] && cycle[*it] != cycle[x]) stack.emplace_back(*it, false);
      }
    }
  }
  return out;
}

}  // namespace tarnel::scene::godot
