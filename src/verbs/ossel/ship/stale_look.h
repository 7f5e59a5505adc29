#pragma once
// Whether a person's look at agent-made work still covers it. A look covers
// the saves the person saw: those in the history of the head they looked
// at. A save an agent made after that, and only that, makes the look stale.

#include <optional>

#include "cas/hash32.h"
#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::ship {

// Whether some save in the history of `head`, but not of `looked_at`, was
// made by an agent. The walks follow saves of works only (commits of main
// end them), skip commits the server no longer keeps, and stop a commit
// from being read twice. No head: nothing is stale.
TarnelResult<bool> agent_saved_since(desk::Desk& desk, const std::optional<cas::Hash32>& looked_at,
                                     const std::optional<cas::Hash32>& head);

}  // namespace tarnel::verbs::ossel::ship
