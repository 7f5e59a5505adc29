/*
 * Answers yes-or-no questions about a folder from the disk and git's settings, turning a failed
 * lookup into one of the two answers rather than an error.
 */
#include "app/work/queries.h"

#include <system_error>

#include "app/games/games.h"
#include "git/git.h"
#include "ossel/find.h"

namespace tarnel::app::work {

namespace fs = std::filesystem;

bool on_ossel(const fs::path& folder) { return ossel::find(games::whole(folder)).has_value(); }

bool is_stranger(const fs::path& folder) {
  const git::Git git(folder, false);
  for (const char* key : {"user.name", "user.email"}) {
    auto value = git.try_({"config", key});
    if (!value || !*value) return true;
  }
  return false;
}

bool is_loose(const fs::path& folder) {
  std::error_code looked;
  if (!fs::is_directory(folder, looked)) return false;
  if (on_ossel(folder)) return false;
  // Climbs until a path is its own parent, which is the root. Any kind of `.git` entry counts, as
  // worktrees have a file there.
  for (fs::path at = games::whole(folder);; at = at.parent_path()) {
    if (fs::exists(fs::symlink_status(at / ".git", looked))) return false;
    if (at == at.parent_path()) return true;
  }
}

}  // namespace tarnel::app::work
