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
  bool unconfirmed = false;
  Exit exit = in_game(terminal, [&](context::Context& game) {
    auto unlocked = verbs::locks::unlock(game, {call.operands, call.has("--yes")});
    unconfirmed = unlocked && unlocked->needs_confirmation;
    return unlocked;
  });
  // Nothing was let go: a script must not take that for done.
  return unconfirmed ? Exit::Failed : exit;
}

}  // namespace tarnel::cli
