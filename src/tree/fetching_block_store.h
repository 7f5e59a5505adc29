#pragma once
// FetchingBlockStore: a folder store that asks a server for the blocks it
// lacks, as the hosted backend reads a game's trees. Fetched blocks are
// written into the folder without syncing (they can be fetched again) and
// only when they are the node their id names, so a bad answer never lodges
// in the folder.
//
// A block file that does not hold the node its id names counts as missing:
// unsynced writes can leave other bytes in a block file after a power cut,
// and only fetching it again and writing over it mends that.
//
// `get` of a block that is neither in the folder nor fetched gives nothing
// (the reader reports TreeError::Missing); a failed fetch is not an error.
// Failures of the folder itself are the folder store's errors.

#include "tree/block_fetch.h"
#include "tree/fs_block_store.h"

namespace tarnel::tree {

class FetchingBlockStore final : public BlockStore {
 public:
  // `fetch` may be empty: the store then only reads its folder.
  FetchingBlockStore(FsBlockStore folder, BlockFetch fetch);

  TreeResult<std::optional<SharedBytes>> get(const cas::Hash32& id) override;
  TreeResult<bool> has(const cas::Hash32& id) override { return folder_.has(id); }
  TreeResult<void> put(const cas::Hash32& id, ByteView bytes) override {
    return folder_.put(id, bytes);
  }

 private:
  FsBlockStore folder_;
  FsBlockStore fetched_;  // the same folder, written without sync
  BlockFetch fetch_;
};

}  // namespace tarnel::tree
