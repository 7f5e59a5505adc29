#pragma once
// Adding: whole files, readers or bytes stored through a batch. Content is
// cut into content-defined chunks, each added to the batch; a file of two
// chunks or more also gets its chunk map in the store's block store. Gives
// the FileSpec that names the stored file (scene kind 0, no recipe: callers
// fill those in).
//
// The map's nodes are written at once, the chunks only when their Packframe
// is: finish the Adding before relying on reading the content back. Once a
// Packframe write has failed, every later file and the finish fail with its
// error (see Batch).
//
// An Adding belongs to one thread, and uses the processor's cores on its
// own: `files` reads, cuts and names files on worker threads while the
// calling thread adds their chunks in the order of the list, and full
// Packframes are written behind while the next fills. The Packframes, their
// order and every id are those of adding the same files one after another
// on one thread, which `set_workers(1)` does.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "cas/types.h"
#include "platform/unique_fd.h"
#include "workspace/error.h"
#include "workspace/store/batch.h"
#include "workspace/store/piece_cutter.h"

namespace tarnel::workspace::store {

class CuttingAhead;

// A source of bytes: fills the front of `into` and gives how many bytes it
// put there, 0 at the end of the input. Interrupted reads are its own to
// retry.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) = 0;
};

class Adding {
 public:
  explicit Adding(Batch batch);

  // A file on disk, stored with mode 0100755 when any execute bit is set,
  // else 0100644.
  WorkspaceResult<cas::FileSpec> file(const std::filesystem::path& path);
  // Files on disk, each as `file` gives it, in the order given.
  std::vector<WorkspaceResult<cas::FileSpec>> files(std::span<const std::filesystem::path> paths);
  // An open file, read to its end and closed.
  WorkspaceResult<cas::FileSpec> reader(platform::UniqueFd file, std::uint16_t mode);
  WorkspaceResult<cas::FileSpec> reader(ByteSource& source, std::uint16_t mode);
  WorkspaceResult<cas::FileSpec> bytes(std::span<const std::uint8_t> content, std::uint16_t mode);

  // Threads that cut files at once (at least 1, the processor count unless
  // set); with 1, everything runs on the calling thread and each full
  // Packframe is written before the add that filled it returns. Set before
  // the first file.
  void set_workers(std::size_t workers);

  // Finishes the batch; gives the count of chunks it wrote.
  WorkspaceResult<std::uint64_t> finish() &&;

  Batch& batch() { return batch_; }

 private:
  WorkspaceResult<cas::FileSpec> add_from(const Fill& fill, std::uint16_t mode);
  WorkspaceResult<cas::FileSpec> add_cut(CuttingAhead& cutting, std::size_t file);
  WorkspaceResult<void> add_piece(std::span<const std::uint8_t> buffer, const Piece& piece,
                                  std::vector<cas::ChunkRef>& chunks);
  WorkspaceResult<cas::FileSpec> name_content(std::span<const cas::ChunkRef> chunks,
                                              std::uint16_t mode);

  Batch batch_;
  std::size_t workers_ = 1;
  // Read into by the calling thread, reused for every file; not zeroed:
  // every byte is read into before it is used.
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace tarnel::workspace::store
