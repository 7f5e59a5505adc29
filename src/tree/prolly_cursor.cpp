/*
 * Keeps a path of parent nodes, each with the index of the child taken, above the node it stands
 * on. seek rebuilds that path from the root. next climbs to the nearest parent with a child left
 * and goes down first children from there.
 */
#include "platform/try.h"
#include "tree/prolly_cursor.h"

#include <algorithm>

namespace tarnel::tree {

Cursor::Cursor(Reader& reader, NodePtr root, std::uint8_t level)
    : reader_(reader), root_(root), node_(std::move(root)), level_(level) {}

TreeResult<void> Cursor::seek(ByteView key) {
  path_.clear();
  NodePtr node = root_;
  while (node->level() > level_) {
    // A key above all the node's keys gets an index past the end; the last child is taken instead.
    std::size_t i = std::min(node->lower_bound(key), node->size() - 1);
    auto child = TARNEL_TRY(reader_.load_child(*node, i));
    path_.emplace_back(std::move(node), i);
    node = std::move(child);
  }
  node_ = std::move(node);
  return {};
}

TreeResult<bool> Cursor::next() {
  while (!path_.empty() && path_.back().second + 1 >= path_.back().first->size()) path_.pop_back();
  if (path_.empty()) return false;
  auto& [parent, index] = path_.back();
  index += 1;
  auto child = TARNEL_TRY(reader_.load_child(*parent, index));
  node_ = std::move(child);
  TARNEL_TRY(descend_first_children());
  return true;
}

TreeResult<void> Cursor::descend_first_children() {
  while (node_->level() > level_) {
    auto child = TARNEL_TRY(reader_.load_child(*node_, 0));
    path_.emplace_back(std::move(node_), 0);
    node_ = std::move(child);
  }
  return {};
}

// An empty path, where the cursor stands on the root itself, counts as rightmost.
bool Cursor::at_rightmost() const {
  return std::ranges::all_of(path_, [](const auto& step) { return step.second + 1 == step.first->size(); });
}

}  // namespace tarnel::tree
