/*
 * Checks reading from a prolly tree: point lookups, floor, ranges, prefixes, marked entries,
 * counts and the refusal of damaged or wrongly linked nodes. ReadingTrees builds a tree of 3000
 * entries in memory before each of its tests, and expected results are picked from the same entry
 * list by index. HandMadeNodes writes node bytes directly, so a parent can say something untrue
 * about a child while both blocks still match their ids. Where the number of block reads matters,
 * a second tree or a reader runs over a CountingStore wrapped around the same blocks.
 */
#include <gtest/gtest.h>

#include "tree/memory_block_store.h"
#include "tree/prolly_tree.h"
#include "tree/prolly_test_helpers.h"

namespace tarnel::tree {
namespace {

using testing::b;
using testing::collect;
using testing::CountingStore;

// Appends the low 16 bits of v, low byte first: 300 (0x012C) becomes 2C 01. A count or length
// above 65535 would lose its upper bits without notice.
void put_u16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Hand-made nodes, stored under their true ids so that only the links
// between them can be wrong.
class HandMadeNodes {
 public:
  explicit HandMadeNodes(MemoryBlockStore& store) : store_(store) {}

  // A leaf is a level byte of 0, the entry count, then for each entry both lengths followed by key
  // and value. One entry "a" = "1" gives 00, 01 00, 01 00, 01 00, 61, 31. Entries are written in
  // the order given, neither sorted nor checked.
  cas::Hash32 leaf(const std::vector<std::pair<std::string, std::string>>& entries) {
    Bytes node{0};
    put_u16(node, entries.size());
    for (const auto& [key, value] : entries) {
      put_u16(node, key.size());
      put_u16(node, value.size());
      node.insert(node.end(), key.begin(), key.end());
      node.insert(node.end(), value.begin(), value.end());
    }
    return store(node);
  }

  // key is the last key the parent claims for the child. Nothing here is compared with the stored
  // child, which lets a test make a false claim.
  struct Ref {
    std::string key;
    Child child;
  };
  cas::Hash32 inner(std::uint8_t level, const std::vector<Ref>& refs) {
    // Braces make this one byte holding the level; parentheses would make that many zero bytes.
    Bytes node{level};
    put_u16(node, refs.size());
    for (const auto& [key, child] : refs) {
      put_u16(node, key.size());
      node.insert(node.end(), key.begin(), key.end());
      // Only the key has a length in front; the child's bytes follow without one.
      Bytes ref = child.to_bytes();
      node.insert(node.end(), ref.begin(), ref.end());
    }
    return store(node);
  }

 private:
  // The id is worked out from the finished bytes, so a refusal has to come from the links. Nodes
  // are made bottom up, because a parent contains the ids of its children.
  cas::Hash32 store(const Bytes& node) {
    cas::Hash32 id = kTreeLayout.node_id(node);
    EXPECT_TRUE(store_.put(id, node).has_value());
    return id;
  }
  MemoryBlockStore& store_;
};

// The leading :: is needed: inside tarnel::tree, plain testing means the helper namespace.
class ReadingTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys "k00000" to "k02999" step 2 (odd numbers absent); every 7th value
    // starts with 1 (marked).
    for (int i = 0; i < 6000; i += 2) {
      char key[16];
      std::snprintf(key, sizeof key, "k%05d", i);
      Bytes value = b("value of " + std::to_string(i));
      // i is even, so this hits the multiples of 14: entries 0, 7, 14 and so on, up to k05992.
      // Unmarked values keep their 'v' as first byte.
      if (i % 7 == 0) value[0] = 1;
      entries.push_back({b(key), value});
    }
    root = *tree.build(entries);
    // Tests below go down to the parent of a leaf, so the root must not be a leaf itself. A fatal
    // failure in SetUp keeps the test body from running.
    ASSERT_GE((*tree.reader(false).load(root))->level(), 1);
  }

  // Entry n has the key for 2n: key(1234) is at index 617, and an odd number gives an absent key.
  static Bytes key(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", i);
    return b(text);
  }

  // Declared before tree, which works on it: members are constructed in this order and destroyed
  // in reverse.
  MemoryBlockStore store;
  ProllyTree tree{store, kTreeLayout};
  std::vector<Entry> entries;
  cas::Hash32 root;
};

