/*
 * Checks the dialog that moves a game's folder onto a server: the address it offers, what it shows
 * while the move runs, and how it ends. The address comes from the team chosen in the sign-in
 * panel and the folder's name, and without one the button stays off. The fixture settles the
 * account lookup as it opens the dialog, so the account must be set first. Pressing Move queues a
 * job that runs the scripted move, which looks at the dialog after each line it says.
 */
#include "app/views/join/move_game.h"

#include <gtest/gtest.h>

#include "support/events.h"
#include "support/fake_host.h"
#include "support/fake_set_up.h"
#include "tree.h"

namespace tarnel::app::views::join {
namespace {

namespace fs = std::filesystem;
using views_testing::FakeHost;
namespace ev = events;

// Both the dialog and the account carry this address.
constexpr const char* kServer = "https://tolva.example.com";

// Makes the person an owner of each named team; one name leaves the panel nothing to choose,
// several leave the choice open.
server::Account owner_of(std::vector<std::string> teams) {
  server::Account account;
  account.server = kServer;
  account.who = {"p1", "Ana", "ana@example.com"};
  for (auto& team : teams) account.teams.push_back({std::move(team), "owner"});
  return account;
}

// A move dialog over a folder the test names, whose sign-in panel finds
// the account the test gives and whose move says and answers what the
// test scripts.
class MoveDialog : public ::testing::Test {
 protected:
  // May be called more than once in a test; each call puts a new view in place of the last.
  void open(fs::path folder) {
    home::Calls calls;
    // Read when the lookup runs, so a change to account_ after open() has settled goes unseen.
    calls.account = [this](std::string_view) -> work::Or<std::optional<server::Account>> { return account_; };
    view_ = MoveGame::make(
        host_, setup_, kServer, std::move(folder),
        [this](const fs::path& folder, const tolva_client::Address& address, server::Sender say) {
          asked_.emplace_back(folder, address.to_string());
          // Each line is said and then brought to the view by run_posted() before the next, as
          // otherwise only the last one could be seen on the dialog.
          for (const auto& line : lines_) {
            say(line);
            host_.jobs.run_posted();
            // A dialog that had stopped being busy too early would leave "<idle>" here, and the
            // comparison of lines would fail.
            shown_.push_back(view_->busy() ? text_of(body(), "move-how-far-step") : "<idle>");
            EXPECT_FALSE(view_->frame().close_button);
          }
          return answer_;
        },
        calls);
    host_.show(view_);
    // Runs the account lookup, so the tests begin with the panel already knowing who is signed in.
    host_.jobs.settle();
  }

  ui::Element body() { return view_->frame().body; }

