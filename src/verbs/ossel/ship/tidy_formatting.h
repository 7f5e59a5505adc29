#pragma once
// The formatter's pass before a ship: the project's format command over the
// paths its setting names, and what it changed saved as a save of its own,
// so that the ship's description can leave it out.

#include <string_view>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::ship {

// Does nothing when the project names no format paths or the command did
// not run; says "Tidied the code formatting." when it made a save.
TarnelResult<void> tidy_formatting(desk::Desk& desk, std::string_view work);

}  // namespace tarnel::verbs::ossel::ship