TEST_F(ReadingTrees, PointLookupsAndFloor) {
  EXPECT_EQ(tree.get(root, key(1234)).value(), entries[617].value);
  // An absent key is an empty optional and not an error; value() would throw on an error.
  EXPECT_EQ(tree.get(root, key(1235)).value(), std::nullopt);
  EXPECT_EQ(tree.get(root, b("k")).value(), std::nullopt);
  EXPECT_EQ(tree.floor(root, key(1235)).value(), entries[617]);
  EXPECT_EQ(tree.floor(root, key(1234)).value(), entries[617]);
  EXPECT_EQ(tree.floor(root, b("a")).value(), std::nullopt);
  EXPECT_EQ(tree.floor(root, b("z")).value(), entries.back());
  // Between two leaves: the last entry of the left one.
  auto top = *tree.reader(false).load(root);
  auto reader = tree.reader(false);
  NodePtr node = top;
  while (!node->is_leaf()) node = *reader.load_child(*node, 0);
  Bytes left_last = to_bytes(node->last_key());
  Bytes between = left_last;
  // A key with a zero byte appended is the smallest key above it, so this one lies past the first
  // leaf and before the next.
  between.push_back(0);
  EXPECT_EQ(tree.floor(root, between).value()->key, left_last);
  EXPECT_EQ(tree.count(root), entries.size());
  EXPECT_EQ(tree.last(root).value(), entries.back());
}

TEST_F(ReadingTrees, KeyBeyondEveryKeyReadsOnlyTheRoot) {
  CountingStore counting(store);
  ProllyTree counted(counting, kTreeLayout);
  // "z" is above the last key the root lists, so no child needs loading.
  EXPECT_EQ(counted.get(root, b("z")).value(), std::nullopt);
  EXPECT_EQ(counting.gets, 1u);
  counting.reset();
  // The root's figures for its children add up to the count. One read after the reset also shows
  // that the root was fetched again for this call.
  EXPECT_EQ(counted.count(root), entries.size());
  EXPECT_EQ(counting.gets, 1u);
}

TEST_F(ReadingTrees, RangesHonourTheirBounds) {
  struct Case {
    const char* name;
    Bound start, end;
    std::size_t first, last;  // indexes into entries, last excluded
  };
  // key(100) is index 50 and key(200) index 100, so including both gives 50 to 101 and excluding
  // both 51 to 100. The absent 101 starts at 102, index 51, and the absent 201 still lets 200 in,
  // hence 101.
  const Case cases[] = {
      {"everything", Bound::unbounded(), Bound::unbounded(), 0, entries.size()},
      {"included both", Bound::included(key(100)), Bound::included(key(200)), 50, 101},
      {"excluded both", Bound::excluded(key(100)), Bound::excluded(key(200)), 51, 100},
      {"absent keys", Bound::included(key(101)), Bound::excluded(key(201)), 51, 101},
      {"start beyond", Bound::included(b("z")), Bound::unbounded(), 0, 0},
      {"end before", Bound::unbounded(), Bound::excluded(b("a")), 0, 0},
  };
  for (const Case& c : cases) {
    auto got = collect(tree.range(root, c.start, c.end));
    ASSERT_TRUE(got.has_value()) << c.name;
    std::vector<Entry> want(entries.begin() + c.first, entries.begin() + std::max(c.first, c.last));
    EXPECT_EQ(*got, want) << c.name;
  }
}

TEST_F(ReadingTrees, PrefixesIncludingFFBytes) {
  MemoryBlockStore other;
  ProllyTree small(other, kTreeLayout);
  std::vector<Entry> keys;
  // Listed in ascending byte order, in which 0xFF follows "z" and a key precedes its own
  // extensions.
  for (const Bytes& key : {b("a"), b("ab"), b("abc"), b("abz"), Bytes{'a', 0xFF}, Bytes{'a', 0xFF, 0}, b("b"), b("ba"),
                           Bytes{0xFF}, Bytes{0xFF, 0xFF}}) {
    keys.push_back({key, b("")});
  }
  auto small_root = *small.build(keys);
  auto keys_of = [&](ByteView prefix) {
    std::vector<Bytes> found;
    auto walked = collect(small.prefix(small_root, prefix));
    for (const Entry& e : walked.value()) found.push_back(e.key);
    return found;
  };
  EXPECT_EQ(keys_of(b("ab")), (std::vector<Bytes>{b("ab"), b("abc"), b("abz")}));
  EXPECT_EQ(keys_of(Bytes{'a', 0xFF}), (std::vector<Bytes>{Bytes{'a', 0xFF}, Bytes{'a', 0xFF, 0}}));
  // Keys starting with 'a', 0xFF all lie below "b", but no key is an upper bound for those
  // starting with 0xFF, so this walk has to run to the end of the tree.
  EXPECT_EQ(keys_of(Bytes{0xFF}), (std::vector<Bytes>{Bytes{0xFF}, Bytes{0xFF, 0xFF}}));
  EXPECT_EQ(keys_of(Bytes{}).size(), keys.size());
}

