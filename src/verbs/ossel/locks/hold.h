#pragma once
// Holding and letting go in a game kept on the hosted backend, where the
// coordination server keeps the locks and a lock may hold a part of a
// scene. They take and give what the git-kept forms do, and keep the
// folder's busy lock for the whole operation.
//
// Between computers the server decides: it grants a whole request or
// answers with the locks in the way, so of two works asking for one target
// at once exactly one holds it. The checks made here against the folder's
// last view of the locks only spare a request that would fail.

#include "context/context.h"
#include "error/error.h"
#include "verbs/locks/hold.h"
#include "verbs/locks/let_go.h"

namespace tarnel::verbs::ossel::locks {

TarnelResult<verbs::locks::Locked> lock(context::Context& context, const verbs::locks::LockArgs& args);
TarnelResult<verbs::locks::Unlocked> unlock(context::Context& context, const verbs::locks::UnlockArgs& args);

// "Could not reach Tarnel, so {phrase}." with the hint to check the
// connection.
TarnelError unreachable_error(std::string_view phrase);

}  // namespace tarnel::verbs::ossel::locks
