#pragma once
// The editors' gutter: the git folder `.git` in a hosted game folder, whose
// work tree is the game folder and which holds the code files of the version
// the folder stands on, so that an editor asking git which lines changed
// sees the folder against that version. Its exclude file hides everything
// but code; its index carries the journal's word on each file, so git
// re-reads only the files that changed.

#include "error/error.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::git_bridge {

// Writes or rewrites the gutter of the handle's folder. A `.git` that is
// the user's own is left alone, and that is no failure.
TarnelResult<void> project(ossel::Ossel& handle);

}  // namespace tarnel::git_bridge