TEST_F(ReadingTrees, MarkedEntriesSkipUnmarkedSubtrees) {
  std::vector<Entry> want;
  for (const Entry& e : entries) {
    if (e.value[0] == 1) want.push_back(e);
  }
  EXPECT_EQ(tree.marked(root), want);

  // One marked entry: only its path is read.
  std::vector<Change> unmark;
  // want is in key order, so leaving out the last change keeps k05992 as the one marked entry.
  for (const Entry& e : want) {
    Bytes value = e.value;
    value[0] = 'v';
    unmark.push_back({e.key, value});
  }
  unmark.pop_back();
  auto one = *tree.mutate(root, unmark);
  CountingStore counting(store);
  ProllyTree counted(counting, kTreeLayout);
  EXPECT_EQ(counted.marked(one), std::vector<Entry>{want.back()});
  // The path has one node for each level from the root down to level 0, hence level plus one. The
  // level itself is read through the uncounted tree.
  EXPECT_EQ(counting.gets, std::size_t((*tree.reader(false).load(one))->level()) + 1);
}

TEST_F(ReadingTrees, EmptyTreeHasNothing) {
  auto empty = *tree.empty();
  EXPECT_EQ(tree.get(empty, b("a")).value(), std::nullopt);
  EXPECT_EQ(tree.floor(empty, b("a")).value(), std::nullopt);
  EXPECT_EQ(tree.last(empty).value(), std::nullopt);
  EXPECT_EQ(tree.count(empty), 0u);
  EXPECT_TRUE(collect(tree.range(empty, Bound::unbounded(), Bound::unbounded()))->empty());
  EXPECT_TRUE(tree.marked(empty)->empty());
}

TEST_F(ReadingTrees, RefusesBlocksThatAreNotTheirName) {
  // A copy of the tree whose first leaf's last byte is flipped.
  auto reader = tree.reader(false);
  NodePtr parent = *reader.load(root);
  while (parent->level() > 1) parent = *reader.load_child(*parent, 0);
  const cas::Hash32 leaf_id = *parent->child_id(0);
  Bytes altered = **store.get(leaf_id).value();
  altered.back() ^= 1;
  MemoryBlockStore damaged;
  // The altered leaf goes in first. The build then has to leave a block already held under that id
  // alone, or the mismatch expected below would be gone.
  ASSERT_TRUE(damaged.put(leaf_id, altered).has_value());
  ProllyTree damaged_tree(damaged, kTreeLayout);
  ASSERT_EQ(*damaged_tree.build(entries), root);  // every other node as it was
  EXPECT_EQ(damaged_tree.get(root, entries.front().key).error(), TreeError::mismatch(leaf_id));
  // The last key is in another leaf, so damage in one leaf leaves lookups elsewhere working.
  EXPECT_EQ(damaged_tree.get(root, entries.back().key).value(), entries.back().value);

  cas::Hash32 absent;
  absent.bytes[5] = 1;
  EXPECT_EQ(tree.get(absent, b("a")).error(), TreeError::missing(absent));
  EXPECT_EQ(tree.get(absent, b("a")).error().to_string(), "The store has no block named " + absent.to_hex() + ".");

  // An oversized block is refused before it is hashed.
  cas::Hash32 big_id;
  big_id.bytes[0] = 9;
  // The id does not match these bytes either. Getting the size error and not a mismatch shows
  // which check comes first.
  ASSERT_TRUE(store.put(big_id, Bytes(kMaxNodeLen + 1, 0)).has_value());
  EXPECT_EQ(tree.get(big_id, b("a")).error(), TreeError::corrupt("a tree node is larger than any node can be"));
}

