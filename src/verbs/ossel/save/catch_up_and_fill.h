#pragma once
// Bringing main into a work on the way to backing it up: the step that the
// hosted save and the hosted ship share. Whatever main brought in is said;
// an unreachable server is no failure unless the caller asks for one.

#include <string_view>

#include "error/error.h"
#include "verbs/ossel/desk/catch_up.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::save {

// With `loud`, an unreachable server is "Could not reach Tarnel.". When
// bringing main in fails with the server reached, the work is sent before
// the error is returned, so that the saves already made are backed up.
TarnelResult<desk::CatchUp> catch_up_and_fill(desk::Desk& desk, std::string_view work, bool loud);

}  // namespace tarnel::verbs::ossel::save
