#pragma once
// Advisory whole-file locks between processes and threads.
//
// These are flock(2) locks: each open of the lock file is its own lock
// owner, so two threads of one process exclude each other as two processes
// do, and closing another descriptor of the same file does not drop the lock
// (both unlike fcntl locks).

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"

namespace tarnel::platform {

enum class LockMode { Shared, Exclusive };

// Holds one lock until dropped. Move-only: the lock lives with the
// descriptor.
class FileLock {
 public:
  // Opens (creating it with mode 0666 less the umask when missing) the file
  // at `path` and waits until the lock is granted.
  static std::expected<FileLock, std::error_code> take(const std::filesystem::path& path,
                                                       LockMode mode);
  // As take, but gives std::errc::resource_unavailable_try_again at once
  // when another owner holds a lock that conflicts.
  static std::expected<FileLock, std::error_code> try_take(const std::filesystem::path& path,
                                                           LockMode mode);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  // The locked file's descriptor, for callers that keep data in it.
  int fd() const { return fd_.get(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tarnel::platform
