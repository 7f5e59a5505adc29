#include "tree/prolly_lookups.h"

#include <utility>

#include "platform/try.h"

namespace tarnel::tree {

Lookups::Lookups(BlockStore& store, const Layout& layout) : reader_(store, layout, false) {}

TreeResult<std::optional<Bytes>> Lookups::get(const cas::Hash32& root, ByteView key) {
  if (root_ != root) {
    way_.clear();
    root_.reset();
    way_.push_back({TARNEL_TRY(reader_.load(root)), std::nullopt});
    root_ = root;
  }
  // A child is taken from the way only when it was reached from the same
  // node by the same entry: its checks against that entry were made then.
  std::size_t depth = 0;
  while (!way_[depth].node->is_leaf()) {
    const Node& node = *way_[depth].node;
    const std::size_t i = node.lower_bound(key);
    if (i == node.size()) return std::optional<Bytes>();
    if (way_[depth].followed != i || way_.size() <= depth + 1) {
      way_.resize(depth + 1);
      way_[depth].followed.reset();
      NodePtr child = TARNEL_TRY(reader_.load_child(node, i));
      way_[depth].followed = i;
      way_.push_back({std::move(child), std::nullopt});
    }
    ++depth;
  }
  const Node& leaf = *way_[depth].node;
  const std::size_t i = leaf.lower_bound(key);
  if (i == leaf.size() || !same_bytes(leaf.key(i), key)) return std::optional<Bytes>();
  return std::optional<Bytes>(to_bytes(leaf.value(i)));
}

}  // namespace tarnel::tree
