// Where the folder and the team stand, and taking things back: who and undo.

#include "cli/in_game.h"
#include "cli/runners.h"
#include "verbs/undo.h"
#include "verbs/who.h"

namespace tarnel::cli {

Exit run_who(const Invocation&, Terminal& terminal) {
  return in_game(terminal, [](context::Context& game) { return verbs::who(game); });
}

// An undo that nobody could confirm changed nothing: a script that ran it
// must not take that for done.
Exit run_undo(const Invocation& call, Terminal& terminal) {
  verbs::UndoArgs args{call.operands.empty() ? std::string() : call.operands.front(), call.has("--yes")};
  bool unconfirmed = false;
  Exit exit = in_game(terminal, [&](context::Context& game) {
    auto undone = verbs::undo(game, args);
    unconfirmed = undone && undone->needs_confirmation;
    return undone;
  });
  return unconfirmed ? Exit::Failed : exit;
}

}  // namespace tarnel::cli
