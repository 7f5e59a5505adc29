// The openers of JoinGame, MoveGame and PlayGame.
#include <cstdlib>

#include "app/views/join/join_game.h"
#include "app/views/join/play_game.h"
#include "app/window/companion.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;

namespace {

// Where a joined game's folder is made at first: beside the open game,
// else in the home folder.
fs::path first_where(const std::optional<fs::path>& open) {
  if (open && open->has_parent_path() && open->parent_path() != *open) return open->parent_path();
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path();
}

void open_join(Companion& window) {
  views::Host& host = window.host();
  if (host.busy()) return;
  std::string placeholder = std::string(tolva_client::kDefaultServer) + "/team/game#key";
  host.show(views::join::JoinGame::make(host, {}, first_where(window.folder()), std::move(placeholder)));
}

void open_play(Companion& window, const Opening& opening) {
  views::Host& host = window.host();
  auto view = views::join::PlayGame::make(host, opening.game, opening.channel);
  host.show(view);
  view->shown();
}

}  // namespace

bool Companion::open_join_view(const Opening& opening) {
  switch (opening.dialog) {
    case Opening::Dialog::JoinGame: return open_join(*this), true;
    case Opening::Dialog::PlayGame: return open_play(*this, opening), true;
    default: return false;
  }
}

}  // namespace tarnel::app::window
