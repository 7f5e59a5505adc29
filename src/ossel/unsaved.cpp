// Which of some paths hold work the journal does not vouch for.

#include "ossel/folder_paths.h"
#include "ossel/ossel.h"
#include "platform/file_status.h"
#include "workspace/path_rules.h"

namespace tarnel::ossel {
namespace {

bool folder_has_entries(const std::filesystem::path& folder) {
  auto listing = platform::FolderListing::open(folder);
  if (!listing) return true;
  auto first = listing->next();
  return !first || !first->empty();
}

bool inside(std::string_view folder, std::string_view path) {
  return !folder.empty() && path.size() > folder.size() && path.starts_with(folder) &&
         path[folder.size()] == '/';
}

}  // namespace

std::vector<std::string> Ossel::unsaved_among(const Journal& journal,
                                              std::span<const std::string> paths) {
  std::vector<std::string> unsaved;
  // A path the journal does not know holds work only when it is there.
  // The paths of a folder that is missing come together in path order:
  // once one is found missing with its folder, the rest are not looked at.
  std::string missing;
  std::string_view looked_above;
  for (const std::string& path : paths) {
    auto recorded = journal.files().find(path);
    const bool known = recorded != journal.files().end();
    // Callers pass paths from outside (a person, an agent): one no game
    // file can have, such as "..", never holds this game's work and is not
    // looked at.
    if (!known && !workspace::is_game_path(path)) continue;
    if (!known && inside(missing, path)) continue;
    auto status = platform::status_no_follow(folder_ / path);
    if (!known && !status && status.error() == std::errc::no_such_file_or_directory &&
        parent_of(path) != looked_above) {
      looked_above = parent_of(path);
      missing = missing_folder_above(folder_, path);
    }
    bool holds_work = false;
    if (!status || !under_real_folders(folder_, path)) {
      holds_work = known;
    } else if (known) {
      if (Journal::differs(recorded->second, *status)) {
        auto spec = spec_of_file(path);
        holds_work = !spec || *spec != std::optional(recorded->second.spec);
      }
    } else if (status->kind == platform::EntryKind::Folder) {
      holds_work = folder_has_entries(folder_ / path);
    } else {
      holds_work = exists_as_spelled(folder_, path);
    }
    if (holds_work) unsaved.push_back(path);
  }
  return unsaved;
}

}  // namespace tarnel::ossel
