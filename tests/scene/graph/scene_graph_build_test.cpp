#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scene/graph/scene_graph.h"

namespace tarnel::scene::graph {
namespace {

// What building means, said the slow way: entities met one at a time in
// document order, then a walk down from the top.
struct Reference {
  std::vector<EntityId> top;
  std::map<EntityId, std::vector<EntityId>> lists;
  std::map<EntityId, Entity> entities;
};

GraphResult<Reference> build_slowly(const std::vector<Entity>& list) {
  Reference r;
  for (const Entity& e : list) {
    if (!r.entities.emplace(e.id, e).second) return std::unexpected(GraphError::duplicate_id(e.id));
  }
  for (const Entity& e : list) {
    if (e.parent && !r.entities.contains(*e.parent)) return std::unexpected(GraphError::missing_parent(e.id, *e.parent));
    if (e.parent) {
      r.lists[*e.parent].push_back(e.id);
    } else {
      r.top.push_back(e.id);
    }
  }
  std::set<EntityId> reached;
  std::vector<EntityId> stack(r.top.begin(), r.top.end());
  while (!stack.empty()) {
    EntityId id = stack.back();
    stack.pop_back();
    if (!reached.insert(id).second) continue;
    if (auto kids = r.lists.find(id); kids != r.lists.end()) stack.insert(stack.end(), kids->second.begin(), kids->second.end());
  }
  for (const auto& [id, e] : r.entities) {
    if (!reached.contains(id)) return std::unexpected(GraphError::cycle(id));
  }
  return r;
}

// Random documents of a few dozen entities: ids that share their first
// eight bytes or not, parents anywhere in the document (before or after
// the child, absent, or making loops), now and then an id twice.
std::vector<Entity> random_document(std::mt19937& rng) {
  const std::size_t n = 1 + rng() % 40;
  auto id_text = [&](std::size_t i) { return (i % 3 == 0 ? std::string("longprefix") : std::string("p")) + std::to_string(i); };
  std::vector<Entity> list;
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<EntityId> parent;
    const unsigned roll = rng() % 100;
    if (roll < 60 && i > 0) {
      parent = EntityId(id_text(rng() % i));  // an earlier one: no loop
    } else if (roll < 66) {
      parent = EntityId(id_text(rng() % n));  // anywhere: perhaps later, perhaps a loop
    } else if (roll < 67) {
      parent = EntityId("absent");
    }
    const std::size_t own = rng() % 100 < 2 ? rng() % n : i;
    list.emplace_back(EntityId(id_text(own)), "Part", "n" + std::to_string(i), parent);
  }
  return list;
}

TEST(SceneGraphBuild, AgreesWithBuildingOneByOneOnRandomDocuments) {
  std::size_t built = 0, refused = 0;
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937 rng(seed);
    const std::vector<Entity> list = random_document(rng);
    const auto want = build_slowly(list);
    const auto got = SceneGraph::build(list);
    ASSERT_EQ(got.has_value(), want.has_value()) << "seed " << seed;
    if (!want) {
      EXPECT_EQ(got.error(), want.error()) << "seed " << seed;
      ++refused;
      continue;
    }
    ++built;
    EXPECT_EQ(got->top, want->top) << "seed " << seed;
    ASSERT_EQ(got->child_lists.size(), want->lists.size()) << "seed " << seed;
    for (const auto& [parent, kids] : want->lists) EXPECT_EQ(got->child_lists.at(parent), kids) << "seed " << seed;
    ASSERT_EQ(got->entities.size(), want->entities.size()) << "seed " << seed;
    auto it = got->entities.begin();
    for (const auto& [id, e] : want->entities) {
      EXPECT_EQ(it->first, id) << "seed " << seed;
      EXPECT_EQ(it->second, e) << "seed " << seed;
      ++it;
    }
    EXPECT_TRUE(got->is_forest()) << "seed " << seed;
  }
  // Both kinds of outcome must be common, or the table shows little.
  EXPECT_GT(built, 300u);
  EXPECT_GT(refused, 300u);
}

}  // namespace
}  // namespace tarnel::scene::graph
