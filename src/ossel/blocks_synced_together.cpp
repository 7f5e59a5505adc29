/*
 * Moves each block from put to the disk in steps, so that many flushes can run together. Straight
 * puts write the file at once and note its id for sync; held puts stay in memory until sync writes
 * them, or until take_held hands them to write_taken, whose caller then does the flushing. Reads
 * look through the same stages in order: held, taken, then the folder and server. Only the taken
 * blocks are shared between threads and guarded by the mutex; the held blocks and the list of
 * written ids belong to the thread that puts.
 */
#include "ossel/blocks_synced_together.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "ossel/ossel.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/spread.h"
#include "platform/sync.h"
#include "platform/try.h"
#include "platform/unique_fd.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;

// Flushes run side by side, so that the file system can commit many in one
// journal write: one flush is worth a thread.
constexpr std::size_t kFlushesAThread = 1;
// Making a block's file is a few calls into the file system: a handful are
// worth a thread.
constexpr std::size_t kWritesAThread = 8;

// The file is opened again by its path, as put leaves no descriptor behind. Flushing through a new
// descriptor still covers data written earlier through another one.
std::error_code sync_file(const fs::path& path) {
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY));
  if (!file.valid()) return platform::last_error();
  return platform::sync_fd(file.get());
}

}  // namespace

BlocksSyncedTogether::BlocksSyncedTogether(Ossel& handle, Writes writes)
    : blocks_(handle), folder_(handle.store().blocks()), writes_(writes) {}

// The order of the lookups matters: write_taken drops a block from memory only after its file is
// written, so a block that has just left `taken_` is already in the folder. The lock ends before
// the last lookup, which may wait on the server.
tree::TreeResult<std::optional<tree::SharedBytes>> BlocksSyncedTogether::get(
    const cas::Hash32& id) {
  if (const auto held = held_.find(id); held != held_.end())
    return std::optional<tree::SharedBytes>(held->second);
  {
    std::lock_guard lock(taken_mutex_);
    if (const auto taken = taken_.find(id); taken != taken_.end())
      return std::optional<tree::SharedBytes>(taken->second);
  }
  // A block taken and written in the meantime is found on disk.
  return blocks_.get(id);
}

tree::TreeResult<bool> BlocksSyncedTogether::has(const cas::Hash32& id) {
  if (held_.contains(id)) return true;
  {
    std::lock_guard lock(taken_mutex_);
    if (taken_.contains(id)) return true;
  }
  return blocks_.has(id);
}

// Opened on first use and kept, so the pointer stays good for as long as this object does.
tree::TreeResult<tree::FsBlockStore*> BlocksSyncedTogether::unsynced() {
  if (!unsynced_) {
    auto opened = tree::FsBlockStore::without_sync(folder_.folder());
    if (!opened) return std::unexpected(std::move(opened.error()));
    unsynced_.emplace(std::move(*opened));
  }
  return &*unsynced_;
}

tree::TreeResult<void> BlocksSyncedTogether::put(const cas::Hash32& id, tree::ByteView bytes) {
  if (!folder_.syncs()) return blocks_.put(id, bytes);
  if (writes_ == Writes::Held) {
    // A second put of a held id keeps the first bytes and adds nothing to the order, so each id is
    // listed once, at its first place.
    if (held_.emplace(id, std::make_shared<const tree::Bytes>(tree::to_bytes(bytes))).second)
      held_order_.push_back(id);
    return {};
  }
  tree::FsBlockStore* store = TARNEL_TRY(unsynced());
  // A block already there is flushed too: its writer may not have synced it.
  if (auto written = store->put(id, bytes); !written) return written;
  written_.push_back(id);
  return {};
}

