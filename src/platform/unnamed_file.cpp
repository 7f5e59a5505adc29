#include "platform/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace tarnel::platform {
namespace {

// An unnamed file is named through its entry in /proc where the system
// refuses to name it from the descriptor itself (AT_EMPTY_PATH), as older
// kernels do without a privilege a person lacks.
bool can_name_unnamed_files() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string proc_path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::expected<UniqueFd, std::error_code> open_unnamed_file(const std::filesystem::path& folder,
                                                           mode_t permissions) {
  if (!can_name_unnamed_files())
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  int fd;
  do fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return UniqueFd(fd);
  // A kernel without O_TMPFILE opens the folder itself, which O_RDWR refuses.
  if (errno == EOPNOTSUPP || errno == EISDIR)
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  return std::unexpected(last_error());
}

std::error_code name_unnamed_file(int fd, const std::filesystem::path& path) {
  // Naming from the descriptor spares a walk through /proc for each file;
  // once the system has refused it (and /proc did the naming), /proc alone.
  static std::atomic<bool> from_descriptor{true};
  if (from_descriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
    if (errno != ENOENT && errno != EPERM) return last_error();
  }
  if (::linkat(AT_FDCWD, proc_path_of(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return last_error();
  from_descriptor.store(false, std::memory_order_relaxed);
  return {};
}

}  // namespace tarnel::platform
