#pragma once
// The words for large files whose content is not in the folder: Git LFS is
// not installed here, or the content could not be downloaded. Errors about
// a missing Git LFS carry kind 7 (git::git_lfs_missing_error).

#include <optional>

#include "context/context.h"
#include "error/error.h"
#include "verbs/large/place.h"

namespace tarnel::verbs::large {

// Said after an operation placed large files; nothing when none is missing.
void need_git_lfs(context::Context& context, const Placed& placed);

// The outcome of filling in large files on request: nothing when none is
// missing.
std::optional<TarnelError> fill_in_error(const Placed& placed);

// Shipping's refusal while large files are missing.
TarnelError ship_refusal(const context::Context& context, const Placed& placed);

}  // namespace tarnel::verbs::large
