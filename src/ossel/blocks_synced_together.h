#pragma once
// BlocksSyncedTogether: the handle's blocks as one tree change writes them.
// Each new block is written without waiting on the disk, and `sync` then
// flushes them all, several at a time, with the folders that name them: a
// save's new tree of hundreds of blocks waits on the disk a few times
// rather than three times a block. Until `sync` returns, the blocks are only
// as safe as any file not yet flushed, so nothing may name the tree's root
// before it. On a store that does not sync, writes go straight through.
//
// Held, the blocks are kept in memory as they are put and read from there
// until they are written, side by side, when taken: a writer of thousands of
// blocks, one after the other, would otherwise wait on each file's making
// in turn. They may be written on another thread while this one goes on.

#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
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
  enum class Writes : std::uint8_t { Straight, Held };

  explicit BlocksSyncedTogether(Ossel& handle, Writes writes = Writes::Straight);

  tree::TreeResult<std::optional<tree::SharedBytes>> get(const cas::Hash32& id) override;
  tree::TreeResult<bool> has(const cas::Hash32& id) override;
  tree::TreeResult<void> put(const cas::Hash32& id, tree::ByteView bytes) override;

  // Every block put so far is on disk (its file and both folder entries)
  // when this succeeds.
  TarnelResult<void> sync();
  // For a writer that flushes as it goes (platform::FlushBehind): the held
  // blocks, to be written by write_taken; until then they are still read
  // from memory, and once taken they are no longer this one's to flush.
  using Taken = std::vector<std::pair<cas::Hash32, tree::SharedBytes>>;
  tree::TreeResult<Taken> take_held();
  // Writes taken blocks, several at a time, and gives their files and the
  // blocks folder, which are the caller's to flush; the first block that
  // cannot be written, in the order put, is the failure. May run on another
  // thread than the one putting and reading, one call at a time.
  tree::TreeResult<std::vector<std::filesystem::path>> write_taken(const Taken& taken);

 private:
  Blocks blocks_;
  tree::FsBlockStore& folder_;
  tree::TreeResult<tree::FsBlockStore*> unsynced();
  tree::TreeResult<void> write_held();

  std::optional<tree::FsBlockStore> unsynced_;
  std::vector<cas::Hash32> written_;
  const Writes writes_;
  std::unordered_map<cas::Hash32, tree::SharedBytes> held_;
  std::vector<cas::Hash32> held_order_;
  // Taken and not yet written: read by this thread, emptied by the writer's.
  std::mutex taken_mutex_;
  std::unordered_map<cas::Hash32, tree::SharedBytes> taken_;
};

}  // namespace tarnel::ossel
