#pragma once
// Bringing a hosted work up to date: with the saves other computers (or
// another process) made of the same work, with what of the work shipped to
// main, and with everything else shipped to main since the work began.
// Where the folder's work has no saves of its own the newer version is laid
// into the folder; where both sides changed, the two are combined and the
// result becomes a combine save of the work. Every path that changes the
// work ends by saving the folder's state.

#include <string_view>
#include <vector>

#include "error/error.h"
#include "verbs/foresight.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk {

struct CatchUp {
  std::vector<Pulled> brought_in;  // the ships of main brought in, newest first
  bool reached = false;            // the server answered
  bool changed = false;            // ships were listed, or the folder's tip moved
};

// With `loud`, an unreachable server is "Could not reach Tarnel."; quietly
// it gives an empty CatchUp with `reached` false and changes nothing.
TarnelResult<CatchUp> bring_in_main(Desk& desk, std::string_view name, bool loud);

// The ships of main brought in when some of the work shipped.
TarnelResult<std::vector<Pulled>> bring_in_shipped(Desk& desk, std::string_view name);

}  // namespace tarnel::verbs::ossel::desk
