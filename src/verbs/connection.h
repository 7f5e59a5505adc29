#pragma once
// The two refusals every operation that talks to the game's remote shares:
// a project with no remote at all, and a remote that could not be reached.

#include <string_view>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs {

// Nothing when the project has a remote; otherwise "there is nowhere to
// {phrase}", with the command that connects it.
TarnelResult<void> not_connected_error(const context::Context& context, std::string_view phrase);

TarnelError unreachable_error();

}  // namespace tarnel::verbs
