#pragma once
// The folder that made a take-back moves on with it when it stood where
// main was just before: the person already has what it brings, and left
// behind, their next look would count their own take-back as a new ship to
// bring in.

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/undo/take_back.h"

namespace tarnel::verbs::ossel::undo {

// Lays the undo commit of `taken` into a folder standing on its parent with
// no saves of its own, and records it. Unsaved changes in the way keep the
// folder where it is: the take-back is then news like any other ship.
TarnelResult<void> follow_take_back(desk::Desk& desk, const TakenBack& taken);

}  // namespace tarnel::verbs::ossel::undo
