/*
 * Turns a caller's path into a file of the game folder in two steps: the text is checked by the
 * workspace's rules, then the parent folder is resolved on disk and compared with the resolved
 * game folder.
 */
#include "verbs/versions/game_path.h"

#include <algorithm>

#include "platform/try.h"
#include "workspace/error.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;

bool starts_with_parts(const fs::path& path, const fs::path& prefix) {
  // Whole parts are compared, not characters, so "/games/ab" does not start with "/games/a".
  auto [prefix_end, path_at] = std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end());
  (void)path_at;
  // Equal paths pass too: the parent of a file directly in the game folder is that folder itself.
  return prefix_end == prefix.end();
}

}  // namespace

TarnelResult<std::string> game_path(std::string_view path) { return TARNEL_TRY(workspace::safe_path(path)); }

bool lies_inside(const fs::path& file, const fs::path& folder) {
  std::error_code error;
  // Parts that do not exist are kept as written, so a deleted file's path still resolves; an error
  // counts as outside.
  fs::path real_folder = fs::weakly_canonical(folder, error);
  if (error) return false;
  fs::path real_file = fs::weakly_canonical(file, error);
  if (error) return false;
  return starts_with_parts(real_file, real_folder);
}

TarnelResult<fs::path> folder_file(const context::Context& context, std::string_view path) {
  std::string checked = TARNEL_TRY(game_path(path));
  fs::path file = context.folder / checked;
  // The last part is not resolved: a link there is the file itself, which
  // callers read without following.
  if (!lies_inside(file.parent_path(), context.folder)) {
    return std::unexpected(TarnelError::from(workspace::WorkspaceError::bad_path(checked)));
  }
  return file;
}

}  // namespace tarnel::verbs::versions
