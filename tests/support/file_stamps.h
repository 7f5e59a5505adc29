#pragma once
// Every file under a folder with its inode and modification time, for tests
// that tell which files were rewritten and which were left alone.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "platform/file_status.h"

namespace tarnel::testing {

inline std::map<std::string, std::pair<std::uint64_t, std::int64_t>> stamps_under(
    const std::filesystem::path& folder) {
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> stamps;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const platform::FileStatus status = platform::status_no_follow(entry.path()).value();
    stamps[entry.path().lexically_relative(folder).generic_string()] = {status.inode,
                                                                        status.modified_ns};
  }
  return stamps;
}

}  // namespace tarnel::testing
