#pragma once
// The file's versions in teammates' pieces of work that have not shipped:
// one per remote branch whose file differs from main's and from where the
// branch left main.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "verbs/versions/version.h"

namespace tarnel::verbs::versions {

// Newest first. `branch` is the folder's own, which is never a teammate's.
TarnelResult<std::vector<Version>> teammates_versions(context::Context& context, std::string_view path,
                                                      const std::optional<std::string>& branch);

}  // namespace tarnel::verbs::versions
