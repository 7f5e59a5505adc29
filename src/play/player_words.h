#pragma once
// A refusal worded for a player. The errors that the line to the server
// gives are worded for makers, whose hints speak of their saved work; a
// player has none, and wants to know what became of the game instead.

#include <string_view>

#include "error/error.h"

namespace tarnel::play {

// `error` with every hint's sentence about saved work taken out and, when
// there was one, a hint that the game `name` is not installed yet.
TarnelError for_a_player_without_a_build(TarnelError error, std::string_view name);

}  // namespace tarnel::play
