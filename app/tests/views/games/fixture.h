#pragma once
// The game dialogs' tests: a window that records, a set-up panel the test
// steers, account look-ups that answer what the test says, and a git
// sandbox that knows nobody (so git games need "Who are you?").

#include <deque>
#include <memory>
#include <optional>

#include "app/server/account.h"
#include "app/views/games/making.h"
#include "support/fake_host.h"
#include "support/fake_set_up.h"
#include "work/git_games.h"

namespace tarnel::app::views::games {

inline constexpr const char* kServer = "https://tolva.example.com";

inline server::Account owner_of(std::vector<std::string> teams) {
  server::Account account;
  account.server = kServer;
  account.who = {"p1", "Ana", "ana@example.com"};
  for (auto& team : teams) account.teams.push_back({std::move(team), "owner"});
  return account;
}

class GameDialog : public work::GitGames {
 protected:
  // The calls of the dialog: the real ones, but the account look-up, which
  // answers `account`.
  Calls calls() {
    Calls calls;
    calls.home.account = [this](std::string_view) -> work::Or<std::optional<server::Account>> { return account; };
    return calls;
  }
  // Each background job run with its answer applied.
  void settle() { host.jobs.settle(); }

  views_testing::FakeHost host;
  std::shared_ptr<views_testing::FakeSetUp> setup = std::make_shared<views_testing::FakeSetUp>();
  std::optional<server::Account> account;
};

}  // namespace tarnel::app::views::games
