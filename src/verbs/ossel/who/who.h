#pragma once
// Who is doing what in a hosted game folder: the status text and record of
// verbs::who, from the folder's desk and the coordination server's state
// (or, when the server cannot be reached, the state it gave last time).

#include "context/context.h"
#include "error/error.h"
#include "verbs/who.h"

namespace tarnel::verbs::ossel::who {

TarnelResult<Status> who(context::Context& context);

}  // namespace tarnel::verbs::ossel::who
