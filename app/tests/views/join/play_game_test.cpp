/*
 * Checks the dialog that brings a build up to date and then runs it, from idle through updating
 * and running and back to idle. Each play's call follows a script of messages and looks; a look
 * first runs the posted work, so it sees the dialog as the messages so far have left it, with the
 * call not yet returned. Scripts are taken in the order they were queued, one for each call, and
 * must be there before the job runs. The host's list of activities shows whether a play is holding
 * the window open.
 */
#include "app/views/join/play_game.h"

#include <gtest/gtest.h>

#include "support/events.h"
#include "support/fake_host.h"
#include "tree.h"

namespace tarnel::app::views::join {
namespace {

using views_testing::FakeHost;
namespace ev = events;
using Stage = PlayGame::Stage;

// A step of a scripted play: a message told, or a look at the dialogs
// after what was told so far has reached them (the build still running).
using Step = std::variant<Told, std::function<void()>>;

// Plays whose calls follow the test's script, one script a call.
class PlayDialog : public ::testing::Test {
 protected:
  // With both names given the play is queued at once; its script is taken only when the job runs.
  // With either left out, the dialog waits for a press.
  std::shared_ptr<PlayGame> open(std::string game = {}, std::string channel = {}) {
    auto view = PlayGame::make(host_, std::move(game), std::move(channel),
                               [this](std::string_view game, std::string_view channel, Tell tell) {
                                 asked_.emplace_back(std::string(game), std::string(channel));
                                 // The script is moved out and dropped from the queue before its
                                 // steps run, so a step may open another play without disturbing
                                 // the one being followed.
                                 auto [steps, answer] = std::move(scripts_.front());
                                 scripts_.pop_front();
                                 for (auto& step : steps) {
                                   if (auto* message = std::get_if<Told>(&step)) {
                                     tell(std::move(*message));
                                   } else {
                                     // What was told waits as posted work; without this the look
                                     // would see the dialog as it was before those messages.
                                     host_.jobs.run_posted();
                                     std::get<std::function<void()>>(step)();
                                   }
                                 }
                                 return answer;
                               });
    host_.show(view);
    view->shown();
    return view;
  }

  // Without an answer the play ends well and with no lines of its own.
  void script(std::vector<Step> steps, work::Or<server::Played> answer = server::Played{}) {
    scripts_.emplace_back(std::move(steps), std::move(answer));
  }

  static ui::Element body(PlayGame& view) { return view.frame().body; }
  // The close button, Escape and a click outside must agree with one another, so any one of them
  // can speak for all three.
  static bool dismissable(PlayGame& view) {
    const ui::DialogFrame frame = view.frame();
    EXPECT_TRUE(frame.close_button == frame.escape_closes && frame.escape_closes == frame.outside_closes);
    return frame.close_button;
  }

