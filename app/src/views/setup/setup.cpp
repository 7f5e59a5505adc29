// The panel's state: what it knows, when it looks, when it is shown.
#include "app/views/setup/setup.h"

#include <map>

namespace tarnel::app::views::setup {

using app::setup::GitHubState;
using app::setup::Standing;

bool same_game(const tolva_client::Address& a, const tolva_client::Address& b) {
  return a.server == b.server && a.org == b.org && a.game == b.game;
}

// Two absent addresses count as the same; one absent and one present do not.
bool same_game(const std::optional<tolva_client::Address>& a, const std::optional<tolva_client::Address>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return same_game(*a, *b);
}

// Two lists of callbacks under one counter, so an id is never used twice across them. A
// subscription holds the lists weakly and may therefore outlive the panel; ending it then does
// nothing.
struct SetUp::Listeners {
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::function<void()>> changed;
  std::map<std::uint64_t, std::function<void()>> observers;

  static ui::Subscription add(const std::shared_ptr<Listeners>& self,
                              std::map<std::uint64_t, std::function<void()>> Listeners::*which,
                              std::function<void()> listener) {
    const std::uint64_t id = self->next++;
    ((*self).*which).emplace(id, std::move(listener));
    std::weak_ptr<Listeners> weak = self;
    return ui::Subscription([weak, which, id] {
      if (auto alive = weak.lock()) ((*alive).*which).erase(id);
    });
  }

  static void tell(const std::map<std::uint64_t, std::function<void()>>& listeners) {
    // A copy: a listener may end its own or another's subscription.
    auto copy = listeners;
    // Because the round runs over the copy, a listener whose subscription ends during it may still
    // be called once more.
    for (auto& [id, listener] : copy) listener();
  }
};

std::shared_ptr<SetUp> SetUp::make(Host& host, bool on_ossel, Calls calls) {
  std::shared_ptr<SetUp> panel(new SetUp(host, on_ossel, std::move(calls)));
  // The first look waits until a shared_ptr owns the panel, since its answer finds the way back
  // through a weak pointer.
  panel->look();
  return panel;
}

SetUp::SetUp(Host& host, bool on_ossel, Calls calls)
    : host_(host), calls_(std::move(calls)), on_ossel_(on_ossel), listeners_(std::make_shared<Listeners>()) {}

ui::Subscription SetUp::on_changed(std::function<void()> listener) {
  return Listeners::add(listeners_, &Listeners::changed, std::move(listener));
}

ui::Subscription SetUp::observe(std::function<void()> observer) {
  return Listeners::add(listeners_, &Listeners::observers, std::move(observer));
}

// Observers hear of each redraw, while the listeners told by changed() hear only when that is
// called, as took_look() does for a standing that differs.
void SetUp::redraw() {
  host_.redraw();
  Listeners::tell(listeners_->observers);
}

void SetUp::changed() { Listeners::tell(listeners_->changed); }

void SetUp::look() {
  if (on_account_path()) return look_at_tarnel();
  if (running_ != Running::None) return;
  running_ = Running::Looking;
  redraw();
  host_.executor().background([me = weak(), look = calls_.look]() -> ui::Apply {
    Standing result = look();
    return [me, result = std::move(result)]() mutable {
      if (auto panel = me.lock()) {
        // Cleared before took_look(), whose redraw would otherwise draw the buttons as still busy.
        panel->running_ = Running::None;
        panel->took_look(std::move(result));
      }
    };
  });
}

namespace {

bool carries_text(const GitHubState& state) {
  return state.kind != GitHubState::Kind::SignedOut && !state.login.empty();
}

}  // namespace

void SetUp::took_look(Standing result) {
  // Worked out before standing_ is overwritten. The first standing is not a change, as there is
  // nothing to compare it with.
  const bool change = standing_ && (standing_->git != result.git || standing_->git_lfs != result.git_lfs ||
                                    standing_->github != result.github);
  // Whichever look finds git ends the wait for the installer, not only the timed check.
  if (result.git) waiting_for_apple_ = false;
  standing_ = std::move(result);
  if (carries_text(standing_->github)) {
    const std::string& login = standing_->github.login;
    // Fetches only when this login's picture is neither on its way nor in hand, so repeated looks
    // do not ask again.
    if (fetching_ != login && !(picture_ && picture_->login == login)) fetch_picture(login);
  } else {
    picture_.reset();
    fetching_.reset();
  }
  if (change) changed();
  redraw();
}

void SetUp::about(const std::optional<tolva_client::Address>& game) {
  // No game leaves the last one in place, and the same game keeps a link the user is typing.
  if (!game || same_game(game, game_)) return;
  game_ = game;
  link_.clear();
  look();
}

// Unlike in about(), an absent address counts here and ends the joining. Forgetting signed_in_
// leaves the panel empty until the new look has answered.
void SetUp::joining(const std::optional<tolva_client::Address>& address) {
  if (same_game(address, joining_)) return;
  joining_ = address;
  signed_in_.reset();
  look();
  redraw();
}

void SetUp::turn_to(bool on_ossel) {
  // Read before the fields below change, so that the two paths can be compared afterwards.
  const bool was_account = on_account_path();
  game_.reset();
  joining_.reset();
  signed_in_.reset();
  on_ossel_ = on_ossel;
  key_refused_ = false;
  // An open panel and its problem belong to the path they arose on; they survive a turn that stays
  // on the same path.
  if (was_account != on_account_path()) {
    opened_ = false;
    problem_.reset();
  }
  look();
  redraw();
}

void SetUp::open_from_menu() {
  opened_ = true;
  away_ = false;
  look();
  redraw();
}

void SetUp::put_away() {
  opened_ = false;
  problem_.reset();
  away_ = true;
  redraw();
}

// Before the first look has answered nothing counts as unfinished, so the panel does not ask for
// something that may already be there.
bool SetUp::unfinished() const {
  if (on_account_path()) {
    if (!signed_in_) return false;
    if (!signed_in_->has_key || signed_in_->name.empty()) return true;
    return !joining_ && key_refused_;
  }
  if (!standing_) return false;
  return !standing_->git || !standing_->git_lfs || standing_->github.kind == GitHubState::Kind::SignedOut;
}

// A look counts as idle, so a mere refresh does not bring the panel up through shown().
bool SetUp::idle() const {
  return (running_ == Running::None || running_ == Running::Looking) && !github_code_ && !code_ &&
         !waiting_for_apple_;
}

// Opening from the menu or work in progress shows the panel in any case. Otherwise a problem shows
// it, and so does being needed unless it was put away: needed, put away and without a problem it
// stays hidden, until a problem turns up.
bool SetUp::shown(bool needed) const {
  if (on_account_path() ? !signed_in_ : !standing_) return false;
  if (opened_ || !idle()) return true;
  if (!needed) return problem_.has_value();
  return problem_.has_value() || !away_;
}

const Picture* SetUp::picture() const {
  if (!picture_ || !standing_ || !carries_text(standing_->github)) return nullptr;
  // After a change of login the old picture stays stored until the new one arrives, but is not
  // given out under the new name.
  return picture_->login == standing_->github.login ? &*picture_ : nullptr;
}

}  // namespace tarnel::app::views::setup
