// Reading, changing and comparing touch about (changes x height) nodes of a
// large tree, never the whole tree.

#include <gtest/gtest.h>

#include <memory>

#include "tree/memory_block_store.h"
#include "tree/prolly_tree.h"
#include "tree/prolly_test_helpers.h"

namespace tarnel::tree {
namespace {

using testing::b;
using testing::collect;
using testing::CountingStore;

constexpr int kEntries = 100000;

// The text is 27 characters plus the terminator, well inside the buffer. Directories follow i %
// 997, so neighbours in i land in different directories: 0 and 997 share assets/000, while 1 is in
// assets/001.
Bytes path_key(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "assets/%03d/model_%06d.fbx", i % 997, i);
  return b(text);
}

// Byte 0 stays 0 in each value. A version one higher changes the other 44 bytes by one, so two
// versions of a file always differ while the length stays 45.
Bytes file_value(int i, int version) {
  Bytes value(45, 0);
  for (std::size_t j = 1; j < value.size(); ++j) value[j] = static_cast<std::uint8_t>(i * 31 + j * 7 + version);
  return value;
}

class LargeTree : public ::testing::Test {
 protected:
  // The large tree is built once for the whole suite. Tests may share it because mutate leaves the
  // nodes under the old root as they were and only adds new ones.
  static void SetUpTestSuite() {
    store = new MemoryBlockStore;
    std::vector<Entry> entries;
    for (int i = 0; i < kEntries; ++i) entries.push_back({path_key(i), file_value(i, 0)});
    // build refuses unordered keys, and the order of i is not the order of the paths.
    std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.key < y.key; });
    root = *ProllyTree(*store, kTreeLayout).build(entries);
    // Taken before any test runs, since later calls to mutate add blocks to the same store.
    nodes = store->size();
    // Leaves are level 0, so a root at level 2 means a height of 3.
    height = (*ProllyTree(*store, kTreeLayout).reader(false).load(root))->level() + 1;
  }
  static void TearDownTestSuite() {
    delete store;
    store = nullptr;
  }

  // Changes keys i0, i0 + step, ... (one in every `step`) to a new version.
  static std::vector<Change> changes(int how_many, int step, int version = 1) {
    std::vector<Change> batch;
    for (int n = 0; n < how_many; ++n) {
      // The step 991 shares no factor with 100000, so 100 changes hit 100 different keys even
      // after wrapping: n = 89 gives 100544, which becomes 544. The diff size and the count after
      // removal depend on that.
      int i = (12345 + n * step) % kEntries;
      batch.push_back({path_key(i), file_value(i, version)});
    }
    return batch;
  }

  static inline MemoryBlockStore* store = nullptr;
  static inline cas::Hash32 root;
  static inline std::size_t nodes = 0;
  static inline std::size_t height = 0;

  // GoogleTest makes a new fixture for each test, so the counts do not carry over from one test to
  // the next.
  CountingStore counting{*store};
  ProllyTree tree{counting, kTreeLayout};
};

TEST_F(LargeTree, HasSeveralLevels) {
  EXPECT_GE(height, 3u);
  EXPECT_GT(nodes, 300u);
  EXPECT_EQ(tree.count(root), static_cast<std::uint64_t>(kEntries));
}

TEST_F(LargeTree, LookupsReadOneNodePerLevel) {
  EXPECT_EQ(tree.get(root, path_key(777)).value(), file_value(777, 0));
  EXPECT_EQ(counting.gets, height);
  counting.reset();
  EXPECT_TRUE(tree.floor(root, path_key(778)).has_value());
  EXPECT_LE(counting.gets, 2 * height);
  counting.reset();
  // Ten keys match: 123, 1120 and so on up to 9096, which lie side by side in key order.
  auto few = collect(tree.prefix(root, b("assets/123/model_00")));
  ASSERT_TRUE(few.has_value());
  EXPECT_FALSE(few->empty());
  EXPECT_LE(counting.gets, 2 * height);
}

TEST_F(LargeTree, OneChangeRewritesOnlyItsPath) {
  auto changed = tree.mutate(root, changes(1, 1));
  ASSERT_TRUE(changed.has_value());
  // The path, plus at most a neighbour per level where the node ends moved.
  EXPECT_LE(counting.gets, 2 * height);
  EXPECT_LT(counting.gets * 100, nodes);
  EXPECT_LE(counting.puts, 2 * height);
  EXPECT_EQ(tree.get(*changed, path_key(12345)).value(), file_value(12345, 1));
}

TEST_F(LargeTree, HundredChangesReadAboutHundredPaths) {
  auto changed = tree.mutate(root, changes(100, 991));
  ASSERT_TRUE(changed.has_value());
  EXPECT_LE(counting.gets, 100 * 2 * height);
  EXPECT_LT(counting.gets * 2, nodes);
  std::vector<Change> removals;
  // The same keys are removed from the original root, not from the changed tree, so exactly 100 of
  // the 100000 entries go.
  for (const Change& c : changes(100, 991)) removals.push_back({c.key, std::nullopt});
  counting.reset();
  auto removed = tree.mutate(root, removals);
  ASSERT_TRUE(removed.has_value());
  EXPECT_LE(counting.gets, 100 * 2 * height);
  EXPECT_EQ(tree.count(*removed), static_cast<std::uint64_t>(kEntries - 100));
}

TEST_F(LargeTree, DiffReadsOnlyTheChangedPaths) {
  auto one = *tree.mutate(root, changes(1, 1));
  auto hundred = *tree.mutate(root, changes(100, 991));
  // Both mutations ran through the counting store, so their reads must be dropped before the diff
  // is measured.
  counting.reset();
  auto diff = tree.diff(root, one);
  ASSERT_TRUE(diff.has_value());
  ASSERT_EQ(diff->size(), 1u);
  EXPECT_EQ((*diff)[0], (DiffEntry{path_key(12345), file_value(12345, 0), file_value(12345, 1)}));
  // Both trees' paths, plus neighbours where node ends moved.
  EXPECT_LE(counting.gets, 4 * height);
  EXPECT_LT(counting.gets * 100, nodes);

  counting.reset();
  diff = tree.diff(root, hundred);
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(diff->size(), 100u);
  EXPECT_LE(counting.gets, 100 * 4 * height);

  counting.reset();
  EXPECT_TRUE(tree.diff(root, root)->empty());
  EXPECT_EQ(counting.gets, 0u);
}

}  // namespace
}  // namespace tarnel::tree
