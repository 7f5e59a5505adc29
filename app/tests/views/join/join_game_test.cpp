/*
 * Drives the join dialog through typed text, clicks and keys, and checks its frames, what it asks
 * of its calls and what it tells its host. The fixture gives the view stubbed calls that note each
 * request, replay scripted progress and return a scripted answer, while a fake set-up panel
 * supplies what the computer knows of a hosted game. Pressing Join only queues a job; nothing is
 * asked or answered until settle() runs it. The tests use that gap to look at the busy state, and
 * set answers and reports before settling.
 */
#include "app/views/join/join_game.h"

#include <gtest/gtest.h>

#include "support/events.h"
#include "support/fake_host.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "tolva_client/keys.h"
#include "tree.h"

namespace tarnel::app::views::join {
namespace {

namespace fs = std::filesystem;
using views_testing::FakeHost;
namespace ev = events;

// What the set-up panel was told and what it answers, as a test sets it.
struct FakeSetUp {
  // One entry for each time the dialog spoke to the panel, in order; an empty entry means that no
  // hosted game is typed.
  std::vector<std::optional<tolva_client::Address>> told;
  // Empty stands for a panel that has not looked yet, which is not the same as one that found
  // neither a key nor a session.
  std::optional<Standing> standing;
  bool waiting = false;
  bool blocked = false;
  int sign_ins = 0;

  // The functions read the fields when they are called, so a test can change a field and see it in
  // the next frame. They hold a pointer to this object, which must stay where it is while the view
  // uses them.
  SetUpSide side() {
    return {.joining = [this](const auto& address) { told.push_back(address); },
            .standing = [this] { return standing; },
            .waiting = [this] { return waiting; },
            .blocked = [this] { return blocked; },
            .sign_in_at_browser = [this] { ++sign_ins; }};
  }
};

// A join dialog whose calls answer what the test gives them; the links
// this computer knows are kept in a home of the test's own.
class JoinDialog : public ::testing::Test {
 protected:
  // The environment is settled before the view is made, so that links kept on the machine, or a
  // link set in its environment, cannot change what a test sees.
  void SetUp() override {
    env_.set("TARNEL_HOME", (home_ / "tarnel").string());
    env_.unset("TARNEL_TOLVA_LINK");
    // Notes the request as "git", passes on the scripted reports and gives the answer as it stands
    // when the job runs. A test can thus change the answer between two joins.
    calls_.followed = [this](const fs::path& folder, std::string_view text, work::Follow follow) {
      asked_.emplace_back(folder, std::string(text), "git");
      for (const auto& report : reports_) follow(report);
      return answer_;
    };
    // The way hosted links go. It takes no reports, and its "ossel" mark lets a test tell which of
    // the two calls was chosen.
    calls_.ossel = [this](const fs::path& folder, std::string_view text) {
      asked_.emplace_back(folder, std::string(text), "ossel");
      return answer_;
    };
    // The scratch folder is where the game would be put until a test chooses another.
    view_ = JoinGame::make(host_, setup_.side(), home_.path(), "https://tolva.tarnel.dev/team/game#key", calls_);
    host_.show(view_);
  }

  ui::Element body() { return view_->frame().body; }
  void type(std::string text) { EXPECT_TRUE(view_->handle(ev::typed("join-address", std::move(text)))); }
  // A true answer means only that the event was taken. A press on a disabled button is taken as
  // well and does nothing, so the tests check the effects separately.
  void click(std::string id) { EXPECT_TRUE(view_->handle(ev::click(std::move(id)))); }

