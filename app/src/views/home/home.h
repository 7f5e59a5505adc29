#pragma once
// The sign-in panel and team chooser that the dialogs putting a game on
// the hosted backend embed, and the account dialog without its chooser:
// who this computer is signed in as on the coordination server, else the
// ways to sign in; and the team a game would belong to, chosen among the
// teams the account owns or named anew.
//
// All of it lives on the UI thread. A look-up of the account runs in the
// background and is numbered; only the newest one's answer is taken.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/server/account.h"
#include "app/ui/element.h"
#include "app/ui/entity.h"
#include "app/ui/screen.h"
#include "app/views/home/set_up_side.h"
#include "app/views/host/host.h"
#include "tolva_client/address.h"

namespace tarnel::app::views::home {

// The background call, replaceable in tests.
struct Calls {
  std::function<work::Or<std::optional<server::Account>>(std::string_view)> account = &server::account;
};

// The element id of an owned team's button.
std::string team_button_id(std::string_view team);

class Home : public std::enable_shared_from_this<Home> {
 public:
  // Looks the account up at once.
  static std::shared_ptr<Home> make(Host& host, std::shared_ptr<SetUpSide> setup, std::string server,
                                    bool needs_team, Calls calls = {});
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  void look();
  // One of the owned teams, by its exact name; anything else is ignored.
  void choose(const std::string& name);
  // Starts naming a new team, with the keyboard in its name.
  void name_team();

  // The team a game would belong to: the named team's address label while
  // naming one, else the chosen team.
  std::optional<std::string> team() const;
  // The game's address once signed in with a team; none otherwise.
  std::optional<tolva_client::Address> address(std::string_view game_label) const;

  const std::string& server() const { return server_; }
  bool new_team() const { return new_team_; }
  bool asking() const { return asking_; }
  const server::Account* account() const { return account_ ? &*account_ : nullptr; }
  const std::optional<std::string>& chosen() const { return chosen_; }
  SetUpSide& setup() const { return *setup_; }

  ui::Element render() const;
  // An event on the panel's own elements; false for anyone else's.
  bool handle(const ui::Event& event);
  // Anything the panel shows changed.
  ui::Subscription observe(std::function<void()> observer);

 private:
  Home(Host& host, std::shared_ptr<SetUpSide> setup, std::string server, bool needs_team, Calls calls);
  void start();
  void took(std::uint64_t number, work::Or<std::optional<server::Account>> answer);
  void apply_team_rule();
  void changed();
  std::vector<std::string> owned() const;
  const work::Problem* shown_problem() const;

  ui::Element draw_account() const;
  ui::Element draw_sign_in() const;
  ui::Element draw_signed_in(const server::Account& account) const;
  ui::Element draw_teams() const;

  Host& host_;
  std::shared_ptr<SetUpSide> setup_;
  std::string server_;
  bool needs_team_;
  Calls calls_;
  bool asking_ = true;
  std::optional<server::Account> account_;
  std::optional<work::Problem> problem_;
  std::optional<work::Problem> setup_problem_;
  std::optional<std::string> chosen_;
  bool new_team_ = false;
  std::string team_name_;
  // The name input takes the keyboard only when the person asked to name a
  // team, not when the panel opened on it by itself.
  bool focus_team_name_ = false;
  std::uint64_t looks_ = 0;
  ui::Entity<int> changes_ = ui::Entity<int>::make(0);
  std::vector<ui::Subscription> subscriptions_;
};

}  // namespace tarnel::app::views::home
