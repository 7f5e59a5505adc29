#include "workspace/store/batch.h"

#include <fcntl.h>

#include <utility>

#include "platform/file_io.h"
#include "platform/sync.h"
#include "platform/try.h"
#include "tree/bytes.h"
#include "workspace/atomic_write.h"
#include "workspace/read_capped.h"
#include "workspace/store/adding.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {
namespace {

namespace packframe = cas::packframe;

std::unexpected<WorkspaceError> pack_error(const packframe::PackError& error) {
  return std::unexpected(WorkspaceError::pack(error.to_string()));
}

bool holds_exactly(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto held = read_capped(path, bytes.size());
  return held && tree::same_bytes(*held, bytes);
}

// With sync on, a kept Packframe must be on disk before its segment names
// it, also when an earlier writer without sync left it there.
std::error_code sync_kept(const std::filesystem::path& path) {
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY));
  if (!file.valid()) return platform::last_error();
  if (auto error = platform::sync_fd(file.get())) return error;
  (void)platform::sync_folder(path.parent_path());
  return {};
}

}  // namespace

Batch Store::batch(packframe::Transform transform) {
  auto lock = hold();
  return Batch(*this, transform, lock ? std::optional(std::move(*lock)) : std::nullopt);
}

Adding Store::adding() {
  return Adding(batch(packframe::Transform::Raw));
}

WorkspaceResult<void> Batch::intact() const {
  if (failed_write_) return std::unexpected(*failed_write_);
  return {};
}

WorkspaceResult<cas::Hash32> Batch::add(const std::optional<cas::Hash32>& expected,
                                        std::span<const std::uint8_t> bytes) {
  TARNEL_TRY(intact());
  const cas::Hash32 id = packframe::chunk_id(bytes);
  if (expected && !cas::same_id(*expected, id)) {
    return pack_error(
        packframe::PackError::about_chunk(packframe::PackErrorKind::ChunkDamaged, *expected));
  }
  if (store_->has_chunk(id)) return id;
  auto added = writer_.add(bytes, transform_);
  if (!added) return pack_error(added.error());
  if (added->status != packframe::Writer::Status::Full) return id;

  TARNEL_TRY(flush());
  added = writer_.add(bytes, transform_);
  if (!added) return pack_error(added.error());
  if (added->status == packframe::Writer::Status::Full) {
    return pack_error(
        packframe::PackError::of(packframe::PackErrorKind::BadChunkLength, bytes.size()));
  }
  return id;
}

WorkspaceResult<std::uint64_t> Batch::finish() && {
  Batch done = std::move(*this);
  TARNEL_TRY(done.flush());
  return done.chunks_written_;
}

WorkspaceResult<void> Batch::flush() {
  TARNEL_TRY(intact());
  auto written = write_pending();
  if (!written) failed_write_ = written.error();
  return written;
}

// The writer is replaced before the write, so a failure loses what it held.
WorkspaceResult<void> Batch::write_pending() {
  packframe::Writer full = std::exchange(writer_, packframe::Writer());
  if (full.entries().empty()) return {};
  auto [bytes, id] = std::move(full).finish();
  auto tail = packframe::read_tail(bytes, bytes.size(), id);
  if (!tail) return pack_error(tail.error());
  auto* directory = std::get_if<packframe::PackDirectory>(&*tail);
  if (!directory)
    return pack_error(packframe::PackError::of(packframe::PackErrorKind::DirectoryMisplaced));
  chunks_written_ += directory->entries.size();
  TARNEL_TRY(store_->keep_pack(id, bytes));
  TARNEL_TRY(store_->add_segment(id, bytes.size(), directory->entries));
  if (writer_.entries().empty()) writer_ = packframe::Writer(std::move(bytes));
  return {};
}

// Puts one finished Packframe in the packs folder, unless the very same
// bytes are there already. Readers may hold the old file open: the cache
// forgets it before and after the write, and the unreadable marks of the
// pack go, since its places can be read again.
WorkspaceResult<void> Store::keep_pack(const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path target = pack_path(id);
  if (holds_exactly(target, bytes)) {
    if (!sync_) return {};
    if (auto error = sync_kept(target)) return std::unexpected(WorkspaceError::from_io(error));
    return {};
  }
  forget_open_pack(id);
  TARNEL_TRY(write_file_atomically(target, bytes, sync_));
  forget_open_pack(id);
  forget_unreadable(id);
  return {};
}

}  // namespace tarnel::workspace::store
