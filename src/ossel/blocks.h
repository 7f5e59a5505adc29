#pragma once
// Blocks: the handle seen as the block store of its game's trees. Reads come
// from the per-user store's `blocks` folder; a block missing there, or a
// file there that is not the node its id names, is fetched from the server
// and written over, unsynced (it can always be fetched again). Writes go to
// the folder.
//
// A failed fetch is dropped: the tree reader then reports the missing block,
// which becomes "Part of this game's history is not on this computer, and
// Tarnel's server could not be asked for it.". An offline handle never
// fetches. The handle must outlive its Blocks.

#include <optional>
#include <span>

#include "cas/hash32.h"
#include "error/error.h"
#include "tree/block_store.h"
#include "tree/fetching_block_store.h"
#include "tree/prolly_node.h"

namespace tarnel::ossel {

class Ossel;

// At most this many block ids go in one request.
inline constexpr std::size_t kBlocksPerRequest = 4096;

class Blocks final : public tree::BlockStore {
 public:
  explicit Blocks(Ossel& handle);

  tree::TreeResult<std::optional<tree::SharedBytes>> get(const cas::Hash32& id) override {
    return store_.get(id);
  }
  tree::TreeResult<bool> has(const cas::Hash32& id) override { return store_.has(id); }
  tree::TreeResult<void> put(const cas::Hash32& id, tree::ByteView bytes) override {
    return store_.put(id, bytes);
  }

 private:
  tree::FetchingBlockStore store_;
};

// The block of `id` as the folder holds it, when it is whole and the node
// its id names under the layout; read failures count as not held.
std::optional<tree::SharedBytes> held_node(tree::FsBlockStore& folder, const cas::Hash32& id,
                                           const tree::Layout& layout);

// Fetches the blocks from the server into the store's `blocks` folder,
// unsynced, in requests of at most kBlocksPerRequest ids. The offline error
// when the server cannot be reached.
TarnelResult<void> fetch_blocks(Ossel& handle, std::span<const cas::Hash32> ids);

}  // namespace tarnel::ossel
