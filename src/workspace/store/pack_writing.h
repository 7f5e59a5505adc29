#pragma once
// PackWriting: the full Packframes of one batch on their way into the store.
// Each is finished and written under a temporary name, and then put in place
// and indexed, strictly in the order the batch handed them over: the store,
// its readers and a crash see the Packframes appear one after the other, as
// if each were written before the batch went on.
//
// With room for packs behind, finishing and writing run on a thread per
// Packframe while the batch fills the next, up to that many at once; with
// none, a Packframe is written and indexed before hand_over returns. Placing
// and indexing happen on the batch's own thread only, so the index changes
// only where the batch can see it.
//
// Belongs to the batch's thread. Once a Packframe fails, those handed over
// after it are dropped unwritten and every later call gives that failure.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <unordered_set>
#include <vector>

#include "cas/hash32.h"
#include "cas/packframe.h"
#include "platform/atomic_file.h"
#include "platform/bytes_pool.h"
#include "workspace/error.h"

namespace tarnel::workspace::store {

class Store;

// A finished Packframe written under its temporary name, or found in place
// already with the very same bytes (no file then).
struct StagedPack {
  cas::Hash32 id;
  cas::packframe::Bytes bytes;
  std::vector<cas::packframe::Entry> entries;  // its directory
  std::optional<platform::StagedFile> file;
};

class PackWriting {
 public:
  PackWriting(Store& store, std::size_t behind) : store_(&store), behind_(behind) {}
  PackWriting(const PackWriting&) = delete;
  PackWriting& operator=(const PackWriting&) = delete;
  // Waits for the Packframes still being written and puts in place those
  // written whole, in order, up to the first that failed: they were full
  // before the batch was dropped, as in a batch that writes each at once.
  ~PackWriting();

  // Takes a full (or last) Packframe; gives once at most `behind` are still
  // being written, with the failure of any placed meanwhile.
  WorkspaceResult<void> hand_over(cas::packframe::Writer full);
  // Puts in place those already written, in order, without waiting.
  WorkspaceResult<void> place_written();
  // Waits for every one handed over and puts it in place.
  WorkspaceResult<void> place_all();

  // Success until a Packframe fails; its failure after.
  WorkspaceResult<void> intact() const;
  void set_behind(std::size_t packs) { behind_ = packs; }

  // Whether a Packframe handed over but not yet indexed holds the chunk: the
  // batch must not write it again, as the store will hold it.
  bool holds(const cas::Hash32& chunk) const { return on_the_way_.contains(chunk); }
  // Chunks in the Packframes placed so far.
  std::uint64_t chunks_written() const { return chunks_written_; }
  // The memory of a placed Packframe, for the batch's next writer (empty
  // when there is none).
  cas::packframe::Bytes spare();
  // Placed Packframes' memory goes to `pool`, and spares come from it, from
  // now on; `pool` must outlive this.
  void share_memory(platform::BytesPool& pool) { pool_ = &pool; }

 private:
  struct OnTheWay {
    std::future<WorkspaceResult<StagedPack>> staged;
    std::vector<cas::Hash32> chunks;
  };

  static WorkspaceResult<StagedPack> stage(Store& store, cas::packframe::Writer full);
  WorkspaceResult<void> place_front();
  WorkspaceResult<void> keep(StagedPack& pack);
  void drop_on_the_way();

  Store* store_;
  std::size_t behind_;
  std::deque<OnTheWay> queue_;
  std::unordered_set<cas::Hash32> on_the_way_;
  std::vector<cas::packframe::Bytes> spares_;
  platform::BytesPool* pool_ = nullptr;
  std::uint64_t chunks_written_ = 0;
  std::optional<WorkspaceError> failed_;
};

}  // namespace tarnel::workspace::store
