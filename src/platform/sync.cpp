#include "platform/sync.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

void start_writeback(int fd) {
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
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