TEST(ReadingLinks, RefusesChildrenThatAreNotWhatTheParentSays) {
  MemoryBlockStore store;
  HandMadeNodes nodes(store);
  ProllyTree tree(store, kTreeLayout);
  const auto left = nodes.leaf({{"a", "1"}, {"b", "2"}});
  const auto right = nodes.leaf({{"c", "3"}, {"d", "4"}});
  const auto right_marked = nodes.leaf({{"c", "\x01"}, {"d", "4"}});
  const auto overlapping = nodes.leaf({{"b", "3"}, {"d", "4"}});
  const auto empty = nodes.leaf({});
  // Last key and count agree with what a parent would say of left, so under a level 1 parent only
  // the level is wrong.
  const auto inner_left = nodes.inner(1, {{"b", Child{left, 2, 0}}});

  const auto good = nodes.inner(1, {{"b", Child{left, 2, 0}}, {"d", Child{right, 2, 0}}});
  EXPECT_EQ(tree.get(good, b("c")).value(), b("3"));

  struct Case {
    const char* name;
    cas::Hash32 root;
  };
  // The right leaf holds two entries, none marked, from "c" to "d". Overlapping starts at "b",
  // which is already the left leaf's last key. The children of a node must be exactly one level
  // below it.
  const Case cases[] = {
      {"count differs", nodes.inner(1, {{"b", Child{left, 2, 0}}, {"d", Child{right, 3, 0}}})},
      {"marked differs", nodes.inner(1, {{"b", Child{left, 2, 0}}, {"d", Child{right_marked, 2, 0}}})},
      {"last key differs", nodes.inner(1, {{"b", Child{left, 2, 0}}, {"e", Child{right, 2, 0}}})},
      {"first key not above the left key", nodes.inner(1, {{"b", Child{left, 2, 0}}, {"d", Child{overlapping, 2, 0}}})},
      {"empty child", nodes.inner(1, {{"b", Child{left, 2, 0}}, {"d", Child{empty, 1, 0}}})},
      {"level skipped", nodes.inner(2, {{"b", Child{left, 2, 0}}, {"d", Child{right, 2, 0}}})},
      {"level repeated", nodes.inner(1, {{"b", Child{inner_left, 2, 0}}, {"d", Child{right, 2, 0}}})},
  };
  const TreeError not_what_it_says = TreeError::corrupt("a tree node is not what the node above it says it is");
  for (const Case& c : cases) {
    auto found = tree.get(c.root, b("d"));
    // In this case the fault is in the first child, which a lookup of "d" would not visit.
    if (std::string(c.name) == "level repeated") found = tree.get(c.root, b("a"));
    ASSERT_FALSE(found.has_value()) << c.name;
    EXPECT_EQ(found.error(), not_what_it_says) << c.name;
    // A full walk visits both children, so it meets the fault wherever it is.
    auto walked = collect(tree.range(c.root, Bound::unbounded(), Bound::unbounded()));
    ASSERT_FALSE(walked.has_value()) << c.name;
    EXPECT_EQ(walked.error(), not_what_it_says) << c.name;
  }
}

TEST(ReadingLinks, RangeGivesOneErrorAndEnds) {
  MemoryBlockStore store;
  HandMadeNodes nodes(store);
  ProllyTree tree(store, kTreeLayout);
  const auto left = nodes.leaf({{"a", "1"}, {"b", "2"}});
  cas::Hash32 gone;
  gone.bytes[0] = 0xEE;
  const auto root = nodes.inner(1, {{"b", Child{left, 2, 0}}, {"d", Child{gone, 2, 0}}});
  Range range = tree.range(root, Bound::unbounded(), Bound::unbounded());
  // Both entries of the left leaf come out before the missing block is reported, so a reader may
  // already have used entries when the error arrives.
  EXPECT_EQ(range.next()->value().key, b("a"));
  EXPECT_EQ(range.next()->value().key, b("b"));
  auto error = range.next();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->error(), TreeError::missing(gone));
  EXPECT_FALSE(range.next().has_value());

  Range from_missing_root = tree.range(gone, Bound::unbounded(), Bound::unbounded());
  // A missing root shows up at the first next(), since range() itself returns no error.
  EXPECT_EQ(from_missing_root.next()->error(), TreeError::missing(gone));
  EXPECT_FALSE(from_missing_root.next().has_value());
}

}  // namespace
}  // namespace tarnel::tree

namespace tarnel::tree {
namespace {

TEST(ReaderCache, KeepsNodesUntilItHoldsFourThousandNinetySix) {
  MemoryBlockStore store;
  testing::CountingStore counting(store);
  HandMadeNodes nodes(store);
  std::vector<cas::Hash32> ids;
  // One leaf more than the cache holds, each with a different key and so a different id.
  for (std::size_t i = 0; i <= kReaderCacheNodes; ++i) ids.push_back(nodes.leaf({{std::to_string(i), ""}}));
  Reader reader(counting, kTreeLayout, true);
  for (std::size_t i = 0; i < kReaderCacheNodes; ++i) ASSERT_TRUE(reader.load(ids[i]).has_value());
  ASSERT_TRUE(reader.load(ids[0]).has_value());
  EXPECT_EQ(counting.gets, kReaderCacheNodes);  // the first is still cached
  ASSERT_TRUE(reader.load(ids.back()).has_value());  // full: emptied, then this one kept
  ASSERT_TRUE(reader.load(ids.back()).has_value());
  EXPECT_EQ(counting.gets, kReaderCacheNodes + 1);
  // Had the full cache dropped just the least recently used node, the first would still be there,
  // as it was read again just before. The extra read shows that everything went.
  ASSERT_TRUE(reader.load(ids[0]).has_value());
  EXPECT_EQ(counting.gets, kReaderCacheNodes + 2);

  Reader uncached(counting, kTreeLayout, false);
  counting.reset();
  // Without the cache both loads of the same id reach the store.
  ASSERT_TRUE(uncached.load(ids[0]).has_value());
  ASSERT_TRUE(uncached.load(ids[0]).has_value());
  EXPECT_EQ(counting.gets, 2u);
}

}  // namespace
}  // namespace tarnel::tree
