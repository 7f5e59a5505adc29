/*
 * Reads the flags that lock a file against change, and sets which descriptors outlive exec. The
 * two descriptor calls depend on their order: close_others_at_exec marks everything from 3 up, so
 * keep_open_across_exec has to follow it for a descriptor to be inherited.
 */
#include "platform/file_flags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tarnel::platform {

std::expected<bool, std::error_code> is_locked_against_change(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting when the path turns out to be a FIFO.
  UniqueFd file(open_retrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(last_error());
  int flags = 0;
  if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) {
    // These errors mean that the file system has no such flags, so nothing is marked.
    if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL) return false;
    return std::unexpected(last_error());
  }
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

std::error_code keep_open_across_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return last_error();
  return {};
}

std::error_code close_others_at_exec() {
#ifdef CLOSE_RANGE_CLOEXEC
  // A kernel that refuses the call or the flag leads to the walk through /proc below.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return {};
#endif
  std::error_code error;
  std::vector<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) open.push_back(fd);
  }
  if (error) return error;
  for (int fd : open) {
    int flags = ::fcntl(fd, F_GETFD);
    // The listing's own descriptor is among those collected but closed by now, so F_GETFD fails
    // for it and it is passed over.
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return {};
}

}  // namespace tarnel::platform
