#pragma once
// FsBlockStore: one file per block in a folder. The block with id h is the
// file <folder>/<first 2 hex digits of h>/<other 62 digits>. Besides block
// files the store writes only temporary files, named
// ".<block file name>.<pid>.<counter>.tmp" in the same fan-out folder, which
// become blocks by rename: a block file is always whole.
//
// Takes no lock: concurrent writers of one block each write their own
// temporary file, and the renames replace one complete file with another of
// the same content. With sync on, a written block is on disk (file data and
// both folder entries) when `put` returns.

#include <cstddef>
#include <filesystem>
#include <system_error>

#include "tree/block_store.h"

namespace tarnel::tree {

// A block read from a folder store may be this large (operation log and
// cache records live in folders of the same kind), more than any tree node.
inline constexpr std::size_t kMaxStoredBlockLen = 1048576;

// Writes `bytes` to ".<file name>.<pid>.<counter>.tmp" beside `path`, flushes
// it to disk when `sync`, and renames it over `path`, so that a reader sees
// the old file or the new one, never a part. The temporary file is removed
// when any step fails. The folder's entry is not flushed: see flush_folder.
std::error_code replace_file(const std::filesystem::path& path, ByteView bytes, bool sync);

// Makes a folder's entries (a new file or subfolder in it) durable. A
// failure only weakens durability, never correctness, so it is not reported.
void flush_folder(const std::filesystem::path& folder);

class FsBlockStore final : public BlockStore {
 public:
  // Creates the folder and any missing parents (0777 before umask).
  static TreeResult<FsBlockStore> open(const std::filesystem::path& folder, bool sync);
  static TreeResult<FsBlockStore> without_sync(const std::filesystem::path& folder) {
    return open(folder, false);
  }

  TreeResult<std::optional<SharedBytes>> get(const cas::Hash32& id) override;
  // Yes when the block file's metadata can be read; never an error.
  TreeResult<bool> has(const cas::Hash32& id) override;
  // Writes nothing when the file already holds these bytes; replaces a file
  // that holds other bytes.
  TreeResult<void> put(const cas::Hash32& id, ByteView bytes) override;

  std::filesystem::path path_of(const cas::Hash32& id) const;
  const std::filesystem::path& folder() const { return folder_; }
  bool syncs() const { return sync_; }

 private:
  FsBlockStore(std::filesystem::path folder, bool sync) : folder_(std::move(folder)), sync_(sync) {}

  std::filesystem::path folder_;
  bool sync_;
};

}  // namespace tarnel::tree
