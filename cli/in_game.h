#pragma once
// The step every command on a game shares: open the game of the current
// folder with a command-line context, run the operation, and report its
// error. Wiring an operation is then one call:
//
//   return in_any_game(terminal, [&](context::Context& game) { return verbs::who(game); });

#include <concepts>
#include <filesystem>
#include <optional>
#include <utility>

#include "cli/command.h"
#include "cli/terminal.h"
#include "context/context.h"
#include "platform/try.h"
#include "verbs/shared_steps.h"
#include "verbs/shortage.h"

namespace tarnel::cli {

// How an operation's result ends the program: any outcome is done, an
// error is reported and fails it.
template <typename T>
Exit finish(Terminal& terminal, const TarnelResult<T>& result) {
  if (result) return Exit::Done;
  terminal.complain(result.error());
  return Exit::Failed;
}

// The game of the current folder; opening writes git's settings for the
// game, and a disk that is full or takes no writes is said as such.
inline TarnelResult<context::Context> open_game(Terminal& terminal, bool status_ahead = false) {
  context::ContextSetup setup = terminal.setup();
  setup.status_ahead = status_ahead;
  std::error_code ignored;
  const std::filesystem::path folders[] = {
      setup.folder.value_or(std::filesystem::current_path(ignored))};
  auto game = context::Context::open(std::move(setup));
  if (game) return game;
  return std::unexpected(verbs::told_plainly(folders, std::move(game.error())));
}

// For operations that work on hosted games as well as git-kept ones;
// `status_ahead` for one that reads git's status before it writes.
template <typename Operation>
requires std::invocable<Operation&, context::Context&> Exit in_any_game(Terminal& terminal,
                                                                        Operation&& operation,
                                                                        bool status_ahead = false) {
  auto game = open_game(terminal, status_ahead);
  if (!game) return finish(terminal, game);
  return finish(terminal, std::forward<Operation>(operation)(*game));
}

// Whether an operation that asks before it acts works on hosted games yet.
enum class HostedGames { NotYet, Too };

// For operations that ask before they act: an outcome that still needs a
// confirmation nobody could give changed nothing, and a script that ran it
// must not take it for done. Everything such an outcome said explains why,
// so with nobody to ask the lines wait for the outcome, and a refusal goes
// to the error output as every other refusal does.
template <typename Operation>
requires std::invocable<Operation&, context::Context&> Exit
in_game_confirming(Terminal& terminal, Operation&& operation, HostedGames hosted_games = HostedGames::NotYet) {
  if (!terminal.can_ask()) terminal.hold_lines();
  bool unconfirmed = false;
  bool not_yet = false;
  TarnelResult<void> ran = [&]() -> TarnelResult<void> {
    context::Context game = TARNEL_TRY(open_game(terminal));
    not_yet = game.ossel.has_value() && hosted_games == HostedGames::NotYet;
    if (not_yet) return std::unexpected(verbs::hosted_not_yet());
    auto outcome = TARNEL_TRY(std::forward<Operation>(operation)(game));
    unconfirmed = outcome.needs_confirmation;
    return {};
  }();
  // Released before an error is said, so that the two read in the order
  // they happened.
  terminal.release_lines(unconfirmed);
  if (not_yet) {
    terminal.complain(ran.error());
    return Exit::NotYet;
  }
  return unconfirmed ? Exit::Failed : finish(terminal, ran);
}

}  // namespace tarnel::cli
