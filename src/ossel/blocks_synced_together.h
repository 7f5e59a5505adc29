#pragma once
// BlocksSyncedTogether: the handle's blocks as one tree change writes them.
// Each new block is written without waiting on the disk, and `sync` then
// flushes them all, several at a time, with the folders that name them: a
// save's new tree of hundreds of blocks waits on the disk a few times
// rather than three times a block. Until `sync` returns, the blocks are only
// as safe as any file not yet flushed, so nothing may name the tree's root
// before it. On a store that does not sync, writes go straight through.

#include <filesystem>
#include <optional>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/blocks.h"
#include "tree/block_store.h"
#include "tree/fs_block_store.h"

namespace tarnel::ossel {

class Ossel;

class BlocksSyncedTogether final : public tree::BlockStore {
 public:
  explicit BlocksSyncedTogether(Ossel& handle);

  tree::TreeResult<std::optional<tree::SharedBytes>> get(const cas::Hash32& id) override {
    return blocks_.get(id);
  }
  tree::TreeResult<bool> has(const cas::Hash32& id) override { return blocks_.has(id); }
  tree::TreeResult<void> put(const cas::Hash32& id, tree::ByteView bytes) override;

  // Every block put so far is on disk (its file and both folder entries)
  // when this succeeds.
  TarnelResult<void> sync();
  // For a writer that flushes as it goes (platform::FlushBehind): the files
  // of the blocks put since the last call, and the blocks folder when there
  // are any, which sync would flush; they are no longer this one's to flush.
  std::vector<std::filesystem::path> take_unsynced();

 private:
  Blocks blocks_;
  tree::FsBlockStore& folder_;
  std::optional<tree::FsBlockStore> unsynced_;
  std::vector<cas::Hash32> written_;
};

}  // namespace tarnel::ossel
