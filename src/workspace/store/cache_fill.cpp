// Filling the whole-file cache from files already laid, by cloning them:
// the cache's copy then shares the laid file's blocks and costs no write.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/atomic_file.h"
#include "platform/clone.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/sync.h"
#include "platform/unique_fd.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;

// The errors of a volume, or a pair of folders, that cannot clone at all,
// as against a clone that failed for want of room or a fault of the disk.
bool cannot_clone(const std::error_code& error) {
  return error == std::errc::operation_not_supported || error == std::errc::cross_device_link ||
         error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
         error == std::errc::inappropriate_io_control_operation;
}

bool is_as_laid(const struct stat& info, const Store::LaidAs& as_laid) {
  return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_ino) == as_laid.inode &&
         static_cast<std::uint64_t>(info.st_size) == as_laid.size &&
         platform::saturating_ns(info.st_mtim.tv_sec, info.st_mtim.tv_nsec) == as_laid.modified_ns;
}

}  // namespace

// A whole block: a file system that keeps tiny files inside its metadata
// may refuse to clone those while it clones every larger file.
bool Store::clones_to(const fs::path& folder) {
  if (clones_fail_.load()) return false;
  struct stat volume {};
  if (::stat(folder.c_str(), &volume) != 0) return false;
  const auto device = static_cast<std::uint64_t>(volume.st_dev);
  std::lock_guard lock(clones_to_mutex_);
  if (auto known = clones_to_.find(device); known != clones_to_.end()) return known->second;
  std::error_code error;
  const fs::path cache = root_ / "files";
  fs::create_directories(cache, error);
  if (error) return false;
  const fs::path probe = platform::hidden_random_temp_name(cache / "probe");
  platform::UniqueFd file(platform::open_retrying(probe, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!file.valid()) return false;
  const std::array<std::uint8_t, 4096> block{};
  const bool written = !platform::write_all(file.get(), block) && !file.close();
  const fs::path clone = platform::hidden_random_temp_name(folder / "probe");
  const bool cloned = written && platform::clone_regular_file(probe, clone).has_value();
  if (cloned) ::unlink(clone.c_str());
  ::unlink(probe.c_str());
  // Only what was found out is kept: a probe that could not be written
  // says nothing of the volume.
  if (written) clones_to_[device] = cloned;
  return cloned;
}

bool Store::clone_cached_into(const cas::FileSpec& spec, int fd) {
  if (clones_fail_.load()) return false;
  platform::UniqueFd cached(
      platform::open_retrying(cached_path(spec), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!cached.valid()) return false;
  struct stat info {};
  if (::fstat(cached.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != spec.size)
    return false;
  if (!platform::clone_open_file(cached.get(), fd)) return true;
  // A failed clone leaves the file as it was, but the caller writes it
  // from the start either way.
  (void)::ftruncate(fd, 0);
  return false;
}

WorkspaceResult<bool> Store::keep_in_cache(const cas::FileSpec& spec, const fs::path& laid,
                                           const LaidAs& as_laid) {
  if (clones_fail_.load() || as_laid.size != spec.size) return false;
  const fs::path cached = cached_path(spec);
  struct stat kept {};
  if (::lstat(cached.c_str(), &kept) == 0 && S_ISREG(kept.st_mode) &&
      static_cast<std::uint64_t>(kept.st_size) == spec.size)
    return false;
  platform::UniqueFd source(platform::open_retrying(laid, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return false;
  struct stat before {};
  if (::fstat(source.get(), &before) != 0 || !is_as_laid(before, as_laid)) return false;

  std::error_code error;
  fs::create_directories(cached.parent_path(), error);
  if (error) return std::unexpected(WorkspaceError::from_io(error));
  const fs::path temp = platform::hidden_random_temp_name(cached);
  platform::UniqueFd copy(platform::open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL, 0444));
  if (!copy.valid()) return std::unexpected(WorkspaceError::from_io(platform::last_error()));
  auto drop = [&] {
    copy.reset();
    ::unlink(temp.c_str());
  };
  if (std::error_code cloned = platform::clone_open_file(source.get(), copy.get())) {
    drop();
    if (cannot_clone(cloned)) {
      clones_fail_.store(true);
      return false;
    }
    return std::unexpected(WorkspaceError::from_io(cloned));
  }
  // A write to the laid file before the clone finished shows in its time.
  struct stat after {};
  if (::fstat(source.get(), &after) != 0 || !is_as_laid(after, as_laid)) {
    drop();
    return false;
  }
  if (sync_) {
    if (std::error_code synced = platform::sync_fd(copy.get())) {
      drop();
      return std::unexpected(WorkspaceError::from_io(synced));
    }
  }
  if (std::error_code closed = copy.close()) {
    drop();
    return std::unexpected(WorkspaceError::from_io(closed));
  }
  // Linked, not renamed: a copy another lay kept meanwhile stays, and the
  // files cloned from it keep sharing its blocks.
  const bool linked = ::link(temp.c_str(), cached.c_str()) == 0;
  const int link_errno = errno;
  if (linked || link_errno == EEXIST) {
    ::unlink(temp.c_str());
    return linked;
  }
  if (::rename(temp.c_str(), cached.c_str()) != 0) {
    const std::error_code renamed = platform::last_error();
    ::unlink(temp.c_str());
    return std::unexpected(WorkspaceError::from_io(renamed));
  }
  return true;
}

}  // namespace tarnel::workspace::store
