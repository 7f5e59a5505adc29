// The openers of JoinGame, MoveGame and PlayGame.
#include <cstdlib>

#include "app/server/addresses.h"
#include "app/views/home/from_set_up.h"
#include "app/views/join/join_game.h"
#include "app/views/join/move_game.h"
#include "app/views/join/play_game.h"
#include "app/views/setup/setup.h"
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

// The set-up panel as the join dialog reads and tells it; a panel gone
// knows nothing and hears nothing.
views::join::SetUpSide join_side(std::weak_ptr<views::setup::SetUp> weak) {
  using views::setup::Running;
  views::join::SetUpSide side;
  side.joining = [weak](const std::optional<tolva_client::Address>& address) {
    if (auto panel = weak.lock()) panel->joining(address);
  };
  side.standing = [weak]() -> std::optional<views::join::Standing> {
    auto panel = weak.lock();
    // What it found is for the game it was told of, not for the open one.
    if (!panel || !panel->joining() || !panel->signed_in()) return std::nullopt;
    return views::join::Standing{.has_key = panel->signed_in()->has_key,
                                 .has_session = panel->signed_in()->has_session};
  };
  side.waiting = [weak] {
    auto panel = weak.lock();
    return panel && panel->running() == Running::WaitingInBrowser;
  };
  side.blocked = [weak] {
    auto panel = weak.lock();
    if (!panel) return true;
    const bool looking_at_most = panel->running() == Running::None || panel->running() == Running::Looking;
    return !looking_at_most || panel->github_code() || panel->code() || panel->waiting_for_apple();
  };
  side.sign_in_at_browser = [weak] {
    if (auto panel = weak.lock()) panel->sign_in_at_browser();
  };
  return side;
}

void open_join(Companion& window) {
  views::Host& host = window.host();
  if (host.busy()) return;
  std::string placeholder = std::string(tolva_client::kDefaultServer) + "/team/game#key";
  host.show(views::join::JoinGame::make(host, join_side(window.set_up()), first_where(window.folder()),
                                        std::move(placeholder)));
}

// Only a git-kept game the window has looked at, and only while the work
// queue would take work.
void open_move(Companion& window) {
  views::Host& host = window.host();
  const auto& folder = window.folder();
  if (!folder || window.state().hosted || !host.look() || host.busy()) return;
  host.show(views::join::MoveGame::make(host, views::home::side_of(window.set_up()), server::named(folder), *folder));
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
    case Opening::Dialog::MoveGame: return open_move(*this), true;
    case Opening::Dialog::PlayGame: return open_play(*this, opening), true;
    default: return false;
  }
}

}  // namespace tarnel::app::window
