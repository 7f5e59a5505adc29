#pragma once
// What keeps a git-kept game from moving onto the hosted backend, checked
// before the coordination server is asked anything: a game that is hosted
// already, a folder that is one of several worktrees, work that is not
// saved, teammates' work that cannot be fetched, and no main to move.
// Nothing changes but the remote-tracking refs that the fetch brings.

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::ossel::migrate {

TarnelResult<void> refuse_what_cannot_move(context::Context& context);

}  // namespace tarnel::verbs::ossel::migrate
