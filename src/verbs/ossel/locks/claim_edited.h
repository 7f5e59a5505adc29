#pragma once
// Holding changed files automatically in a hosted game: the touched files
// that are changed in the folder and cannot be combined get locks of kind
// "claimed" on the coordination server, a scene by the parts that changed,
// so that teammates can go on editing the rest of it. Teammates meet only
// through the server, which refuses a request for locks another work got
// first as a whole.

#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "verbs/locks/claim.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::locks {

// Holds what the given paths need among the folder's changes. Nothing is
// held while the folder stands on a version with an open clash. Holds the
// folder's busy lock throughout.
TarnelResult<verbs::locks::Claim> claim_edited(context::Context& context, const std::vector<std::string>& paths);

// Asks the server for those of `candidates` (coarse targets of lockable
// files) that this work may still hold, or the finer `touched` targets
// where a teammate holds finer; `in_the_way` lists other works' locks on
// any touched target. With no work in progress, nothing claimable, no
// signing name, or the server unreachable, nothing is taken and no error
// is returned.
TarnelResult<verbs::locks::Claim> claim(desk::Desk& desk, const std::vector<std::string>& candidates,
                                        const std::vector<std::string>& touched);

}  // namespace tarnel::verbs::ossel::locks
