#pragma once
// Which piece of work a ship of main came from: the branch its ship commit
// names, the branch a pull request's merge names in its title, or the one
// remote branch that holds the merged tip.

#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"
#include "verbs/revert.h"

namespace tarnel::verbs {

// The branch in a pull request merge's title, "Merge pull request #{n} from
// {owner}/{branch}", read as written: nothing for any other shape.
std::optional<std::string> pull_request_title_branch(std::string_view title);

// That branch, when it is not main and git takes it as a branch name.
TarnelResult<std::optional<std::string>> pull_request_branch(context::Context& context, std::string_view title);

// The one remote branch (other than main) whose tip is the merge's second
// parent, else the one whose own first-parent line holds it; nothing when
// no branch or several fit, for a ship that is no merge, or without a
// remote.
TarnelResult<std::optional<std::string>> branch_holding(context::Context& context, const Ship& ship);

// The work the ship came from; empty when it cannot be told. A name that
// could not be a work's branch counts as unknown: it came from a commit
// message that anyone on the team could have written.
TarnelResult<std::string> work_of_ship(context::Context& context, const Ship& ship);

}  // namespace tarnel::verbs
