#pragma once
// Starting a piece of work on a hosted game: a new work on top of main, one
// picked back up from this computer's saves or from the server, or the one
// the folder is already on. The work left behind is saved into and sent
// first, so that switching loses nothing; unsaved changes made with no work
// in progress come along into the new one.

#include <string>
#include <string_view>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::start {

struct Started {
  std::string name;
  std::string title;
  bool is_new = false;  // the work existed nowhere before
  friend bool operator==(const Started&, const Started&) = default;
};

// `text`'s first line is the work's title (the rest is its description and
// unused here). `from_save`: the save starts the work on its way and says
// what follows itself, so nothing after the start's own lines is printed.
TarnelResult<Started> start(desk::Desk& desk, std::string_view text, bool from_save);

// The start operation of a hosted game: opens the folder for it and starts.
TarnelResult<Started> start_in(context::Context& context, std::string_view text);

}  // namespace tarnel::verbs::ossel::start
