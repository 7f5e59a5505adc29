#include "tree/prolly_cursor.h"

#include <algorithm>

namespace tarnel::tree {

Cursor::Cursor(Reader& reader, NodePtr root, std::uint8_t level)
    : reader_(reader), root_(root), node_(std::move(root)), level_(level) {}

TreeResult<void> Cursor::seek(ByteView key) {
  path_.clear();
  NodePtr node = root_;
  while (node->level() > level_) {
    std::size_t i = std::min(node->lower_bound(key), node->size() - 1);
    auto child = reader_.load_child(*node, i);
    if (!child) return std::unexpected(child.error());
    path_.emplace_back(std::move(node), i);
    node = std::move(*child);
  }
  node_ = std::move(node);
  return {};
}

TreeResult<bool> Cursor::next() {
  while (!path_.empty() && path_.back().second + 1 >= path_.back().first->size()) path_.pop_back();
  if (path_.empty()) return false;
  auto& [parent, index] = path_.back();
  index += 1;
  auto child = reader_.load_child(*parent, index);
  if (!child) return std::unexpected(child.error());
  node_ = std::move(*child);
  auto descended = descend_first_children();
  if (!descended) return std::unexpected(descended.error());
  return true;
}

TreeResult<void> Cursor::descend_first_children() {
  while (node_->level() > level_) {
    auto child = reader_.load_child(*node_, 0);
    if (!child) return std::unexpected(child.error());
    path_.emplace_back(std::move(node_), 0);
    node_ = std::move(*child);
  }
  return {};
}

bool Cursor::at_rightmost() const {
  return std::ranges::all_of(path_, [](const auto& step) { return step.second + 1 == step.first->size(); });
}

}  // namespace tarnel::tree
