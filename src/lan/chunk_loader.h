#pragma once
// ChunkLoader: reads the chunks a connection's answers need out of the
// store, and makes their outboards, on threads of its own, while the
// connection thread writes the chunk before them. Hashing is the larger
// part of an answer's cost; on the writing thread it would leave the link
// idle while each chunk is proven.
//
// Loads are taken in the order they were asked. The loader holds at most
// kLoaderAhead chunks beyond the one taken last, and starts a load only
// while the chunks it holds (that one included) and the new one come to at
// most kLoaderBytes, or when it holds none ahead: a connection holds at most
// 32 MiB of chunk bytes, and their outboards, a sixteenth of that.
//
// Given an OutboardMemory, a chunk whose outboard it remembers is not read
// at all when the store proved it in the pack open now: it is sent from
// there, as it lies. A chunk read is proven by the one pass that makes its
// outboard, which the memory then keeps.
//
// One thread asks and takes; the workers are the loader's own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cas/bao.h"
#include "cas/hash32.h"
#include "lan/outboard_memory.h"
#include "platform/bytes.h"
#include "platform/unique_fd.h"
#include "workspace/store/store.h"

namespace tarnel::lan {

inline constexpr std::size_t kLoaderWorkers = 2;
inline constexpr std::size_t kLoaderAhead = 3;
inline constexpr std::uint64_t kLoaderBytes = 25165824;

// One chunk as the store gave it.
struct LoadedChunk {
  cas::Hash32 id;
  std::uint64_t length = 0;
  // Its bytes, unless `file` is set: they then lie as they are at `offset`
  // of that open pack, proven there before, and were not read.
  platform::Bytes bytes;
  std::shared_ptr<const platform::UniqueFd> file;
  std::uint64_t offset = 0;
  // Its outboard: `remembered`, when the memory had it, else `outboard`.
  cas::bao::Outboard outboard;
  std::shared_ptr<const cas::bao::Outboard> remembered;
  // The store's failure, or whether it gave the chunk proven against its id.
  std::optional<workspace::WorkspaceError> error;
  bool read = false;

  const platform::Bytes& outboard_bytes() const { return remembered ? remembered->bytes : outboard.bytes; }
  // The chunk's length as it was given: read, or where it lies.
  std::uint64_t given_length() const { return file ? length : bytes.size(); }
};

class ChunkLoader {
 public:
  // Starts up to `workers` threads; with none (or none to be had), each
  // load runs on the taking thread when it is taken.
  ChunkLoader(workspace::store::Store& store, std::size_t workers = kLoaderWorkers,
              OutboardMemory* outboards = nullptr);
  ChunkLoader(const ChunkLoader&) = delete;
  ChunkLoader& operator=(const ChunkLoader&) = delete;
  // Waits for the loads under way; those not begun are dropped.
  ~ChunkLoader();

  // Whether a load of a chunk of `length` bytes may be asked now.
  bool has_room(std::uint64_t length) const;
  // Asks for a chunk the store lists as `length` bytes long.
  void load(const cas::Hash32& id, std::uint64_t length);
  // Loads asked and not yet taken.
  std::size_t ahead() const;
  // Waits for the oldest load not yet taken and gives it; the one taken
  // before is given back to the loader. Only after a load was asked.
  const LoadedChunk& next();
  // The chunk taken last, if any.
  const LoadedChunk* current() const { return current_.get(); }

 private:
  struct Job {
    std::unique_ptr<LoadedChunk> chunk;
    bool started = false;
    bool done = false;
  };

  void work();
  void run(LoadedChunk& chunk);
  // The chunk as the store sends a proven one, its outboard remembered.
  void run_remembered(LoadedChunk& chunk, std::shared_ptr<const cas::bao::Outboard> outboard);
  std::unique_ptr<LoadedChunk> fresh_room();

  workspace::store::Store& store_;
  OutboardMemory* outboards_;
  mutable std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable loaded_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<LoadedChunk>> spare_;
  std::unique_ptr<LoadedChunk> current_;
  std::uint64_t held_bytes_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tarnel::lan
