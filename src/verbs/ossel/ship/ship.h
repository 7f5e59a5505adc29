#pragma once
// Shipping a piece of work of a hosted game to main. A ship saves what is
// unsaved, brings in what teammates shipped, backs the work up, has it
// checked (the project's checks and, for agent-made work, a person's look),
// and moves the server's main to one ship commit whose tree is the work's
// latest save, by a compare-and-swap from the main it was checked against.
//
// The folder's busy lock is never held while a person is asked or the
// checks run, so other operations may change the folder or the work in
// those gaps; whatever moved underneath starts a new attempt, at most
// kShipAttempts in all, each reading the work, main and the server's state
// afresh. Every save an attempt made stays saved whatever the end; main
// moves only when the swap is accepted.

#include "context/context.h"
#include "error/error.h"
#include "verbs/ship.h"

namespace tarnel::verbs::ossel::ship {

inline constexpr int kShipAttempts = 4;

// `pr` is refused: what is shipped to a hosted main is part of the game at
// once. The outcome's `more_elsewhere` says the server still held saves of
// the work from another folder that this ship did not take.
TarnelResult<ShipOutcome> ship(context::Context& context, const ShipArgs& args);

}  // namespace tarnel::verbs::ossel::ship