  FakeHost host_;
  std::deque<std::pair<std::vector<Step>, work::Or<server::Played>>> scripts_;
  std::vector<std::pair<std::string, std::string>> asked_;
};

TEST_F(PlayDialog, OpenedWithAGameAndAChannelItPlaysAtOnce) {
  script({});
  auto view = open("owls/tower", "beta");
  // The job has not run yet: the stage and the hold on the window change as the play is queued.
  EXPECT_EQ(view->stage(), Stage::Updating);
  EXPECT_EQ(host_.activities, std::vector<std::string>{"playing"});
  host_.jobs.settle();
  EXPECT_EQ(asked_, (std::vector<std::pair<std::string, std::string>>{{"owls/tower", "beta"}}));

  // From the menu, or with a game only, it waits for Play.
  for (auto [game, channel] : {std::pair{"", ""}, std::pair{"owls/tower", ""}}) {
    auto waiting = open(game, channel);
    EXPECT_EQ(waiting->stage(), Stage::Idle);
    // The cursor belongs in the game's name, also when that is already filled in.
    EXPECT_TRUE(find(body(*waiting), "play-game-name")->attrs.contains("focus"));
  }
  // Neither of the waiting dialogs reached the call.
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(PlayDialog, ABlankGameIsNoGameAndABlankChannelIsTheCoresDefault) {
  auto view = open();
  for (const char* typed : {"", "   "}) {
    view->handle(ev::typed("play-game-name", typed));
    EXPECT_FALSE(enabled(body(*view), "play-game"));
    // The disabled button is not enough by itself, since Enter is another way in and must be
    // refused as well.
    view->handle(ev::key("play-game-name", "Enter"));
    view->handle(ev::click("play-game"));
    EXPECT_EQ(view->stage(), Stage::Idle);
  }
  script({});
  view->handle(ev::typed("play-game-name", " owls/tower\t"));
  view->handle(ev::typed("play-channel", "  "));
  // Enter in the channel field starts a play too.
  view->handle(ev::key("play-channel", "Enter"));
  host_.jobs.settle();
  // The name arrives without its spaces and tab. A channel of spaces arrives empty, leaving the
  // choice to the code being called.
  EXPECT_EQ(asked_, (std::vector<std::pair<std::string, std::string>>{{"owls/tower", ""}}));
}

TEST_F(PlayDialog, ARunBringsTheBuildUpToDateRunsItAndEndsIdleWithItsLines) {
  // The looks in the script refer to this, so it is declared before them; open() fills it in
  // before the job runs them.
  std::shared_ptr<PlayGame> view;
  // One message may hold several lines. This one is split at its line ends, its blank line dropped
  // and the rest trimmed, which leaves two.
  script({told::Said{"Looking for the build…\r\n\n  Found build 7.  \n"},
          told::Progress{context::Progress{.total = 400, .bytes_done = 100}},
          [&] {
            const ui::DialogFrame frame = view->frame();
            // 100 bytes of 400.
            EXPECT_EQ(bar_of(frame.body, "play-bar"), 25.0);
            EXPECT_EQ(text_of(frame.body, "play-said-0"), "Looking for the build…");
            EXPECT_EQ(text_of(frame.body, "play-said-1"), "Found build 7.");
            EXPECT_FALSE(has(frame.body, "play-said-2"));
            EXPECT_FALSE(dismissable(*view));
            for (const char* id : {"play-game-name", "play-channel", "play-game", "play-not-now"}) {
              EXPECT_FALSE(enabled(frame.body, id)) << id;
            }
            EXPECT_FALSE(has(frame.body, "play-running"));
            // While updating, the play holds the window; the hold is let go once the build itself
            // runs.
            EXPECT_EQ(host_.activities, std::vector<std::string>{"playing"});
            // A second press while it runs is refused.
            view->handle(ev::click("play-game"));
            view->handle(ev::key("play-game-name", "Enter"));
          },
          told::Progress{context::Progress{.total = 0}},
          [&] { EXPECT_EQ(bar_of(body(*view), "play-bar"), 100.0); },
          told::Progress{context::Progress{.total = std::nullopt, .bytes_done = 5}},
          [&] {
            // An unknown total leaves no bar to draw, but the line of text still tells that
            // something is happening.
            EXPECT_FALSE(has(body(*view), "play-bar"));
            EXPECT_TRUE(has(body(*view), "play-how-far-line"));
          },
          told::Running{},
          [&] {
            // Running: no progress, the note, Done, and nothing holds the
            // window open any more.
            const ui::Element frame = body(*view);
            EXPECT_FALSE(has(frame, "play-how-far"));
            EXPECT_TRUE(has(frame, "play-running"));
            EXPECT_EQ(text_of(frame, "play-not-now"), "Done");
            EXPECT_TRUE(enabled(frame, "play-not-now"));
            // Although the dialog can now be put away, a second play cannot start from it until
            // this game ends.
            EXPECT_FALSE(enabled(frame, "play-game"));
            EXPECT_TRUE(dismissable(*view));
            EXPECT_TRUE(host_.activities.empty());
          }},
         server::Played{.said = {"✓ The build is up to date.", "The game ended."}});
  view = open("owls/tower", "beta");
  host_.jobs.settle();
  // The press and the Enter sent during the update led to no further call.
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(view->stage(), Stage::Idle);
  EXPECT_TRUE(host_.activities.empty());
  // The answer's lines take the place of those told along the way: "Found build 7." is no longer
  // among them.
  EXPECT_EQ(view->said(), (std::vector<std::string>{"✓ The build is up to date.", "The game ended."}));
  EXPECT_EQ(text_of(body(*view), "play-not-now"), "Not now");
  EXPECT_TRUE(enabled(body(*view), "play-game"));

  // Playing again first clears the last run's lines.
  script({[&] { EXPECT_FALSE(has(body(*view), "play-said")); }});
  view->handle(ev::click("play-game"));
  host_.jobs.settle();
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(PlayDialog, AFailureBeforeTheBuildStartsKeepsTheLinesAndTheInputs) {
  // The answer is a problem and no Running was told, so the game never started.
  script({told::Said{"Looking for owls/nowhere…"}},
         std::unexpected(problem("There is no game owls/nowhere.", {"Check its name."})));
  auto view = open("owls/nowhere", "live");
  host_.jobs.settle();
  const ui::Element frame = body(*view);
  EXPECT_EQ(view->stage(), Stage::Idle);
  EXPECT_TRUE(host_.activities.empty());
  // The problem stands beside the lines said before it, which show how far the play had got.
  EXPECT_EQ(text_of(frame, "play-problem-message"), "There is no game owls/nowhere.");
  EXPECT_EQ(text_of(frame, "play-said-0"), "Looking for owls/nowhere…");
  EXPECT_TRUE(enabled(frame, "play-game-name"));
  // The inputs keep their text, so a mistyped name can be corrected instead of typed again.
  EXPECT_EQ(find(frame, "play-game-name")->attrs.at("value"), "owls/nowhere");
  EXPECT_TRUE(enabled(frame, "play-game"));

  // Looks from inside the second play, where the first one's problem must already be gone.
  script({[&] { EXPECT_FALSE(has(body(*view), "play-problem")); }});
  view->handle(ev::click("play-game"));
  host_.jobs.settle();
}

// The first game is put away while it runs and a second play starts; the
// first game's end must leave the second play's hold on the window.
TEST_F(PlayDialog, TheEndOfAPutAwayGameLeavesAnotherPlaysHoldOnTheWindow) {
  std::shared_ptr<PlayGame> first, second;
  // All of this happens inside the first play's call. It is running, so it has let go of the
  // window, and the hold seen at the end can only be the second play's.
  script({told::Running{},
          [&] {
            EXPECT_TRUE(host_.activities.empty());
            ASSERT_TRUE(first->handle(ev::click("play-not-now")));
            EXPECT_EQ(host_.closed.size(), 1u);
            // The fake host only notes the close, so the view has to be told of it here, as a
            // window would do.
            first->closed();
            // Queues the second play's job without running it, which keeps that play at its
            // updating stage while the first call returns.
            second = open("owls/gate", "live");
            EXPECT_EQ(host_.activities, std::vector<std::string>{"playing"});
          }});
  // Kept for the second play, whose job takes it after the first script is gone.
  script({});
  first = open("owls/tower", "live");
  // Only the first game's job runs: the first view still lives (held here),
  // as it would in a window that keeps it for a moment.
  ASSERT_TRUE(host_.jobs.run_job());
  // The first play's end has been dealt with by now; had it cleared the hold without asking whose
  // it was, this list would be empty.
  EXPECT_EQ(host_.activities, std::vector<std::string>{"playing"}) << "quitting must still ask";
  EXPECT_EQ(second->stage(), Stage::Updating);
  // Now the second play runs to its end and lets go of the window itself.
  host_.jobs.settle();
  EXPECT_TRUE(host_.activities.empty());
}

}  // namespace
}  // namespace tarnel::app::views::join
