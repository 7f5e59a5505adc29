#pragma once
// The piece of work a hosted save (or a ship) goes into: the work in
// progress, or one the save's message names when there is none. A work
// that shipped whole is saved into again only while the folder holds
// nothing new: changes made after a ship belong to the next work, which
// the message must name.

#include <string>
#include <string_view>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::save {

// The work's name. Starting a work named by `message` lays nothing over the
// folder's unsaved changes: they come along into it. With no work and an
// empty message: the refusal that says what to start, nothing changed.
TarnelResult<std::string> work_to_save(desk::Desk& desk, std::string_view message);

}  // namespace tarnel::verbs::ossel::save
