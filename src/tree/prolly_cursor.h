#pragma once
// Cursor: walks the nodes of one level of a tree from left to right, loading
// only the nodes on its path.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tree/prolly_reader.h"

namespace tarnel::tree {

class Cursor {
 public:
  // The reader must outlive the cursor. Stands on the root until `seek`.
  Cursor(Reader& reader, NodePtr root, std::uint8_t level);

  // Stands on the node of the cursor's level whose key range would hold
  // `key`: the first whose last key is not below it, else the level's last.
  TreeResult<void> seek(ByteView key);
  // Moves to the next node of the level; false when it stood on the last.
  TreeResult<bool> next();

  const NodePtr& node() const { return node_; }
  std::uint8_t level() const { return level_; }
  // True when no node of the level lies to the right of this one.
  bool at_rightmost() const;

 private:
  TreeResult<void> descend_first_children();

  Reader& reader_;
  NodePtr root_;
  std::vector<std::pair<NodePtr, std::size_t>> path_;
  NodePtr node_;
  std::uint8_t level_;
};

}  // namespace tarnel::tree
