#pragma once
// Naming one ship of main: by its number in the list of recent ships that
// who prints (1 is the most recent), or by the start of its commit id.

#include <string_view>
#include <vector>

#include "context/context.h"
#include "verbs/revert.h"

namespace tarnel::verbs {

// The named ship out of `ships` (most recent first). An empty name is the
// most recent; one or two digits are a number; anything else is an id
// prefix of at least four characters in either case, which must name
// exactly one ship.
TarnelResult<Ship> pick_ship(const context::Context& context, std::vector<Ship> ships, std::string_view which);

}  // namespace tarnel::verbs
