#pragma once
// What to hold for one changed file of a hosted game folder: a scene by the
// parts that changed, so that teammates can go on editing the rest of it;
// any other file whole, and only when it cannot be combined (it is not
// text).

#include "ossel/folder_changes.h"
#include "ossel/targets.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::locks {

// `holds` are the coarse targets a lock is asked for, `modified` the finer
// ones that say what exactly changed, `holdable` whether the file needs a
// lock at all. Never fails: a scene that cannot be read or compared here,
// or is over 256 MiB on either side, is held whole. A file's text test reads
// at most its first 8,000 bytes.
tarnel::ossel::Targets targets_for_file(desk::Desk& desk, const tarnel::ossel::Change& change);

// Whether the folder's file at `path` counts as text, from its first 8,000
// bytes and its kind; a file that cannot be read counts as text.
bool working_file_is_text(const desk::Desk& desk, std::string_view path);

}  // namespace tarnel::verbs::ossel::locks