tree::TreeResult<BlocksSyncedTogether::Taken> BlocksSyncedTogether::take_held() {
  Taken taken;
  if (held_order_.empty()) return taken;
  // write_taken uses the store without checking for it, perhaps on another thread, so it must be
  // open before any block is handed out. If opening fails, the held blocks are still untouched.
  TARNEL_TRY(unsynced());
  taken.reserve(held_order_.size());
  std::lock_guard lock(taken_mutex_);
  for (const cas::Hash32& id : held_order_) {
    tree::SharedBytes bytes = std::move(held_.at(id));
    // Memory and the returned list share the same bytes. If an earlier taking of this id is still
    // unwritten, its entry is replaced, and the changed pointer tells write_taken that the entry
    // is no longer its own.
    taken_[id] = bytes;
    taken.emplace_back(id, std::move(bytes));
  }
  held_order_.clear();
  held_.clear();
  return taken;
}

tree::TreeResult<std::vector<fs::path>> BlocksSyncedTogether::write_taken(const Taken& taken) {
  std::vector<fs::path> files;
  if (taken.empty()) return files;
  std::vector<tree::TreeResult<void>> results(taken.size());
  platform::spread(
      taken.size(),
      [&](std::size_t at) { results[at] = unsynced_->put(taken[at].first, *taken[at].second); },
      kWritesAThread);
  // Returning here leaves every block of this call in `taken_`, so reads still find them in
  // memory. The scan follows the order put, whichever thread failed first.
  for (tree::TreeResult<void>& result : results)
    if (!result) return std::unexpected(std::move(result.error()));
  {
    std::lock_guard lock(taken_mutex_);
    for (const auto& [id, bytes] : taken) {
      // Taken again since, it is the later writing's to let go of.
      if (const auto found = taken_.find(id); found != taken_.end() && found->second == bytes)
        taken_.erase(found);
    }
  }
  files.reserve(taken.size() + 1);
  for (const auto& [id, bytes] : taken) files.push_back(folder_.path_of(id));
  std::ranges::sort(files);
  files.erase(std::unique(files.begin(), files.end()), files.end());
  // Added after the sort, so the blocks folder is last: three blocks give four paths, while an
  // empty taking gives none.
  files.push_back(folder_.folder());
  return files;
}

tree::TreeResult<void> BlocksSyncedTogether::write_held() {
  const Taken taken = TARNEL_TRY(take_held());
  TARNEL_TRY(write_taken(taken));
  // The paths from write_taken are not used here; noting the ids instead leaves the flushing to
  // sync.
  for (const auto& [id, bytes] : taken) written_.push_back(id);
  return {};
}

TarnelResult<void> BlocksSyncedTogether::sync() {
  if (auto written = write_held(); !written)
    return std::unexpected(TarnelError::from(written.error()));
  // A block put twice is flushed once.
  std::ranges::sort(written_);
  written_.erase(std::unique(written_.begin(), written_.end()), written_.end());
  std::vector<fs::path> files;
  std::set<fs::path> folders;
  for (const cas::Hash32& id : written_) {
    files.push_back(folder_.path_of(id));
    // Blocks that share a parent folder add it once, so it is flushed once however many of them it
    // holds.
    folders.insert(files.back().parent_path());
  }
  std::mutex failed_mutex;
  std::error_code failed;
  platform::spread(
      files.size(),
      [&](std::size_t at) {
        if (std::error_code error = sync_file(files[at])) {
          // Every file is still tried after a failure; the error kept is the first to occur, not
          // the first in order of id.
          std::lock_guard lock(failed_mutex);
          if (!failed) failed = error;
        }
      },
      kFlushesAThread);
  // Leaving before the list is cleared means a later sync flushes all these files again.
  if (failed) return std::unexpected(TarnelError::from(failed));
  // Folders come after the files, so an entry is flushed only once the contents it names are on
  // disk. The blocks folder follows, as it holds the entries of these folders.
  const std::vector<fs::path> fan_outs(folders.begin(), folders.end());
  platform::spread(
      fan_outs.size(), [&](std::size_t at) { tree::flush_folder(fan_outs[at]); }, kFlushesAThread);
  if (!written_.empty()) tree::flush_folder(folder_.folder());
  written_.clear();
  return {};
}

}  // namespace tarnel::ossel
