/*
 * Asks statvfs about the volume under a path, and answers a failed call with none or with false.
 */
#include "platform/volume_room.h"

#include <sys/statvfs.h>

namespace tarnel::platform {

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize, and both are widened first so the product cannot overflow
  // 32 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool on_read_only_volume(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return false;
  return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace tarnel::platform
