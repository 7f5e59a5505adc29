#pragma once
// Getting the latest in a hosted game folder: with no piece of work in
// progress the folder moves to main's newest version; with one, catching
// up is the hosted save's, which brings main in as it saves.

#include "context/context.h"
#include "error/error.h"
#include "verbs/catch_up.h"

namespace tarnel::verbs::ossel {

TarnelResult<CaughtUp> catch_up(context::Context& context);

}  // namespace tarnel::verbs::ossel
