// The openers of NewGame, AdoptGame, JoinGame, MoveGame and PlayGame: the game dialogs.
#include "app/window/open_games.h"

#include "app/window/companion.h"

namespace tarnel::app::window {

bool Companion::open_game_view(const Opening& opening) {
  if (open_join_view(opening)) return true;
  return open_new_game(*this, opening) || open_adopt_game(*this, opening);
}

}  // namespace tarnel::app::window
