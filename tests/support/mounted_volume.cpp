/*
 * Mounts a file system on a folder inside the object's own scratch folder, and offers ways to use
 * up its space and to inspect a file's extents. Each factory first checks what it needs, then
 * mounts; on failure it gives null and puts the reason in `why_not`. The `mounted_` flag ties the
 * two ends together: it is set only after a successful mount, and the destructor unmounts only
 * when it is set.
 */
#include "support/mounted_volume.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace tarnel::testing {

// XFS refuses smaller images with reflink on.
constexpr const char* kImageSize = "300M";

// `options` and `source` enter the shell line as they are, so a source that is a path must come
// quoted already, as the XFS image does.
bool MountedVolume::mount(const std::string& options, const std::string& source,
                          std::string& why_not) {
  mount_point_ = scratch_ / "mnt";
  scratch_.make_folder("mnt");
  if (run_shell("mount " + options + " " + source + " " + shell_quote(mount_point_.string()) +
                " >/dev/null 2>&1") != 0) {
    why_not = "mounting was refused here (mount " + options + ")";
    return false;
  }
  mounted_ = true;
  return true;
}

std::unique_ptr<MountedVolume> MountedVolume::xfs_with_reflink(std::string& why_not) {
  if (::geteuid() != 0) {
    why_not = "mounting an XFS image needs root";
    return nullptr;
  }
  if (!has_tool("mkfs.xfs")) {
    why_not = "mkfs.xfs is not installed (xfsprogs)";
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<MountedVolume> volume(new MountedVolume());
  const std::string image = shell_quote((volume->scratch_ / "xfs.img").string());
  // truncate sets the image's length without writing data to it.
  if (run_shell("truncate -s " + std::string(kImageSize) + " " + image +
                " && mkfs.xfs -q -m reflink=1 " + image + " >/dev/null 2>&1") != 0) {
    why_not = "mkfs.xfs could not make an image with reflink on";
    return nullptr;
  }
  if (!volume->mount("-o loop", image, why_not)) return nullptr;
  return volume;
}

std::unique_ptr<MountedVolume> MountedVolume::tmpfs(std::uint64_t size, std::string& why_not) {
  if (::geteuid() != 0) {
    why_not = "mounting a tmpfs needs root";
    return nullptr;
  }
  std::unique_ptr<MountedVolume> volume(new MountedVolume());
  if (!volume->mount("-t tmpfs -o size=" + std::to_string(size), "tmpfs", why_not)) return nullptr;
  return volume;
}

MountedVolume::~MountedVolume() {
  // This body runs before `scratch_` is destroyed, so the volume is detached before its mount
  // point goes.
  if (!mounted_) return;
  // A file still open on the volume keeps it busy: detach it all the same,
  // or the scratch folder's removal would reach into it.
  const std::string point = shell_quote(mount_point_.string());
  run_shell("umount " + point + " >/dev/null 2>&1 || umount -l " + point + " >/dev/null 2>&1");
}

std::filesystem::path MountedVolume::fill(const std::filesystem::path& relative) const {
  const std::filesystem::path filler = mount_point_ / relative;
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << "cannot make " << filler;
  if (fd < 0) return filler;
  const std::vector<char> zeros(65536, 0);
  // Smaller and smaller writes take the last pages too.
  for (std::size_t piece = zeros.size(); piece > 0; piece /= 2) {
    // A short or failed write ends this size and moves on to half of it: 65536, 32768 and so on
    // down to 1, after which the halving gives 0 and ends the outer loop.
    while (::write(fd, zeros.data(), piece) == static_cast<ssize_t>(piece)) {
    }
  }
  ::close(fd);
  return filler;
}

std::filesystem::path MountedVolume::leave_room(std::uint64_t room,
                                                const std::filesystem::path& relative) const {
  const std::filesystem::path filler = fill(relative);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(filler, error);
  EXPECT_FALSE(error) << filler;
  // The comparison keeps the unsigned subtraction from wrapping. A filler of 1000000 bytes with
  // room 4096 is cut to 995904; a room as large as the filler or larger empties it.
  if (!error) std::filesystem::resize_file(filler, size > room ? size - room : 0, error);
  EXPECT_FALSE(error) << "cannot give room back from " << filler;
  return filler;
}

bool extents_are_shared(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr unsigned kExtents = 64;
  // The extents follow the header in one block of memory, and fm_extent_count tells the kernel how
  // many fit there.
  std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  // Has the file's data written out first, so that extents not yet allocated on disk get their
  // real mapping.
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  // A file without extents, or a file system that refuses the request, counts as not shared;
  // otherwise the loop below would have nothing to disprove.
  bool shared = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0;
  for (unsigned i = 0; shared && i < map->fm_mapped_extents; ++i) {
    shared = (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
  }
  ::close(fd);
  return shared;
}

}  // namespace tarnel::testing
