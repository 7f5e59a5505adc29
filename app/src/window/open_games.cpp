// The openers of NewGame, AdoptGame, JoinGame, MoveGame and PlayGame: the game dialogs.
#include "app/window/companion.h"

namespace tarnel::app::window {

bool Companion::open_game_view(const Opening& opening) {
  if (open_join_view(opening)) return true;
  return false;
}

}  // namespace tarnel::app::window
