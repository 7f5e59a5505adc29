#pragma once
// Most operations on a git-kept game do not run while git itself is half-way
// through a merge, a rebase, a revert or a cherry-pick. A merge in progress
// is the system's own clash being sorted out; anything else was started by
// hand or by another tool.

#include <string_view>

#include "context/context.h"

namespace tarnel::verbs {

// The refusal for git's operation in progress ("merge", "rebase", "revert"
// or "cherry-pick"); runs nothing.
TarnelError refuse_git_in_progress(context::Context& context, std::string_view operation);

// Asks git what it is in the middle of and refuses it; a merge passes when
// `merge_allowed` (the caller finishes or backs out of merges itself).
TarnelResult<void> refuse_if_busy(context::Context& context, bool merge_allowed = false);

}  // namespace tarnel::verbs
