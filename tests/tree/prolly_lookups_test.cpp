// Many keys looked up in one tree give what single gets give, each node of
// the way read once when the keys come in order.

#include "tree/prolly_lookups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tree/memory_block_store.h"
#include "tree/prolly_test_helpers.h"
#include "tree/prolly_tree.h"

namespace tarnel::tree {
namespace {

using testing::b;
using testing::CountingStore;

constexpr int kFiles = 2000;

// Numbers are not padded, so byte order differs from number order: asset10.txt comes before
// asset2.txt. Whoever needs key order has to sort.
Bytes key_of(int i) {
  return b("Assets/area" + std::to_string(i / 1000) + "/asset" + std::to_string(i) + ".txt");
}

// Hides the blocks it is told of, as a store that lost them.
class LosingStore final : public BlockStore {
 public:
  explicit LosingStore(BlockStore& inner) : inner_(inner) {}
  TreeResult<std::optional<SharedBytes>> get(const cas::Hash32& id) override {
    // A lost block is a successful answer with nothing in it, not a store error, so it is the code
    // reading the tree that has to turn it into one.
    if (lost.contains(id)) return std::optional<SharedBytes>();
    return inner_.get(id);
  }
  TreeResult<bool> has(const cas::Hash32& id) override {
    return !lost.contains(id) && *inner_.has(id);
  }
  TreeResult<void> put(const cas::Hash32& id, ByteView bytes) override {
    return inner_.put(id, bytes);
  }

  // Tests may change this between calls. An id listed here stays hidden even if it is put again.
  std::set<cas::Hash32> lost;

 private:
  BlockStore& inner_;
};

// Holds two versions of one tree in one store. root_ has the 1000 even files. The batch replaces
// some of them and adds 17 odd ones, which gives changed_ 1017 entries.
class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Entry> entries;
    for (int i = 0; i < kFiles; i += 2)
      entries.push_back({key_of(i), b("version 0 of " + std::to_string(i))});
    std::ranges::sort(entries, {}, &Entry::key);
    root_ = *ProllyTree(store_, kTreeLayout).build(entries);
    std::vector<Change> batch;
    // Since 97 is odd, the steps alternate between even files, which are replaced, and odd files,
    // which are added: 0 is replaced, 97 is new.
    for (int i = 0; i < kFiles; i += 97)
      batch.push_back({key_of(i), b("version 1 of " + std::to_string(i))});
    for (int i = 1; i < kFiles; i += 151)
      batch.push_back({key_of(i), b("added " + std::to_string(i))});
    changed_ = *ProllyTree(store_, kTreeLayout).mutate(root_, std::move(batch));
  }

  // Every key, present or not, and keys before the first and after the last.
  static std::vector<Bytes> keys_in_order() {
    std::vector<Bytes> keys;
    for (int i = 0; i < kFiles; ++i) keys.push_back(key_of(i));
    keys.push_back(b(""));
    keys.push_back(b("Assets/"));
    keys.push_back(b("\xff\xff"));
    // Puts the empty key and "Assets/" before the first file and the 0xff key after the last.
    std::ranges::sort(keys);
    return keys;
  }

  MemoryBlockStore store_;
  cas::Hash32 root_;
  cas::Hash32 changed_;
};

TEST_F(Lookups, AnswerAsGetsDoInAnyOrderAndAcrossVersions) {
  std::vector<Bytes> shuffled = keys_in_order();
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  struct Case {
    const char* name;
    std::vector<Bytes> keys;
    bool switching;  // each key asked of both versions in turn
  };
  for (const Case& c : {Case{"in order", keys_in_order(), false}, Case{"shuffled", shuffled, false},
                        Case{"in order, two versions in turn", keys_in_order(), true}}) {
    SCOPED_TRACE(c.name);
    ProllyTree tree(store_, kTreeLayout);
    // The fixture is also called Lookups and would be found first, so the class under test needs
    // its namespace. The local variable tree does not get in the way, because a name before :: is
    // looked up only among namespaces and types.
    tree::Lookups lookups(store_, kTreeLayout);
    // One Lookups object serves all keys of a case, so anything it keeps from one key or root must
    // not colour the answer for the next.
    for (const Bytes& key : c.keys) {
      for (const cas::Hash32& root :
           c.switching ? std::vector{root_, changed_} : std::vector{changed_}) {
        auto expected = tree.get(root, key);
        auto got = lookups.get(root, key);
        // An absent key has to succeed on both sides too, as most odd files are in neither
        // version.
        ASSERT_TRUE(expected && got);
        ASSERT_EQ(*got, *expected) << std::string(key.begin(), key.end());
      }
    }
  }
}

TEST_F(Lookups, KeysInOrderReadEachNodeOnce) {
  CountingStore counting(store_);
  tree::Lookups lookups(counting, kTreeLayout);
  for (const Bytes& key : keys_in_order()) ASSERT_TRUE(lookups.get(changed_, key));
  // Saved before the reset, because the same counter then measures the walk used as the limit.
  const std::size_t read = counting.gets;
  counting.reset();
  ProllyTree walk(counting, kTreeLayout);
  ASSERT_TRUE(testing::collect(walk.range(changed_, Bound::unbounded(), Bound::unbounded())));
  EXPECT_LE(read, counting.gets) << "no more reads than one walk of the whole tree";
}

// A lost block fails the keys under it as a get fails them, every time, and
// the keys elsewhere are still answered.
TEST_F(Lookups, ALostBlockFailsTheKeysUnderItAsGetDoes) {
  LosingStore losing(store_);
  auto top = ProllyTree(store_, kTreeLayout).reader(false).load(changed_);
  ASSERT_TRUE(top);
  ASSERT_FALSE((*top)->is_leaf());
  // With three children, the lost child 1 has a neighbour on each side, so keys before and after
  // the gap are asked for as well.
  ASSERT_GE((*top)->size(), 3u);
  losing.lost.insert(*(*top)->child_id(1));

  ProllyTree tree(losing, kTreeLayout);
  tree::Lookups lookups(losing, kTreeLayout);
  std::size_t failed = 0;
  for (const Bytes& key : keys_in_order()) {
    auto expected = tree.get(changed_, key);
    auto got = lookups.get(changed_, key);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (expected) {
      ASSERT_EQ(*got, *expected);
    } else {
      ASSERT_EQ(got.error(), expected.error());
      ++failed;
    }
  }
  // Without this the test would pass even if no key led to the lost block.
  EXPECT_GT(failed, 0u);

  // Replaces the whole set, so the child is readable again and only the root is gone.
  losing.lost = {changed_};
  tree::Lookups lost_root(losing, kTreeLayout);
  // The second round shows that a failed load is not kept as an answer.
  for (int round = 0; round < 2; ++round) {
    auto got = lost_root.get(changed_, key_of(0));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), tree.get(changed_, key_of(0)).error());
  }
}

}  // namespace
}  // namespace tarnel::tree
