#pragma once
// What one entry typed to hold something in a hosted game names, as lock
// targets: a file, the files of a folder that need a lock, or a part of a
// scene ("file#object") or one property of it ("file#object#property", or
// "file#object.property" where no object has that whole name). Parts are
// looked up in the scene as the folder holds it now.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::locks {

// `files`: the game's files as the folder has them. A refusal names the
// entry as typed and says that nothing was locked.
TarnelResult<std::vector<std::string>> entry_targets(desk::Desk& desk, const std::vector<std::string>& files,
                                                     std::string_view entry);

}  // namespace tarnel::verbs::ossel::locks
