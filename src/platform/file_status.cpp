/*
 * Turns stat results into FileStatus values, writes modification times back, and lists folders
 * through an owned DIR stream. The three status calls differ only in how they find the file and
 * share one conversion. Both ways of opening a folder end in adopt, which takes over the
 * descriptor or reports the errno the open left, so nothing may run between the two that could
 * change errno.
 */
#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace tarnel::platform {
namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

FileStatus from_stat(const struct stat& info) {
  FileStatus status;
  status.kind = kind_of(info.st_mode);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  status.modified_ns = saturating_ns(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  // st_size is signed; a negative value cast straight to unsigned would become enormous, so it
  // counts as 0.
  status.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  // Drops the file type bits: a mode of 0100644 is kept as 0644.
  status.permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
  status.changed_ns = saturating_ns(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.owner = static_cast<std::uint32_t>(info.st_uid);
  status.group = static_cast<std::uint32_t>(info.st_gid);
  return status;
}

// No value means the file system did not say, which differs from Other, a kind that is known but
// none of the three named.
std::optional<EntryKind> kind_of_listed(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN:
      return std::nullopt;
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Folder;
    case DT_LNK:
      return EntryKind::Link;
    default:
      return EntryKind::Other;
  }
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::int64_t saturating_ns(std::int64_t seconds, std::int64_t nanoseconds) {
  std::int64_t scaled = 0;
  std::int64_t total = 0;
  // Either step can overflow: 9223372037 seconds times 10^9 already passes the signed 64-bit
  // maximum of about 9.223372036 * 10^18, so the result is that maximum. The sign of `seconds`
  // picks the limit.
  if (__builtin_mul_overflow(seconds, std::int64_t{1000000000}, &scaled) ||
      __builtin_add_overflow(scaled, nanoseconds, &total)) {
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min()
                       : std::numeric_limits<std::int64_t>::max();
  }
  return total;
}

std::expected<FileStatus, std::error_code> status_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  return from_stat(info);
}

std::expected<FileStatus, std::error_code> status_of_open(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  return from_stat(info);
}

std::expected<FileStatus, std::error_code> status_in(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_error());
  return from_stat(info);
}

namespace {

struct timespec timespec_of_ns(std::int64_t ns) {
  std::int64_t seconds = ns / 1000000000;
  std::int64_t rest = ns % 1000000000;
  // Division rounds toward zero, but tv_nsec must lie between 0 and 999999999. For -1 ns it gives
  // 0 seconds and -1 left over, which becomes -1 seconds and 999999999 ns.
  if (rest < 0) {
    rest += 1000000000;
    seconds -= 1;
  }
  struct timespec time {};
  time.tv_sec = seconds;
  time.tv_nsec = rest;
  return time;
}

}  // namespace

std::error_code set_modified_ns(const std::filesystem::path& path, std::int64_t modified_ns) {
  struct timespec times[2];
  times[0] = timespec_of_ns(modified_ns);
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return {};
}

std::error_code set_modified_only_ns(int fd, std::int64_t modified_ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // With UTIME_OMIT the access time stays as it is, and the tv_sec beside it is ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = timespec_of_ns(modified_ns);
  if (::futimens(fd, times) != 0) return last_error();
  return {};
}

// Once fdopendir succeeds the stream owns the descriptor, and closedir closes both; until then it
// must be closed here.
std::expected<FolderListing, std::error_code> FolderListing::adopt(int fd) {
  if (fd < 0) return std::unexpected(last_error());
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Read before close, which may change errno.
    std::error_code error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  return FolderListing(dir);
}

std::expected<FolderListing, std::error_code> FolderListing::open(
    const std::filesystem::path& path) {
  return adopt(open_retrying(path, O_RDONLY | O_DIRECTORY));
}

std::expected<FolderListing, std::error_code> FolderListing::open_inside(const char* name) const {
  int fd;
  do {
    fd = ::openat(::dirfd(dir_), name, kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  return adopt(fd);
}

FolderListing::FolderListing(FolderListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)) {}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
  if (this != &other) {
    if (dir_) ::closedir(dir_);
    // Leaves the source null, so that its destructor does not close the same stream again.
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

FolderListing::~FolderListing() {
  if (dir_) ::closedir(dir_);
}

std::expected<std::string_view, std::error_code> FolderListing::next() {
  auto entry = next_entry();
  if (!entry) return std::unexpected(entry.error());
  return entry->name;
}

std::expected<ListedEntry, std::error_code> FolderListing::next_entry() {
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    const struct dirent* entry = ::readdir(dir_);
    if (!entry) {
      if (errno != 0) return std::unexpected(last_error());
      return ListedEntry{};
    }
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") return ListedEntry{name, kind_of_listed(entry->d_type)};
  }
}

int FolderListing::fd() const {
  return ::dirfd(dir_);
}

}  // namespace tarnel::platform
