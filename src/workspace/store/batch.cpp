#include "workspace/store/batch.h"

#include <utility>

#include "platform/try.h"
#include "workspace/store/adding.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {
namespace {

namespace packframe = cas::packframe;

std::unexpected<WorkspaceError> pack_error(const packframe::PackError& error) {
  return std::unexpected(WorkspaceError::pack(error.to_string()));
}

}  // namespace

Batch Store::batch(packframe::Transform transform) {
  auto lock = hold();
  return Batch(*this, transform, lock ? std::optional(std::move(*lock)) : std::nullopt);
}

Adding Store::adding() {
  return Adding(batch(packframe::Transform::Raw));
}

WorkspaceResult<cas::Hash32> Batch::add(const std::optional<cas::Hash32>& expected,
                                        std::span<const std::uint8_t> bytes) {
  TARNEL_TRY(intact());
  const cas::Hash32 id = packframe::chunk_id(bytes);
  if (expected && !cas::same_id(*expected, id)) {
    return pack_error(
        packframe::PackError::about_chunk(packframe::PackErrorKind::ChunkDamaged, *expected));
  }
  TARNEL_TRY(add_named(id, bytes));
  return id;
}

void Batch::share_memory(platform::BytesPool& pool) {
  writing_->share_memory(pool);
  writer_ = packframe::Writer(pool.take());
}

// A chunk in a Packframe still being written is held as good as one in the
// store: the batch writes every chunk once, however its Packframes overlap.
WorkspaceResult<void> Batch::add_named(const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
  TARNEL_TRY(writing_->place_written());
  if (writing_->holds(id) || store_->has_chunk(id)) return {};
  auto added = writer_.add(id, bytes, transform_);
  if (!added) return pack_error(added.error());
  if (added->status != packframe::Writer::Status::Full) return {};

  TARNEL_TRY(flush());
  added = writer_.add(id, bytes, transform_);
  if (!added) return pack_error(added.error());
  if (added->status == packframe::Writer::Status::Full) {
    return pack_error(
        packframe::PackError::of(packframe::PackErrorKind::BadChunkLength, bytes.size()));
  }
  return {};
}

WorkspaceError Batch::failure_or(WorkspaceError own) {
  if (auto placed = writing_->place_all(); !placed) return std::move(placed.error());
  return own;
}

WorkspaceResult<std::uint64_t> Batch::finish() && {
  Batch done = std::move(*this);
  // No writer follows the last: the memory a fresh one would take stays
  // with the pool, if any, for the next batch.
  TARNEL_TRY(done.writing_->hand_over(std::move(done.writer_)));
  TARNEL_TRY(done.writing_->place_all());
  return done.chunks_written();
}

// The writer is replaced whatever the write gives, so a failure loses what
// it held. The fresh one takes the memory of a Packframe already placed,
// which is this very one when it was written at once.
WorkspaceResult<void> Batch::flush() {
  auto handed = writing_->hand_over(std::exchange(writer_, packframe::Writer()));
  writer_ = packframe::Writer(writing_->spare());
  return handed;
}

}  // namespace tarnel::workspace::store
