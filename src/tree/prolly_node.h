#pragma once
// Prolly tree nodes: the stored byte form, how a node is named, and a decoded
// node that reads its keys and values in place.
//
// Node bytes (little-endian):
//   0  u8   level (0 for a leaf, at most 48)
//   1  u16  entry count
//   3  ...  entries, keys strictly ascending
// Leaf entry:  u16 key length, u16 value length, key bytes, value bytes.
// Inner entry: u16 key length, key bytes, 48-byte child reference:
//   32-byte child id, u64 count (leaf entries under it, >= 1),
//   u64 marked (<= count).
// An inner entry's key is the last key of its child. A whole node is 3 to
// 65,536 bytes; only the empty tree's root (00 00 00) has no entries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cas/blake3.h"
#include "cas/hash32.h"
#include "tree/bytes.h"
#include "tree/error.h"

namespace tarnel::tree {

inline constexpr std::size_t kNodeHeaderLen = 3;
inline constexpr std::size_t kMaxNodeLen = 65536;
inline constexpr std::uint8_t kMaxLevel = 48;
inline constexpr std::size_t kChildRefLen = 48;
inline constexpr std::size_t kLeafEntryHeaderLen = 4;
inline constexpr std::size_t kInnerEntryHeaderLen = 2;

// How one family of trees is hashed and counted.
class Layout {
 public:
  using MarkedPredicate = bool (*)(ByteView value);

  Layout(std::string_view leaf_context, std::string_view node_context, MarkedPredicate marks);

  // Derive-key hash of the bytes under the leaf context when they begin with
  // level 0, under the node context otherwise (also for no bytes at all).
  cas::Hash32 node_id(ByteView node_bytes) const;
  bool marks(ByteView value) const { return marks_(value); }
  std::string_view leaf_context() const { return leaf_context_; }
  std::string_view node_context() const { return node_context_; }

 private:
  std::string_view leaf_context_;
  std::string_view node_context_;
  cas::blake3::KeyWords leaf_key_;
  cas::blake3::KeyWords node_key_;
  MarkedPredicate marks_;
};

// Versions of a game: path to clash entry; an entry is marked when it holds a clash.
extern const Layout kTreeLayout;
// A file's chunks: offset to chunk reference; nothing is ever marked.
extern const Layout kFileMapLayout;

// A 48-byte child reference.
struct Child {
  cas::Hash32 id;
  std::uint64_t count = 0;
  std::uint64_t marked = 0;

  // Only for the 48-byte values a decoded node has checked.
  static Child from_bytes(ByteView bytes);
  Bytes to_bytes() const;
};

// One entry's place in the node bytes.
struct Slot {
  std::uint32_t key_offset = 0;
  std::uint32_t value_offset = 0;
  std::uint16_t key_len = 0;
  std::uint16_t value_len = 0;
};

// A decoded node: immutable, its bytes shared and never copied. Decoding has
// checked every entry, so the accessors trust the slots.
class Node {
 public:
  static TreeResult<Node> decode(SharedBytes bytes, const Layout& layout);

  std::uint8_t level() const { return level_; }
  bool is_leaf() const { return level_ == 0; }
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  // Leaf entries under the node, and how many of them the layout marks.
  std::uint64_t count() const { return count_; }
  std::uint64_t marked() const { return marked_; }
  const SharedBytes& bytes() const { return bytes_; }

  ByteView key(std::size_t i) const;
  // A leaf value, or the 48-byte child reference of an inner entry.
  ByteView value(std::size_t i) const;
  ByteView first_key() const { return key(0); }
  ByteView last_key() const { return key(size() - 1); }
  // Nothing for a leaf or an index past the end.
  std::optional<cas::Hash32> child_id(std::size_t i) const;
  Child child(std::size_t i) const { return Child::from_bytes(value(i)); }

  // First entry whose key is >= key (size() when none).
  std::size_t lower_bound(ByteView key) const;
  // First entry whose key is > key (size() when none).
  std::size_t upper_bound(ByteView key) const;

 private:
  Node() = default;

  SharedBytes bytes_;
  std::vector<Slot> slots_;
  std::uint64_t count_ = 0;
  std::uint64_t marked_ = 0;
  std::uint8_t level_ = 0;
};

// The value side of an entry given to a chunker: a leaf value (count 1,
// entries 0) or a child reference (entries: how many entries its node holds).
struct Item {
  Bytes value;
  std::uint64_t count = 0;
  std::uint64_t marked = 0;
  std::uint64_t entries = 0;

  friend bool operator==(const Item&, const Item&) = default;
};

}  // namespace tarnel::tree
