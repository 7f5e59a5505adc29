#pragma once
// Holding and letting go in a game kept on the hosted backend, where the
// coordination server keeps the locks and a lock may hold a part of a
// scene. They take and give what the git-kept forms do. This build has no
// hosted backend yet: both refuse.

#include "context/context.h"
#include "error/error.h"
#include "verbs/locks/hold.h"
#include "verbs/locks/let_go.h"

namespace tarnel::verbs::ossel::locks {

TarnelResult<verbs::locks::Locked> lock(context::Context& context, const verbs::locks::LockArgs& args);
TarnelResult<verbs::locks::Unlocked> unlock(context::Context& context, const verbs::locks::UnlockArgs& args);

}  // namespace tarnel::verbs::ossel::locks
