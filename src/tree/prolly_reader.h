#pragma once
// Reader: fetches node bytes from a block store, proves they are the node
// they are named as, decodes them and, when made with a cache, keeps the
// decoded nodes. Lives for one operation; used by one thread at a time
// (decoded nodes themselves may be shared between threads).

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>

#include "tree/block_store.h"
#include "tree/prolly_node.h"

namespace tarnel::tree {

using NodePtr = std::shared_ptr<const Node>;

// The cache is emptied when it holds this many nodes and another is loaded,
// which keeps memory flat over long changes and comparisons.
inline constexpr std::size_t kReaderCacheNodes = 4096;

class Reader {
 public:
  // The store and layout must outlive the reader.
  Reader(BlockStore& store, const Layout& layout, bool cached);

  // Missing when the store lacks the block, Mismatch when its bytes do not
  // hash to `id`, Corrupt when they are no node.
  TreeResult<NodePtr> load(const cas::Hash32& id);
  // The child of inner entry i, refused unless it is what the parent says:
  // one level lower, the same count and marked, not empty, last key equal to
  // entry i's key, first key above entry i - 1's key.
  TreeResult<NodePtr> load_child(const Node& parent, std::size_t i);

  BlockStore& store() { return store_; }
  const Layout& layout() const { return layout_; }

 private:
  BlockStore& store_;
  const Layout& layout_;
  std::optional<std::unordered_map<cas::Hash32, NodePtr>> cache_;
};

}  // namespace tarnel::tree
