#pragma once
// Chunker: builds one level of one tree into a block store, ending nodes by
// the boundary rule and handing back the entry each node gets in the level
// above. Belongs to one caller at a time.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tree/block_store.h"
#include "tree/prolly_node.h"

namespace tarnel::tree {

// The entry a closed node gets in the level above: its last key and its
// child reference.
struct ParentEntry {
  Bytes key;
  Item item;
};

class Chunker {
 public:
  // The store and layout must outlive the chunker.
  Chunker(BlockStore& store, const Layout& layout, std::uint8_t level);

  // Adds one entry. Keys must ascend across the whole level, node ends
  // included. Gives the parent entry when this entry ended a node. A refused
  // entry changes nothing.
  TreeResult<std::optional<ParentEntry>> push(ByteView key, ByteView value, std::uint64_t count,
                                              std::uint64_t marked);
  TreeResult<std::optional<ParentEntry>> push(ByteView key, const Item& item) {
    return push(key, item.value, item.count, item.marked);
  }
  // Ends the open node now, even when it is empty.
  TreeResult<ParentEntry> close();
  // Ends the open node when it has entries.
  TreeResult<std::optional<ParentEntry>> finish();

  bool open_node_empty() const { return entry_count_ == 0; }
  std::uint8_t level() const { return level_; }

 private:
  BlockStore& store_;
  const Layout& layout_;
  Bytes node_;  // header placeholder followed by the open node's entry bytes
  std::optional<Bytes> last_key_;
  std::size_t entry_count_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t marked_ = 0;
  std::uint8_t level_;
};

}  // namespace tarnel::tree
