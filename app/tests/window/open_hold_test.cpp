// The window's openers of the hold-scene and team dialogs: which of them
// open, over which game, and with what the window knows.
#include <gtest/gtest.h>

#include "app/views/hold/hold_scene.h"
#include "app/views/roster/roster.h"
#include "app/window/companion.h"
#include "ossel/head.h"
#include "support/scratch_folder.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;

class HoldOpeners : public ::testing::Test {
 protected:
  // A window on the castle, hosted (with its head) or not, whose looks
  // find `locks` and the branch "ana/gate", and whose saving never ends.
  std::unique_ptr<Companion> open(bool hosted) {
    const fs::path castle = folder_ / "castle";
    fs::create_directories(castle);
    if (hosted) {
      EXPECT_TRUE(ossel::write_head(castle, *tolva_client::Address::parse("https://tolva.example/owls/castle")));
    }
    Services services{.executor = executor_, .clock = clock_};
    services.run = [this](const fs::path&, const work::Action&, const work::Follow&) {
      work::Outcome outcome;
      verbs::Status status;
      status.branch = "ana/gate";
      status.locks = locks_;
      outcome.look = std::move(status);
      return outcome;
    };
    services.on_ossel = [hosted](const fs::path&) { return hosted; };
    services.tolva = [](const fs::path&) { return std::shared_ptr<const tolva_client::Tolva>(); };
    services.watch = false;
    auto window = std::make_unique<Companion>(castle, games::Games::kept_in(folder_ / "games"), Companion::Hooks{},
                                              std::move(services));
    // The first look, and the live line's opening, which finds no client.
    while (executor_.run_job()) {
    }
    return window;
  }

  testing::ScratchFolder folder_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
  std::vector<verbs::locks::Lock> locks_;
};

TEST_F(HoldOpeners, AHostedGameOpensTheHoldDialogWithTheLastLooksHolds) {
  verbs::locks::Lock tower;
  tower.target = "levels/castle.tscn#Castle/Tower";
  tower.work = "ben/tower";
  tower.owner = "Ben";
  locks_ = {tower};
  auto window = open(true);
  ASSERT_TRUE(window->state().look);
  window->hold_in_scene("levels/castle.tscn");
  ASSERT_EQ(window->views_shown().size(), 1u);
  auto* hold = dynamic_cast<views::hold::HoldScene*>(window->views_shown()[0].get());
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->frame().title, "Hold part of castle.tscn");
  EXPECT_EQ(hold->held_state("levels/castle.tscn#Castle/Tower").kind, views::hold::HeldMark::Kind::By);
  EXPECT_EQ(hold->held_state("levels/castle.tscn#Castle/Gate").kind, views::hold::HeldMark::Kind::Free);
  EXPECT_TRUE(window->dialog_layer().render()) << "the dialog is drawn over the window";
}

TEST_F(HoldOpeners, TheTeamAndInviteOpenTheTeamDialogOfTheGamesTeam) {
  auto window = open(true);
  for (const auto dialog : {Opening::Dialog::Team, Opening::Dialog::Invite}) {
    window->open_dialog({dialog});
    auto* roster = dynamic_cast<views::roster::Roster*>(window->views_shown().back().get());
    ASSERT_TRUE(roster);
    EXPECT_EQ(roster->frame().title, "The team owls");
    EXPECT_EQ(roster->frame().width, 520);
  }
  // The second found the dialog up already: a copy over it would repeat
  // every id, and the page shows no such frame.
  EXPECT_EQ(window->views_shown().size(), 1u);
}

TEST_F(HoldOpeners, NothingOpensForAGameWithoutAnAddressNorHoldingWhileWorkRuns) {
  auto loose = open(false);
  loose->hold_in_scene(std::nullopt);
  loose->open_dialog({Opening::Dialog::Team});
  EXPECT_TRUE(loose->views_shown().empty());

  auto window = open(true);
  window->run_in_turn("save", {work::Saving{}});
  ASSERT_TRUE(window->state().running);
  window->hold_in_scene("levels/castle.tscn");
  EXPECT_TRUE(window->views_shown().empty());
}

}  // namespace
}  // namespace tarnel::app::window
