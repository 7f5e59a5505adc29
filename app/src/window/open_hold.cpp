// The openers of HoldScene, Team and Invite: holding parts of a scene and the team.
#include "app/views/hold/hold_scene.h"
#include "app/views/roster/roster.h"
#include "app/window/companion.h"
#include "ossel/find.h"
#include "ossel/head.h"

namespace tarnel::app::window {

namespace {

// The hosted game's address, from the folder's head: a small file, read as
// the dialog opens so that a game moved meanwhile is seen at once.
std::optional<tolva_client::Address> address_of(const std::optional<std::filesystem::path>& folder, bool hosted) {
  if (!folder || !hosted) return std::nullopt;
  const auto root = ossel::find(*folder);
  if (!root) return std::nullopt;
  auto game = ossel::read_head(*root);
  if (!game) return std::nullopt;
  return *game;
}

}  // namespace

bool Companion::open_hold_view(const Opening& opening) {
  const bool hold = opening.dialog == Opening::Dialog::HoldScene;
  if (!hold && opening.dialog != Opening::Dialog::Team && opening.dialog != Opening::Dialog::Invite) return false;
  // The kind is this opener's: refused or not, no other opener takes it.
  auto address = address_of(state_.folder, state_.hosted);
  if (!address) return true;
  if (!hold) {
    show_view(views::roster::Roster::make(host_, std::move(*address)));
    return true;
  }
  if (!state_.look || !free()) return true;
  views::hold::HoldScene::Given given{
      .folder = *state_.folder,
      .file = opening.path.empty() ? std::nullopt : std::optional(opening.path),
      .locks = state_.look->locks,
      .work_name = state_.look->branch,
  };
  show_view(views::hold::HoldScene::make(host_, std::move(given)));
  return true;
}

}  // namespace tarnel::app::window