  testing::ScratchFolder home_;
  testing::ScopedEnv env_;
  FakeHost host_;
  FakeSetUp setup_;
  JoinCalls calls_;
  std::vector<std::optional<context::Progress>> reports_;
  // Succeeds without a problem unless a test says otherwise.
  work::Or<work::Joined> answer_ = work::Joined{.problem = std::nullopt, .folder = "/games/castle"};
  // The folder, the text as the call received it, and which call it was.
  std::vector<std::tuple<fs::path, std::string, std::string>> asked_;
  std::shared_ptr<JoinGame> view_;
};

TEST_F(JoinDialog, TheWhereNoteAndTheButtonFollowWhatIsTyped) {
  struct Case {
    const char* typed;
    std::string note;
    bool can_join;
  };
  const std::string unnamed =
      "Tarnel copies the game into a folder with its name there, with everything teammates have shipped. A big "
      "game can take a while.";
  auto named = [](const char* name) {
    return "Tarnel copies the game into the folder \"" + std::string(name) +
           "\" there, with everything teammates have shipped. A big game can take a while.";
  };
  // Blank text cannot be joined. ".." can be pressed although no folder name comes of it, so its
  // note stays the general one. An address ending in "castle.git" names the folder "castle", and a
  // hosted link gets a shorter note with its game's name.
  const Case cases[] = {
      {"", unnamed, false},
      {"  \t ", unnamed, false},
      {"ada/castle", named("castle"), true},
      {"https://git.example.com/ada/castle.git", named("castle"), true},
      {"..", unnamed, true},
      {"tarnel://tolva.example/owls/tower#k3y", "In the folder \"tower\" there.", true},
  };
  // One view takes the cases in turn, so each also checks that nothing of the text before it
  // lingers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    type(c.typed);
    const ui::Element frame = body();
    EXPECT_EQ(text_of(frame, "join-where-note"), c.note);
    EXPECT_EQ(enabled(frame, "join-game"), c.can_join);
    // The paste hint stands only while no game link is typed.
    EXPECT_EQ(has(frame, "join-paste"), !view_->hosted());
  }
}

TEST_F(JoinDialog, TheSetUpPanelHearsOfEachHostedGameOnceAndOfNoneAtTheEnd) {
  // Five texts lead to three messages: tower, none, gate. Adding a key to tower's link does not
  // make it another game, and going from one git address to the next is still no hosted game.
  type("tarnel://tolva.example/owls/tower");
  type("tarnel://tolva.example/owls/tower#k3y");
  type("ada/castle");
  type("ada/castle.git");
  type("tarnel://tolva.example/owls/gate");
  click("join-not-now");
  ASSERT_EQ(setup_.told.size(), 3u);
  EXPECT_EQ(setup_.told[0]->to_string(), "https://tolva.example/owls/tower");
  EXPECT_FALSE(setup_.told[0]->key) << "the panel is told the game, not its key";
  EXPECT_FALSE(setup_.told[1]);
  EXPECT_EQ(setup_.told[2]->game, "gate");
  // Not now closes; the window's close tells the view, which tells the panel.
  ASSERT_EQ(host_.closed.size(), 1u);
  // The fake host only notes that closing was asked for, so the test makes the call that a real
  // window would.
  view_->closed();
  ASSERT_EQ(setup_.told.size(), 4u);
  EXPECT_FALSE(setup_.told[3]);
}

TEST_F(JoinDialog, TheSignInRowShowsWhileTheLinkNeedsWhatThisComputerLacks) {
  struct Case {
    const char* link;
    Standing standing;
    bool shown;
  };
  // A link without a key needs a key on this computer, whatever the session. One whose key starts
  // with "inv_" needs a session, whatever keys there are. Another key, or a git address, asks for
  // no sign-in.
  const Case cases[] = {
      {"tarnel://tolva.example/owls/tower", {.has_key = false, .has_session = true}, true},
      {"tarnel://tolva.example/owls/tower", {.has_key = true, .has_session = false}, false},
      {"tarnel://tolva.example/owls/tower#inv_abcd1234", {.has_key = true, .has_session = false}, true},
      {"tarnel://tolva.example/owls/tower#inv_abcd1234", {.has_key = false, .has_session = true}, false},
      {"tarnel://tolva.example/owls/tower#plainkey", {.has_key = false, .has_session = false}, false},
      {"ada/castle", {.has_key = false, .has_session = false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    setup_.standing = c.standing;
    type(c.link);
    EXPECT_EQ(has(body(), "join-sign-in"), c.shown);
  }

  // Before the panel has looked it knows nothing, and asks for nothing.
  setup_.standing.reset();
  // The link is one that showed the row in the first case above; only the missing standing keeps
  // it away.
  type("tarnel://tolva.example/owls/tower");
  EXPECT_FALSE(has(body(), "join-sign-in"));

  // Once the panel signs in elsewhere, the row goes without a word here.
  setup_.standing = Standing{.has_key = false, .has_session = false};
  type("tarnel://tolva.example/owls/tower#inv_abcd1234");
  ASSERT_TRUE(has(body(), "join-sign-in"));
  EXPECT_EQ(text_of(body(), "join-sign-in"), "Sign in in your browser");
  click("join-sign-in");
  EXPECT_EQ(setup_.sign_ins, 1);
  // No event is sent to the view here or below: each frame asks the panel afresh, which is why the
  // wording changes at once.
  setup_.waiting = true;
  EXPECT_EQ(text_of(body(), "join-sign-in"), "Waiting for you in your browser");
  setup_.waiting = false;
  setup_.blocked = true;
  EXPECT_FALSE(enabled(body(), "join-sign-in"));
  click("join-sign-in");
  EXPECT_EQ(setup_.sign_ins, 1) << "a busy panel takes no second sign-in";
  setup_.standing->has_session = true;
  EXPECT_FALSE(has(body(), "join-sign-in"));
}

TEST_F(JoinDialog, AGitAddressIsClonedIntoTheWhereFolderAndTheGameOpens) {
  // A join can succeed and still carry a problem. The dialog then closes as for a clean join and
  // hands the problem to the host along with the folder.
  answer_ = work::Joined{.problem = problem("Some large files did not come."), .folder = "/x/castle"};
  type("  ada/castle  ");
  // Enter in the address field starts the join just as the button does.
  EXPECT_TRUE(view_->handle(ev::key("join-address", "Enter")));
  EXPECT_EQ(host_.activities, std::vector<std::string>{"joining"});
  EXPECT_TRUE(view_->busy());
  // Up to here the job is only queued, so the busy state and the hold on the window come from the
  // press itself.
  host_.jobs.settle();

  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(std::get<0>(asked_[0]), home_.path());
  // The spaces around the typed address are gone by the time the call gets it.
  EXPECT_EQ(std::get<1>(asked_[0]), "ada/castle");
  EXPECT_EQ(std::get<2>(asked_[0]), "git");
  EXPECT_TRUE(host_.activities.empty());
  EXPECT_EQ(host_.closed.size(), 1u);
  ASSERT_EQ(host_.joined.size(), 1u);
  EXPECT_EQ(host_.joined[0].first, "/x/castle");
  ASSERT_TRUE(host_.joined[0].second);
  EXPECT_EQ(host_.joined[0].second->message, "Some large files did not come.");
}

TEST_F(JoinDialog, AHostedLinkIsJoinedOnTheServerWithItsKey) {
  type("tarnel://tolva.example/owls/tower#k3y");
  click("join-game");
  host_.jobs.settle();
  ASSERT_EQ(asked_.size(), 1u);
  // The whole link goes to the server call, key included, although the set-up panel hears of the
  // game without its key.
  EXPECT_EQ(std::get<1>(asked_[0]), "tarnel://tolva.example/owls/tower#k3y");
  EXPECT_EQ(std::get<2>(asked_[0]), "ossel");
}

TEST_F(JoinDialog, WhileAJoinRunsNothingStartsAnotherOrClosesTheDialog) {
  type("ada/castle");
  click("join-game");
  // Taken before settle(), while the join is still queued. All three ways of dismissing the dialog
  // must be off, or it could be closed under a running copy.
  const ui::DialogFrame frame = view_->frame();
  EXPECT_FALSE(frame.close_button || frame.escape_closes || frame.outside_closes);
  for (const char* id : {"join-game", "join-not-now", "join-where"}) EXPECT_FALSE(enabled(frame.body, id)) << id;
  EXPECT_NE(find(frame.body, "join-game")->attrs.at("class").find("busy"), std::string::npos);

  click("join-game");
  EXPECT_TRUE(view_->handle(ev::key("join-address", "Enter")));
  click("join-not-now");
  click("join-where");
  // Still the one job from the first press: the second press and Enter queued nothing, and neither
  // a close nor a folder question got through.
  EXPECT_EQ(host_.jobs.jobs(), 1u);
  EXPECT_TRUE(host_.closed.empty());
  EXPECT_TRUE(host_.prompts.empty());
  EXPECT_EQ(host_.activities.size(), 1u);
  host_.jobs.settle();
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(JoinDialog, AFailureStaysShownUntilTheNextJoinOrFolder) {
  answer_ = std::unexpected(problem("There is already a \"castle\" in that folder.",
                                          {"If it is the game, open that folder instead."}));
  type("ada/castle");
  click("join-game");
  host_.jobs.settle();
  EXPECT_TRUE(host_.closed.empty());
  EXPECT_TRUE(host_.activities.empty());
  EXPECT_FALSE(view_->busy());
  ui::Element frame = body();
  EXPECT_EQ(text_of(frame, "join-problem-message"), "There is already a \"castle\" in that folder.");
  EXPECT_EQ(text_of(frame, "join-problem-hint-0"), "If it is the game, open that folder instead.");
  EXPECT_TRUE(enabled(frame, "join-game"));
  EXPECT_EQ(find(frame, "join-address")->attrs.at("value"), "ada/castle");

  // A cancelled folder question changes nothing; a chosen folder clears it.
  click("join-where");
  // No folder answer was set, which the fake host treats as a cancelled question. The question was
  // still asked, so its title is noted.
  EXPECT_EQ(host_.prompts, std::vector<std::string>{"Put the game here"});
  EXPECT_TRUE(view_->problem());
  EXPECT_EQ(view_->folder(), home_.path());
  host_.folder_answers.push_back(home_.path() / "elsewhere");
  click("join-where");
  EXPECT_FALSE(view_->problem());
  EXPECT_EQ(view_->folder(), home_.path() / "elsewhere");

  // The next join clears a problem as it starts, and goes to the new folder.
  view_->handle(ev::click("join-game"));
  // The answer is still the failure, so this puts a problem back for the next join to clear.
  host_.jobs.settle();
  answer_ = work::Joined{.problem = std::nullopt, .folder = "/x/castle"};
  ASSERT_TRUE(view_->problem());
  click("join-game");
  // Checked before settle(), so it is the start of the join that clears the problem and not its
  // good result.
  EXPECT_FALSE(view_->problem());
  host_.jobs.settle();
  EXPECT_EQ(std::get<0>(asked_.back()), home_.path() / "elsewhere");
  EXPECT_EQ(host_.joined.size(), 1u);
}

TEST_F(JoinDialog, ProgressShowsABarWhenItsTotalIsKnown) {
  // In turn: nothing to fetch, a total not known yet, a quarter done, more bytes than the total,
  // and the end of the reports.
  reports_ = {context::Progress{.total = 0, .files_done = 0, .files_total = 0},
              context::Progress{.total = std::nullopt, .files_done = 1, .files_total = 2, .bytes_done = 10},
              context::Progress{.total = 200, .files_done = 1, .files_total = 2, .bytes_done = 50},
              context::Progress{.total = 200, .files_done = 2, .files_total = 2, .bytes_done = 400},
              std::nullopt};
  std::vector<std::optional<double>> bars;
  std::vector<bool> lines;
  host_.on_redraw = [&] {
    // Redraws from typing and from the finished join are left out, so the lists hold only what a
    // person sees while the copy runs.
    if (!view_->busy()) return;
    const ui::Element frame = body();
    bars.push_back(bar_of(frame, "join-bar"));
    lines.push_back(has(frame, "join-how-far-line"));
  };
  type("ada/castle");
  click("join-game");
  host_.jobs.settle();
  // The first redraw is the press itself, before any report.
  const std::vector<std::optional<double>> expected = {std::nullopt, 100.0, std::nullopt, 25.0, 100.0, std::nullopt};
  // A total of 0 counts as done and gives 100; 50 of 200 gives 25; 400 of 200 is held at 100. An
  // unknown total gives no bar.
  EXPECT_EQ(bars, expected);
  // The line of text stands for each report, even without a total, and goes when the empty report
  // comes.
  EXPECT_EQ(lines, (std::vector<bool>{false, true, true, true, true, false}));
}

TEST_F(JoinDialog, ReportsAndResultsOfAClosedDialogChangeNothing) {
  type("ada/castle");
  click("join-game");
  auto weak = std::weak_ptr<JoinGame>(view_);
  // The host and the fixture each hold a share of the view; both must go for the dialog to be
  // truly gone while its job still waits.
  host_.shown.clear();
  view_.reset();
  host_.jobs.settle();
  // The job runs after the view was let go, so neither the queue nor the job's callbacks may keep
  // it alive.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(host_.joined.empty());
}

}  // namespace
}  // namespace tarnel::app::views::join
