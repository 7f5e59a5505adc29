#include "scene/graph/id_index.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarnel::scene::graph {
namespace {

// Ids built from their own buffers, as a reader makes them, must find what
// another copy of the same text was put under; many of them make the table
// grow past its first size and probe past taken slots.
TEST(IdIndex, FindsByTextAcrossGrowth) {
  std::map<EntityId, int> values;
  for (int i = 0; i < 5000; ++i) values.emplace(EntityId("a:" + std::to_string(i * 7)), i);
  IdIndex<const int> index;  // no size given: it grows
  for (const auto& [id, value] : values) index.insert(id, &value);
  EXPECT_EQ(index.size(), values.size());
  for (int i = 0; i < 5000; ++i) {
    const int* found = index.find(EntityId("a:" + std::to_string(i * 7)));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, i);
  }
  for (const char* absent : {"", "a:", "a:1", "a:34999 ", "b:0"})
    EXPECT_FALSE(index.contains(EntityId(absent))) << absent;
}

TEST(IdIndex, KeepsTheFirstValueOfAnId) {
  const EntityId first("x"), again("x");
  const int one = 1, two = 2;
  IdIndex<const int> index(4);
  index.insert(first, &one);
  index.insert(again, &two);
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(index.find(EntityId("x")), &one);
}

TEST(IdIndex, EmptyFindsNothing) {
  IdIndex<const int> index;
  EXPECT_EQ(index.find(EntityId()), nullptr);
  EXPECT_EQ(index.size(), 0u);
}

}  // namespace
}  // namespace tarnel::scene::graph
