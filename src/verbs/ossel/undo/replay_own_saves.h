#pragma once
// The person's own saves made while a clash was open, played again on the
// version the work stood on before the clash: every file they changed
// outside the clash, combined with what that version holds of it.

#include "cas/hash32.h"
#include "error/error.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/undo/clash_start.h"

namespace tarnel::verbs::ossel::undo {

// The root of the rebuilt tree. Only saves count: the combine that brought
// the teammates' work in, and anything else that is not the person's own
// save, adds nothing. A change that does not combine with the beginning's
// version keeps the save's own version of the file.
TarnelResult<cas::Hash32> replay_own_saves(const ClashStart& start, desk::Desk& desk);

}  // namespace tarnel::verbs::ossel::undo
