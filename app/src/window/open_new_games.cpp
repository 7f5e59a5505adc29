// The new-game and make-this-folder-a-game dialogs over the window: each
// opens only while the work queue would take work, and the second only on
// a folder that belongs to no game.
#include <cstdlib>

#include "app/server/addresses.h"
#include "app/views/games/adopt_game.h"
#include "app/views/games/new_game.h"
#include "app/views/home/from_set_up.h"
#include "app/window/companion.h"
#include "app/window/open_games.h"
#include "app/work/queries.h"

namespace tarnel::app::window {

namespace {

std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::current_path();
}

}  // namespace

bool open_new_game(Companion& window, const Opening& opening) {
  if (opening.dialog != Opening::Dialog::NewGame) return false;
  if (window.host().busy()) return true;
  // Beside the open game, so that a second game lands next to the first.
  const auto& open = window.folder();
  const std::filesystem::path where = open && open->has_parent_path() ? open->parent_path() : home_folder();
  window.show_view(views::games::NewGame::make(window.host(), views::home::side_of(window.set_up()),
                                               server::named(open), where));
  return true;
}

bool open_adopt_game(Companion& window, const Opening& opening) {
  if (opening.dialog != Opening::Dialog::AdoptGame) return false;
  const auto& open = window.folder();
  if (!open || window.host().busy() || !work::is_loose(*open)) return true;
  window.show_view(views::games::AdoptGame::make(window.host(), views::home::side_of(window.set_up()),
                                                 server::named(open), *open));
  return true;
}

}  // namespace tarnel::app::window
