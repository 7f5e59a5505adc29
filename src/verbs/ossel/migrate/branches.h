#pragma once
// Which branches of a git-kept game move with it: every local branch, and
// every branch of its remote, that main does not already contain. A remote
// branch with a local one of the same name moves as the local one, unless
// the remote has work the local one lacks: that is refused, since the move
// would leave it behind.

#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "verbs/ossel/migrate/convert.h"

namespace tarnel::verbs::ossel::migrate {

// The branches in the order git lists them, local ones first.
TarnelResult<std::vector<Branch>> branches_to_move(const context::Context& context,
                                                   const std::string& main_tip);

}  // namespace tarnel::verbs::ossel::migrate
