/*
 * Checks that changing a tree gives the same root as building the resulting entries from nothing.
 * A std::map serves as the model: random_batch draws changes, tree.mutate applies them to the
 * tree, apply_batch applies them to the map, and built turns the map into the expected root. Since
 * node ids are hashes of contents, comparing two roots compares all entries and the whole shape.
 * Further tests cover growth and shrinking one key at a time, the order of changes in a batch,
 * size limits and the level limit.
 */
#include <gtest/gtest.h>

#include <map>

#include "support/sample_data.h"
#include "tree/memory_block_store.h"
#include "tree/prolly_tree.h"
#include "tree/prolly_test_helpers.h"

namespace tarnel::tree {

// The one building step the tests drive on its own.
struct ProllyTreeSteps {
  // ProllyTreeSteps stands outside the unnamed namespace, so it is one type of tarnel::tree that a
  // header can name, which a type local to this file could not be.
  static TreeResult<cas::Hash32> finish_top(ProllyTree& tree, std::uint8_t level, std::vector<ParentEntry> list) {
    return tree.finish_top(level, std::move(list));
  }
};

namespace {

using testing::b;
using testing::CountingStore;
using testing::entries_of;
using tarnel::testing::TestRng;

// Entry sizes: small entries give wide nodes and few levels; long keys and
// values give narrow nodes, so a few hundred entries already need 3 or 4
// levels and batches make levels appear and disappear.
struct Shape {
  const char* name;
  // The most padding a key gets; the actual amount depends on the key's number.
  std::size_t key_pad;
  // The largest value length, itself included.
  std::size_t value_len;
};

constexpr Shape kShapes[] = {{"small", 4, 12}, {"wide keys", 900, 40}, {"big values", 20, 3000}};

// The key depends only on n and the shape, so a later batch that draws the same n hits the same
// key. With the small shape, n = 7 gives "k100007" and 7 % 5 = 2 letters, "k100007hh". The six
// digits keep keys in the order of n below 100000.
Bytes key_for(TestRng& rng, const Shape& shape, std::uint64_t n) {
  std::string text = "k" + std::to_string(n % 100000 + 100000);
  text.append(n % (shape.key_pad + 1), static_cast<char>('a' + n % 26));
  (void)rng;
  return b(text);
}

Bytes value_for(TestRng& rng, const Shape& shape) {
  Bytes value(rng.below(shape.value_len + 1));
  for (auto& byte : value) byte = static_cast<std::uint8_t>(rng.next());
  // A random first byte would be 1 only once in 256 values, too seldom to test the marked counts.
  // An empty value has no first byte to set.
  if (!value.empty() && rng.below(4) == 0) value[0] = 1;  // marked under the tree layout
  return value;
}

class MutateMatchesBuild : public ::testing::Test {
 protected:
  // The reference result for mutate: the root that a build from nothing gives for the model's
  // entries.
  cas::Hash32 built(const std::map<Bytes, Bytes>& model) {
    auto entries = entries_of(model);
    auto root = tree.build(entries);
    EXPECT_TRUE(root.has_value());
    return *root;
  }

  MemoryBlockStore store;
  ProllyTree tree{store, kTreeLayout};
};

// A random batch: new keys, removals of present and absent keys, replaced
// values, values set to what they were, and one key changed twice.
std::vector<Change> random_batch(TestRng& rng, const Shape& shape, const std::map<Bytes, Bytes>& model,
                                 std::size_t size, std::uint64_t key_space) {
  std::vector<Change> batch;
  for (std::size_t i = 0; i < size; ++i) {
    Bytes key = key_for(rng, shape, rng.below(key_space));
    switch (rng.below(5)) {
      case 0:
      case 1: batch.push_back({key, value_for(rng, shape)}); break;
      case 2: batch.push_back({key, std::nullopt}); break;
      case 3: {
        // Picks the first existing key at or after the drawn one and sets it to the value it had
        // before the batch. If an earlier change in the batch touched that key, this one undoes
        // it. Past the last key nothing is added, so a batch can be shorter than size.
        auto it = model.lower_bound(key);
        if (it != model.end()) batch.push_back({it->first, it->second});
        break;
      }
      default:
        batch.push_back({key, value_for(rng, shape)});
        // The second change to the key is a removal half of the time. These pairs can make a batch
        // longer than size.
        batch.push_back({key, rng.below(2) ? std::optional<Bytes>() : std::optional(value_for(rng, shape))});
    }
  }
  return batch;
}

// Goes through the batch in order, so the last change to a key wins, as it must in mutate. Erasing
// an absent key does nothing.
void apply_batch(std::map<Bytes, Bytes>& model, const std::vector<Change>& batch) {
  for (const Change& change : batch) {
    if (change.value) model[change.key] = *change.value; else model.erase(change.key);
  }
}

TEST_F(MutateMatchesBuild, RandomBatchesOverManySeeds) {
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    const Shape& shape = kShapes[seed % 3];
    SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed));
    TestRng rng(seed);
    // The wide-key and big-value shapes get 400 possible keys and the small one 3000, as their
    // entries are so much larger.
    const std::uint64_t key_space = shape.key_pad > 100 || shape.value_len > 100 ? 400 : 3000;
    std::map<Bytes, Bytes> model;
    for (std::uint64_t n = rng.below(key_space); n > 0; --n) model[key_for(rng, shape, rng.below(key_space))] = value_for(rng, shape);
    cas::Hash32 root = built(model);

