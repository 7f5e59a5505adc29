#include "workspace/store/pack_writing.h"

#include <fcntl.h>

#include <utility>
#include <variant>

#include "platform/file_io.h"
#include "platform/sync.h"
#include "platform/try.h"
#include "tree/bytes.h"
#include "workspace/atomic_write.h"
#include "workspace/read_capped.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {
namespace {

namespace packframe = cas::packframe;

std::unexpected<WorkspaceError> pack_error(const packframe::PackError& error) {
  return std::unexpected(WorkspaceError::pack(error.to_string()));
}

std::unexpected<WorkspaceError> io_error(std::error_code error) {
  return std::unexpected(WorkspaceError::from_io(error));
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

// Placed Packframes whose memory is kept for the next writers: enough for
// the one the batch fills while the others are written.
constexpr std::size_t kMaxSpares = 1;

}  // namespace

PackWriting::~PackWriting() {
  while (!queue_.empty() && !failed_) (void)place_front();
  drop_on_the_way();
}

WorkspaceResult<void> PackWriting::intact() const {
  if (failed_) return std::unexpected(*failed_);
  return {};
}

WorkspaceResult<void> PackWriting::hand_over(packframe::Writer full) {
  TARNEL_TRY(intact());
  if (full.entries().empty()) return {};
  OnTheWay pack;
  if (behind_ == 0) {
    std::promise<WorkspaceResult<StagedPack>> now;
    now.set_value(stage(*store_, std::move(full)));
    pack.staged = now.get_future();
  } else {
    for (const packframe::Entry& entry : full.entries()) {
      pack.chunks.push_back(entry.id);
      on_the_way_.insert(entry.id);
    }
    pack.staged =
        std::async(std::launch::async, &PackWriting::stage, std::ref(*store_), std::move(full));
  }
  queue_.push_back(std::move(pack));
  while (queue_.size() > behind_) TARNEL_TRY(place_front());
  return {};
}

WorkspaceResult<void> PackWriting::place_written() {
  while (!queue_.empty() &&
         queue_.front().staged.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    TARNEL_TRY(place_front());
  }
  return intact();
}

WorkspaceResult<void> PackWriting::place_all() {
  while (!queue_.empty()) TARNEL_TRY(place_front());
  return intact();
}

packframe::Bytes PackWriting::spare() {
  if (pool_) return pool_->take();
  if (spares_.empty()) return {};
  packframe::Bytes bytes = std::move(spares_.back());
  spares_.pop_back();
  return bytes;
}

// Finishes the Packframe, reads its directory back from its own bytes, and
// writes it under a temporary name unless the very same bytes are in place.
// Runs on a thread of its own: it touches no state of the store's.
WorkspaceResult<StagedPack> PackWriting::stage(Store& store, packframe::Writer full) {
  auto [bytes, id] = std::move(full).finish();
  auto tail = packframe::read_tail(bytes, bytes.size(), id);
  if (!tail) return pack_error(tail.error());
  auto* directory = std::get_if<packframe::PackDirectory>(&*tail);
  if (!directory)
    return pack_error(packframe::PackError::of(packframe::PackErrorKind::DirectoryMisplaced));
  StagedPack pack{id, {}, std::move(directory->entries), std::nullopt};
  const std::filesystem::path target = store.pack_path(id);
  if (!holds_exactly(target, bytes)) {
    auto staged = stage_file_atomically(target, bytes, store.syncs());
    if (!staged) return io_error(staged.error());
    pack.file = std::move(*staged);
  }
  pack.bytes = std::move(bytes);
  return pack;
}

WorkspaceResult<void> PackWriting::place_front() {
  OnTheWay pack = std::move(queue_.front());
  queue_.pop_front();
  auto staged = pack.staged.get();
  for (const cas::Hash32& chunk : pack.chunks) on_the_way_.erase(chunk);
  WorkspaceResult<void> kept = staged ? keep(*staged) : std::unexpected(staged.error());
  if (!kept) {
    failed_ = kept.error();
    drop_on_the_way();
    return kept;
  }
  if (pool_) {
    pool_->give(std::move(staged->bytes));
  } else if (spares_.size() < kMaxSpares) {
    spares_.push_back(std::move(staged->bytes));
  }
  return {};
}

// Readers may hold an old file of the same name open: the cache forgets it
// before and after the rename, and the unreadable marks of the pack go,
// since its places can be read again. The segment comes last, so that no
// reader is sent to a Packframe that is not there.
WorkspaceResult<void> PackWriting::keep(StagedPack& pack) {
  chunks_written_ += pack.entries.size();
  if (!pack.file) {
    if (store_->syncs()) {
      if (auto error = sync_kept(store_->pack_path(pack.id))) return io_error(error);
    }
  } else {
    store_->forget_open_pack(pack.id);
    if (auto placed = pack.file->put_in_place(); !placed) return io_error(placed.error());
    store_->forget_open_pack(pack.id);
    store_->forget_unreadable(pack.id);
  }
  return store_->add_segment(pack.id, pack.bytes.size(), pack.entries);
}

// The Packframes after a failed one would leave a gap in the order: they
// are waited for and their temporary files removed.
void PackWriting::drop_on_the_way() {
  for (OnTheWay& pack : queue_) (void)pack.staged.get();
  queue_.clear();
  on_the_way_.clear();
}

}  // namespace tarnel::workspace::store
