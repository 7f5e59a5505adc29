// The game dialogs on the loopback coordination server: a signed-in owner
// makes a game in a new team and adopts a folder into the team it owns; a
// name the team already has is refused and leaves the folder as it was.
#include <gtest/gtest.h>

#include "app/views/games/adopt_game.h"
#include "app/views/games/new_game.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/fake_set_up.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"
#include "support/tree.h"
#include "tolva_client/keys.h"

namespace tarnel::app::views::games {
namespace {

namespace fs = std::filesystem;
using events::click;
using events::typed;
using tree::words_of;

// Runs the dialogs against a real loopback server, with their own account look-up instead of the
// fixture's canned answer. SetUp adds Ana to the server and stores her session under the server's
// base address; the dialogs are given the same address, so they open signed in. Each test then
// fills in a dialog, settles the host's jobs, and compares what the host recorded with the
// server's games or the folder on disk.
class OnTolva : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tolva_.listening()) GTEST_SKIP() << "the test server did not start";
    // Settings from the shell that runs the tests must not steer the dialogs to another server.
    env_.unset("TARNEL_TOLVA");
    env_.unset("TARNEL_TOLVA_LINK");
    env_.set("TARNEL_HOME", (root_ / "home").string());
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "games");
    const std::string session = tolva_.add_person({"ana", "Ana", "ana@example.com"}, "ana-laptop");
    // A maker does not own the team, so band is never offered as the place for a new game.
    tolva_.set_member("band", "ana", "maker");
    ASSERT_TRUE(tolva_client::Keys::update(
        [&](tolva_client::Keys& keys) { keys.set_session_at(tolva_.base(), session); }));
  }

  // Members are destroyed in reverse order, so host_ and the dialogs it holds go while the
  // environment, the folder and the server still stand.
  testing::tolva_server::TolvaServer tolva_;
  testing::ScratchFolder root_;
  testing::ScopedEnv env_;
  views_testing::FakeHost host_;
  std::shared_ptr<views_testing::FakeSetUp> setup_ = std::make_shared<views_testing::FakeSetUp>();
};

TEST_F(OnTolva, ANewGameInANewTeamIsMadeAndOpened) {
  auto view = NewGame::make(host_, setup_, tolva_.base(), root_ / "games");
  host_.shown.push_back(view);
  host_.jobs.settle();
  ASSERT_TRUE(view->panel()->account());
  EXPECT_TRUE(view->panel()->new_team()) << "Ana owns no team yet";
  view->handle(typed("game-name", "Castle"));
  view->handle(click("engine-godot"));
  view->handle(typed("team-name", "Night Owls"));
  const std::string host = tolva_.base().substr(tolva_.base().find("://") + 3);
  EXPECT_EQ(words_of(view->frame().body, "game-address"),
            "It will be at " + host + "/night-owls/castle. That also makes the team night-owls, which you will own.");
  ASSERT_TRUE(view->ready());
  view->handle(click("make-game"));
  host_.jobs.settle();
  ASSERT_FALSE(view->problem()) << view->problem()->message << "\n" << view->problem()->details;
  ASSERT_EQ(host_.made.size(), 1u);
  EXPECT_EQ(host_.made[0].folder, root_ / "games" / "Castle");
  EXPECT_EQ(host_.made[0].address.org, "night-owls");
  // The server itself has the main branch, so the first version was sent and not only made on
  // disk.
  EXPECT_TRUE(tolva_.game("night-owls", "castle").refs.contains("refs/main"));
}

TEST_F(OnTolva, AFolderIsAdoptedIntoTheOwnedTeamAndASecondOfItsNameIsRefused) {
  tolva_.set_member("team", "ana", "owner");
  // The checks inside are EXPECT, not ASSERT: a failing ASSERT returns without a value, which a
  // lambda that returns the view cannot do.
  auto adopt = [&](const fs::path& folder) {
    fs::create_directories(folder);
    testing::ScratchFolder::write_file(folder / "level.txt", "one\n");
    auto view = AdoptGame::make(host_, setup_, tolva_.base(), folder);
    host_.shown.push_back(view);
    host_.jobs.settle();
    EXPECT_EQ(view->panel()->team(), "team") << "the one team Ana owns";
    view->handle(click("engine-other"));
    EXPECT_TRUE(view->ready());
    view->handle(click("adopt"));
    host_.jobs.settle();
    return view;
  };
  const fs::path keep = root_ / "games" / "keep";
  auto first = adopt(keep);
  ASSERT_FALSE(first->problem()) << first->problem()->message;
  ASSERT_EQ(host_.made.size(), 1u);
  EXPECT_EQ(host_.made[0].folder, keep);
  EXPECT_GT(host_.made[0].files, 0u);
  EXPECT_EQ(host_.closed.size(), 1u);

  // Another parent but the same last name, so both folders ask for the address team/keep.
  const fs::path again = root_ / "elsewhere" / "keep";
  auto second = adopt(again);
  ASSERT_TRUE(second->problem());
  EXPECT_EQ(words_of(second->frame().body, "adopt-problem-message"), "team already has a game called keep.");
  // host_ serves both dialogs and its records add up, so a count still at 1 means the second
  // adoption added nothing.
  EXPECT_EQ(host_.made.size(), 1u);
  EXPECT_EQ(host_.closed.size(), 1u) << "the refused dialog stays open";
  EXPECT_EQ(testing::paths_below(again), std::set<std::string>{"level.txt"}) << "the folder is as it was";
}

}  // namespace
}  // namespace tarnel::app::views::games
