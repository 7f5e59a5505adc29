/*
 * Takes a path out of the journal and the folder, then climbs from its parent upwards, removing
 * folders until one will not go.
 */
#include "ossel/lay/remove.h"

#include <unistd.h>

#include <cerrno>

#include "ossel/folder_paths.h"
#include "ossel/ossel.h"
#include "platform/os_error.h"
#include "workspace/path_rules.h"

namespace tarnel::ossel {
void remove_empty_parents(const std::filesystem::path& folder, std::string_view path) {
  // For "a/b/c.txt" this tries "a/b", then "a". Stopping at slash 0 also keeps slash - 1 from
  // wrapping round.
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    // rmdir refuses a folder that holds anything, so it is itself the test for emptiness.
    if (::rmdir((folder / path.substr(0, slash)).c_str()) != 0) return;
  }
}

TarnelResult<void> remove_if_present(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(TarnelError::from(platform::last_error()));
}

TarnelResult<void> remove_from_folder(const Ossel& ossel, workspace::journal::Journal& journal,
                                      std::string_view path) {
  auto safe = workspace::safe_path(path);
  if (!safe) return std::unexpected(TarnelError::from(std::move(safe.error())));
  // Forgotten before the folder is looked at, so the entry goes even when the file is left
  // standing.
  journal.forget(path);
  if (!under_real_folders(ossel.folder(), path)) return {};
  if (auto removed = remove_if_present(ossel.folder() / path); !removed) return removed;
  remove_empty_parents(ossel.folder(), path);
  return {};
}

}  // namespace tarnel::ossel