  FakeHost host_;
  std::shared_ptr<views_testing::FakeSetUp> setup_ = std::make_shared<views_testing::FakeSetUp>();
  // Empty means that nobody is signed in.
  std::optional<server::Account> account_;
  // What the move says while it runs, as against answer_, which holds the lines handed to the host
  // at the end.
  std::vector<std::string> lines_;
  work::Or<std::vector<std::string>> answer_ = std::vector<std::string>{"✓ The game moved."};
  std::vector<std::pair<fs::path, std::string>> asked_;
  std::vector<std::string> shown_;
  std::shared_ptr<MoveGame> view_;
};

TEST_F(MoveDialog, TheAddressLineAndTheButtonFollowThePanelAndTheFoldersName) {
  struct Case {
    const char* folder;
    std::optional<std::vector<std::string>> teams;
    std::optional<std::string> line;
    bool can_move;
  };
  const std::string no_address =
      "A game's address is made of its folder's name, which has no letter or digit in it. Give the folder another "
      "name first.";
  // In order: signed out, one team, two teams with none chosen, and a folder name from which no
  // address can be made. Only the second can move; the last explains itself in the address line
  // instead of leaving it out.
  const Case cases[] = {
      {"/games/castle", std::nullopt, std::nullopt, false},
      {"/games/castle", std::vector<std::string>{"owls"}, "It will be at tolva.example.com/owls/castle.", true},
      {"/games/castle", std::vector<std::string>{"owls", "bats"}, std::nullopt, false},
      {"/games/!!!", std::vector<std::string>{"owls"}, no_address, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    account_ = c.teams ? std::optional(owner_of(*c.teams)) : std::nullopt;
    open(c.folder);
    const ui::Element frame = body();
    EXPECT_EQ(has(frame, "move-address"), c.line.has_value());
    // For a missing element text_of() answers with this marker, so the comparison also proves that
    // the line is absent.
    EXPECT_EQ(text_of(frame, "move-address-line"), c.line.value_or("<none: move-address-line>"));
    EXPECT_EQ(enabled(frame, "move-game"), c.can_move);
    EXPECT_EQ(view_->address().has_value(), c.can_move);
  }

  // Choosing one of two teams makes the address; naming a new one says the
  // team is made too.
  account_ = owner_of({"owls", "bats"});
  open("/games/castle");
  // The team buttons belong to the panel, yet their events go in through the dialog, which passes
  // them on.
  ASSERT_TRUE(view_->handle(ev::click("team-bats")));
  EXPECT_EQ(text_of(body(), "move-address-line"), "It will be at tolva.example.com/bats/castle.");
  ASSERT_TRUE(view_->handle(ev::click("team-new")));
  ASSERT_TRUE(view_->handle(ev::typed("team-name", "moths")));
  EXPECT_EQ(text_of(body(), "move-address-line"),
            "It will be at tolva.example.com/moths/castle. That also makes the team moths, which you will own.");
}

TEST_F(MoveDialog, AMoveShowsEachLineWithoutItsMarksAndOpensTheMovedGame) {
  account_ = owner_of({"owls"});
  // Marks and spaces are taken off the front only, however many there are: "! • ✓Held" becomes
  // "Held", while a mark in the middle of a line stays.
  lines_ = {"✓ Sent 3 versions.", "! • ✓Held files went along", "Plain line ✓ stays"};
  answer_ = std::vector<std::string>{"✓ Sent 3 versions.", "Teammates join it again: tarnel join owls/castle"};
  open("/games/castle");
  ASSERT_TRUE(view_->handle(ev::click("move-game")));
  EXPECT_EQ(host_.activities, std::vector<std::string>{"moving"});
  EXPECT_FALSE(enabled(body(), "move-not-now"));
  EXPECT_FALSE(view_->frame().escape_closes);
  // Pressed again while it runs: nothing more.
  view_->handle(ev::click("move-game"));
  view_->handle(ev::click("move-not-now"));
  // Still one job, so the second press started nothing.
  EXPECT_EQ(host_.jobs.jobs(), 1u);
  host_.jobs.settle();

  EXPECT_EQ(shown_, (std::vector<std::string>{"Sent 3 versions.", "Held files went along", "Plain line ✓ stays"}));
  ASSERT_EQ(asked_.size(), 1u);
  // The address is the server, the chosen team and the folder's name, put together as the panel's
  // line promised.
  EXPECT_EQ(asked_[0], (std::pair<fs::path, std::string>{"/games/castle", "https://tolva.example.com/owls/castle"}));
  EXPECT_TRUE(host_.activities.empty());
  EXPECT_EQ(host_.closed.size(), 1u);
  ASSERT_EQ(host_.moved.size(), 1u);
  EXPECT_EQ(host_.moved[0].first, "/games/castle");
  // The host gets the final lines with their marks; only the dialog's progress strips them.
  EXPECT_EQ(host_.moved[0].second,
            (std::vector<std::string>{"✓ Sent 3 versions.", "Teammates join it again: tarnel join owls/castle"}));
}

TEST_F(MoveDialog, AFailedMoveStaysOpenWithItsProblemAndThePanelsChoice) {
  account_ = owner_of({"owls", "bats"});
  answer_ = std::unexpected(problem("owls already has a game called castle.",
                                    {"Join that one with its link, or give this one another name."}));
  open("/games/castle");
  // With two teams there is no address until one is chosen, so this click must come before Move.
  view_->handle(ev::click("team-owls"));
  view_->handle(ev::click("move-game"));
  host_.jobs.settle();
  ui::Element frame = body();
  EXPECT_TRUE(host_.closed.empty());
  EXPECT_TRUE(host_.activities.empty());
  EXPECT_EQ(text_of(frame, "move-problem-message"), "owls already has a game called castle.");
  EXPECT_FALSE(has(frame, "move-how-far"));
  // A failed move does not reset the panel, so the person can try again without choosing anew.
  EXPECT_EQ(view_->home().chosen(), "owls");

  view_->handle(ev::click("team-bats"));
  // An empty list of lines is still a success.
  answer_ = std::vector<std::string>{};
  view_->handle(ev::click("move-game"));
  // Looked at before the job runs: the old problem goes as the new move starts.
  EXPECT_FALSE(view_->problem());
  host_.jobs.settle();
  EXPECT_EQ(asked_.back().second, "https://tolva.example.com/bats/castle");
  EXPECT_EQ(host_.moved.size(), 1u);
}

}  // namespace
}  // namespace tarnel::app::views::join
