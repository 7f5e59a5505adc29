// Where the folder and the team stand, and taking things back: who and undo.

#include "cli/in_game.h"
#include "cli/runners.h"
#include "verbs/ossel/release/take_back.h"
#include "verbs/undo.h"
#include "verbs/who.h"

namespace tarnel::cli {

// Each command wraps its verb in a lambda and hands it to a runner that supplies the game context
// and yields the exit.
Exit run_who(const Invocation&, Terminal& terminal) {
  return in_any_game(terminal, [](context::Context& game) { return verbs::who(game); }, true);
}

Exit run_undo(const Invocation& call, Terminal& terminal) {
  // A --release value takes this branch and returns, so operands are ignored here.
  if (auto channel = call.value("--release")) {
    return in_any_game(terminal, [&](context::Context& game) {
      return verbs::ossel::release::take_back(game, *channel, call.has("--looked"), call.has("--yes"));
    });
  }
  // Only the first operand is used; with none, the verb gets an empty string.
  verbs::UndoArgs args{call.operands.empty() ? std::string() : call.operands.front(), call.has("--yes")};
  return in_game_confirming(
      terminal, [&](context::Context& game) { return verbs::undo(game, args); }, HostedGames::Too);
}

}  // namespace tarnel::cli
