#pragma once
// Saving a hosted game folder as one new save of the work in progress: new
// files that look private are refused, allowed or left out; the changed
// files are tidied when asked, stored, and written as a new tree; open
// clashes are settled by the user's edits of the clashing files or by a
// side; the save is signed, recorded as the work's new head and the
// folder's state saved. When nothing changed no save is made.
//
// Until the state is saved the call writes only content to the store, and
// the files of the clashes it settles into the folder; a call that fails
// leaves the folder's state files as they were.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"
#include "ossel/folder_changes.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk {

using tarnel::ossel::Change;

// What to do with new files whose names look like they hold passwords or
// keys.
namespace risky_files {
// The listed paths may be saved; any other such file refuses the save.
struct Allowed {
  std::vector<std::string> paths;
};
// Every such file is saved.
struct All {};
// Such files stay in the folder, unsaved, without a word.
struct LeftOut {};
}  // namespace risky_files
using RiskyFiles = std::variant<risky_files::Allowed, risky_files::All, risky_files::LeftOut>;

struct FolderSaved {
  std::string title;                // the save's first line; empty with no save
  std::optional<std::string> line;  // the summary of the clashes this call settled
  // The larger of the changes found and the tree entries written; 0 with no save.
  std::size_t files = 0;
  bool saved = false;
  friend bool operator==(const FolderSaved&, const FolderSaved&) = default;
};

// What one save asks beyond the work's name.
struct FolderSave {
  std::string message;              // may be empty: then one is made up
  std::optional<std::string> keep;  // the side to keep: "mine" or "theirs"
  std::vector<std::string> files;   // the clashing files to settle by `keep`; empty for all
  RiskyFiles risky = risky_files::Allowed{};
  bool tidy = false;                // run the project's format command first
};

TarnelResult<FolderSaved> save_folder(Desk& desk, std::string_view work, const FolderSave& save);

// Runs the project's format command over the changed files it takes;
// whether it ran.
bool tidy(Desk& desk, std::span<const Change> changes);

}  // namespace tarnel::verbs::ossel::desk
