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

}  // namespace

std::vector<std::string> Ossel::unsaved_among(const Journal& journal,
                                              std::span<const std::string> paths) {
  std::vector<std::string> unsaved;
  for (const std::string& path : paths) {
    auto recorded = journal.files().find(path);
    const bool known = recorded != journal.files().end();
    // Callers pass paths from outside (a person, an agent): one no game
    // file can have, such as "..", never holds this game's work and is not
    // looked at.
    if (!known && !workspace::is_game_path(path)) continue;
    auto status = platform::status_no_follow(folder_ / path);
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
