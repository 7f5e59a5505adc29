/*
 * Climbs from a path towards the root and stops at the first folder whose head is a regular file.
 */
#include "ossel/find.h"

#include "ossel/head.h"
#include "platform/file_status.h"

namespace tarnel::ossel {

std::optional<std::filesystem::path> find(const std::filesystem::path& path) {
  std::filesystem::path folder = path;
  while (!folder.empty()) {
    auto status = platform::status_no_follow(head_path(folder));
    if (status && status->kind == platform::EntryKind::File) return folder;
    std::filesystem::path parent = folder.parent_path();
    // The root is its own parent.
    if (parent == folder) break;
    folder = std::move(parent);
  }
  return std::nullopt;
}

}  // namespace tarnel::ossel
