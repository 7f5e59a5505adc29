/*
 * Empties the state folder one top-level entry at a time and stops at the first that cannot be
 * removed, leaving the others for a later call.
 */
#include "ossel/state_reset.h"

#include <system_error>

namespace tarnel::ossel {

TarnelResult<void> clear_state_but(const std::filesystem::path& folder, std::string_view mark) {
  namespace fs = std::filesystem;
  std::error_code failed;
  for (fs::directory_iterator entry(folder / ".tarnel", failed);
       !failed && entry != fs::directory_iterator(); entry.increment(failed)) {
    if (entry->path().filename() == mark) continue;
    // Kept apart from `failed`, which steers the loop and is judged after it.
    std::error_code removed;
    fs::remove_all(entry->path(), removed);
    if (removed) return std::unexpected(TarnelError::from(removed));
  }
  if (failed && failed != std::errc::no_such_file_or_directory)
    return std::unexpected(TarnelError::from(failed));
  return {};
}

}  // namespace tarnel::ossel
