#pragma once
// Saving the folder into a work and saying so: the step that the hosted
// save and the hosted ship share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/desk/save_folder.h"

namespace tarnel::verbs::ossel::save {

struct SaveAsked {
  std::string message;              // empty: one is made from the changes
  std::optional<std::string> keep;  // "mine" or "theirs" while a clash is open; empty counts as none
  std::vector<std::string> files;   // the clashing files `keep` settles; empty for all
  // New files that look private and may be saved anyway; none when the
  // check is skipped altogether.
  std::optional<std::vector<std::string>> allowed = std::vector<std::string>{};
};

// Saves the folder as a save of `work`, tidying first, and prints the
// clash summary and the "Saved ..." line.
TarnelResult<desk::FolderSaved> save_and_say(desk::Desk& desk, std::string_view work, const SaveAsked& asked);

}  // namespace tarnel::verbs::ossel::save
