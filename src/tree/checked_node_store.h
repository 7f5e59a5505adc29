#pragma once
// CheckedNodeStore: the tree blocks of a build being fetched, one file per
// block in a fan-out folder (first 2 of the id's hex digits, then the other
// 62), as game distribution keeps them. A file is given only when it is at
// most 65,536 bytes and is the node its id names; a file that is not is
// deleted. A missing or deleted block is fetched (when a fetch is given) and
// looked at again.
//
// `get` never gives an error: every failure is "no block", which the reader
// reports as TreeError::Missing.

#include "tree/block_fetch.h"
#include "tree/fs_block_store.h"

namespace tarnel::tree {

class CheckedNodeStore final : public BlockStore {
 public:
  // Creates the folder like FsBlockStore::open; writes without sync.
  static TreeResult<CheckedNodeStore> open(const std::filesystem::path& folder, BlockFetch fetch);

  TreeResult<std::optional<SharedBytes>> get(const cas::Hash32& id) override;
  TreeResult<bool> has(const cas::Hash32& id) override { return folder_.has(id); }
  TreeResult<void> put(const cas::Hash32& id, ByteView bytes) override { return folder_.put(id, bytes); }

  std::filesystem::path path_of(const cas::Hash32& id) const { return folder_.path_of(id); }

 private:
  CheckedNodeStore(FsBlockStore folder, BlockFetch fetch) : folder_(std::move(folder)), fetch_(std::move(fetch)) {}
  std::optional<SharedBytes> look(const cas::Hash32& id);

  FsBlockStore folder_;
  BlockFetch fetch_;
};

}  // namespace tarnel::tree
