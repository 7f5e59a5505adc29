#pragma once
// Finding the game a link names on the server, and making it when the
// asker may and said so. The answer decides the way of a join: the game has
// a main version (join it), exists without one (begin it), or does not
// exist (make it, or say what would be made: kind 12).

#include <optional>

#include "error/error.h"
#include "tolva_client/state.h"
#include "tolva_client/tolva.h"
#include "verbs/ossel/join/link.h"

namespace tarnel::verbs::ossel::join {

// A state, and whether this call made the game: absent when it did not,
// else whether the team was made with it.
struct FoundGame {
  tolva_client::State state;
  std::optional<bool> made;
};

// The game's state; none when the server does not know the game.
TarnelResult<std::optional<tolva_client::State>> look_up_game(const tolva_client::Tolva& client);
TarnelResult<FoundGame> make_game_if_allowed(const ParsedLink& link, bool create);
TarnelResult<tolva_client::State> made_game_state(std::optional<tolva_client::State> state);
// Kind 11.
TarnelError not_in_that_game(const ParsedLink& link);
// The question to ask before making the game a kind-12 error names.
std::string making_question(const TarnelError& error);

}  // namespace tarnel::verbs::ossel::join
