#pragma once
// WrittenAhead: the files of one lay written under temporary names in
// `.tarnel` on worker threads, a window ahead of the thread that moves them
// into place. Reading the store and writing the bytes of the next files then
// overlaps the checks and the rename of this one, while the folder itself
// still changes only on the calling thread, one file at a time, in order.
//
// The workers touch nothing but the store and `.tarnel`: the handle is not
// theirs to use, so a file rebuilt from its recipe (which reads through it)
// is written by the calling thread when its turn comes. Two files of the same
// content are never written at once, nor anything before the first file is
// done, so that a volume that clones fills the store's cached copy of each
// content once (Store::lay_file).
//
// One thread takes the files, each once and in order. A temporary file taken
// is the taker's to move or remove; those never taken are removed when the
// WrittenAhead is dropped, after its workers have stopped. A process killed
// meanwhile leaves them to the opening's recovery, as any lay's temporaries.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/ossel.h"
#include "platform/bytes.h"
#include "workspace/journal/journal.h"

namespace tarnel::ossel {

// A file of the lay written under a temporary name, and its stamp.
struct LaidTemp {
  std::filesystem::path temp;
  workspace::journal::Stamp stamp;
};

class WrittenAhead {
 public:
  // Starts writing `files`, which must outlive it, on up to `workers`
  // threads besides the caller's.
  WrittenAhead(Ossel& ossel, std::shared_ptr<Store> store, std::span<const PathSpec> files,
               std::size_t workers);
  WrittenAhead(const WrittenAhead&) = delete;
  WrittenAhead& operator=(const WrittenAhead&) = delete;
  ~WrittenAhead();

  // The temporary file that holds file `index`, permissions and time set as
  // a laid file's, or the error of writing it (nothing left behind). Waits
  // for a worker writing it; writes it here when none has begun.
  TarnelResult<LaidTemp> take(std::size_t index);

 private:
  enum class State { Waiting, Writing, Written };
  struct Job {
    State state = State::Waiting;
    std::filesystem::path temp;
    workspace::journal::Stamp stamp;
    std::optional<TarnelError> error;
  };

  void work();
  // The next job a worker may begin; under the lock.
  std::optional<std::size_t> next_for_a_worker();
  bool may_begin(std::size_t index) const;
  // Writes the job's file; the job must be claimed (Writing) by the caller.
  void write(std::size_t index, platform::Bytes& buffer);
  void finish(std::size_t index, TarnelResult<workspace::journal::Stamp> written,
              std::filesystem::path temp);

  Ossel& ossel_;
  std::shared_ptr<Store> store_;
  std::span<const PathSpec> files_;
  std::size_t window_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;
  std::unordered_multiset<cas::Hash32> writing_;  // the contents being written now
  std::size_t taken_ = 0;                          // jobs taken, all before the rest
  std::size_t first_waiting_ = 0;                  // no job before it waits
  bool stopping_ = false;
  platform::Bytes own_buffer_;
  std::vector<std::jthread> workers_;
};

}  // namespace tarnel::ossel
