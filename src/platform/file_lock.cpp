/*
 * Both ways of taking a lock run through one helper, which opens the file, asks flock for it and
 * wraps the locked descriptor; they differ only in whether a conflict waits or fails.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include "platform/file_io.h"

namespace tarnel::platform {
namespace {

// `make` comes from the FileLock members because the constructor is private and this free function
// cannot call it.
std::expected<FileLock, std::error_code> lock(const std::filesystem::path& path, LockMode mode,
                                              bool wait, auto make) {
  UniqueFd fd(open_retrying(path, O_RDWR | O_CREAT, 0666));
  if (!fd.valid()) return std::unexpected(last_error());
  int operation = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  while (::flock(fd.get(), operation) != 0) {
    // A signal can interrupt a waiting flock; that is no refusal, so ask again.
    if (errno == EINTR) continue;
    // Arises only with LOCK_NB, since a waiting flock blocks instead.
    if (errno == EWOULDBLOCK) {
      return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::unexpected(last_error());
  }
  return make(std::move(fd));
}

}  // namespace

std::expected<FileLock, std::error_code> FileLock::take(const std::filesystem::path& path,
                                                        LockMode mode) {
  return lock(path, mode, true, [](UniqueFd fd) { return FileLock(std::move(fd)); });
}

std::expected<FileLock, std::error_code> FileLock::try_take(const std::filesystem::path& path,
                                                            LockMode mode) {
  return lock(path, mode, false, [](UniqueFd fd) { return FileLock(std::move(fd)); });
}

}  // namespace tarnel::platform
