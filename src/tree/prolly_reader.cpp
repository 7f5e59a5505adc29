/*
 * Turns node ids into checked, decoded nodes. load() takes a node from the cache, or takes its
 * bytes from the store through the size limit, the hash and the decoder; it is cached only after
 * passing all three. load_child() compares the child with its parent's entry on every call, cache
 * hit or not, because that check depends on the parent too.
 */
#include "platform/try.h"
#include "tree/prolly_reader.h"

namespace tarnel::tree {
namespace {

bool child_matches(const Node& parent, std::size_t i, const Child& ref, const Node& child) {
  if (child.level() + 1 != parent.level()) return false;
  if (child.count() != ref.count || child.marked() != ref.marked) return false;
  if (child.empty() || !same_bytes(child.last_key(), parent.key(i))) return false;
  // Entry 0 has no left neighbour to overlap. Otherwise, after an entry ending at c, a child
  // starting at c or below is refused.
  return i == 0 || compare_bytes(child.first_key(), parent.key(i - 1)) > 0;
}

}  // namespace

Reader::Reader(BlockStore& store, const Layout& layout, bool cached) : store_(store), layout_(layout) {
  if (cached) cache_.emplace();
}

TreeResult<NodePtr> Reader::load(const cas::Hash32& id) {
  if (cache_) {
    auto it = cache_->find(id);
    if (it != cache_->end()) return it->second;
  }
  auto block = TARNEL_TRY(store_.get(id));
  if (!block) return std::unexpected(TreeError::missing(id));
  SharedBytes bytes = std::move(*block);
  if (bytes->size() > kMaxNodeLen) {
    return std::unexpected(TreeError::corrupt("a tree node is larger than any node can be"));
  }
  if (!cas::same_id(layout_.node_id(*bytes), id)) return std::unexpected(TreeError::mismatch(id));
  auto node = TARNEL_TRY(Node::decode(std::move(bytes), layout_));
  auto shared = std::make_shared<const Node>(std::move(node));
  if (cache_) {
    // Clearing drops only the cache's share; nodes still held through a NodePtr stay alive.
    if (cache_->size() >= kReaderCacheNodes) cache_->clear();
    cache_->emplace(id, shared);
  }
  return shared;
}

TreeResult<NodePtr> Reader::load_child(const Node& parent, std::size_t i) {
  const Child ref = parent.child(i);
  auto child = load(ref.id);
  if (!child) return child;
  if (!child_matches(parent, i, ref, **child)) {
    return std::unexpected(TreeError::corrupt("a tree node is not what the node above it says it is"));
  }
  return child;
}

}  // namespace tarnel::tree
