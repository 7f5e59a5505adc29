/*
 * Tests game paths against the disk one part at a time: downwards for real folders and exact
 * spelling, upwards for missing folders.
 */
#include "ossel/folder_paths.h"

#include <system_error>

#include "platform/file_status.h"

namespace tarnel::ossel {

bool under_real_folders(const std::filesystem::path& folder, std::string_view path) {
  // For "a/b/c" this looks at "a", then "a/b", and never at the last part.
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    auto status = platform::status_no_follow(folder / path.substr(0, slash));
    if (!status || status->kind != platform::EntryKind::Folder) return false;
  }
  return true;
}

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string missing_folder_above(const std::filesystem::path& folder, std::string_view path) {
  std::string_view missing;
  for (std::string_view up = parent_of(path); !up.empty(); up = parent_of(up)) {
    auto status = platform::status_no_follow(folder / up);
    // Only "no such file" lets the climb go on; a folder that is there, or another error, ends it.
    // With just "a" on disk, "a/b/c/d" gives "a/b".
    if (status || status.error() != std::errc::no_such_file_or_directory) break;
    missing = up;
  }
  return std::string(missing);
}

namespace {

bool lists_name(const std::filesystem::path& folder, std::string_view name) {
  auto listing = platform::FolderListing::open(folder);
  if (!listing) return false;
  for (;;) {
    auto next = listing->next();
    // An empty name ends the listing; a failed read counts as not found too.
    if (!next || next->empty()) return false;
    if (*next == name) return true;
  }
}

}  // namespace

bool exists_as_spelled(const std::filesystem::path& folder, std::string_view path) {
  std::filesystem::path at = folder;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // For the last part, slash is npos and the count runs past the end, which substr cuts to the
    // rest.
    const std::string_view part = path.substr(start, slash - start);
    if (!lists_name(at, part)) return false;
    if (slash == std::string_view::npos) return true;
    at /= part;
    start = slash + 1;
  }
}

}  // namespace tarnel::ossel
