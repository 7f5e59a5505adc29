#pragma once
// The lock targets of a piece of work: what it changed between its base
// and its head, as modified targets and as the targets it must hold.

#include <string_view>

#include "error/error.h"
#include "ossel/targets.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk {

// Both lists empty for a work with no save of its own.
TarnelResult<tarnel::ossel::Touched> changed_targets(Desk& desk, std::string_view name);

}  // namespace tarnel::verbs::ossel::desk
