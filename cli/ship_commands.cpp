// Shipping a piece of work to main, and releasing what main is.

#include "cli/in_game.h"
#include "cli/runners.h"
#include "verbs/ossel/release/release.h"
#include "verbs/ship.h"

namespace tarnel::cli {

Exit run_ship(const Invocation& call, Terminal& terminal) {
  // With --release the call never reaches verbs::ship: the option's value becomes the channel, and
  // --message, --notes, --pr and --unchecked are not read.
  if (auto channel = call.value("--release")) {
    verbs::ossel::release::ReleaseArgs args;
    args.channel = *channel;
    args.looked = call.has("--looked");
    args.force = call.has("--force");
    return in_any_game(terminal, [&](context::Context& game) { return verbs::ossel::release::release(game, args); });
  }
  verbs::ShipArgs args;
  // An absent --message or --notes becomes an empty text, so the operation cannot tell it from one
  // given empty.
  args.message = call.value("--message").value_or("");
  args.notes = call.value("--notes").value_or("");
  args.pr = call.has("--pr");
  args.unchecked = call.has("--unchecked");
  args.looked = call.has("--looked");
  return in_any_game(terminal, [&](context::Context& game) { return verbs::ship(game, args); });
}

}  // namespace tarnel::cli
