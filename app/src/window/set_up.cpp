// The set-up panel inside the window: made with it, told where the window
// is and what its work met, and drawn at the top of its content.
#include "app/window/companion.h"
#include "error/error.h"

namespace tarnel::app::window {

void Companion::make_set_up() {
  if (!services_.set_up) return;
  set_up_ = views::setup::SetUp::make(host_, state_.folder && state_.hosted, *services_.set_up);
  set_up_changes_ = set_up_->on_changed([this] { set_up_changed(); });
}

void Companion::turn_set_up() {
  if (set_up_) set_up_->turn_to(state_.folder && state_.hosted);
}

void Companion::tell_set_up(bool key_refused) {
  if (!set_up_) return;
  if (!state_.folder || !state_.hosted) {
    set_up_->about(std::nullopt);
  } else {
    // Reading the game's client reads files: off the UI thread, and only
    // for the folder it was asked for.
    services_.executor.background([alive = Alive(alive_), this, folder = *state_.folder, tolva = services_.tolva,
                                   generation = state_.generation]() -> ui::Apply {
      const auto client = tolva(folder);
      std::optional<tolva_client::Address> address;
      if (client) address = client->address();
      // No client is had without a key or a session, which is exactly when
      // the account row is needed: the folder still names its game.
      if (!address) address = work::game_address(folder);
      return [alive, this, address = std::move(address), generation] {
        if (alive.expired() || !set_up_ || state_.generation != generation) return;
        set_up_->about(address);
      };
    });
  }
  if (set_up_->key_refused() != key_refused) {
    set_up_->set_key_refused(key_refused);
    redraw();
  }
}

void Companion::set_up_changed() {
  if (state_.folder && !state_.running && state_.queue.empty()) run_in_turn(std::nullopt, {work::Looking{}});
  if (state_.folder && state_.hosted) listen();
}

void Companion::became_active() {
  look_on_its_own();
  if (set_up_ && set_up_->unfinished() && set_up_->idle()) set_up_->look();
}

bool Companion::set_up_wanted() const {
  // A step under way sees itself through, whatever the folder.
  if (!state_.folder || !set_up_->idle() || set_up_->on_account_path())
    return set_up_->unfinished();
  const auto kind =
      state_.problem ? static_cast<ErrorKind>(state_.problem->kind) : ErrorKind::Ordinary;
  // A folder that is not a game yet has other things to settle first.
  if (!state_.look && kind == ErrorKind::NotAGame) return false;
  const auto& standing = set_up_->standing();
  if (!standing) return false;
  if (!standing->git) return true;
  if (kind == ErrorKind::NoGitLfs && !standing->git_lfs) return true;
  // GitHub's sign-in only matters to a game that lives on GitHub.
  return state_.github_page && standing->github.kind == setup::GitHubState::Kind::SignedOut;
}

std::optional<ui::Element> Companion::draw_set_up() const {
  if (!set_up_ || !set_up_->shown(set_up_wanted())) return std::nullopt;
  return set_up_->render();
}

bool Companion::set_up_event(const ui::Event& event) {
  if (!set_up_ || !set_up_->shown(set_up_wanted())) return false;
  return set_up_->handle(event);
}

}  // namespace tarnel::app::window
