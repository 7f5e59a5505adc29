#pragma once
// Taking files out of the folder.

#include <filesystem>
#include <string_view>

#include "error/error.h"
#include "workspace/journal/journal.h"

namespace tarnel::ossel {

class Ossel;

// Removes the file at the path; nothing there is fine, anything else that
// cannot be removed (a folder) is the error.
TarnelResult<void> remove_if_present(const std::filesystem::path& file);

// Removes each parent folder of the path left empty, deepest first, up to
// the first that holds something; `folder` itself is never among them.
void remove_empty_parents(const std::filesystem::path& folder, std::string_view path);

// Forgets the path in the journal and removes its file, then each parent
// folder left empty, deepest first. Nothing is removed when a folder on the
// way is a link or a file: what it leads to is no part of the game folder.
TarnelResult<void> remove_from_folder(const Ossel& ossel, workspace::journal::Journal& journal,
                                      std::string_view path);

}  // namespace tarnel::ossel
