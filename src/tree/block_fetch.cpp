/*
 * Matches a block to an id by hashing it under both tree layouts, after a size check.
 */
#include "tree/block_fetch.h"

#include "tree/prolly_node.h"

namespace tarnel::tree {

bool names_a_node(const cas::Hash32& id, ByteView bytes) {
  if (bytes.size() > kMaxNodeLen) return false;
  return cas::same_id(kTreeLayout.node_id(bytes), id) || cas::same_id(kFileMapLayout.node_id(bytes), id);
}

}  // namespace tarnel::tree
