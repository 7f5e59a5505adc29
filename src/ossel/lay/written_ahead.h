#pragma once
// WrittenAhead: the files of one lay written on worker threads for the
// thread that takes them, as they are done, to record them. A file for a
// path the journal does not know is laid straight at its path by the worker
// (lay_stored_at_path): reading the store, writing the bytes, setting the
// time and naming the file then all overlap from file to file, and naming
// never replaces what stands there. Each worker lays its own stretch of the
// list, which is in path order, and then helps with the far end of the
// longest stretch left: workers in one folder at once only queue on its
// lock, and on the file system's records of that part of the volume. Any other file, and one whose
// path was taken meanwhile, is written under a temporary name in `.tarnel`, and the taking thread
// moves it into place once it has found no unsaved work at the path.
//
// The workers touch nothing but the store, `.tarnel`, the folders of the
// paths they lay (shared through SharedFolders) and those paths: the handle
// is not theirs to use, so a file rebuilt from its recipe (which reads
// through it) is written by the calling thread when its turn comes. Two
// files of the same content are never written at once, nor anything before
// the first file is done, so that a lay that cannot write at all stops at
// its first file with nothing else to undo.
//
// One thread takes the files, each once, in the order they are done, never more
// than some dozens a worker ahead of it, and is handed them a batch at a time.
// A file taken is the taker's to move, record or remove. Those never taken
// (after a failure) are removed when the WrittenAhead is dropped, after its
// workers have stopped: temporary files, and files laid at their paths, which
// are taken away again with the folders they leave empty. A process killed
// meanwhile leaves its temporary files to the opening's recovery, as any lay's,
// and what it laid at the paths to the roll back of the moving record.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/lay/put_files.h"
#include "ossel/ossel.h"
#include "platform/bytes.h"
#include "workspace/journal/journal.h"

namespace tarnel::ossel {

class WrittenAhead {
 public:
  // Starts writing `files`, which must outlive it as `folders` must, on up
  // to `workers` threads besides the caller's. Only the paths `journal`
  // does not know now are laid straight at their paths. Stored files use
  // the store's cache as `cache` says, and the chunks in `read` (which must
  // outlive it too) where their maps were read before.
  WrittenAhead(Ossel& ossel, std::shared_ptr<Store> store,
               const workspace::journal::Journal& journal, SharedFolders& folders,
               std::span<const PathSpec> files, std::size_t workers, CacheUse cache,
               const MapChunks& read);
  WrittenAhead(const WrittenAhead&) = delete;
  WrittenAhead& operator=(const WrittenAhead&) = delete;
  ~WrittenAhead();

  // A file done and its index in the list.
  struct Taken {
    std::size_t index;
    LaidTemp laid;
  };

  // The next file done, with permissions and time set as a laid file's: at
  // its path already, or under a temporary name; or the error of writing a
  // file (nothing left behind). Writes here the first file, those with a
  // recipe, and any when there are no workers; else waits for a worker.
  TarnelResult<Taken> take_next();

 private:
  enum class State { Waiting, Writing, Written };
  struct Job {
    State state = State::Waiting;
    std::optional<TarnelResult<LaidTemp>> outcome;  // until taken
  };
  // Jobs [next, end) of the list not yet begun, in path order.
  struct Stretch {
    std::size_t next = 0;
    std::size_t end = 0;
  };

  void work(std::size_t stretch);
  // The next job the worker of `stretch` may begin, claimed; under the
  // lock. A file with a recipe on the way is left for the taking thread.
  std::optional<std::size_t> claim_for_a_worker(std::size_t stretch);
  // The next job the taking thread may begin, claimed; under the lock.
  std::optional<std::size_t> claim_for_the_taker();
  void claim(std::size_t index);
  bool may_begin(std::size_t index) const;
  ChunksReadBefore chunks_read(std::size_t index) const;
  // Writes the job's file; the job must be claimed (Writing) by the caller.
  void write(std::size_t index, platform::Bytes& buffer, CachedCopy cached = {});
  TarnelResult<LaidTemp> lay(std::size_t index, platform::Bytes& buffer, CachedCopy cached);
  // Asks for the stored bytes of files [from, to) ahead of their turn, or,
  // where the cache is used, opens their copies in the cache: a file cloned
  // from one is never read from the packs. Gives the copies looked for.
  void look_ahead(std::size_t from, std::size_t to, std::map<std::size_t, CachedCopy>& looked);
  void finish(std::size_t index, TarnelResult<LaidTemp> outcome);
  // Waits, writing what is the taker's to write, until files are done, and
  // moves them all to taken_.
  void take_done();
  // Whether a file just done should wake the taking thread, which waits
  // for files to take or a file with a recipe to begin; under the lock.
  bool wakes_the_taker(bool failed) const;
  // Whether any stretch still holds files not begun; under the lock.
  bool stretches_left() const;
  // Removes what a job left that was never taken.
  void take_away(std::size_t index, const LaidTemp& laid) const;

  Ossel& ossel_;
  std::shared_ptr<Store> store_;
  SharedFolders& folders_;
  std::span<const PathSpec> files_;
  std::vector<bool> at_path_;  // laid straight at its path, where it can be
  std::size_t window_;
  CacheUse cache_;
  const MapChunks& read_;
  std::atomic<bool> unnamed_files_{true};  // the volume makes them

  std::mutex mutex_;
  // Each side waits on its own, and is woken only when what it waits for
  // may have come: a wake costs the waker more than a file's clone.
  std::condition_variable taker_cv_;
  std::condition_variable workers_cv_;
  bool taker_waits_ = false;
  std::size_t workers_waiting_ = 0;
  std::size_t writing_now_ = 0;  // jobs Writing
  std::vector<Job> jobs_;
  std::vector<Stretch> stretches_;                // one a worker
  std::deque<std::size_t> done_;                  // written, not taken, in the order done
  std::deque<std::size_t> taken_;                 // handed to the taker, not yet given out
  std::deque<std::size_t> for_the_taker_;         // files with a recipe, not begun
  std::unordered_multiset<cas::Hash32> writing_;  // the contents being written now
  bool stopping_ = false;
  platform::Bytes own_buffer_;
  std::vector<std::jthread> workers_;
};

}  // namespace tarnel::ossel