    for (int step = 0; step < 8; ++step) {
      // The last choice makes as many changes as there are possible keys, so most of the tree is
      // rewritten in one go.
      std::size_t size = std::array<std::size_t, 4>{1, 5, 60, key_space}[rng.below(4)];
      auto batch = random_batch(rng, shape, model, size, key_space);
      auto next = tree.mutate(root, batch);
      ASSERT_TRUE(next.has_value()) << next.error();
      apply_batch(model, batch);
      ASSERT_EQ(*next, built(model)) << "after step " << step;
      // The next batch starts from the mutated root, so each step also tests the nodes that
      // earlier steps wrote.
      root = *next;
    }
    EXPECT_EQ(tree.count(root), model.size());
  }
}

TEST_F(MutateMatchesBuild, GrowingFromEmptyAndShrinkingToNothing) {
  // Keys of about 4,000 bytes put about 11 entries in a node, so 150 entries
  // make three levels.
  auto long_key = [](std::uint64_t n) { return b(std::to_string(1000 + n) + std::string(4000, 'p')); };
  std::map<Bytes, Bytes> model;
  cas::Hash32 root = built(model);
  // Grow one key at a time through single-entry roots and new levels...
  for (std::uint64_t n = 0; n < 150; ++n) {
    // 37 shares no factor with 150, so each key is added exactly once, in a scattered order: 0,
    // 37, 74, 111, 148, 35.
    Change change{long_key(n * 37 % 150), b("v")};
    auto next = tree.mutate(root, std::vector<Change>{change});
    ASSERT_TRUE(next.has_value());
    apply_batch(model, std::vector<Change>{change});
    // Every step while levels come and go near the bottom, then every few.
    if (n < 24 || n % 5 == 0) {
      ASSERT_EQ(*next, built(model)) << "after adding " << n + 1;
    }
    root = *next;
  }
  EXPECT_EQ((*tree.reader(false).load(root))->level(), 2);
  // ...then remove in another order down to one entry and to none.
  for (std::uint64_t n = 0; n < 150; ++n) {
    // 71 shares no factor with 150 either, so this also reaches each key once: 0, 71, 142, 63.
    Change removal{long_key(n * 71 % 150), std::nullopt};
    auto next = tree.mutate(root, std::vector<Change>{removal});
    ASSERT_TRUE(next.has_value());
    apply_batch(model, std::vector<Change>{removal});
    // Checks each of the last 23 removals, from 22 entries left down to none, and every fifth one
    // before that.
    if (n > 126 || n % 5 == 0) {
      ASSERT_EQ(*next, built(model)) << "after removal " << n + 1;
    }
    root = *next;
  }
  EXPECT_EQ(root, *tree.empty());
}

TEST_F(MutateMatchesBuild, WholeTreeRemovedInOneBatchAndRebuiltInOne) {
  const Shape& shape = kShapes[2];
  TestRng rng(3);
  std::map<Bytes, Bytes> model;
  for (std::uint64_t n = 0; n < 500; ++n) model[key_for(rng, shape, n)] = value_for(rng, shape);
  cas::Hash32 full = built(model);
  std::vector<Change> remove_all, add_all;
  for (const auto& [key, value] : model) {
    remove_all.push_back({key, std::nullopt});
    add_all.push_back({key, value});
  }
  auto emptied = tree.mutate(full, remove_all);
  ASSERT_TRUE(emptied.has_value());
  EXPECT_EQ(*emptied, *tree.empty());
  auto refilled = tree.mutate(*emptied, add_all);
  ASSERT_TRUE(refilled.has_value());
  // The way a tree came about leaves no trace: emptied and refilled, it has its first root again.
  EXPECT_EQ(*refilled, full);
}

