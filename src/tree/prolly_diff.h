#pragma once
// Comparing two versions of a tree: both are walked side by side, and every
// pair of subtrees with the same id at the same level is skipped unread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tree/prolly_reader.h"

namespace tarnel::tree {

// A key whose value differs: no `before` when added, no `after` when removed.
struct DiffEntry {
  Bytes key;
  std::optional<Bytes> before;
  std::optional<Bytes> after;

  friend bool operator==(const DiffEntry&, const DiffEntry&) = default;
};

// What comes next on one side of a comparison: nothing, a leaf entry, or a
// child of a node above the leaves that is not read yet.
struct WalkHead {
  enum class Kind { End, LeafEntry, ChildNode };
  Kind kind = Kind::End;
  std::uint8_t level = 0;  // ChildNode: the child's level
  cas::Hash32 id;          // ChildNode: the child's id
};

// One side of a comparison: a stack of (node, index of its next entry),
// root first.
class Walk {
 public:

  // Two empty walks when the ids are equal (nothing is read); otherwise each
  // holds its root at index 0.
  static TreeResult<std::pair<Walk, Walk>> pair(Reader& reader, const cas::Hash32& a, const cas::Hash32& b);

  // Drops used-up nodes from the top and tells what comes next.
  WalkHead head();
  // Loads the next child (checked against its parent) and stands on it.
  TreeResult<void> descend(Reader& reader);
  // The key and value at the top leaf's index; only when head() is LeafEntry.
  std::pair<ByteView, ByteView> entry() const;
  void advance() { stack_.back().second += 1; }

 private:
  std::vector<std::pair<NodePtr, std::size_t>> stack_;
};

// The next difference, nothing once both walks are over, or a load error.
TreeResult<std::optional<DiffEntry>> diff_next(Reader& reader, Walk& a, Walk& b);

}  // namespace tarnel::tree
