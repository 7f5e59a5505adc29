// Building trees from sorted entries, level by level.

#include "platform/try.h"
#include "tree/prolly_tree.h"

namespace tarnel::tree {

TreeBuilder::TreeBuilder(BlockStore& store, const Layout& layout)
    : store_(store), layout_(layout), leaves_(store, layout, 0) {}

// Each leaf entry counts as 1 towards its node's total, and as 1 marked when the layout says so. A
// leaf that ends here leaves its parent entry in level1_, in key order.
TreeResult<void> TreeBuilder::add(ByteView key, ByteView value) {
  auto parent = TARNEL_TRY(leaves_.push(key, value, 1, layout_.marks(value) ? 1 : 0));
  if (parent) level1_.push_back(std::move(*parent));
  return {};
}

// Closes the leaf still open, then builds the levels above from the collected parent entries; with
// nothing added the list is empty and finish_top gives the empty tree.
TreeResult<cas::Hash32> TreeBuilder::finish() {
  auto parent = TARNEL_TRY(leaves_.finish());
  if (parent) level1_.push_back(std::move(*parent));
  return ProllyTree(store_, layout_).finish_top(0, std::move(level1_));
}

TreeResult<cas::Hash32> ProllyTree::build(std::span<const Entry> entries) {
  TreeBuilder builder(store_, layout_);
  for (const Entry& entry : entries) {
    TARNEL_TRY(builder.add(entry.key, entry.value));
  }
  return builder.finish();
}

TreeResult<cas::Hash32> ProllyTree::empty() {
  // A leaf header alone: level 0 and a two-byte entry count of 0.
  static constexpr std::uint8_t kEmptyNode[kNodeHeaderLen] = {0, 0, 0};
  const cas::Hash32 id = layout_.node_id(kEmptyNode);
  TARNEL_TRY(store_.put(id, kEmptyNode));
  return id;
}

TreeResult<std::vector<ParentEntry>> ProllyTree::build_level(std::uint8_t level, std::span<const ParentEntry> below) {
  Chunker chunker(store_, layout_, level);
  std::vector<ParentEntry> made;
  for (const ParentEntry& entry : below) {
    auto parent = TARNEL_TRY(chunker.push(entry.key, entry.item));
    if (parent) made.push_back(std::move(*parent));
  }
  auto parent = TARNEL_TRY(chunker.finish());
  if (parent) made.push_back(std::move(*parent));
  return made;
}

TreeResult<cas::Hash32> ProllyTree::finish_top(std::uint8_t level, std::vector<ParentEntry> list) {
  Reader reader(store_, layout_, false);
  return finish_top(reader, level, std::move(list));
}

// Each round packs the list into nodes one level up until one entry is left: 500 leaves might give
// 4 nodes at level 1 and then 1 at level 2, whose id is the root.
TreeResult<cas::Hash32> ProllyTree::finish_top(Reader& reader, std::uint8_t level, std::vector<ParentEntry> list) {
  for (;;) {
    if (list.size() == 1) {
      const Item& item = list.front().item;
      cas::Hash32 id = Child::from_bytes(item.value).id;
      // A single leaf is a root at any size. Higher up, a node with more than one entry branches
      // and can be the root as it stands.
      if (level == 0 || item.entries != 1) return id;
      // A root above the leaves never holds a single entry: step down to the
      // first node that branches, or to the leaf.
      auto node = TARNEL_TRY(reader.load(id));
      while (!node->is_leaf() && node->size() == 1) {
        id = *node->child_id(0);
        node = TARNEL_TRY(reader.load_child(*node, 0));
      }
      return id;
    }
    if (list.empty()) return empty();
    if (level + 1 > kMaxLevel) return std::unexpected(TreeError::too_deep());
    level += 1;
    auto built = TARNEL_TRY(build_level(level, list));
    list = std::move(built);
  }
}

}  // namespace tarnel::tree
