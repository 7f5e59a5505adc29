#pragma once
// A file's modification time as a clock time, for the store's age rules.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace tarnel::workspace::store {

// Nothing when the file's times cannot be read. Does not follow a link.
inline std::optional<std::chrono::system_clock::time_point> modified_at(
    const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Whether the file's time says that something is due again: it lies `age` or
// more in the past, in the future, or cannot be read.
inline bool time_is_due(const std::filesystem::path& path, std::chrono::seconds age) {
  auto modified = modified_at(path);
  auto now = std::chrono::system_clock::now();
  return !modified || *modified > now || now - *modified >= age;
}

}  // namespace tarnel::workspace::store
