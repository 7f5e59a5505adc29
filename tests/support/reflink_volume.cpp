/*
 * Builds a small XFS image in a scratch folder, loop-mounts it for a test to clone files on, and
 * asks the kernel whether a file's extents are shared. A failed step of mounting returns null with
 * the reason in `why_not`, and the destructor undoes a mount that succeeded.
 */
#include "support/reflink_volume.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

namespace tarnel::testing {

// XFS refuses smaller images with reflink on.
constexpr const char* kImageSize = "300M";

std::unique_ptr<ReflinkVolume> ReflinkVolume::mount(std::string& why_not) {
  if (::geteuid() != 0) {
    why_not = "mounting an XFS image needs root";
    return nullptr;
  }
  if (!has_tool("mkfs.xfs")) {
    why_not = "mkfs.xfs is not installed (xfsprogs)";
    return nullptr;
  }
  // From here an early return destroys this object, whose `mounted_` is still false, so no umount
  // is tried for a step that failed.
  std::unique_ptr<ReflinkVolume> volume(new ReflinkVolume());
  const std::string image = shell_quote((volume->scratch_ / "xfs.img").string());
  volume->mount_point_ = volume->scratch_ / "mnt";
  volume->scratch_.make_folder("mnt");
  if (run_shell("truncate -s " + std::string(kImageSize) + " " + image +
                " && mkfs.xfs -q -m reflink=1 " + image + " >/dev/null 2>&1") != 0) {
    why_not = "mkfs.xfs could not make an image with reflink on";
    return nullptr;
  }
  if (run_shell("mount -o loop " + image + " " + shell_quote(volume->mount_point_.string()) +
                " >/dev/null 2>&1") != 0) {
    why_not = "the XFS image could not be loop-mounted here";
    return nullptr;
  }
  // Set last, since the destructor unmounts on this flag alone.
  volume->mounted_ = true;
  return volume;
}

// The body runs before the members are destroyed, so the image is unmounted while `scratch_` still
// exists.
ReflinkVolume::~ReflinkVolume() {
  if (mounted_) run_shell("umount " + shell_quote(mount_point_.string()) + " >/dev/null 2>&1");
}

bool extents_are_shared(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr unsigned kExtents = 64;
  // One block holds the header and room for 64 extent records, which the kernel writes directly
  // behind it.
  std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  // Has the kernel write out pending data first, so that a file just written has real extents to
  // report.
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  // A file without extents, such as an empty one, counts as not shared.
  bool shared = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0;
  for (unsigned i = 0; shared && i < map->fm_mapped_extents; ++i) {
    shared = (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
  }
  ::close(fd);
  return shared;
}

}  // namespace tarnel::testing
