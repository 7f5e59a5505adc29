#include "scene/graph/forest_positions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scene/graph/scene_graph.h"

namespace tarnel::scene::graph {
namespace {

// Ids that share their first eight bytes or not, so that telling them
// apart goes past their heads.
EntityId id_of(std::size_t i) { return EntityId((i % 3 == 0 ? "sharedhead" : "k") + std::to_string(i)); }

// Where each entity's parent stands, found the plain way.
std::vector<std::size_t> parent_positions(const SceneGraph& g) {
  std::vector<std::size_t> out;
  for (const auto& [id, e] : g.entities) {
    if (!e.parent) {
      out.push_back(kTopLevel);
      continue;
    }
    auto it = g.entities.find(*e.parent);
    out.push_back(it == g.entities.end() ? kNowhere : static_cast<std::size_t>(it - g.entities.begin()));
  }
  return out;
}

// A graph laid out by hand, as no edit would leave it: parents earlier in
// the list (a forest), now and then anywhere (perhaps a loop) or absent,
// then lists made from the parents and spoiled one way or another: an entry
// twice, one left out, one in the wrong list or at the top, an empty list,
// a list for no entity, a list gone.
SceneGraph random_graph(std::mt19937& rng) {
  const std::size_t n = 1 + rng() % 30;
  SceneGraph g;
  std::vector<Entity> list;
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<EntityId> parent;
    const unsigned roll = rng() % 100;
    if (i > 0 && roll < 65) {
      parent = id_of(rng() % i);
    } else if (roll < 70) {
      parent = id_of(rng() % n);
    } else if (roll < 72) {
      parent = EntityId("absent");
    }
    list.emplace_back(id_of(i), "Part", "n", parent);
  }
  for (Entity& e : list) {
    if (e.parent) {
      g.child_lists[*e.parent].push_back(e.id);
    } else {
      g.top.push_back(e.id);
    }
    EntityId id = e.id;
    g.entities.emplace(std::move(id), std::move(e));
  }
  auto any_list = [&]() -> std::vector<EntityId>& {
    if (g.child_lists.empty() || rng() % 3 == 0) return g.top;
    return (g.child_lists.begin() + static_cast<std::ptrdiff_t>(rng() % g.child_lists.size()))->second;
  };
  switch (rng() % 9) {
    case 0: {
      auto& l = any_list();
      if (!l.empty()) l.push_back(l[rng() % l.size()]);
      break;
    }
    case 1: {
      auto& l = any_list();
      if (!l.empty()) l.erase(l.begin() + static_cast<std::ptrdiff_t>(rng() % l.size()));
      break;
    }
    case 2:
      any_list().push_back(id_of(rng() % n));
      break;
    case 3:
      g.child_lists[id_of(rng() % (n + 2))];
      break;
    case 4:
      g.child_lists[EntityId("absent")].push_back(id_of(rng() % n));
      break;
    case 5:
      if (!g.child_lists.empty()) g.child_lists.erase(g.child_lists.begin() + static_cast<std::ptrdiff_t>(rng() % g.child_lists.size()));
      break;
    default:
      break;  // as made
  }
  return g;
}

TEST(ForestPositions, AgreesWithTheWalkByIdsOnRandomGraphs) {
  std::size_t forests = 0, others = 0;
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937 rng(seed);
    const SceneGraph g = random_graph(rng);
    const bool want = g.is_forest();
    EXPECT_EQ(is_forest_at(g, parent_positions(g)), want) << "seed " << seed;
    (want ? forests : others) += 1;
  }
  EXPECT_GT(forests, 400u);
  EXPECT_GT(others, 400u);
}

TEST(ForestPositions, FirstUnreachedNamesTheSmallestPositionOffTheTop) {
  struct Case {
    const char* what;
    std::vector<std::size_t> parents;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"a chain", {kTopLevel, 0, 1, 2}, std::nullopt},
      {"a loop of one", {kTopLevel, 1}, 1},
      {"a loop of two below a clear chain", {kTopLevel, 0, 3, 2}, 2},
      {"hanging under a loop", {2, kTopLevel, 3, 2}, 0},
      {"a parent the store lacks", {kTopLevel, kNowhere, 1}, 1},
      {"a parent past the end", {kTopLevel, 7}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(first_unreached(c.parents), c.want) << c.what;
}

}  // namespace
}  // namespace tarnel::scene::graph
