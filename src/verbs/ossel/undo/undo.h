#pragma once
// Undo on a hosted game. While the folder is sorting out a clash it backs
// out of that clash; otherwise it takes one ship back off main for
// everyone and keeps that ship's work, unshipped, under a name. This is
// the entry of both: it chooses which applies, chooses the ship, says what
// will happen, asks where the caller allows it, and refuses to put
// agent-made work back without a person.

#include <optional>
#include <string>

#include "context/context.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "verbs/undo.h"

namespace tarnel::verbs::ossel::undo {

TarnelResult<Undone> back_out(context::Context& context, const UndoArgs& args);

// The agent that made the commit; nothing without a commit or an agent.
std::optional<std::string> agent_of(const std::optional<tarnel::ossel::Commit>& commit);

}  // namespace tarnel::verbs::ossel::undo
