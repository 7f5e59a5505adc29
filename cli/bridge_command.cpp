/*
 * Passes the operands as typed to git_bridge::set, within the game that in_any_game supplies.
 */
#include "cli/in_game.h"
#include "cli/runners.h"
#include "git_bridge/set.h"

namespace tarnel::cli {

Exit run_bridge(const Invocation& call, Terminal& terminal) {
  return in_any_game(terminal, [&](context::Context& game) { return git_bridge::set(game, call.operands); });
}

}  // namespace tarnel::cli
