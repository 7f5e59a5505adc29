#pragma once
// A game's first version: a folder just made a git-kept game has a
// repository but no commit, and every later operation measures its work
// against main, which exists only once it has one.

#include <string_view>

#include "context/context.h"
#include "verbs/commit.h"

namespace tarnel::verbs {

// Commits everything the folder holds as "Begin {name}" (an empty commit
// when git keeps none of its files). Refuses a repository that has a first
// version already. Nothing is pushed.
TarnelResult<Committed> begin_game(context::Context& context, std::string_view name, const RiskyMode& risky);

}  // namespace tarnel::verbs
