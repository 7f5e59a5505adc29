// The set-up panel's own state: when it looks, when it counts as finished
// and is shown, installing, the wait for an outside installer, the GitHub
// picture and its buttons, all on a fake clock with scripted calls.
#include <gtest/gtest.h>

#include "app/messages/messages.h"
#include "views/setup/panel.h"

namespace tarnel::app::views::setup {
namespace {

using namespace std::chrono_literals;
using app::setup::GitHubState;
using app::setup::Installing;
using app::setup::SetUpPair;
using namespace testing;

// Background work waits in host.jobs until a test calls settle() or run_job(), so the assertions
// before that see the panel while it is still busy. Timers move only with host.time. A test
// changes script before the job that reads it runs.
class PanelTest : public ::testing::Test {
 protected:
  // Returns without settling, so the first job is still queued. With on_ossel the panel takes the
  // account path and does not look at git. A second call replaces the subscription, while changed
  // keeps its count.
  std::shared_ptr<Panel> make(bool on_ossel = false) {
    auto made = Panel::make(host, on_ossel, scripted(script));
    changes = made->on_changed([this] { ++changed; });
    return made;
  }

  views_testing::FakeHost host;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ui::Subscription changes;
  int changed = 0;
};

// The first two standings are equal and the third adds Git LFS and a sign-in, so changed reads 0,
// 0 and then 1 over the three looks.
TEST_F(PanelTest, DrawsNothingUntilItsFirstLookAndThatLookIsNoChange) {
  script->looks = {standing(true, false), standing(true, false),
                   standing(true, true, GitHubState::Kind::SignedIn, "ada")};
  auto panel = make();
  // The first look is queued but has not run: the panel knows no standing yet, so it is neither
  // shown nor unfinished, even when told that set-up is needed.
  EXPECT_EQ(panel->render().id, "setup-empty");
  EXPECT_FALSE(panel->shown(true));
  EXPECT_FALSE(panel->unfinished());
  EXPECT_EQ(panel->running(), Running::Looking);

  host.jobs.settle();
  EXPECT_TRUE(panel->shown(true));
  EXPECT_TRUE(panel->unfinished());
  EXPECT_EQ(changed, 0) << "the first look is what the panel starts from";

  panel->look();
  host.jobs.settle();
  EXPECT_EQ(changed, 0) << "the same standing again";
  panel->look();
  host.jobs.settle();
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(panel->unfinished());
  EXPECT_TRUE(drawn(*panel, "git-lfs-done"));
}

// Git, Git LFS and GitHub must all be in place. The third case lacks only the GitHub account and
// is still unfinished.
TEST_F(PanelTest, UnfinishedOnTheGitPathAsTheRowsStand) {
  struct Case {
    app::setup::Standing standing;
    bool unfinished;
  };
  const Case cases[] = {
      {standing(false, false), true},
      {standing(true, false, GitHubState::Kind::SignedIn, "ada"), true},
      {standing(true, true), true},
      {standing(true, true, GitHubState::Kind::SignedIn, "ada"), false},
      // A kept credential GitHub could not confirm still counts.
      {standing(true, true, GitHubState::Kind::Unconfirmed, "ada"), false},
  };
  for (const auto& c : cases) {
    script->looks = {c.standing};
    auto panel = make();
    host.jobs.settle();
    EXPECT_EQ(panel->unfinished(), c.unfinished) << c.standing.git << c.standing.git_lfs << int(c.standing.github.kind);
  }
}

TEST_F(PanelTest, PutAwayHidesItUntilSomethingNeedsSaying) {
  script->looks = {standing(true, false)};
  script->picture_bytes.reset();
  auto panel = make();
  host.jobs.settle();
  EXPECT_TRUE(panel->shown(true));
  EXPECT_FALSE(panel->shown(false));

  panel->put_away();
  EXPECT_FALSE(panel->shown(true));

  // A running install shows it again.
  panel->install_git_lfs();
  // The put-away is overridden, not undone: once the install has settled, the panel is hidden
  // again without another put_away().
  EXPECT_TRUE(panel->shown(true));
  host.jobs.settle();
  EXPECT_FALSE(panel->shown(true)) << "an install that worked says nothing more";

  // Opening from the menu does undo the put-away, and it shows the panel even where set-up is not
  // needed.
  panel->open_from_menu();
  host.jobs.settle();
  EXPECT_TRUE(panel->shown(false));
  EXPECT_FALSE(panel->away());
}

TEST_F(PanelTest, AFailedInstallShowsItsProblemAndOffersTheButtonAgain) {
  script->looks = {standing(true, false)};
  int installs = 0;
  Calls calls = scripted(script);
  // Captures installs by reference, which holds because the local is declared before the panel and
  // so outlives it.
  calls.install_git_lfs = [&] {
    ++installs;
    return SetUpPair{std::unexpected(problem(messages::word("setup_error.download_finish"))), standing(true, false)};
  };
  // Made directly, because the fixture's make() passes the scripted calls unchanged. Nothing
  // subscribes here, so changed does not count for this panel.
  auto panel = Panel::make(host, false, calls);
  host.jobs.settle();
  ASSERT_TRUE(panel->handle(click("install-git-lfs")));
  EXPECT_EQ(panel->running(), Running::InstallingGitLfs);
  EXPECT_TRUE(drawn(*panel, "git-lfs-installing"));
  // An install keeps the panel from being put away, whereas a plain look does not.
  EXPECT_TRUE(disabled(*panel, "put-setup-away"));
  host.jobs.settle();
  ASSERT_TRUE(panel->problem());
  EXPECT_EQ(panel->problem()->message, "The download did not finish.");
  EXPECT_TRUE(drawn(*panel, "setup-problem"));
  EXPECT_FALSE(disabled(*panel, "install-git-lfs"));
  EXPECT_TRUE(panel->shown(false)) << "a problem is shown even when set-up is not needed";

  panel->handle(click("install-git-lfs"));
  EXPECT_FALSE(panel->problem()) << "starting again clears it";
  host.jobs.settle();
  // One for each click: the failure left nothing behind that blocks a second try.
  EXPECT_EQ(installs, 2);
}

TEST_F(PanelTest, GitMissingHereNamesThePackagesAndWaitsForNoInstaller) {
  script->looks = {standing(false, false)};
  Calls calls = scripted(script);
  calls.install_git = [&] {
    return SetUpPair{std::unexpected(problem(messages::word("setup_error.packages"))), standing(false, false)};
  };
  auto panel = Panel::make(host, false, calls);
  host.jobs.settle();
  // Both need git first, so they stay out of reach while its row is unfinished.
  EXPECT_TRUE(disabled(*panel, "install-git-lfs"));
  EXPECT_TRUE(disabled(*panel, "sign-in"));

  panel->handle(click("install-git"));
  host.jobs.settle();
  ASSERT_TRUE(panel->problem());
  EXPECT_EQ(panel->problem()->message, "Git is not installed on this computer.");
  EXPECT_FALSE(panel->waiting_for_apple());
  EXPECT_TRUE(drawn(*panel, "install-git"));
  // The answer held a problem in place of an Installing value, so no timer was set.
  // Installing::Apple is the answer that starts the repeated check.
  EXPECT_EQ(host.time.pending(), 0u) << "nothing to wait for";
}

TEST_F(PanelTest, ButtonsWaitWhileALookRuns) {
  script->looks = {standing(false, false)};
  auto panel = make();
  host.jobs.settle();
  panel->look();
  // The look stays queued until settle(), which holds the panel busy over the assertions that
  // follow.
  ASSERT_EQ(panel->running(), Running::Looking);
  EXPECT_TRUE(disabled(*panel, "install-git"));
  panel->install_git();
  EXPECT_EQ(panel->running(), Running::Looking) << "a request meanwhile is dropped";
  EXPECT_FALSE(disabled(*panel, "put-setup-away")) << "a look does not hold the panel";
  host.jobs.settle();
  EXPECT_FALSE(disabled(*panel, "install-git"));
}

// Git is checked for every five seconds on the fake clock. The wait ends either when git_installed
// answers true or when the hour is up, and only the first leads to a finished git row.
TEST_F(PanelTest, AnOutsideInstallerIsWaitedForAnHourAtMost) {
  script->looks = {standing(false, false)};
  bool git_there = false;
  int checks = 0;
  Calls calls = scripted(script);
  // Answers with its own standing, so the script's looks are not used up by the install.
  calls.install_git = [&] { return SetUpPair{std::optional<Installing>(Installing::Apple), standing(false, false)}; };
  calls.git_installed = [&] {
    ++checks;
    return git_there;
  };
  auto panel = Panel::make(host, false, calls);
  host.jobs.settle();
  panel->install_git();
  host.jobs.settle();
  ASSERT_TRUE(panel->waiting_for_apple());
  EXPECT_TRUE(drawn(*panel, "git-apple"));
  EXPECT_TRUE(panel->shown(false));

  host.time.advance(4999ms);
  // One millisecond short of the five seconds no check has even been queued. The next millisecond
  // fires the timer, and settle() then runs the check.
  EXPECT_EQ(host.jobs.jobs(), 0u);
  host.time.advance(1ms);
  host.jobs.settle();
  EXPECT_EQ(checks, 1);

  // Never finished: an hour on, the button is back without a problem.
  for (int i = 0; i < 720 && panel->waiting_for_apple(); ++i) {
    host.time.advance(5s);
    host.jobs.settle();
  }
  EXPECT_FALSE(panel->waiting_for_apple());
  EXPECT_FALSE(panel->problem());
  EXPECT_TRUE(drawn(*panel, "install-git"));
  // 700 checks are 3500 s of waiting, so this rules out giving up early without fixing the exact
  // last check.
  EXPECT_GE(checks, 700);

  // Finished this time: the next check ends the wait and looks.
  panel->install_git();
  host.jobs.settle();
  ASSERT_TRUE(panel->waiting_for_apple());
  // Both must change before the clock moves: git_there ends the wait, and the look that follows
  // reads the new standing from the script.
  script->looks = {standing(true, false)};
  git_there = true;
  host.time.advance(5s);
  host.jobs.settle();
  EXPECT_FALSE(panel->waiting_for_apple());
  EXPECT_TRUE(drawn(*panel, "git-done"));
}

TEST_F(PanelTest, ThePictureFollowsTheLogin) {
  script->looks = {standing(true, true, GitHubState::Kind::SignedIn, "ada")};
  auto panel = make();
  host.jobs.settle();
  ASSERT_TRUE(panel->picture());
  EXPECT_EQ(panel->picture()->login, "ada");
  EXPECT_EQ(script->pictures_asked, std::vector<std::string>{"ada"});
  panel->look();
  host.jobs.settle();
  // The second look found the same login with its picture already there, so it asked for nothing.
  EXPECT_EQ(script->pictures_asked.size(), 1u) << "the picture of a login is fetched once";

  // Signed out: dropped. Another login never shows the old picture.
  script->looks = {standing(true, true)};
  panel->look();
  host.jobs.settle();
  EXPECT_FALSE(panel->picture());
  // With no bytes to answer, grace's fetch fails, so a picture seen after this look could only be
  // ada's old one.
  script->picture_bytes.reset();
  script->looks = {standing(true, true, GitHubState::Kind::SignedIn, "grace")};
  panel->look();
  host.jobs.settle();
  EXPECT_FALSE(panel->picture());
  // A failed fetch is tried again at the next look.
  script->picture_bytes = "grace's";
  panel->look();
  host.jobs.settle();
  ASSERT_TRUE(panel->picture());
  EXPECT_EQ(panel->picture()->bytes, "grace's");
}

TEST_F(PanelTest, ALateAnswerForAnotherLoginIsDropped) {
  script->looks = {standing(true, true, GitHubState::Kind::SignedIn, "ada")};
  auto panel = make();
  // Runs one job only. settle() would go on to run the fetch that this look queued.
  host.jobs.run_job();  // the look; the picture fetch now waits
  ASSERT_EQ(host.jobs.jobs(), 1u);
  script->looks = {standing(true, true, GitHubState::Kind::SignedIn, "grace")};
  panel->look();
  // The fetch for grace queued behind ada's; ada's answer lands first.
  host.jobs.settle();
  ASSERT_TRUE(panel->picture());
  // Both fetches answer the same bytes, so only the login tells whose picture was kept.
  EXPECT_EQ(panel->picture()->login, "grace");
}

// One panel is taken through the account path in order: no game, a game, the same game again, a
// refused key, a join, and last the switch to git. Each step starts from the state the one before
// left.
TEST_F(PanelTest, TheAddressAndTheFolderDecideThePath) {
  script->account = {.name = "Ana", .has_key = true, .has_session = false};
  auto panel = make(true);
  host.jobs.settle();
  EXPECT_EQ(script->looked, 0) << "the account path does not look at git";
  EXPECT_TRUE(script->signed_in_asked.empty()) << "no game in question yet";
  EXPECT_EQ(panel->render().id, "setup-empty");

  panel->about(address("http://127.0.0.1:1", "jar"));
  host.jobs.settle();
  EXPECT_EQ(script->signed_in_asked, std::vector<std::string>{"jar"});
  EXPECT_TRUE(drawn(*panel, "tarnel-done"));
  // has_key without has_session is enough to count as signed in and finished, but leaves nothing
  // to sign out of.
  EXPECT_FALSE(drawn(*panel, "sign-out-tarnel")) << "no session to end";
  EXPECT_FALSE(panel->unfinished());

  panel->handle(typing(Panel::kLinkInput, "pasted"));
  // An equal address must not start over: a new check would queue a job, and a reset would lose
  // the link being typed.
  panel->about(address("http://127.0.0.1:1", "jar"));
  EXPECT_EQ(host.jobs.jobs(), 0u) << "the same game again changes nothing";
  EXPECT_EQ(panel->link(), "pasted");

  // A refused key makes it unfinished until a game is being joined.
  panel->set_key_refused(true);
  EXPECT_TRUE(panel->unfinished());
  // A different game drops the earlier answer at once, before the job for the new one has run, so
  // jar's account is never taken for cup's.
  panel->joining(address("http://127.0.0.1:1", "cup"));
  EXPECT_FALSE(panel->signed_in()) << "the joined game's standing is not known yet";
  host.jobs.settle();
  EXPECT_FALSE(panel->unfinished());
  EXPECT_FALSE(drawn(*panel, "setup-tarnel-body")) << "the join dialog carries its own sign-in";

  // Switching to a git-kept folder leaves the account path behind.
  panel->open_from_menu();
  // Changing path clears the menu's opening, the game and the refused key straight away, and
  // queues the first look at git, which takes looked from 0 to 1.
  panel->turn_to(false);
  EXPECT_FALSE(panel->opened());
  EXPECT_FALSE(panel->game());
  EXPECT_FALSE(panel->key_refused());
  host.jobs.settle();
  EXPECT_EQ(script->looked, 1);
}

// The panel was made with false, so turn_to(false) changes no path and opened() survives, unlike
// the switch at the end of the test above.
TEST_F(PanelTest, ASwitchOnTheSamePathKeepsWhatTheUserOpened) {
  auto panel = make();
  host.jobs.settle();
  panel->open_from_menu();
  panel->put_away();
  panel->open_from_menu();
  panel->turn_to(false);
  EXPECT_TRUE(panel->opened());
}

// Queued work must not own the panel, or the weak pointer would not expire at reset(). The look
// still runs, as looked shows, because its call holds the Script by itself.
TEST_F(PanelTest, ResultsForAPanelGoneAreDropped) {
  auto panel = make();
  std::weak_ptr<Panel> weak = panel;
  panel.reset();
  EXPECT_TRUE(weak.expired());
  host.jobs.settle();
  EXPECT_EQ(script->looked, 1);
}

}  // namespace
}  // namespace tarnel::app::views::setup
