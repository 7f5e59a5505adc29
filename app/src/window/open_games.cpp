// The openers of NewGame, AdoptGame, JoinGame, MoveGame and PlayGame: the game dialogs.
#include "app/window/companion.h"

namespace tarnel::app::window {

bool Companion::open_game_view(const Opening&) { return false; }

}  // namespace tarnel::app::window
