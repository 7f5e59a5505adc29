// Filling the whole-file cache from files already laid, by cloning them:
// the cache's copy then shares the laid file's blocks and costs no write.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/atomic_file.h"
#include "platform/clone.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/sync.h"
#include "platform/unique_fd.h"
#include "platform/unnamed_file.h"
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

// Clones the laid file into the empty copy while it stays as laid: false
// when it changed, or when the volume turned out not to clone at all.
WorkspaceResult<bool> clone_as_laid(int source, int copy, const Store::LaidAs& as_laid, bool sync,
                                    std::atomic<bool>& clones_fail) {
  if (std::error_code cloned = platform::clone_open_file(source, copy)) {
    if (cannot_clone(cloned)) {
      clones_fail.store(true);
      return false;
    }
    return std::unexpected(WorkspaceError::from_io(cloned));
  }
  // A write to the laid file before the clone finished shows in its time.
  struct stat after {};
  if (::fstat(source, &after) != 0 || !is_as_laid(after, as_laid)) return false;
  if (sync) {
    if (std::error_code synced = platform::sync_fd(copy))
      return std::unexpected(WorkspaceError::from_io(synced));
  }
  return true;
}

WorkspaceResult<bool> keep_under_a_temporary_name(int source, const fs::path& cached,
                                                  const Store::LaidAs& as_laid, bool sync,
                                                  std::atomic<bool>& clones_fail) {
  std::error_code error;
  fs::create_directories(cached.parent_path(), error);
  if (error) return std::unexpected(WorkspaceError::from_io(error));
  const fs::path temp = platform::hidden_random_temp_name(cached);
  platform::UniqueFd copy(platform::open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL, 0444));
  if (!copy.valid()) return std::unexpected(WorkspaceError::from_io(platform::last_error()));
  auto cloned = clone_as_laid(source, copy.get(), as_laid, sync, clones_fail);
  std::error_code closed = copy.close();
  if (!cloned || !*cloned || closed) {
    ::unlink(temp.c_str());
    if (cloned && *cloned) return std::unexpected(WorkspaceError::from_io(closed));
    return cloned;
  }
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
  std::optional<platform::UniqueFd> cached = open_cached(spec);
  return cached && clone_open_cached_into(cached->get(), fd);
}

std::optional<platform::UniqueFd> Store::open_cached(const cas::FileSpec& spec) {
  if (clones_fail_.load()) return std::nullopt;
  platform::UniqueFd cached(
      platform::open_retrying(cached_path(spec), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!cached.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(cached.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != spec.size)
    return std::nullopt;
  return cached;
}

bool Store::clone_open_cached_into(int cached, int fd) {
  if (clones_fail_.load()) return false;
  if (!platform::clone_open_file(cached, fd)) return true;
  // A failed clone leaves the file as it was, but the caller writes it
  // from the start either way.
  (void)::ftruncate(fd, 0);
  return false;
}

// The copy is made unnamed in its folder and named only once whole: a
// process killed meanwhile leaves nothing in the cache, and a copy is one
// name made, where a temporary file needed three. Where no unnamed file can
// be made, a temporary name and a link.
WorkspaceResult<bool> Store::keep_in_cache(const cas::FileSpec& spec, const fs::path& laid,
                                           const LaidAs& as_laid) {
  if (clones_fail_.load() || as_laid.size != spec.size) return false;
  platform::UniqueFd source(platform::open_retrying(laid, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return false;
  struct stat before {};
  if (::fstat(source.get(), &before) != 0 || !is_as_laid(before, as_laid)) return false;

  const fs::path cached = cached_path(spec);
  auto made = platform::open_unnamed_file(cached.parent_path(), 0444);
  if (!made && made.error() == std::errc::no_such_file_or_directory) {
    std::error_code error;
    fs::create_directories(cached.parent_path(), error);
    if (error) return std::unexpected(WorkspaceError::from_io(error));
    made = platform::open_unnamed_file(cached.parent_path(), 0444);
  }
  if (!made && made.error() == std::errc::operation_not_supported)
    return keep_under_a_temporary_name(source.get(), cached, as_laid, sync_, clones_fail_);
  if (!made) return std::unexpected(WorkspaceError::from_io(made.error()));
  platform::UniqueFd copy = std::move(*made);
  if (auto cloned = clone_as_laid(source.get(), copy.get(), as_laid, sync_, clones_fail_);
      !cloned || !*cloned)
    return cloned;
  // A copy another lay kept meanwhile stays, and the files cloned from it
  // keep sharing its blocks.
  if (std::error_code named = platform::name_unnamed_file(copy.get(), cached)) {
    if (named == std::errc::file_exists) return false;
    return std::unexpected(WorkspaceError::from_io(named));
  }
  if (std::error_code closed = copy.close()) {
    ::unlink(cached.c_str());
    return std::unexpected(WorkspaceError::from_io(closed));
  }
  return true;
}

}  // namespace tarnel::workspace::store
