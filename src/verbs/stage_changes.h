#pragma once
// Staging every change of the folder after the status was read. "git add
// -A" walks the folder again and looks at every tracked file once more;
// where the status already named each changed path, and nothing can make
// git stage those paths otherwise, the same index comes from handing git
// exactly those paths. Anything the status cannot vouch for is left to
// "add -A" itself.

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git/records.h"

namespace tarnel::verbs {

// The paths, each ended by NUL, to give "update-index --add --remove
// --replace -z --stdin" so that it stages what "add -A" would after this
// status; nothing when an entry is of a kind whose staging the status cannot
// tell (an unmerged path, a change of kind, an intent to add, a repository
// inside the folder). Empty when the changes are all staged already.
std::optional<std::string> paths_to_stage(const std::vector<git::StatusEntry>& entries);

// Whether the index and the settings are of the plain kind that staging by
// path leaves as "add -A" does: no submodule, no cache of untracked folders,
// no file system monitor, no split, sparse or case-blind index. Read from
// the settings the handle's memo keeps, without a run of its own; not plain
// when the memo has none, or when there is no index yet.
bool plain_index(const context::Context& context);

// Stages every change, as "git add -A". `entries`: the status, read since
// anything last wrote the folder when `entries_stand`.
TarnelResult<void> stage_changes(const context::Context& context,
                                 const std::vector<git::StatusEntry>& entries, bool entries_stand);

}  // namespace tarnel::verbs
