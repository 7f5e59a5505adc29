#pragma once
// The save of a hosted game: the folder becomes a save of the work in
// progress (or of a work the message names), main's news is brought in,
// the work is backed up on the server with the holds it needs, and clashes,
// holds, teammates' overlapping work and lock warnings are told. What the
// save stored stays stored whatever fails after it; an unreachable server
// is no failure.

#include "context/context.h"
#include "error/error.h"
#include "verbs/save.h"

namespace tarnel::verbs::ossel::save {

TarnelResult<Saved> save(context::Context& context, const SaveArgs& args);

}  // namespace tarnel::verbs::ossel::save
