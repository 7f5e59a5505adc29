/*
 * Pins down the bytes of a tree node, the ids hashed from them, and the rule for where a node
 * ends. Small helpers write nodes byte by byte, so Node::decode is tested on input that Chunker
 * did not produce, including damaged input. In the other direction, Chunker is fed entries and its
 * stored bytes, parent entries and node ends are checked. The boundary tests search for keys whose
 * hash does or does not split, using the same keyed hash as the rule itself.
 */
#include <gtest/gtest.h>

#include "cas/blake3.h"
#include "tree/memory_block_store.h"
#include "tree/prolly_boundary.h"
#include "tree/prolly_chunker.h"
#include "tree/prolly_node.h"
#include "tree/prolly_test_helpers.h"

namespace tarnel::tree {
namespace {

using testing::b;

SharedBytes shared(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

// Low byte first: 4097 (0x1001) becomes 01 10. Only the low 16 bits are written, so larger numbers
// lose their upper part.
void put_u16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Three bytes: the level, then the number of entries. Level 0 with 3 entries gives 00 03 00. The
// number is not checked against what follows, which lets tests claim entries that are not there.
Bytes node_header(std::uint8_t level, std::size_t entries) {
  Bytes out{level};
  put_u16(out, entries);
  return out;
}

// Both lengths come before the key and the value, so an entry takes 4 bytes more than its
// contents.
void add_leaf_entry(Bytes& node, const Bytes& key, const Bytes& value) {
  put_u16(node, key.size());
  put_u16(node, value.size());
  node.insert(node.end(), key.begin(), key.end());
  node.insert(node.end(), value.begin(), value.end());
}

// Only the key has a length in front, since a child reference has a fixed size.
void add_inner_entry(Bytes& node, const Bytes& key, const Child& child) {
  put_u16(node, key.size());
  node.insert(node.end(), key.begin(), key.end());
  Bytes ref = child.to_bytes();
  node.insert(node.end(), ref.begin(), ref.end());
}

// Gives "decoded" on success and otherwise the error text, so one table can hold good and bad
// input. Each refusal must also be of the Corrupt kind.
std::string decode_error(Bytes bytes) {
  auto node = Node::decode(shared(std::move(bytes)), kTreeLayout);
  if (node) return "decoded";
  EXPECT_EQ(node.error().kind, TreeErrorKind::Corrupt);
  return std::string(node.error().text);
}

TEST(ProllyNode, LeafBytesAndIdsFollowTheFormat) {
  MemoryBlockStore store;
  Chunker chunker(store, kTreeLayout, 0);
  ASSERT_TRUE(chunker.push(b("a"), Bytes{0}, 1, 0).has_value());
  auto parent = chunker.finish();
  ASSERT_TRUE(parent && *parent);
  const Child child = Child::from_bytes((*parent)->item.value);
  // Level 0, one entry (01 00), key length 1 (01 00), value length 1 (01 00), then the key 'a'
  // (61) and the value 00.
  const Bytes expected{0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x61, 0x00};
  EXPECT_EQ(**store.get(child.id).value(), expected);
  EXPECT_EQ(child.id, cas::blake3::domain_hash("tarnel.ossel.prolly.leaf.v1", expected));
  EXPECT_EQ((*parent)->key, b("a"));
  EXPECT_EQ((*parent)->item.entries, 1u);
  EXPECT_EQ(child.count, 1u);

  const Bytes empty{0, 0, 0};
  EXPECT_EQ(kTreeLayout.node_id(empty), cas::blake3::domain_hash("tarnel.ossel.prolly.leaf.v1", empty));
  EXPECT_EQ(kFileMapLayout.node_id(empty), cas::blake3::domain_hash("tarnel.ossel.filemap.v1", empty));
  const Bytes inner_header{1, 0, 0};
  EXPECT_EQ(kTreeLayout.node_id(inner_header), cas::blake3::domain_hash("tarnel.ossel.prolly.node.v1", inner_header));
  // With no level byte to read, empty input is hashed like a node above the leaves.
  EXPECT_EQ(kTreeLayout.node_id({}), cas::blake3::domain_hash("tarnel.ossel.prolly.node.v1", {}));
}

TEST(ProllyNode, SplitKeysAreDerivedFromTheLevelByte) {
  // The hashed input is the single level byte. Levels thus get different split keys, so a key that
  // ends a leaf does not for that reason end the node above it.
  const std::uint8_t seven[1] = {7};
  EXPECT_EQ(split_key(7), cas::blake3::domain_hash("tarnel.ossel.prolly.split.v1", seven));
  EXPECT_NE(split_key(0), split_key(1));
}

TEST(ProllyNode, DecodeReadsEntriesInPlaceAndCounts) {
  Bytes leaf = node_header(0, 3);
  add_leaf_entry(leaf, b("a"), Bytes{1, 9});
  add_leaf_entry(leaf, b("ab"), Bytes{});
  add_leaf_entry(leaf, b("b"), Bytes{1});
  auto bytes = shared(leaf);
  auto node = Node::decode(bytes, kTreeLayout);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->size(), 3u);
  EXPECT_EQ(node->count(), 3u);
  // A value counts as marked in this layout when its first byte is 1, which holds for "a" and "b"
  // but not for the empty value. The file map layout below marks none of them.
  EXPECT_EQ(node->marked(), 2u);
  EXPECT_EQ(Bytes(node->key(1).begin(), node->key(1).end()), b("ab"));
  // The offset adds the 3-byte header, the first entry (4 bytes of lengths, 1 of key, 2 of value)
  // and the 4 bytes of lengths of the second entry.
  EXPECT_EQ(node->key(1).data(), bytes->data() + 3 + 4 + 1 + 2 + 4);  // a view, not a copy
  // "aa" falls between "a" and "ab", so it gives the index of "ab". A key past the last gives
  // size().
  EXPECT_EQ(node->lower_bound(b("aa")), 1u);
  EXPECT_EQ(node->lower_bound(b("ab")), 1u);
  EXPECT_EQ(node->upper_bound(b("ab")), 2u);
  EXPECT_EQ(node->lower_bound(b("c")), 3u);
  EXPECT_FALSE(node->child_id(0).has_value());
  EXPECT_EQ(Node::decode(bytes, kFileMapLayout)->marked(), 0u);

  Bytes inner = node_header(1, 2);
  add_inner_entry(inner, b("b"), Child{cas::Hash32(), 3, 1});
  add_inner_entry(inner, b("d"), Child{cas::Hash32(), 4, 0});
  auto parent = Node::decode(shared(inner), kTreeLayout);
  ASSERT_TRUE(parent.has_value());
  // Above the leaves the totals are sums over the children: 3 + 4 entries and 1 + 0 marked.
  EXPECT_EQ(parent->count(), 7u);
  EXPECT_EQ(parent->marked(), 1u);
  EXPECT_EQ(parent->child_id(1), cas::Hash32());
  EXPECT_FALSE(parent->child_id(2).has_value());
}

TEST(ProllyNode, DecodeRefusesEveryDamagedForm) {
  auto leaf_with = [](std::size_t key_len, std::size_t value_len) {
    Bytes node = node_header(0, 1);
    add_leaf_entry(node, Bytes(key_len, 'k'), Bytes(value_len, 'v'));
    return node;
  };
  auto inner_with = [](std::uint64_t count, std::uint64_t marked) {
    Bytes node = node_header(1, 1);
    add_inner_entry(node, b("k"), Child{cas::Hash32(), count, marked});
    return node;
  };
  Bytes two_unordered = node_header(0, 2);
  add_leaf_entry(two_unordered, b("ab"), {});
  add_leaf_entry(two_unordered, b("a"), {});
  Bytes two_equal = node_header(0, 2);
  add_leaf_entry(two_equal, b("a"), {});
  add_leaf_entry(two_equal, b("a"), {});
  // The first child claims the largest 64-bit count, so adding 1 for the second would wrap to 0.
  Bytes overflowing = node_header(1, 2);
  add_inner_entry(overflowing, b("a"), Child{cas::Hash32(), ~0ull, 0});
  add_inner_entry(overflowing, b("b"), Child{cas::Hash32(), 1, 0});
  // The node still claims a 3-byte key but has only 2 bytes left for it.
  Bytes cut_key = leaf_with(3, 0);
  cut_key.resize(cut_key.size() - 1);
  Bytes cut_value = leaf_with(1, 3);
  cut_value.resize(cut_value.size() - 1);
  Bytes trailing = leaf_with(1, 1);
  trailing.push_back(0);
  // One byte over the largest node size. The 65536-byte node at the end of the test passes the
  // size check and fails later, on its trailing bytes.
  Bytes too_big(65537, 0);
  Bytes second_header_cut = node_header(0, 2);
  add_leaf_entry(second_header_cut, b("a"), Bytes(5, 0));
  second_header_cut.resize(second_header_cut.size() - 1);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // The error text shows which check stopped the node, so the order of checks matters too. For
  // instance, "count beyond room" claims two entries with 4 bytes left, while two empty entries
  // already need 8.
  const Case cases[] = {
      {"two bytes", Bytes{0, 0}, "a tree node is cut short"},
      {"empty leaf", Bytes{0, 0, 0}, "decoded"},
      {"empty inner node", Bytes{1, 0, 0}, "a tree node above the leaves has nothing under it"},
      {"65537 bytes", too_big, "a tree node is larger than any node can be"},
      {"level 48", inner_with(1, 0) , "decoded"},
      {"level 49", Bytes{49, 0, 0}, "a tree node claims a level no tree has"},
      {"count beyond room", Bytes{0, 2, 0, 0, 0, 0, 0}, "a tree node lists more entries than it has room for"},
      {"inner count beyond room", node_header(1, 1), "a tree node lists more entries than it has room for"},
      {"largest key and value", leaf_with(4096, 16384), "decoded"},
      {"key too long", leaf_with(4097, 0), "a tree node holds an entry larger than any entry can be"},
      {"value too long", leaf_with(0, 16385), "a tree node holds an entry larger than any entry can be"},
      {"key cut", cut_key, "a tree node ends inside an entry"},
      {"value cut", cut_value, "a tree node ends inside an entry"},
      {"header cut", second_header_cut, "a tree node ends inside an entry"},
      {"unordered", two_unordered, "a tree node's keys are not in order"},
      {"equal keys", two_equal, "a tree node's keys are not in order"},
      {"zero count", inner_with(0, 0), "a tree node miscounts what is under it"},
      {"marked over count", inner_with(2, 3), "a tree node miscounts what is under it"},
      {"sum overflows", overflowing, "a tree node miscounts what is under it"},
      {"trailing byte", trailing, "a tree node has bytes after its last entry"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.bytes), c.error) << c.name;

  Bytes level48 = inner_with(1, 0);
  // inner_with writes level 1, so the level byte is replaced to reach the highest level that
  // decodes.
  level48[0] = 48;
  EXPECT_EQ(decode_error(level48), "decoded");
  Bytes zero_leaf(65536, 0);  // level 0, no entries, then bytes after the last entry
  zero_leaf[1] = 0;
  EXPECT_EQ(decode_error(zero_leaf), "a tree node has bytes after its last entry");
}

// Works out the split rule without ends_node: the low seven bits of the first hash byte must be
// zero, which is true for about one key in 128.
bool hash_splits(std::uint8_t level, ByteView key) {
  const auto words = cas::blake3::key_words_from(split_key(level).span());
  return (cas::blake3::hash_with_key(words, cas::blake3::kKeyedHash, key)[0] & 0x7F) == 0;
}

// Keys of one length, ascending, whose keyed hash at `level` splits (or not).
std::vector<Bytes> keys_whose_hash(bool splits, std::uint8_t level, std::size_t key_len, std::size_t how_many) {
  std::vector<Bytes> keys;
  for (std::uint32_t i = 0; keys.size() < how_many; ++i) {
    Bytes key(key_len, 'k');
    // Writes the counter into the last four bytes, highest byte first, so keys ascend as i grows
    // and Chunker accepts them in this order: i = 258 ends in 00 00 01 02. Keys need at least four
    // bytes for this.
    for (std::size_t j = 0; j < 4 && j < key_len; ++j) key[key_len - 1 - j] = static_cast<std::uint8_t>(i >> (8 * j));
    if (hash_splits(level, key) == splits) keys.push_back(key);
  }
  return keys;
}

// Pushes the keys with values of a fixed size; gives after how many entries
// the first node ended (0 when none did).
std::size_t first_node_entries(std::uint8_t level, const std::vector<Bytes>& keys, std::size_t value_len) {
  MemoryBlockStore store;
  Chunker chunker(store, kTreeLayout, level);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Above the leaves a value has to be a child reference, so its length is kChildRefLen and
    // value_len is ignored. push gives a parent entry only when the node ended with this key.
    auto parent = chunker.push(keys[i], Bytes(level == 0 ? value_len : kChildRefLen, 0), 1, 0);
    EXPECT_TRUE(parent.has_value());
    if (*parent) return i + 1;
  }
  return 0;
}

TEST(ProllyNode, BoundaryRuleKeepsNodesBetweenItsLimits) {
  // 20-byte leaf entries whose keys all split: no node ends before its
  // entries pass 2,044 bytes (the 103rd entry), and then it ends at once.
  EXPECT_EQ(first_node_entries(0, keys_whose_hash(true, 0, 12, 200), 4), 103u);
  // Keys that never split: the node ends after the entry that passes 45,048.
  EXPECT_EQ(first_node_entries(0, keys_whose_hash(false, 0, 12, 2300), 4), 45048 / 20 + 1);
  // The largest possible leaf entry, 20484 bytes. Two of them make 40968, still within 45048, so
  // the third ends the node at 61452 bytes, which stays below the 65536 a node may have.
  const std::size_t big_entry = 4 + 4096 + 16384;
  EXPECT_EQ(first_node_entries(0, keys_whose_hash(false, 0, 4096, 4), 16384), 45048 / big_entry + 1);
  // A node above the leaves never ends after its first entry, however big
  // and whatever its key's hash says.
  EXPECT_EQ(first_node_entries(1, keys_whose_hash(true, 1, 4096, 3), 0), 2u);
  EXPECT_FALSE(ends_node(1, 4146, 1, b("x")));
  // Above 45048 bytes the size alone ends a node, even after a first entry.
  EXPECT_TRUE(ends_node(1, 45049, 1, b("x")));
  EXPECT_FALSE(ends_node(0, 2044, 500, b("x")));
}

TEST(ProllyNode, BoundaryFollowsTheKeyedHashOfTheKey) {
  // Find a key whose keyed hash under level 0's split key starts with a
  // multiple of 128, and one that does not.
  const cas::Hash32 key0 = split_key(0);
  const auto words = cas::blake3::key_words_from(key0.span());
  Bytes splitting, holding;
  // Runs until both kinds are found. Splitting keys are rare, so holding is overwritten many times
  // while the search goes on.
  for (int i = 0; splitting.empty() || holding.empty(); ++i) {
    Bytes key = b("key" + std::to_string(i));
    bool splits = (cas::blake3::hash_with_key(words, cas::blake3::kKeyedHash, key)[0] & 0x7F) == 0;
    (splits ? splitting : holding) = key;
  }
  // 2045 is the first size at which the hash is asked. At 2044 even a splitting key does not end
  // the node, and at level 2 the first entry never does at this size.
  EXPECT_TRUE(ends_node(0, 2045, 1, splitting));
  EXPECT_FALSE(ends_node(0, 2045, 1, holding));
  EXPECT_FALSE(ends_node(0, 2044, 1, splitting));
  EXPECT_FALSE(ends_node(2, 3000, 1, splitting));
}

TEST(ProllyNode, PushRefusesWithoutChangingTheOpenNode) {
  MemoryBlockStore store;
  Chunker leaves(store, kTreeLayout, 0);
  ASSERT_TRUE(leaves.push(b("ab"), b("1"), 1, 0).has_value());
  EXPECT_EQ(leaves.push(b("a"), b("2"), 1, 0).error(), TreeError::unordered());
  EXPECT_EQ(leaves.push(b("ab"), b("2"), 1, 0).error(), TreeError::unordered());
  EXPECT_EQ(leaves.push(Bytes(4097, 'z'), b(""), 1, 0).error(), TreeError::key_too_long(4097));
  EXPECT_EQ(leaves.push(b("z"), Bytes(16385, 0), 1, 0).error(), TreeError::entry_too_large(16385));
  // An entry at both limits still goes in after four refusals. The counts of 2 below show that the
  // refused entries left nothing in the open node.
  ASSERT_TRUE(leaves.push(Bytes(4096, 'z'), Bytes(16384, 0), 1, 0).has_value());
  auto parent = leaves.finish();
  ASSERT_TRUE(parent && *parent);
  EXPECT_EQ((*parent)->item.entries, 2u);
  EXPECT_EQ((*parent)->item.count, 2u);
  // Order is kept across a node end.
  EXPECT_EQ(leaves.push(Bytes(4096, 'z'), b(""), 1, 0).error(), TreeError::unordered());
  // The refused push opened no new node either, so there is nothing to finish and no parent entry.
  EXPECT_FALSE(leaves.finish()->has_value());

  Chunker inner(store, kTreeLayout, 1);
  // A value of 47 bytes cannot be a child reference, so a level above the leaves refuses it.
  EXPECT_EQ(inner.push(b("a"), Bytes(47, 0), 1, 0).error(),
            TreeError::corrupt("a tree node is not what the node above it says it is"));
}

}  // namespace
}  // namespace tarnel::tree
