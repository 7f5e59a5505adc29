#pragma once
// A file system that can clone files: a loop-mounted XFS image made with
// reflink on. Making one needs root, mkfs.xfs and loop devices; a test that
// cannot have one skips with the reason.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/scratch_folder.h"

namespace tarnel::testing {

class ReflinkVolume {
 public:
  // The mounted volume, or the reason there is none.
  static std::unique_ptr<ReflinkVolume> mount(std::string& why_not);
  ~ReflinkVolume();
  ReflinkVolume(const ReflinkVolume&) = delete;
  ReflinkVolume& operator=(const ReflinkVolume&) = delete;

  const std::filesystem::path& path() const { return mount_point_; }

 private:
  ReflinkVolume() = default;
  ScratchFolder scratch_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
};

// Whether every extent of the file is shared with another file (a clone).
bool extents_are_shared(const std::filesystem::path& file);

}  // namespace tarnel::testing

// Sets `var` (a std::unique_ptr<ReflinkVolume>) or skips the test.
#define TARNEL_REQUIRE_REFLINK_VOLUME(var)                           \
  std::string var##_why_not;                                         \
  auto var = ::tarnel::testing::ReflinkVolume::mount(var##_why_not); \
  if (!var) GTEST_SKIP() << "no file system that clones: " << var##_why_not
