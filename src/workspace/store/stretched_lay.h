#pragma once
// StretchedLay: writing many stored files into folders at once, each cut
// into stretches of its chunks that any thread may write. Laid a file a
// thread, a few large files hold a whole lay on a few cores, as reading a
// chunk (decoding and proving it) costs more than writing it.
//
// A file is made without a name in its folder where the file system can,
// its length set first, each stretch written at its own offset, and only
// once every stretch is written is it closed without write bits and given
// its name: the name never shows a file with holes where a stretch is still
// missing, a file is never named over anything that stands there, and a
// process killed meanwhile leaves nothing behind. Where files cannot be made
// without a name, each is made under its name at once, as lay_file makes
// it, and removed when it fails.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/bytes.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {

// Past this length a file is cut into stretches of about this length, on
// chunk bounds: long enough that a thread writes in large pieces, short
// enough that a 16 MiB file already spreads over several threads.
inline constexpr std::uint64_t kStretchLen = 4194304;

class StretchedLay {
 public:
  // Lays files[i] for each i in `which`, giving each outcome (true: written)
  // into outcomes[i]. The store must outlive it; the files' folders must
  // exist.
  StretchedLay(Store& store, std::span<const Laying> files, std::span<const std::size_t> which,
               std::span<WorkspaceResult<bool>> outcomes);
  StretchedLay(const StretchedLay&) = delete;
  StretchedLay& operator=(const StretchedLay&) = delete;

  // Runs on up to `workers` threads, the caller's among them, until every
  // file is laid or has failed.
  void run(std::size_t workers);

 private:
  struct OpenFile;
  struct Stretch {
    std::shared_ptr<OpenFile> file;
    std::size_t number = 0;  // in file order
    std::size_t first_chunk = 0;
    std::size_t end_chunk = 0;
    std::uint64_t offset = 0;
  };

  // A thread's rooms for the chunks of one write, kept from stretch to
  // stretch: fresh memory for every chunk costs a fault on every page.
  using Rooms = std::vector<platform::Bytes>;

  void work();
  // Reads the file's chunk list and opens it; gives its stretches, none
  // when it failed (its outcome then says why).
  std::vector<Stretch> open_file(std::size_t index);
  WorkspaceResult<void> write_stretch(const Stretch& stretch, Rooms& rooms);
  // The chunk, proven, into `room`, or the error a file's reader gives for
  // a chunk that is nowhere or not as long as the file says.
  WorkspaceResult<void> read_chunk(const cas::ChunkRef& ref, platform::Bytes& room);
  // Counts the stretch as done; the last of a file finishes it.
  void stretch_done(const Stretch& stretch, WorkspaceResult<void> written);
  void finish(OpenFile& file);

  Store& store_;
  std::span<const Laying> files_;
  std::span<const std::size_t> which_;
  std::span<WorkspaceResult<bool>> outcomes_;
  // The store's index segments when the lay began.
  Index index_;
  // Whether files can be made without a name here; cleared at the first
  // folder that refuses, for the rest of the lay.
  std::atomic<bool> unnamed_{true};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // in `which`
  std::size_t open_ = 0;     // files opened and not yet finished
  std::size_t opening_ = 0;  // threads opening a file now
  std::size_t most_open_ = 0;
  std::deque<Stretch> ready_;
};

}  // namespace tarnel::workspace::store
