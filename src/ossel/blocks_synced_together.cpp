#include "ossel/blocks_synced_together.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "ossel/ossel.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/sync.h"
#include "platform/unique_fd.h"
#include "platform/spread.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;

// Flushes run side by side, so that the file system can commit many in one
// journal write: one flush is worth a thread.
constexpr std::size_t kFlushesAThread = 1;

std::error_code sync_file(const fs::path& path) {
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY));
  if (!file.valid()) return platform::last_error();
  return platform::sync_fd(file.get());
}

}  // namespace

BlocksSyncedTogether::BlocksSyncedTogether(Ossel& handle)
    : blocks_(handle), folder_(handle.store().blocks()) {}

tree::TreeResult<void> BlocksSyncedTogether::put(const cas::Hash32& id, tree::ByteView bytes) {
  if (!folder_.syncs()) return blocks_.put(id, bytes);
  if (!unsynced_) {
    auto opened = tree::FsBlockStore::without_sync(folder_.folder());
    if (!opened) return std::unexpected(std::move(opened.error()));
    unsynced_.emplace(std::move(*opened));
  }
  // A block already there is flushed too: its writer may not have synced it.
  if (auto written = unsynced_->put(id, bytes); !written) return written;
  written_.push_back(id);
  return {};
}

std::vector<fs::path> BlocksSyncedTogether::take_unsynced() {
  std::ranges::sort(written_);
  written_.erase(std::unique(written_.begin(), written_.end()), written_.end());
  std::vector<fs::path> files;
  files.reserve(written_.size() + 1);
  for (const cas::Hash32& id : written_) files.push_back(folder_.path_of(id));
  if (!files.empty()) files.push_back(folder_.folder());
  written_.clear();
  return files;
}

TarnelResult<void> BlocksSyncedTogether::sync() {
  std::ranges::sort(written_);
  written_.erase(std::unique(written_.begin(), written_.end()), written_.end());
  std::vector<fs::path> files;
  std::set<fs::path> folders;
  for (const cas::Hash32& id : written_) {
    files.push_back(folder_.path_of(id));
    folders.insert(files.back().parent_path());
  }
  std::mutex failed_mutex;
  std::error_code failed;
  platform::spread(files.size(), [&](std::size_t at) {
    if (std::error_code error = sync_file(files[at])) {
      std::lock_guard lock(failed_mutex);
      if (!failed) failed = error;
    }
  }, kFlushesAThread);
  if (failed) return std::unexpected(TarnelError::from(failed));
  const std::vector<fs::path> fan_outs(folders.begin(), folders.end());
  platform::spread(fan_outs.size(), [&](std::size_t at) { tree::flush_folder(fan_outs[at]); }, kFlushesAThread);
  if (!written_.empty()) tree::flush_folder(folder_.folder());
  written_.clear();
  return {};
}

}  // namespace tarnel::ossel
