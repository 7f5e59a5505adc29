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
// error (see Batch). Belongs to one thread; reads through one 4 MiB buffer,
// reused for every file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "cas/types.h"
#include "platform/unique_fd.h"
#include "workspace/error.h"
#include "workspace/store/batch.h"

namespace tarnel::workspace::store {

inline constexpr std::size_t kAddBufferLen = 4194304;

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
  explicit Adding(Batch batch) : batch_(std::move(batch)) {}

  // A file on disk, stored with mode 0100755 when any execute bit is set,
  // else 0100644.
  WorkspaceResult<cas::FileSpec> file(const std::filesystem::path& path);
  // An open file, read to its end and closed.
  WorkspaceResult<cas::FileSpec> reader(platform::UniqueFd file, std::uint16_t mode);
  WorkspaceResult<cas::FileSpec> reader(ByteSource& source, std::uint16_t mode);
  WorkspaceResult<cas::FileSpec> bytes(std::span<const std::uint8_t> content, std::uint16_t mode);

  // Finishes the batch; gives the count of chunks it wrote.
  WorkspaceResult<std::uint64_t> finish() &&;

  Batch& batch() { return batch_; }

 private:
  using Fill = std::function<std::expected<std::size_t, std::error_code>(std::span<std::uint8_t>)>;
  WorkspaceResult<cas::FileSpec> add_from(const Fill& fill, std::uint16_t mode);
  WorkspaceResult<cas::FileSpec> name_content(std::span<const cas::ChunkRef> chunks,
                                              std::uint64_t size, std::uint16_t mode);

  Batch batch_;
  // Not zeroed: every byte is read into before it is used.
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace tarnel::workspace::store
