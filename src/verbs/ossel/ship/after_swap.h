#pragma once
// What follows an accepted ship: the folder's state marks the work shipped
// and stands on the new main, and the person is told what shipped, what was
// let go and what to do next. Main has moved by then, so nothing here
// turns the ship into a failure but a state that cannot be written.

#include <string>
#include <vector>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/ship/swap_main.h"
#include "verbs/ship.h"

namespace tarnel::verbs::ossel::ship {

// `swept` are the lock ids the server let go with the ship.
TarnelResult<ShipOutcome> after_swap(desk::Desk& desk, const ShipCommit& ship, const MainSwap& swap,
                                     const std::vector<std::string>& swept);

}  // namespace tarnel::verbs::ossel::ship