TEST_F(MutateMatchesBuild, LastChangeToAKeyWins) {
  auto root = *tree.build(std::vector<Entry>{{b("a"), b("1")}, {b("c"), b("3")}});
  auto set_then_removed = tree.mutate(root, {{b("b"), b("2")}, {b("b"), std::nullopt}});
  // The net effect on "b" is nothing, so the root must not change either.
  EXPECT_EQ(*set_then_removed, root);
  auto removed_then_set = tree.mutate(root, {{b("a"), std::nullopt}, {b("a"), b("9")}});
  EXPECT_EQ(tree.get(*removed_then_set, b("a")).value(), b("9"));
  EXPECT_EQ(*tree.mutate(root, {{b("c"), b("3")}}), root);
}

TEST_F(MutateMatchesBuild, EmptyBatchReadsNothing) {
  CountingStore counting(store);
  ProllyTree counted(counting, kTreeLayout);
  // No block was ever put under this id, so trying to load it would give an error instead of the
  // id.
  cas::Hash32 never_stored;
  never_stored.bytes[0] = 7;
  EXPECT_EQ(counted.mutate(never_stored, {}), never_stored);
  EXPECT_EQ(counting.gets + counting.puts, 0u);
}

TEST_F(MutateMatchesBuild, RemovingOnlyAbsentKeysFromTheEmptyTree) {
  auto empty = *tree.empty();
  EXPECT_EQ(tree.mutate(empty, {{b("x"), std::nullopt}}), empty);
  EXPECT_EQ(*tree.build({}), empty);
}

TEST_F(MutateMatchesBuild, OversizedChangesAreRefusedBeforeAnythingIsStored) {
  auto root = *tree.build(std::vector<Entry>{{b("a"), b("1")}});
  const std::size_t stored = store.size();
  // The good change to "z" comes with a bad one. The whole batch has to be refused, and the block
  // count below shows that nothing of it was written.
  auto long_key = tree.mutate(root, {{b("z"), b("1")}, {Bytes(4097, 'k'), b("1")}});
  ASSERT_FALSE(long_key.has_value());
  EXPECT_EQ(long_key.error(), TreeError::key_too_long(4097));
  EXPECT_EQ(long_key.error().to_string(), "A path of 4097 bytes is longer than the tree can hold (4096 bytes).");
  auto big_value = tree.mutate(root, {{b("z"), Bytes(16385, 0)}});
  EXPECT_EQ(big_value.error(), TreeError::entry_too_large(16385));
  EXPECT_EQ(store.size(), stored);
  // Both limits include their own value: 4096 and 16384 bytes pass, one byte more is refused.
  EXPECT_TRUE(tree.mutate(root, {{Bytes(4096, 'k'), Bytes(16384, 0)}}).has_value());
}

TEST_F(MutateMatchesBuild, BuildRefusesUnorderedAndDuplicateKeys) {
  // A key that is the start of another comes first, so "ab" before "a" is out of order. Equal keys
  // are refused as well, so keys must strictly ascend.
  EXPECT_EQ(tree.build(std::vector<Entry>{{b("ab"), b("")}, {b("a"), b("")}}).error(), TreeError::unordered());
  EXPECT_EQ(tree.build(std::vector<Entry>{{b("a"), b("")}, {b("a"), b("")}}).error(), TreeError::unordered());
}

TEST_F(MutateMatchesBuild, NoLevelAbove48) {
  auto a = *tree.build(std::vector<Entry>{{b("a"), b("1")}});
  auto c = *tree.build(std::vector<Entry>{{b("c"), b("3")}});
  std::vector<ParentEntry> two{{b("a"), Item{Child{a, 1, 0}.to_bytes(), 1, 0, 1}},
                               {b("c"), Item{Child{c, 1, 0}.to_bytes(), 1, 0, 1}}};
  // Two nodes at level 48 would need a parent at level 49, which is refused. The same pair at
  // level 0 simply gets a parent at level 1.
  EXPECT_EQ(ProllyTreeSteps::finish_top(tree, 48, two).error(), TreeError::too_deep());
  EXPECT_EQ(ProllyTreeSteps::finish_top(tree, 48, two).error().to_string(), "The tree has more levels than a tree can have.");
  EXPECT_TRUE(ProllyTreeSteps::finish_top(tree, 0, two).has_value());
}

TEST_F(MutateMatchesBuild, SameEntriesGiveSameRootInAnyStore) {
  MemoryBlockStore other;
  std::vector<Entry> entries;
  for (int i = 0; i < 2000; ++i) entries.push_back({b("path/" + std::to_string(100000 + i)), b("v")});
  EXPECT_EQ(tree.build(entries), ProllyTree(other, kTreeLayout).build(entries));
  // The layout takes part in the ids, so equal entries under another layout have another root.
  EXPECT_NE(tree.build(entries), ProllyTree(other, kFileMapLayout).build(entries));
}

}  // namespace
}  // namespace tarnel::tree
