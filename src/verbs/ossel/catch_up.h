#pragma once
// Getting the latest in a hosted game folder: with no piece of work in
// progress the folder moves to main's newest version; with one, catching
// up is the hosted save's, which brings main in as it saves.

#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "verbs/catch_up.h"
#include "verbs/foresight.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel {

TarnelResult<CaughtUp> catch_up(context::Context& context);

// With no save of its own in the folder's way: lays main's version (as the
// Desk last saw it) into the folder, stands the folder and its work on it,
// records "catch up" and says what `pulled`, the ships since, brought in.
TarnelResult<void> move_onto_main(desk::Desk& desk, const std::vector<Pulled>& pulled);

}  // namespace tarnel::verbs::ossel
