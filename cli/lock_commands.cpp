// Holding files and letting go: lock and unlock.

#include "cli/in_game.h"
#include "cli/runners.h"
#include "verbs/locks/hold.h"
#include "verbs/locks/let_go.h"

namespace tarnel::cli {

Exit run_lock(const Invocation& call, Terminal& terminal) {
  return in_game(terminal, [&](context::Context& game) { return verbs::locks::lock(game, {call.operands}); });
}

Exit run_unlock(const Invocation& call, Terminal& terminal) {
  return in_game_confirming(
      terminal, [&](context::Context& game) { return verbs::locks::unlock(game, {call.operands, call.has("--yes")}); });
}

}  // namespace tarnel::cli
