#include "platform/sync.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/file_io.h"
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

namespace {

// A flush waits on the disk and hardly on the processor, and the more wait
// at once, the fewer journal writes the file system needs for them all.
constexpr std::size_t kFlushThreads = 32;

// flush(i) for each i below `count`, on up to kFlushThreads threads taking
// the next item as they come free; what no thread can be had for is done
// here.
template <typename Flush>
void flush_side_by_side(std::size_t count, const Flush& flush) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t at = next.fetch_add(1); at < count; at = next.fetch_add(1)) flush(at);
  };
  std::vector<std::jthread> helpers;
  const std::size_t threads = std::min(count, kFlushThreads);
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
}

}  // namespace

std::error_code sync_together(std::span<const std::filesystem::path> files) {
  std::set<std::filesystem::path> holding;
  for (const std::filesystem::path& file : files) holding.insert(file.parent_path());
  const std::vector<std::filesystem::path> folders(holding.begin(), holding.end());
  std::mutex failed_mutex;
  std::error_code failed;
  // The files and the folders naming them, all side by side: each flush
  // stands on its own, and any order makes them durable by the end.
  flush_side_by_side(files.size() + folders.size(), [&](std::size_t at) {
    std::error_code error;
    if (at < files.size()) {
      UniqueFd file(open_retrying(files[at], O_RDONLY));
      error = file.valid() ? sync_fd(file.get()) : last_error();
    } else {
      error = sync_folder(folders[at - files.size()]);
    }
    if (!error) return;
    std::lock_guard lock(failed_mutex);
    if (!failed) failed = error;
  });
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
