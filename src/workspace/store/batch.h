#pragma once
// Batch: chunks gathered into one new Packframe in memory, written to the
// store with its index segment when the Packframe is full or the batch is
// finished. A chunk the store already holds costs its hash and one search.
//
// A batch belongs to one thread. Several batches, in one process or in
// several, may write into one store at once: two that write the same
// Packframe write the same bytes. The batch holds the store's shared lock
// for its whole life; dropping it unfinished discards what is pending.
//
// A Packframe whose write fails takes the chunks pending in it along, and
// files named earlier may lie in them: from then on every add and the finish
// fail with that write's error, so that nothing is reported stored that is
// not. With Packframes written behind (set_write_behind), a failure shows at
// a later add or at the finish, which is what tells a caller that its files
// are stored.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "cas/hash32.h"
#include "cas/packframe.h"
#include "platform/file_lock.h"
#include "workspace/error.h"
#include "workspace/store/pack_writing.h"

namespace tarnel::workspace::store {

class Store;

class Batch {
 public:
  Batch(Batch&&) = default;
  // Replacing a batch would let its lock go before its Packframes are in
  // place.
  Batch& operator=(Batch&&) = delete;

  // Adds one chunk and gives its id. Chunks that come from elsewhere pass
  // the id they should have: bytes that do not give it are refused and
  // nothing is added. Fails, adding nothing, once a write has failed.
  WorkspaceResult<cas::Hash32> add(const std::optional<cas::Hash32>& expected,
                                   std::span<const std::uint8_t> bytes);
  // Adds one chunk that the caller has hashed: `id` must be its chunk id.
  WorkspaceResult<void> add_named(const cas::Hash32& id, std::span<const std::uint8_t> bytes);
  // Writes out what is pending; gives the number of chunks this batch wrote
  // into Packframes. The lock is released either way.
  WorkspaceResult<std::uint64_t> finish() &&;

  // Success until a write of this batch fails; that write's error after.
  WorkspaceResult<void> intact() const { return writing_->intact(); }
  // What to report for an add that failed with `own`: the batch's failure
  // when a Packframe write failed before or while the add ran, else `own`.
  // Waits for the Packframes on their way, so that the answer does not
  // depend on how far their writing got: a full disk fails a Packframe
  // written behind and, while its temporary file fills the disk, the map of
  // the file being added.
  WorkspaceError failure_or(WorkspaceError own);

  // How many full Packframes may still be written, on threads of their
  // own, while the batch fills the next; 0 (the default) writes each one
  // before the add that filled it returns. Set before the first add.
  void set_write_behind(std::size_t packs) { writing_->set_behind(packs); }
  // Packframes are built in memory taken from `pool` and handed back to it
  // once written, for batches that follow one another. Set before the first
  // add; `pool` must outlive the batch.
  void share_memory(platform::BytesPool& pool);

  std::uint64_t chunks_written() const { return writing_->chunks_written(); }
  Store& store() { return *store_; }

 private:
  friend class Store;
  Batch(Store& store, cas::packframe::Transform transform, std::optional<platform::FileLock> lock)
      : store_(&store),
        lock_(std::move(lock)),
        writing_(std::make_unique<PackWriting>(store, 0)),
        transform_(transform) {}

  WorkspaceResult<void> flush();

  cas::packframe::Writer writer_;
  Store* store_;
  std::optional<platform::FileLock> lock_;
  // After the lock: a batch dropped unfinished places the Packframes still
  // on their way before it lets the lock go.
  std::unique_ptr<PackWriting> writing_;
  cas::packframe::Transform transform_;
};

}  // namespace tarnel::workspace::store
