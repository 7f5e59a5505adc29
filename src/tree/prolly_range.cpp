/*
 * Walks the leaf entries of a tree with a stack of nodes, each paired with the index of its next
 * entry. The constructor goes down to the start bound and fills the stack; next() goes on from its
 * top, dropping used-up nodes and loading children as it reaches them. A constructor cannot return
 * an error, so one met there is held for the first next().
 */
#include "tree/prolly_range.h"

#include "platform/try.h"

namespace tarnel::tree {

Range::Range(Reader reader, const cas::Hash32& root, const Bound& start, Bound end)
    : reader_(std::move(reader)), end_(std::move(end)) {
  auto node = reader_.load(root);
  if (!node) {
    held_error_ = node.error();
    return;
  }
  descend_to_start(std::move(*node), start);
}

void Range::descend_to_start(NodePtr node, const Bound& start) {
  const bool unbounded = start.kind == Bound::Kind::Unbounded;
  while (!node->is_leaf()) {
    std::size_t i = unbounded ? 0 : node->lower_bound(start.key);
    if (i == node->size()) {
      stack_.clear();
      return;
    }
    // Stored as i + 1, so the walk does not enter this child again when it comes back up.
    stack_.emplace_back(node, i + 1);
    auto child = reader_.load_child(*node, i);
    if (!child) {
      held_error_ = child.error();
      return;
    }
    node = std::move(*child);
  }
  std::size_t i = 0;
  // The index may be past the leaf's last entry; next() then drops the leaf and moves on to the
  // following one.
  if (start.kind == Bound::Kind::Included) i = node->lower_bound(start.key);
  if (start.kind == Bound::Kind::Excluded) i = node->upper_bound(start.key);
  stack_.emplace_back(std::move(node), i);
}

bool Range::beyond_end(ByteView key) const {
  switch (end_.kind) {
    case Bound::Kind::Included: return compare_bytes(key, end_.key) > 0;
    case Bound::Kind::Excluded: return compare_bytes(key, end_.key) >= 0;
    case Bound::Kind::Unbounded: return false;
  }
  return false;
}

std::optional<TreeResult<Entry>> Range::next() {
  if (held_error_) {
    TreeError error = *held_error_;
    held_error_.reset();
    stack_.clear();
    return std::unexpected(error);
  }
  while (!stack_.empty()) {
    auto& [node, index] = stack_.back();
    if (index >= node->size()) {
      stack_.pop_back();
      continue;
    }
    // Stepped before the child is pushed, as emplace_back may move the stack and leave node and
    // index dangling.
    const std::size_t i = index++;
    if (!node->is_leaf()) {
      auto child = reader_.load_child(*node, i);
      // A failed range is finished: it gives nothing more.
      if (!child) stack_.clear();
      stack_.emplace_back(TARNEL_TRY(std::move(child)), 0);
      continue;
    }
    if (beyond_end(node->key(i))) {
      stack_.clear();
      return std::nullopt;
    }
    return Entry{to_bytes(node->key(i)), to_bytes(node->value(i))};
  }
  return std::nullopt;
}

}  // namespace tarnel::tree
