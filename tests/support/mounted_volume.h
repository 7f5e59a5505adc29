#pragma once
// File systems mounted for one test, where the test's own folder cannot show
// the fault: a loop-mounted XFS image made with reflink on (a volume that
// clones files), or a small tmpfs (a disk that fills up). Mounting needs root
// (and mkfs.xfs and loop devices for XFS); a test that cannot have a volume
// skips with the reason. The volume is unmounted when dropped: drop every
// open file on it first.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/scratch_folder.h"

namespace tarnel::testing {

class MountedVolume {
 public:
  // The mounted volume, or the reason there is none.
  static std::unique_ptr<MountedVolume> xfs_with_reflink(std::string& why_not);
  static std::unique_ptr<MountedVolume> tmpfs(std::uint64_t size, std::string& why_not);
  ~MountedVolume();
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;

  const std::filesystem::path& path() const { return mount_point_; }

  // Writes `relative` until the volume has no room left, so that the next
  // write of any data fails with ENOSPC; gives its path, whose removal makes
  // the room again.
  std::filesystem::path fill(const std::filesystem::path& relative = "filler") const;
  // Fills the volume, then gives back about `room` bytes of it (whole
  // pages), so that writes of more than that fail with ENOSPC.
  std::filesystem::path leave_room(std::uint64_t room,
                                   const std::filesystem::path& relative = "filler") const;

 private:
  MountedVolume() = default;
  bool mount(const std::string& options, const std::string& source, std::string& why_not);

  ScratchFolder scratch_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
};

// Whether every extent of the file is shared with another file (a clone).
bool extents_are_shared(const std::filesystem::path& file);

}  // namespace tarnel::testing

// Sets `var` (a std::unique_ptr<MountedVolume>) or skips the test.
#define TARNEL_REQUIRE_REFLINK_VOLUME(var)                                      \
  std::string var##_why_not;                                                    \
  auto var = ::tarnel::testing::MountedVolume::xfs_with_reflink(var##_why_not); \
  if (!var) GTEST_SKIP() << "no file system that clones: " << var##_why_not

// Sets `var` to a tmpfs of `size` bytes or skips the test.
#define TARNEL_REQUIRE_SMALL_TMPFS(var, size)                                \
  std::string var##_why_not;                                                 \
  auto var = ::tarnel::testing::MountedVolume::tmpfs((size), var##_why_not); \
  if (!var) GTEST_SKIP() << "no small volume to fill up: " << var##_why_not
