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
// not.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "cas/hash32.h"
#include "cas/packframe.h"
#include "platform/file_lock.h"
#include "workspace/error.h"

namespace tarnel::workspace::store {

class Store;

class Batch {
 public:
  Batch(Batch&&) = default;
  Batch& operator=(Batch&&) = default;

  // Adds one chunk and gives its id. Chunks that come from elsewhere pass
  // the id they should have: bytes that do not give it are refused and
  // nothing is added. Fails, adding nothing, once a write has failed.
  WorkspaceResult<cas::Hash32> add(const std::optional<cas::Hash32>& expected,
                                   std::span<const std::uint8_t> bytes);
  // Writes out what is pending; gives the number of chunks this batch wrote
  // into Packframes. The lock is released either way.
  WorkspaceResult<std::uint64_t> finish() &&;

  // Success until a write of this batch fails; that write's error after.
  WorkspaceResult<void> intact() const;

  std::uint64_t chunks_written() const { return chunks_written_; }
  Store& store() { return *store_; }

 private:
  friend class Store;
  Batch(Store& store, cas::packframe::Transform transform, std::optional<platform::FileLock> lock)
      : store_(&store), lock_(std::move(lock)), transform_(transform) {}

  WorkspaceResult<void> flush();
  WorkspaceResult<void> write_pending();

  cas::packframe::Writer writer_;
  Store* store_;
  std::uint64_t chunks_written_ = 0;
  std::optional<platform::FileLock> lock_;
  cas::packframe::Transform transform_;
  std::optional<WorkspaceError> failed_write_;
};

}  // namespace tarnel::workspace::store
