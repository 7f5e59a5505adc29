/*
 * Checks tree.diff against a plain merge of two sorted maps. The tests build trees from Model maps
 * into the fixture's one store, so diff takes two root ids and finds the nodes of both sides
 * there. model_diff gives the expected list in key order, leaving out before for an added key and
 * after for a removed one. Further cases cover trees of unequal height, equal roots and a root
 * that was never stored.
 */
#include <gtest/gtest.h>

#include <map>

#include "support/sample_data.h"
#include "tree/memory_block_store.h"
#include "tree/prolly_tree.h"
#include "tree/prolly_test_helpers.h"

namespace tarnel::tree {
namespace {

using testing::b;
using testing::CountingStore;
using testing::entries_of;
using tarnel::testing::TestRng;

using Model = std::map<Bytes, Bytes>;

std::vector<DiffEntry> model_diff(const Model& a, const Model& b) {
  std::vector<DiffEntry> out;
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    // The smaller key of the two fronts exists on one side only. Once one map is used up, the rest
    // of the other goes out unchanged, and testing for the end first keeps the end iterator from
    // being read.
    if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
      out.push_back({ia->first, ia->second, std::nullopt});
      ++ia;
    } else if (ia == a.end() || ib->first < ia->first) {
      out.push_back({ib->first, std::nullopt, ib->second});
      ++ib;
    } else {
      if (ia->second != ib->second) out.push_back({ia->first, ia->second, ib->second});
      ++ia;
      ++ib;
    }
  }
  return out;
}

// Adding 100000 keeps the number at six digits for n below 900000, so byte order is number order.
Bytes numbered_key(std::uint64_t n, std::size_t pad) {
  return b(std::to_string(100000 + n) + std::string(pad, 'x'));
}

class Diffing : public ::testing::Test {
 protected:
  cas::Hash32 built(const Model& model) { return *tree.build(entries_of(model)); }

  MemoryBlockStore store;
  ProllyTree tree{store, kTreeLayout};
};

TEST_F(Diffing, MatchesTheDifferenceOfTheEntrySets) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestRng rng(seed);
    // Long keys on some seeds so that the two trees differ in height.
    const std::size_t pad = seed % 2 ? 2 : 1500;
    const std::uint64_t space = seed % 2 ? 4000 : 300;
    Model a, c;
    for (std::uint64_t n = rng.below(space); n > 0; --n) a[numbered_key(rng.below(space), pad)] = b(std::to_string(rng.below(5)));
    c = a;
    // The bound on the number of edits is 3, 50 or the whole key space for seed % 3 of 0, 1 or 2.
    for (std::uint64_t n = rng.below(std::array<std::uint64_t, 3>{3, 50, space}[seed % 3]); n > 0; --n) {
      Bytes key = numbered_key(rng.below(space), pad);
      if (rng.below(3) == 0) c.erase(key); else c[key] = b(std::to_string(rng.below(5)));
    }
    const cas::Hash32 ra = built(a), rc = built(c);
    EXPECT_EQ(tree.diff(ra, rc), model_diff(a, c));
    EXPECT_EQ(tree.diff(rc, ra), model_diff(c, a));
  }
}

TEST_F(Diffing, EmptyAgainstFullAndTreesOfDifferentHeights) {
  Model small, big;
  // Three entries of 4 + 1006 + 1 = 1011 bytes make one leaf, while the 200 entries of big cannot
  // fit in one node. Keys 0, 50 and 100 are in both with equal values, so 197 keys differ.
  for (std::uint64_t n = 0; n < 3; ++n) small[numbered_key(n * 50, 1000)] = b("v");
  big = small;
  for (std::uint64_t n = 0; n < 200; ++n) big[numbered_key(n, 1000)] = b("v");
  const cas::Hash32 empty = *tree.empty(), rs = built(small), rb = built(big);
  ASSERT_LT((*tree.reader(false).load(rs))->level(), (*tree.reader(false).load(rb))->level());

  auto added = tree.diff(empty, rb);
  ASSERT_TRUE(added.has_value());
  ASSERT_EQ(added->size(), big.size());
  EXPECT_EQ((*added)[0].key, big.begin()->first);
  EXPECT_FALSE((*added)[0].before.has_value());
  auto removed = tree.diff(rb, empty);
  ASSERT_EQ(removed->size(), big.size());
  EXPECT_FALSE(removed->back().after.has_value());
  EXPECT_EQ(tree.diff(rs, rb), model_diff(small, big));
  EXPECT_EQ(tree.diff(rb, rs), model_diff(big, small));
}

TEST_F(Diffing, SameRootReadsNothingAndChangedValueGivesBothSides) {
  Model model;
  for (std::uint64_t n = 0; n < 3000; ++n) model[numbered_key(n, 0)] = b("v");
  const cas::Hash32 root = built(model);
  CountingStore counting(store);
  ProllyTree counted(counting, kTreeLayout);
  // Equal ids mean equal contents, so the answer needs no load.
  EXPECT_TRUE(counted.diff(root, root)->empty());
  EXPECT_EQ(counting.gets, 0u);

  auto changed = *tree.mutate(root, {{numbered_key(1500, 0), b("w")}});
  EXPECT_EQ(tree.diff(root, changed), (std::vector<DiffEntry>{{numbered_key(1500, 0), b("v"), b("w")}}));
}

TEST_F(Diffing, MissingNodeEndsTheComparisonWithItsError) {
  Model model;
  for (std::uint64_t n = 0; n < 3000; ++n) model[numbered_key(n, 0)] = b("v");
  const cas::Hash32 root = built(model);
  cas::Hash32 gone;
  gone.bytes[3] = 3;
  EXPECT_EQ(tree.diff(root, gone).error(), TreeError::missing(gone));
}

}  // namespace
}  // namespace tarnel::tree
