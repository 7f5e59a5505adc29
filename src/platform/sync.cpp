#include "platform/sync.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

#include "platform/file_io.h"
#include "platform/spread.h"
#include "platform/unique_fd.h"

namespace tarnel::platform {

std::error_code sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(open_retrying(folder, O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return last_error();
  return sync_fd(dir.get());
}

std::error_code sync_volume_of(const std::filesystem::path& folder) {
  UniqueFd dir(open_retrying(folder, O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return last_error();
  if (::syncfs(dir.get()) != 0) return last_error();
  return {};
}

std::error_code sync_together(std::span<const std::filesystem::path> files) {
  std::mutex failed_mutex;
  std::error_code failed;
  auto note = [&](std::error_code error) {
    if (!error) return;
    std::lock_guard lock(failed_mutex);
    if (!failed) failed = error;
  };
  // One flush is worth a thread: each waits on the disk.
  spread(
      files.size(),
      [&](std::size_t at) {
        UniqueFd file(open_retrying(files[at], O_RDONLY));
        note(file.valid() ? sync_fd(file.get()) : last_error());
      },
      1);
  std::set<std::filesystem::path> holding;
  for (const std::filesystem::path& file : files) holding.insert(file.parent_path());
  const std::vector<std::filesystem::path> folders(holding.begin(), holding.end());
  spread(
      folders.size(), [&](std::size_t at) { note(sync_folder(folders[at])); }, 1);
  return failed;
}

void start_writeback(int fd) {
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code start_writeback_of(std::span<const std::filesystem::path> files) {
  std::error_code failed;
  for (const std::filesystem::path& path : files) {
    UniqueFd file(open_retrying(path, O_RDONLY));
    if (!file.valid()) {
      if (!failed) failed = last_error();
      continue;
    }
    start_writeback(file.get());
  }
  return failed;
}

// cachestat(2), which the C library may not name yet.
namespace {
constexpr long kCachestat = 451;
struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;  // 0: to the end of the file
};
struct Cachestat {
  std::uint64_t cached;
  std::uint64_t dirty;
  std::uint64_t writeback;
  std::uint64_t evicted;
  std::uint64_t recently_evicted;
};
}  // namespace

std::optional<std::uint64_t> bytes_not_yet_written(int fd) {
  CachestatRange range{0, 0};
  Cachestat pages{};
  if (::syscall(kCachestat, fd, &range, &pages, 0) != 0) return std::nullopt;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return (pages.dirty + pages.writeback) * page;
}

}  // namespace tarnel::platform
