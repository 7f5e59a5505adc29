// Shipping a piece of work to main.

#include "cli/in_game.h"
#include "cli/runners.h"
#include "verbs/ship.h"

namespace tarnel::cli {

Exit run_ship(const Invocation& call, Terminal& terminal) {
  verbs::ShipArgs args;
  args.message = call.value("--message").value_or("");
  args.notes = call.value("--notes").value_or("");
  args.pr = call.has("--pr");
  args.unchecked = call.has("--unchecked");
  args.looked = call.has("--looked");
  return in_any_game(terminal, [&](context::Context& game) { return verbs::ship(game, args); });
}

}  // namespace tarnel::cli
